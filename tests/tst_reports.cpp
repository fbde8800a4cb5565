// Klient - LAN messenger
#include "platform/net/TIdUDPClient.h"

#include <QTest>

#ifdef Q_OS_WIN
#include <winsock2.h>
#endif

using Platform::TIdUDPClient;
using Unreachable = TIdUDPClient::Unreachable;

// What the system's reports say: ICMP's type and code as Linux's error
// queue gives them, Winsock's errors as a read of the sending socket
// gives them on Windows. -1: the report concerns no datagram's arrival.
class tst_Reports : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs the two slots by name: it runs icmp_data() first, then icmp() once for each
    // row that was added.
    void icmp_data();
    void icmp();
    void winsock();
};

// The rows fix that both numbers are read. The last three have codes 0 and 1, which under type 3
// mean network and host; a mapping that looked at the code alone would turn a time exceeded (11,
// 0) into Network.
void tst_Reports::icmp_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("reason");
    QTest::newRow("port unreachable") << 3 << 3 << int(Unreachable::Port);
    QTest::newRow("host unreachable (the link layer gave up)") << 3 << 1 << int(Unreachable::Host);
    QTest::newRow("network unreachable") << 3 << 0 << int(Unreachable::Network);
    QTest::newRow("network unknown") << 3 << 6 << int(Unreachable::Network);
    QTest::newRow("host unknown") << 3 << 7 << int(Unreachable::Host);
    QTest::newRow("administratively prohibited") << 3 << 13 << int(Unreachable::Prohibited);
    QTest::newRow("host prohibited") << 3 << 10 << int(Unreachable::Prohibited);
    // Type 3 alone is not enough: code 4 yields no reason, so the row expects -1.
    QTest::newRow("fragmentation needed") << 3 << 4 << -1;
    QTest::newRow("time exceeded") << 11 << 0 << -1;
    QTest::newRow("redirect") << 5 << 1 << -1;
    QTest::newRow("source quench") << 4 << 0 << -1;
}

void tst_Reports::icmp()
{
    QFETCH(int, type);
    QFETCH(int, code);
    QFETCH(int, reason);
    // An empty optional is folded into -1, so that rows with and without a reason share one int
    // column and a failure prints plain numbers.
    const std::optional<Unreachable> found = TIdUDPClient::FromIcmp(type, code);
    QCOMPARE(found ? int(*found) : -1, reason);
}

// The error constants come from winsock2.h, which is included on Windows only, so elsewhere the
// body is compiled out and the test reports itself as skipped.
void tst_Reports::winsock()
{
#ifdef Q_OS_WIN
    // Windows hands the ICMP answer to an earlier UDP send to a later call on that socket as a
    // connection reset, hence Port.
    QCOMPARE(TIdUDPClient::FromWinsock(WSAECONNRESET), std::optional(Unreachable::Port));
    QCOMPARE(TIdUDPClient::FromWinsock(WSAEHOSTUNREACH), std::optional(Unreachable::Host));
    QCOMPARE(TIdUDPClient::FromWinsock(WSAENETUNREACH), std::optional(Unreachable::Network));
    QCOMPARE(TIdUDPClient::FromWinsock(WSAENETRESET), std::optional(Unreachable::Network));
    // These two tell of the read itself, a datagram larger than the buffer and nothing waiting, so
    // no reason may come back.
    QCOMPARE(TIdUDPClient::FromWinsock(WSAEMSGSIZE), std::nullopt);
    QCOMPARE(TIdUDPClient::FromWinsock(WSAEWOULDBLOCK), std::nullopt);
#else
    QSKIP("Winsock's errors exist on Windows only");
#endif
}

QTEST_GUILESS_MAIN(tst_Reports)
#include "tst_reports.moc"
