// Klient - LAN messenger
#include "StationFixture.h"
#include "platform/gui/TRadioGroup.h"
#include "platform/net/AddressWatch.h"
#include "platform/base/Exception.h"
#include "platform/net/TIdUDPClient.h"
#include "protocol/Datagram.h"

#include <QPushButton>
#include <QElapsedTimer>
#include <QTest>

#include <arpa/inet.h>
#include <cerrno>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

Q_DECLARE_METATYPE(std::vector<Platform::TIdStack::Interface>)

namespace {

struct Sent
{
    QByteArray hex;
    unsigned interfaceIndex;
};

using Interface = Platform::TIdStack::Interface;
using Network = Platform::TIdStack::Network;
constexpr unsigned lan = IFF_UP | IFF_RUNNING | IFF_BROADCAST;

// An interface with IPv4 networks given as "address/prefix".
Interface link(const char *name, unsigned index, QStringList networks, unsigned flags = lan)
{
    Interface i{QString::fromLatin1(name), index, flags, !networks.isEmpty(), {}};
    for (const QString &n : networks) {
        quint32 a = 0;
        Platform::TIdStack::ParseDotted(n.section(QLatin1Char('/'), 0, 0), &a);
        const int prefix = n.section(QLatin1Char('/'), 1).toInt();
        i.networks.push_back({a, htonl(prefix == 0 ? 0 : 0xFFFFFFFFu << (32 - prefix))});
    }
    return i;
}

} // namespace

// A station on several LANs at once, and on a network that changes under it.
class tst_Lans : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void searchLeavesByEveryLan();
    void oneCopyPerLan_data();
    void oneCopyPerLan();
    void searchWaitsForRoom();
    void boxOnlyWhenNoCopyLeaves();
    void ownAddressesAreOwn();
    void ownSearchAnsweredOnce();
    void ownEntryWhenAnAddressIsUnnamed_data();
    void ownEntryWhenAnAddressIsUnnamed();
    void greetingFollowsTheAddress();
    void eachBurstSettlesAnew();
    void addressNewsOnlyFromTheKernel();

private:
    void deliver(const char *hex, const QString &from, int port)
    {
        station->Deliver(QByteArray::fromHex(hex), from, port);
    }
    // The interfaces fail is called for refuse every datagram.
    void transmitExceptOn(QList<unsigned> fail)
    {
        Platform::TIdUDPClient::SetTransmitter([this, fail](QByteArrayView data, quint32, quint16, unsigned index) {
            if (fail.contains(index))
                throw Platform::Exception(QStringLiteral("Could not send to 255.255.255.255: down %1").arg(index));
            sent.append({data.toByteArray().toHex(), index});
            return qint64(data.size());
        });
    }

    std::unique_ptr<StationFixture> station;
    QList<Sent> sent;
};

void tst_Lans::init()
{
    station = std::make_unique<StationFixture>();
    FakeStack &stack = station->stack;
    // Wired at 10.99.0.1 (the default route's), wireless at 10.98.0.1, and loopback.
    stack.interfaces = {QStringLiteral("127.0.0.1"), QStringLiteral("10.99.0.1"), QStringLiteral("10.98.0.1")};
    stack.links = std::vector<Interface>{{"lo", 1, IFF_UP | IFF_RUNNING | IFF_LOOPBACK, true},
                                         {"eth0", 2, lan, true},
                                         {"wlan0", 3, lan, true}};
    stack.byAddress.insert(QStringLiteral("10.98.0.1"), QStringLiteral("PC-1"));
    stack.byAddress.insert(QStringLiteral("127.0.0.1"), QStringLiteral("localhost"));
    stack.byAddress.insert(QStringLiteral("10.99.0.7"), QStringLiteral("PC-7"));
    stack.byAddress.insert(QStringLiteral("10.98.0.8"), QStringLiteral("PC-8"));
    sent.clear();
    transmitExceptOn({});
}

void tst_Lans::cleanup()
{
    station.reset();
    Platform::TIdUDPClient::SetTransmitter({});
}

// One copy out of each LAN, the same bytes with the counter stamped once;
// none out of loopback.
void tst_Lans::searchLeavesByEveryLan()
{
    UDP::PacketCounter = 0x0105;
    UDPSearchForm->StartSearch();
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent[0].hex, QByteArray("00000105"));
    QCOMPARE(sent[0].interfaceIndex, 2u);
    QCOMPARE(sent[1].hex, QByteArray("00000105"));
    QCOMPARE(sent[1].interfaceIndex, 3u);
    QCOMPARE(UDP::PacketCounter, quint16(0x0106));

    // Unplugged: the interfaces are read again at each search.
    (*station->stack.links)[1].flags &= ~IFF_RUNNING;
    sent.clear();
    UDPSearchForm->StartSearch();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0].interfaceIndex, 3u);

    // No LAN at all: the routing table decides, as a message's send does.
    station->stack.links->clear();
    sent.clear();
    UDPSearchForm->StartSearch();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0].interfaceIndex, 0u);
    QCOMPARE(station->boxes, QStringList());
}

void tst_Lans::oneCopyPerLan_data()
{
    QTest::addColumn<std::vector<Interface>>("links");
    QTest::addColumn<QString>("routeSource");
    QTest::addColumn<QList<unsigned>>("ways");
    const Interface lo = link("lo", 1, {"127.0.0.1/8"}, IFF_UP | IFF_RUNNING | IFF_LOOPBACK);
    QTest::newRow("cable and Wi-Fi on one LAN: the routing table's choice")
        << std::vector<Interface>{lo, link("eth0", 2, {"10.99.0.1/24"}), link("wlan0", 3, {"10.99.0.5/24"})}
        << "10.99.0.5" << QList<unsigned>{3};
    QTest::newRow("one LAN, the routing table has no word: the first")
        << std::vector<Interface>{link("eth0", 2, {"10.99.0.1/24"}), link("wlan0", 3, {"10.99.0.5/24"})}
        << "" << QList<unsigned>{2};
    QTest::newRow("one LAN, a route elsewhere: the first")
        << std::vector<Interface>{link("eth0", 2, {"10.99.0.1/24"}), link("wlan0", 3, {"10.99.0.5/24"})}
        << "10.98.0.1" << QList<unsigned>{2};
    QTest::newRow("same address, other prefixes: two LANs")
        << std::vector<Interface>{link("eth0", 2, {"10.99.0.1/24"}), link("wlan0", 3, {"10.99.0.5/16"})}
        << "10.99.0.5" << QList<unsigned>{2, 3};
    QTest::newRow("two LANs and a second link to the first")
        << std::vector<Interface>{link("eth0", 2, {"10.99.0.1/24"}), link("wlan0", 3, {"10.98.0.1/24"}),
                                  link("eth1", 4, {"192.168.5.5/24", "10.99.0.9/24"})}
        << "10.99.0.9" << QList<unsigned>{4, 3};
    QTest::newRow("the preferred one unplugged: the other")
        << std::vector<Interface>{link("eth0", 2, {"10.99.0.1/24"}), link("wlan0", 3, {"10.99.0.5/24"}, IFF_UP | IFF_BROADCAST)}
        << "10.99.0.5" << QList<unsigned>{2};
}

// Interfaces on one IPv4 network are one LAN: one copy, the same bytes.
void tst_Lans::oneCopyPerLan()
{
    QFETCH(std::vector<Interface>, links);
    QFETCH(QString, routeSource);
    QFETCH(QList<unsigned>, ways);
    station->stack.links = links;
    station->stack.routeSource = routeSource;
    UDP::PacketCounter = 7;
    UDPSearchForm->StartSearch();
    QList<unsigned> got;
    for (const Sent &s : sent) {
        QCOMPARE(s.hex, QByteArray("00000007"));
        got << s.interfaceIndex;
    }
    QCOMPARE(got, ways);
    QCOMPARE(UDP::PacketCounter, quint16(8));
}

// A search clicked while the socket has no room leaves once it has, each
// copy with the broadcast permission it needs, and without a box; answers
// waiting by their own socket keep their order there.
void tst_Lans::searchWaitsForRoom()
{
    bool full = true;
    Platform::TIdUDPClient::SetTransmitter([&](QByteArrayView data, quint32 address, quint16, unsigned index) -> qint64 {
        if (full) {
            errno = EAGAIN;
            return -1;
        }
        if (address == INADDR_BROADCAST && !UDPSearchForm->IdUDPClient1.BroadcastEnabled()) {
            errno = EACCES;
            return -1;
        }
        sent.append({data.toByteArray().toHex(), index});
        return qint64(data.size());
    });
    deliver("00000000", QStringLiteral("10.99.0.7"), 4000);  // an answer that waits: counter 0
    UDPSearchForm->StartSearch();                           // counter 1, one copy a LAN
    deliver("00000000", QStringLiteral("10.99.0.7"), 4000);  // counter 2
    QCOMPARE(UDPSearchForm->IdUDPClient1.Blocked(), 4);
    QVERIFY(!UDPSearchForm->IdUDPClient1.BroadcastEnabled());

    full = false;
    QTRY_COMPARE(sent.size(), 4);
    QList<Sent> answers, search;
    for (const Sent &s : std::as_const(sent))
        (s.hex.startsWith("01") ? answers : search).append(s);
    QCOMPARE(answers.size(), 2);
    QCOMPARE(answers[0].hex, QByteArray("01000000"));
    QCOMPARE(answers[1].hex, QByteArray("01000002"));
    QCOMPARE(search.size(), 2);
    QCOMPARE(search[0].hex, QByteArray("00000001"));
    QCOMPARE(search[0].interfaceIndex, 2u);
    QCOMPARE(search[1].hex, QByteArray("00000001"));
    QCOMPARE(search[1].interfaceIndex, 3u);
    QVERIFY(!UDPSearchForm->IdUDPClient1.BroadcastEnabled());
    QTest::qWait(50);
    QCOMPARE(station->boxes, QStringList());
}

void tst_Lans::boxOnlyWhenNoCopyLeaves()
{
    transmitExceptOn({2});
    UDPSearchForm->StartSearch();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0].interfaceIndex, 3u);
    QCOMPARE(station->boxes, QStringList());
    QVERIFY(UDPSearchForm->isVisible());

    transmitExceptOn({2, 3});
    sent.clear();
    QTest::mouseClick(Form1->Button1, Qt::LeftButton);
    QCOMPARE(sent.size(), 0);
    QCOMPARE(station->boxes, QStringList{"Could not send to 255.255.255.255: down 3"});
    QCOMPARE(UDP::PacketCounter, quint16(2));
}

// A reply from any of the station's addresses is its own entry, and none of
// them is ever pre-selected; the first other station is.
void tst_Lans::ownAddressesAreOwn()
{
    UDPSearchForm->StartSearch();
    for (const char *own : {"10.98.0.1", "127.0.0.1", "10.99.0.1"}) {
        deliver("01000000", QString::fromLatin1(own), 4000);
        QCOMPARE(UDPSearchForm->RadioGroup1->ItemIndex(), -1);
    }
    deliver("01000000", QStringLiteral("10.98.0.8"), 8760);
    QCOMPARE(UDPSearchForm->RadioGroup1->Items(),
             (QStringList{"<ja>PC-1(10.98.0.1)", "<ja>localhost(127.0.0.1)", "<ja>PC-1(10.99.0.1)", "PC-8(10.98.0.8)"}));
    QCOMPARE(UDPSearchForm->RadioGroup1->ItemIndex(), 3);
    QCOMPARE(StationFixture::Log().last(), QStringLiteral("Odp. [PC-8(10.98.0.8) Port klienta: 8760]"));
}

// Each LAN's copy of the station's own search comes back to it. The first is
// answered and logged; the others are not, so it lists itself once. A
// search from anyone else is answered whatever its counter.
void tst_Lans::ownSearchAnsweredOnce()
{
    UDP::PacketCounter = 0x0042;
    UDPSearchForm->StartSearch();
    const int port = UDPSearchForm->IdUDPClient1.LocalPort();
    sent.clear();

    deliver("00000042", QStringLiteral("10.99.0.1"), port);
    deliver("00000042", QStringLiteral("10.98.0.1"), port);
    deliver("00000042", QStringLiteral("10.99.0.7"), port);     // another station, the same counter
    deliver("00000042", QStringLiteral("10.98.0.1"), port + 1); // another program of this host
    deliver("00000041", QStringLiteral("10.98.0.1"), port);     // an older search of ours
    QCOMPARE(sent.size(), 4);
    for (const Sent &s : sent)
        QCOMPARE(s.hex.left(4), QByteArray("0100"));
    const QString p = QString::number(port);
    QCOMPARE(StationFixture::Log(), (QStringList{"... [PC-1(10.99.0.1) Port: " + p + "]", "... [PC-7(10.99.0.7) Port: " + p + "]",
                                 "... [PC-1(10.98.0.1) Port: " + QString::number(port + 1) + "]",
                                 "... [PC-1(10.98.0.1) Port: " + p + "]"}));

    // The next search starts afresh (from the port the answers share by now).
    UDP::PacketCounter = 0x0050;
    UDPSearchForm->StartSearch();
    const int shared = UDPSearchForm->IdUDPClient1.LocalPort();
    sent.clear();
    deliver("00000050", QStringLiteral("10.98.0.1"), shared);
    deliver("00000050", QStringLiteral("10.99.0.1"), shared);
    QCOMPARE(sent.size(), 1);
}

void tst_Lans::ownEntryWhenAnAddressIsUnnamed_data()
{
    QTest::addColumn<bool>("slow");
    QTest::newRow("known at once to have no name") << false;
    QTest::newRow("found to have none later") << true;
}

// The copy of the own search from an address without a name cannot stand
// for it, its reply could never be listed: the next copy is answered, and
// the station lists itself by its named address.
void tst_Lans::ownEntryWhenAnAddressIsUnnamed()
{
    QFETCH(bool, slow);
    station->stack.byAddress.remove(QStringLiteral("10.99.0.1"));
    if (slow)
        station->stack.slow = {QStringLiteral("10.99.0.1")};
    UDP::PacketCounter = 0x0042;
    UDPSearchForm->StartSearch();
    const int port = UDPSearchForm->IdUDPClient1.LocalPort();
    sent.clear();
    QList<QString> repliedTo;
    Platform::TIdUDPClient::SetTransmitter([&](QByteArrayView data, quint32 address, quint16, unsigned index) {
        sent.append({data.toByteArray().toHex(), index});
        repliedTo << Platform::TIdStack::Dotted(htonl(address));
        return qint64(data.size());
    });

    deliver("00000042", QStringLiteral("10.99.0.1"), port);
    deliver("00000042", QStringLiteral("10.98.0.1"), port);
    deliver("00000042", QStringLiteral("10.98.0.1"), port);   // a third LAN's copy: the named one stands
    station->stack.Release();
    QTRY_COMPARE(repliedTo, (QList<QString>{"10.99.0.1", "10.98.0.1"}));
    for (const QString &own : repliedTo)
        deliver("01000000", own, port);
    QTRY_COMPARE(UDPSearchForm->RadioGroup1->Items(), QStringList{"<ja>PC-1(10.98.0.1)"});
    QCOMPARE(StationFixture::Log(), (QStringList{"... [PC-1(10.98.0.1) Port: " + QString::number(port) + "]",
                                                  "Odp. [PC-1(10.98.0.1) Port klienta: " + QString::number(port) + "]"}));
    QCOMPARE(station->boxes, QStringList());
}

// An address that changes under a running station is greeted again, once for
// a burst of changes, and not at all when the address stays.
void tst_Lans::greetingFollowsTheAddress()
{
    StationFixture::Activate();
    QTRY_COMPARE(StationFixture::Log(), QStringList{"I'm (10.99.0.1) PC-1"});

    Platform::AddressWatch *watch = UDPSearchForm->OwnAddresses1->Watch();
    watch->Changed();
    QTest::qWait(int(2 * Platform::AddressWatch::Settle.count()));
    QCOMPARE(StationFixture::Log(), QStringList{"I'm (10.99.0.1) PC-1"});

    // Renumbered: the old address goes, a new one comes, the name follows.
    FakeStack &stack = station->stack;
    stack.byName.insert(stack.hostName, {QStringLiteral("10.99.0.5")});
    stack.byAddress.insert(QStringLiteral("10.99.0.5"), QStringLiteral("PC-1"));
    stack.interfaces = {QStringLiteral("127.0.0.1"), QStringLiteral("10.99.0.5"), QStringLiteral("10.98.0.1")};
    watch->Changed();
    watch->Changed();
    watch->Changed();
    QTRY_COMPARE(StationFixture::Log().size(), 2);
    QTest::qWait(int(2 * Platform::AddressWatch::Settle.count()));
    QCOMPARE(StationFixture::Log(), (QStringList{"I'm (10.99.0.1) PC-1", "I'm (10.99.0.5) PC-1"}));
    QCOMPARE(UDPSearchForm->FLocalAddress, QStringLiteral("10.99.0.5"));

    // The old address is no longer the station's; the new one is.
    UDPSearchForm->StartSearch();
    deliver("01000000", QStringLiteral("10.99.0.1"), 4000);
    deliver("01000000", QStringLiteral("10.99.0.5"), 4000);
    QCOMPARE(UDPSearchForm->RadioGroup1->Items(), (QStringList{"PC-1(10.99.0.1)", "<ja>PC-1(10.99.0.5)"}));
}

// Each burst of changes settles anew, however long after the last it
// comes: it is told a quiet while after its own first change, not at once.
void tst_Lans::eachBurstSettlesAnew()
{
    Platform::AddressWatch watch;
    QElapsedTimer clock;
    QList<qint64> told;
    watch.OnChange = [&] { told << clock.elapsed(); };
    for (int burst = 0; burst < 2; ++burst) {
        clock.start();
        watch.Changed();
        QTRY_COMPARE_WITH_TIMEOUT(int(told.size()), burst + 1, 5000);
        QVERIFY2(told.last() >= Platform::AddressWatch::Settle.count() - 20, qPrintable(QString::number(told.last())));
        // Past the bound of the burst before.
        QTest::qWait(int(Platform::SettleRule::Bound.count()));
    }
}

// Any program may write to the watch's netlink socket; only the kernel
// speaks for the addresses, so a forged RTM_NEWADDR changes nothing.
void tst_Lans::addressNewsOnlyFromTheKernel()
{
    Platform::AddressWatch *watch = UDPSearchForm->OwnAddresses1->Watch();
    QVERIFY(watch->Watching());
    int told = 0;
    const std::function<void()> before = watch->OnChange;
    watch->OnChange = [&] { ++told; };

    sockaddr_nl to{};
    socklen_t length = sizeof to;
    QVERIFY(::getsockname(int(watch->Handle()), reinterpret_cast<sockaddr *>(&to), &length) == 0);
    const int forger = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    QVERIFY(forger >= 0);
    struct {
        nlmsghdr header;
        ifaddrmsg address;
    } news{};
    news.header.nlmsg_len = sizeof news;
    news.header.nlmsg_type = RTM_NEWADDR;
    news.address.ifa_family = AF_INET;
    to.nl_groups = 0;
    const ssize_t sent = ::sendto(forger, &news, sizeof news, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    ::close(forger);
    QVERIFY2(sent == ssize_t(sizeof news), strerror(errno));
    QTest::qWait(int(2 * Platform::AddressWatch::Settle.count()));
    QCOMPARE(told, 0);
    watch->OnChange = before;
}

QTEST_MAIN(tst_Lans)
#include "tst_lans.moc"
