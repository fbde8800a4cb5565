// Klient - LAN messenger
#include "FakeStack.h"
#include "platform/net/AddressWatch.h"
#include "platform/net/OwnAddresses.h"

#include <QTest>
#include <QtEndian>

#include <memory>
#include <thread>

using Verdict = Platform::OwnAddresses::Verdict;
using Name = Platform::TIdStack::Name;
Q_DECLARE_METATYPE(Verdict)
Q_DECLARE_METATYPE(std::optional<Name>)

// Who the station is, without windows or sockets: its address as the name
// service gives it, its own addresses, changes the kernel reports, and the
// rule for the copies of its own search.
class tst_OwnAddresses : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void fixed_data();
    void fixed();
    void aBurstOfChanges_data();
    void aBurstOfChanges();
    void anOlderLookUpAnsweringLast();
    void changesToldFromTheSystemsThread();
    void copies_data();
    void copies();
    void judged();
    void dotted_data();
    void dotted();

private:
    std::unique_ptr<FakeStack> stack;
    std::unique_ptr<Platform::OwnAddresses> own;
    QStringList fixedAt;  // every address fixed, in order
    int changes = 0;
};

void tst_OwnAddresses::init()
{
    stack = std::make_unique<FakeStack>();
    stack->byName.insert(stack->hostName, {QStringLiteral("10.99.0.1")});
    stack->interfaces = {QStringLiteral("127.0.0.1"), QStringLiteral("10.99.0.1"), QStringLiteral("10.98.0.1")};
    own = std::make_unique<Platform::OwnAddresses>();
    fixedAt.clear();
    changes = 0;
    own->OnLocalAddress = [this](const QString &address) { fixedAt << address; };
    own->OnChanged = [this] { ++changes; };
}

void tst_OwnAddresses::cleanup()
{
    own.reset();
    stack.reset();
}

void tst_OwnAddresses::fixed_data()
{
    QTest::addColumn<bool>("late");
    QTest::newRow("from the hosts file, at once") << false;
    QTest::newRow("when the name service answers, late") << true;
}

void tst_OwnAddresses::fixed()
{
    QFETCH(bool, late);
    if (late)
        stack->slow = {stack->hostName};
    bool told = false;
    QObject context;
    own->Start();
    own->WhenLocalAddressKnown(&context, [&told] { told = true; });
    QCOMPARE(told, !late);
    QCOMPARE(own->LocalAddressKnown(), !late);
    stack->Release();
    QTRY_VERIFY(told);
    QCOMPARE(fixedAt, QStringList{"10.99.0.1"});
    QVERIFY(own->IsOwn(QStringLiteral("10.98.0.1")));
    QVERIFY(own->IsOwn(QStringLiteral("127.0.0.1")));
    QVERIFY(!own->IsOwn(QStringLiteral("10.99.0.7")));
    QCOMPARE(changes, 0);
}

void tst_OwnAddresses::aBurstOfChanges_data()
{
    QTest::addColumn<QString>("after");  // the host's address after the burst
    QTest::addColumn<int>("changed");
    QTest::newRow("renumbered") << "10.99.0.5" << 1;
    QTest::newRow("the address stays") << "10.99.0.1" << 0;
}

// Changes come in bursts (an interface coming up brings several): the name
// service is asked once the burst has settled, not once a change, and what
// the host looked like in the middle of it counts for nothing.
void tst_OwnAddresses::aBurstOfChanges()
{
    QFETCH(QString, after);
    QFETCH(int, changed);
    stack->askedFor = {stack->hostName};  // asked every time, answered at once
    own->Start();
    QTRY_VERIFY(own->LocalAddressKnown());
    const int asked = stack->Calls();

    // In the middle: no address on the LAN at all.
    stack->byName.insert(stack->hostName, {});
    stack->interfaces = {QStringLiteral("127.0.0.1")};
    own->Watch()->Changed();
    own->Watch()->Changed();
    stack->byName.insert(stack->hostName, {after});
    stack->interfaces = {QStringLiteral("127.0.0.1"), after};
    own->Watch()->Changed();
    QTRY_COMPARE(stack->Calls(), asked + 1);
    QTRY_COMPARE(fixedAt.size(), 2);
    QTest::qWait(int(2 * Platform::AddressWatch::Settle.count()));
    QCOMPARE(stack->Calls(), asked + 1);
    QCOMPARE(fixedAt, (QStringList{"10.99.0.1", after}));
    QCOMPARE(changes, changed);
    QCOMPARE(own->LocalAddress(), after);
    QCOMPARE(own->IsOwn(QStringLiteral("10.99.0.1")), after == QLatin1String("10.99.0.1"));
    QVERIFY(own->IsOwn(after));
}

// The host is renumbered while the first look-up still runs; that one
// answers last, with the old address, and counts for nothing.
void tst_OwnAddresses::anOlderLookUpAnsweringLast()
{
    stack->askedFor = {stack->hostName};
    stack->byNameTakes = {std::chrono::milliseconds(1500), std::chrono::milliseconds(0)};
    own->Start();
    stack->byName.insert(stack->hostName, {QStringLiteral("10.99.0.5")});
    stack->interfaces = {QStringLiteral("127.0.0.1"), QStringLiteral("10.99.0.5")};
    own->Watch()->Changed();
    QTRY_COMPARE(fixedAt, QStringList{"10.99.0.5"});
    QTRY_COMPARE(stack->Calls(), 2);
    QTest::qWait(1500);
    QCOMPARE(fixedAt, QStringList{"10.99.0.5"});
    QCOMPARE(own->LocalAddress(), QStringLiteral("10.99.0.5"));
}

// Windows tells of address changes on a thread of its own: a burst of them
// is one change on the window's thread, and a renumbering is followed.
void tst_OwnAddresses::changesToldFromTheSystemsThread()
{
    stack->askedFor = {stack->hostName};
    own->Start();
    QTRY_VERIFY(own->LocalAddressKnown());
    stack->byName.insert(stack->hostName, {QStringLiteral("10.99.0.5")});
    stack->interfaces = {QStringLiteral("127.0.0.1"), QStringLiteral("10.99.0.5")};
    std::thread system([watch = own->Watch()] {
        for (int i = 0; i < 3; ++i) {
#ifdef Q_OS_WIN
            Platform::AddressWatch::SystemNotification(watch);  // what the IP helper runs
#else
            Platform::AddressWatch::ChangedElsewhere(watch);
#endif
        }
    });
    system.join();
    QTRY_COMPARE(changes, 1);
    QTest::qWait(int(2 * Platform::AddressWatch::Settle.count()));
    QCOMPARE(changes, 1);
    QCOMPARE(fixedAt, (QStringList{"10.99.0.1", "10.99.0.5"}));
    QVERIFY(own->IsOwn(QStringLiteral("10.99.0.5")));
}

void tst_OwnAddresses::copies_data()
{
    QTest::addColumn<bool>("copy");
    QTest::addColumn<bool>("answeredBefore");
    QTest::addColumn<std::optional<Name>>("nameOfAnswered");
    QTest::addColumn<Verdict>("verdict");
    const std::optional<Name> unknown;
    const std::optional<Name> named(Name(QStringLiteral("PC-1")));
    const std::optional<Name> nameless(Name{});
    QTest::newRow("anyone else's search") << false << true << named << Verdict::Answer;
    QTest::newRow("the first copy") << true << false << unknown << Verdict::Answer;
    QTest::newRow("a copy after a named one") << true << true << named << Verdict::Repeat;
    QTest::newRow("a copy after a nameless one") << true << true << nameless << Verdict::Answer;
    QTest::newRow("a copy while that name is looked up") << true << true << unknown << Verdict::AnswerIfUnnamed;
}

void tst_OwnAddresses::copies()
{
    QFETCH(bool, copy);
    QFETCH(bool, answeredBefore);
    QFETCH(std::optional<Name>, nameOfAnswered);
    QFETCH(Verdict, verdict);
    QCOMPARE(Platform::OwnAddresses::DecideSearchCopy(copy, answeredBefore, nameOfAnswered), verdict);
}

// The rule on the station's own search: what counts as a copy, and the next
// search starting afresh.
void tst_OwnAddresses::judged()
{
    stack->byAddress.insert(QStringLiteral("10.99.0.1"), QStringLiteral("PC-1"));
    stack->byAddress.insert(QStringLiteral("10.98.0.1"), QStringLiteral("PC-1"));
    own->Start();
    own->SearchSent(0x42, 40000);
    const auto verdict = [this](const char *from, int port, quint16 counter) {
        return own->JudgeSearchCopy(QString::fromLatin1(from), port, counter).verdict;
    };
    QCOMPARE(verdict("10.99.0.1", 40000, 0x42), Verdict::Answer);
    QCOMPARE(verdict("10.98.0.1", 40000, 0x42), Verdict::Repeat);
    QCOMPARE(verdict("10.99.0.7", 40000, 0x42), Verdict::Answer);  // another station
    QCOMPARE(verdict("10.98.0.1", 40001, 0x42), Verdict::Answer);  // another program here
    QCOMPARE(verdict("10.98.0.1", 40000, 0x41), Verdict::Answer);  // an older search
    own->SearchSent(0x50, 40000);
    QCOMPARE(verdict("10.98.0.1", 40000, 0x50), Verdict::Answer);
    QCOMPARE(verdict("10.99.0.1", 40000, 0x50), Verdict::Repeat);
}

// Addresses as text, read as inet_pton reads them and written back; the
// same on every system, as the system's own calls are not used.
void tst_OwnAddresses::dotted_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<quint32>("hostOrder");
    QTest::newRow("plain") << "10.77.0.1" << true << 0x0A4D0001u;
    QTest::newRow("edges") << "0.0.0.0" << true << 0u;
    QTest::newRow("broadcast") << "255.255.255.255" << true << 0xFFFFFFFFu;
    QTest::newRow("three-digit parts") << "192.168.100.250" << true << 0xC0A864FAu;
    for (const char *bad : {"256.0.0.1", "010.0.0.1", "10.0.0", "10.0.0.1.", "10..0.1", ".10.0.0.1", "10.0.0.1 ",
                            "10.0.0.1x", "1.2.3.4.5", "", "stacja-b", "1000.0.0.1"})
        QTest::newRow(bad) << QString::fromLatin1(bad) << false << 0u;
    QTest::newRow("NUL inside") << QStringLiteral("10.0.0.1") + QChar(0) << false << 0u;
}

void tst_OwnAddresses::dotted()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(quint32, hostOrder);
    quint32 address = 0x12345678;
    QCOMPARE(Platform::TIdStack::ParseDotted(text, &address), valid);
    if (!valid)
        return;
    QCOMPARE(qFromBigEndian(address), hostOrder);
    QCOMPARE(Platform::TIdStack::Dotted(address), text);
}

QTEST_GUILESS_MAIN(tst_OwnAddresses)
#include "tst_ownaddresses.moc"
