// Klient - LAN messenger
#include "platform/net/TIdStack.h"

#include <QTemporaryDir>
#include <QTest>

using Platform::TIdStack;

namespace {

// The table is keyed by the number ParseDotted() makes of the address, so the rows need not know
// its byte order. "-" says that the table has no name for it.
QString nameOf(const TIdStack::HostsTable &table, const char *dotted)
{
    quint32 a = 0;
    TIdStack::ParseDotted(QString::fromLatin1(dotted), &a);
    return table.nameOf.value(a, QStringLiteral("-"));
}

} // namespace

// The hosts file as the name service reads it, on both systems: Windows
// writes its own with CRLF and tabs.
class tst_HostsFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
    void readAgainAfterItsLifetime();
};

void tst_HostsFile::parse_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("name");       // the address's name, "-" for none
    QTest::addColumn<QString>("lookUp");     // a name or alias
    QTest::addColumn<QStringList>("addresses");

    QTest::newRow("spaces") << QByteArray("192.168.1.20 pc-7\n") << "192.168.1.20" << "pc-7" << "pc-7"
                            << QStringList{"192.168.1.20"};
    // The alias b5 leads to the same address as biuro-5, but the address's own name is the first
    // on the line; the space before the line end adds no name.
    QTest::newRow("tabs and CRLF, as Windows writes it")
        << QByteArray("# Copyright (c) 1993-2009 Microsoft Corp.\r\n#\r\n\t10.0.0.5\t\tbiuro-5\tb5 \r\n")
        << "10.0.0.5" << "biuro-5" << "b5" << QStringList{"10.0.0.5"};
    QTest::newRow("a comment after the names") << QByteArray("10.0.0.6 pc-6 # the printer's room\r\n")
                                               << "10.0.0.6" << "pc-6" << "#" << QStringList();
    QTest::newRow("a commented line names nothing") << QByteArray("# 10.0.0.7 pc-7\n") << "10.0.0.7" << "-" << "pc-7"
                                                    << QStringList();
    QTest::newRow("the first line naming an address wins")
        << QByteArray("10.0.0.8 first\n10.0.0.8 second\n") << "10.0.0.8" << "first" << "second"
        << QStringList{"10.0.0.8"};
    QTest::newRow("a name on two lines has both, in file order")
        << QByteArray("10.0.0.9 both\n10.0.0.10 both\n") << "10.0.0.10" << "both" << "BOTH"
        << QStringList{"10.0.0.9", "10.0.0.10"};
    QTest::newRow("IPv6 and garbage are passed over")
        << QByteArray("::1 localhost ip6-localhost\n300.1.1.1 zly\n10.0.0.11\n10.0.0.12 ok\n") << "10.0.0.12" << "ok"
        << "ip6-localhost" << QStringList();
    QTest::newRow("a name in capitals is found in any case")
        << QByteArray("10.0.0.5 Biuro\n") << "10.0.0.5" << "Biuro" << "biuro" << QStringList{"10.0.0.5"};
    QTest::newRow("an address alone at the very end") << QByteArray("10.0.0.14 ok\n10.0.0.15") << "10.0.0.15" << "-"
                                                       << "ok" << QStringList{"10.0.0.14"};
    QTest::newRow("no line end at the end") << QByteArray("10.0.0.13 ostatni") << "10.0.0.13" << "ostatni"
                                            << "ostatni" << QStringList{"10.0.0.13"};
}

void tst_HostsFile::parse()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, address);
    QFETCH(QString, name);
    QFETCH(QString, lookUp);
    QFETCH(QStringList, addresses);
    const TIdStack::HostsTable table = TIdStack::ParseHosts(text);
    QCOMPARE(nameOf(table, address.toLatin1().constData()), name);
    // addressesOf has lower-case keys, so the look-up is lowered first; the names in nameOf keep
    // their spelling, as Biuro shows. A key not there gives an empty list, which the rows write as
    // QStringList().
    QCOMPARE(table.addressesOf.value(lookUp.toLower()), addresses);
}

// One reading answers for HostsFileLifetime; a file changed meanwhile is
// read again after it.
void tst_HostsFile::readAgainAfterItsLifetime()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("hosts"));
    const auto write = [&path](const QByteArray &text) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    };
    write("10.0.0.1 stary\r\n");
    TIdStack stack;
    stack.UseHostsFile(path);
    // The test moves the clock by hand: the lambda reads now by reference, so a lifetime passes
    // without waiting.
    auto now = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
    stack.SetClock([&now] { return now; });
    const auto known = [&stack] { return stack.KnownAddresses(QStringLiteral("nowy")); };
    // This look-up makes the first reading, from which the lifetime counts.
    const std::optional<QStringList> before = stack.KnownAddresses(QStringLiteral("stary"));
    if (!before)
        QSKIP("this system's name service does not read the hosts file first");
    QCOMPARE(*before, QStringList{"10.0.0.1"});
    write("10.0.0.1 nowy\r\n");
    // One millisecond short of the lifetime the old table still answers, so nowy is not known
    // although the file has it; at exactly the lifetime the file is read again.
    now += TIdStack::HostsFileLifetime - std::chrono::milliseconds(1);
    QCOMPARE(known(), std::optional<QStringList>());
    now += std::chrono::milliseconds(1);
    QCOMPARE(known(), std::optional<QStringList>(QStringList{"10.0.0.1"}));

    // A hosts file that is gone names nothing any more.
    QVERIFY(QFile::remove(path));
    now += TIdStack::HostsFileLifetime;
    QCOMPARE(known(), std::optional<QStringList>());
}

// No application object is made: nothing here needs an event loop.
QTEST_APPLESS_MAIN(tst_HostsFile)
#include "tst_hostsfile.moc"
