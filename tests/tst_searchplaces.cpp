// Klient - LAN messenger
#include "platform/net/SearchPlaces.h"

#include <QTest>

using Platform::SearchPlaces;

// What whoever deploys the station may name as further places to search.
class tst_SearchPlaces : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void places_data();
    void places();
    void capIsForAllNetworks();
};

void tst_SearchPlaces::places_data()
{
    // An atOnce of -1 marks a row that must be refused; its swept count is then not read, and
    // first holds how the mistake begins.
    QTest::addColumn<QString>("given");
    QTest::addColumn<int>("atOnce");
    QTest::addColumn<int>("swept");
    QTest::addColumn<QString>("first");  // the first swept address, or the mistake's start
    QTest::newRow("a routed network's broadcast") << "10.1.2.255" << 1 << 0 << "";
    QTest::newRow("a station") << "10.1.4.7" << 1 << 0 << "";
    // Of the 256 addresses the first and the last are left out, so 254 remain, from .1 to .254.
    QTest::newRow("a /24, without its own address and broadcast") << "10.1.3.0/24" << 0 << 254 << "10.1.3.1";
    // 77 lies in the block 64 to 79; without its two ends that is 65 to 78, fourteen addresses.
    QTest::newRow("a network given by any of its addresses") << "10.1.3.77/28" << 0 << 14 << "10.1.3.65";
    // A /31 or a /32 has no address to spare for the network or its broadcast, so nothing is left
    // out.
    QTest::newRow("a /31: both") << "10.1.5.8/31" << 0 << 2 << "10.1.5.8";
    QTest::newRow("a /32: the one") << "10.1.5.9/32" << 0 << 1 << "10.1.5.9";
    QTest::newRow("the largest: 1,022 addresses") << "10.2.0.0/22" << 0 << 1022 << "10.2.0.1";
    // The /30 gives .1 and .2 to sweep, and the two single addresses are searched at once. The
    // blank after a comma is allowed.
    QTest::newRow("several, by commas") << "10.1.2.255, 10.1.3.0/30,10.1.4.7" << 2 << 2 << "10.1.3.1";
    QTest::newRow("a name") << "biuro" << -1 << 0 << "Not an address or a network to search: 'biuro'";
    QTest::newRow("three numbers") << "10.1.2" << -1 << 0 << "Not an address";
    QTest::newRow("a number past 255") << "10.1.2.256" << -1 << 0 << "Not an address";
    QTest::newRow("any address") << "0.0.0.0" << -1 << 0 << "Not an address";
    QTest::newRow("the limited broadcast, searched anyway") << "255.255.255.255" << -1 << 0 << "Not an address";
    QTest::newRow("no length") << "10.1.3.0/" << -1 << 0 << "Not an address";
    QTest::newRow("a length past 32") << "10.1.3.0/33" << -1 << 0 << "Not an address";
    QTest::newRow("a mask for a length") << "10.1.3.0/255.255.255.0" << -1 << 0 << "Not an address";
    QTest::newRow("too large to sweep") << "10.0.0.0/16" << -1 << 0 << "10.0.0.0/16 has 65534 addresses";
    // The comma leaves an empty last place, and that refuses the good address before it too.
    QTest::newRow("an empty place") << "10.1.2.255," << -1 << 0 << "Not an address";
}

void tst_SearchPlaces::places()
{
    QFETCH(QString, given);
    QFETCH(int, atOnce);
    QFETCH(int, swept);
    QFETCH(QString, first);
    SearchPlaces places;
    const std::optional<QString> mistake = places.Add(given);
    if (atOnce < 0) {
        QVERIFY(mistake);
        QVERIFY2(mistake->startsWith(first), qPrintable(*mistake));
        QVERIFY(places.Empty());  // nothing of it is searched
        return;
    }
    QVERIFY2(!mistake, qPrintable(mistake.value_or(QString())));
    QCOMPARE(int(places.AtOnce().size()), atOnce);
    QCOMPARE(int(places.Swept().size()), swept);
    if (swept > 0) {
        // The address has its first number in the highest byte: 0x0A010301 prints as 10.1.3.1.
        const quint32 a = places.Swept().front();
        QCOMPARE(QStringLiteral("%1.%2.%3.%4").arg(a >> 24).arg((a >> 16) & 0xFF).arg((a >> 8) & 0xFF).arg(a & 0xFF), first);
    }
}

// The cap counts every network named, and a place past it changes nothing.
void tst_SearchPlaces::capIsForAllNetworks()
{
    SearchPlaces places;
    QVERIFY(!places.Add(QStringLiteral("10.2.0.0/23")));  // 510
    QVERIFY(!places.Add(QStringLiteral("10.3.0.0/23")));  // 1,020
    // 1,020 and 6 pass the 1,022 that may be swept in all, so the call must return a mistake.
    QVERIFY(places.Add(QStringLiteral("10.4.0.0/29")));   // 6 more: 1,026
    QCOMPARE(int(places.Swept().size()), 1020);
    // This fills the cap exactly, which it could not do if the refused /29 had kept any room.
    QVERIFY(!places.Add(QStringLiteral("10.4.0.0/30")));  // 2 more: 1,022
    QCOMPARE(int(places.Swept().size()), 1022);
}

QTEST_APPLESS_MAIN(tst_SearchPlaces)
#include "tst_searchplaces.moc"
