// Klient - LAN messenger
#include "FakeStack.h"
#include "SocketProbe.h"
#include "network/TUDPSearchForm.h"
#include "platform/gui/MessageDialog.h"
#include "platform/gui/TApplication.h"
#include "platform/base/Exception.h"
#include "platform/net/NameLookups.h"
#include "platform/net/TIdUDPServer.h"
#include "protocol/Datagram.h"

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTest>

#include <fcntl.h>
#include <QUdpSocket>

#include <linux/capability.h>
#include <net/if.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <memory>

namespace {

// Takes one capability out of this process's effective set for a scope, so
// that root can meet the errors an ordinary user meets.
class WithoutCapability
{
public:
    // Writes back a copy of the sets in force with one effective bit cleared. The permitted set
    // stays as it was, and that lets the destructor raise the bit again.
    explicit WithoutCapability(int capability)
    {
        m_ok = ::syscall(SYS_capget, &m_header, m_saved) == 0;
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        // The kernel splits the set into two 32-bit words, so the number gives a word and a bit:
        // CAP_NET_BIND_SERVICE is 10, which is bit 10 of word 0, while 33 would be bit 1 of word
        // 1.
        reduced[capability / 32].effective &= ~(1u << (capability % 32));
        // If capget failed, m_saved is still all zero, and a set made from it would drop every
        // capability; && skips the call then.
        m_ok = m_ok && ::syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~WithoutCapability()
    {
        if (m_ok)
            ::syscall(SYS_capset, &m_header, m_saved);
    }
    bool ok() const { return m_ok; }

private:
    // Pid 0 is the calling thread, so the object has to be created and destroyed on the same
    // thread. Version 3 works with two data structs, hence the arrays of two.
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
    bool m_ok = false;
};

struct Received
{
    QString ip;
    int port;
    QByteArray data;
};

// A peer that keeps everything sent to it.
class Peer
{
public:
    explicit Peer(const QHostAddress &address, quint16 port = UDPPort)
    {
        ok = socket.bind(address, port, QAbstractSocket::DontShareAddress);
    }
    QNetworkDatagram next(int timeoutMs = 3000)
    {
        // A datagram may be queued already, and then there is nothing to wait for. After a timeout
        // the result is an invalid datagram, which is how tests that expect silence recognise it.
        if (!socket.hasPendingDatagrams() && !socket.waitForReadyRead(timeoutMs))
            return {};
        return socket.receiveDatagram();
    }
    bool ok = false;
    QUdpSocket socket;
};

} // namespace

class tst_Endpoint : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void localAddress_data();
    void localAddress();
    void serverHandsOverInOrder();
    void serverSizeLimit();
    void handlerErrorAbandonsOnlyThatDatagram();
    void bindConflict();
    void otherBindError();
    void activateTwice();
    void sendingSocketOpenFromCreation();
    void resolution_data();
    void resolution();
    void unresolvable_data();
    void unresolvable();
    void notAllBytesSent();
    void failedSendStillAdvancesCounter();
    void counterWraps();
    void sendingPortStaysTheSame();
    void oversizedSend();
    void reportsOfTheSendingSocket();
    void reportsTellOnlyTheUsersMessages();
    void lookupHostName();
    void broadcastInterfaces_data();
    void broadcastInterfaces();

private:
    // The form is made after the stack and destroyed before it, so the fake name service is there
    // for the whole life of the form. The order of these two members gives the same if cleanup()
    // has not run.
    std::unique_ptr<FakeStack> stack;
    std::unique_ptr<TUDPSearchForm> form;
    QStringList boxes;
};

void tst_Endpoint::init()
{
    stack = std::make_unique<FakeStack>();
    stack->byName.insert(QStringLiteral("klient-test"), {QStringLiteral("127.0.1.1"), QStringLiteral("10.99.0.1")});
    stack->byAddress.insert(QStringLiteral("127.0.0.1"), QStringLiteral("localhost"));
    boxes.clear();
    Platform::MessageDialog::SetHook([this](auto, const QString &, const QString &text) { boxes << text; });
    form = std::make_unique<TUDPSearchForm>();
    UDPSearchForm = form.get();
    // The counter does not belong to the form and outlives it. With a start at 0 the tests can
    // expect exact bytes, such as 10000000 for the first message sent.
    UDP::PacketCounter = 0;
}

void tst_Endpoint::cleanup()
{
    // The form goes first, while the name service it may still use exists; the global pointer is
    // cleared next, as it would point to a destroyed form.
    form.reset();
    UDPSearchForm = nullptr;
    stack.reset();
    // The hook captures this test object, so it must not outlast the run.
    Platform::MessageDialog::SetHook({});
}

void tst_Endpoint::localAddress_data()
{
    QTest::addColumn<QStringList>("byName");
    QTest::addColumn<QStringList>("interfaces");
    QTest::addColumn<QString>("expected");
    QTest::newRow("name service, loopback first") << QStringList{"127.0.1.1", "192.168.1.10"} << QStringList{"10.0.0.1"} << "192.168.1.10";
    QTest::newRow("name gives loopback only") << QStringList{"127.0.1.1"} << QStringList{"127.0.0.1", "10.0.0.9"} << "10.0.0.9";
    QTest::newRow("name gives nothing") << QStringList{} << QStringList{"127.0.0.1", "10.0.0.9", "10.0.0.10"} << "10.0.0.9";
    QTest::newRow("loopback only") << QStringList{"127.0.1.1"} << QStringList{"127.0.0.1"} << "127.0.1.1";
    QTest::newRow("nothing at all") << QStringList{} << QStringList{} << "127.0.0.1";
}

void tst_Endpoint::localAddress()
{
    QFETCH(QStringList, byName);
    QFETCH(QStringList, interfaces);
    QFETCH(QString, expected);
    stack->byName.insert(stack->hostName, byName);
    stack->interfaces = interfaces;
    QCOMPARE(Platform::NameLookups::Instance().KnownLocalAddress().value_or(QString()), expected);
}

void tst_Endpoint::serverHandsOverInOrder()
{
    Platform::TIdUDPServer server;
    QList<Received> got;
    server.OnUDPRead = [&](QObject *sender, QIODevice &data, Platform::TIdSocketHandle &binding) {
        QCOMPARE(sender, &server);
        QCOMPARE(data.pos(), 0);
        got.append({binding.PeerIP, binding.PeerPort, data.readAll()});
    };
    server.SetActive(true);
    QVERIFY(server.LocalPort() != 0);

    QUdpSocket sender;
    QVERIFY(sender.bind(QHostAddress::LocalHost, 0));
    for (const char *text : {"one", "two", "three"})
        sender.writeDatagram(QByteArray(text), QHostAddress::LocalHost, server.LocalPort());
    // The datagrams are read from the event loop, which QTRY_COMPARE keeps running while it waits.
    QTRY_COMPARE(got.size(), 3);
    QCOMPARE(got[0].data, QByteArray("one"));
    QCOMPARE(got[1].data, QByteArray("two"));
    QCOMPARE(got[2].data, QByteArray("three"));
    QCOMPARE(got[0].ip, QStringLiteral("127.0.0.1"));
    QCOMPARE(got[0].port, int(sender.localPort()));
}

void tst_Endpoint::serverSizeLimit()
{
    Platform::TIdUDPServer server;
    QList<qint64> sizes;
    server.OnUDPRead = [&](QObject *, QIODevice &data, Platform::TIdSocketHandle &) { sizes << data.size(); };
    server.SetActive(true);
    QUdpSocket sender;
    // 8192 bytes is the largest size here that is handed over; 8193 and 65507, the most an IPv4
    // UDP datagram can carry (65535 - 20 - 8), are dropped whole, not cut. The 1 sent last shows
    // that the server reads on after a drop, and the 0 that an empty datagram still reaches the
    // handler.
    for (int size : {0, 8192, 8193, 65507, 1})
        QCOMPARE(sender.writeDatagram(QByteArray(size, 'x'), QHostAddress::LocalHost, server.LocalPort()), qint64(size));
    QTRY_COMPARE(sizes.size(), 3);
    QCOMPARE(sizes, (QList<qint64>{0, 8192, 1}));
}

void tst_Endpoint::handlerErrorAbandonsOnlyThatDatagram()
{
    Platform::TIdUDPServer server;
    QList<QByteArray> handled;
    server.OnUDPRead = [&](QObject *, QIODevice &data, Platform::TIdSocketHandle &) {
        const QByteArray d = data.readAll();
        if (d == "bad")
            throw Platform::Exception(QStringLiteral("handler failed"));
        handled << d;
    };
    server.SetActive(true);
    QUdpSocket sender;
    // Each failure is followed by a datagram that has to arrive, so an exception that stopped the
    // reading or closed the server would show.
    for (const char *text : {"bad", "good", "bad", "better"})
        sender.writeDatagram(QByteArray(text), QHostAddress::LocalHost, server.LocalPort());
    QTRY_COMPARE(handled.size(), 2);
    QCOMPARE(handled, (QList<QByteArray>{"good", "better"}));
    QVERIFY(boxes.isEmpty());
    QVERIFY(server.Active());
}

void tst_Endpoint::bindConflict()
{
    // Another station already holds the port on this host.
    Platform::TIdUDPServer first;
    first.DefaultPort = UDPPort;
    first.SetActive(true);

    // Both callbacks write to one list, so the comparison also fixes their order: OnError first,
    // then the dialog.
    QStringList order;
    form->SetOnError([&](QObject *sender) {
        QCOMPARE(sender, form.get());
        order << QStringLiteral("hook");
    });
    Platform::MessageDialog::SetHook([&](auto type, const QString &, const QString &text) {
        QCOMPARE(type, Platform::MessageDialog::Type::Error);
        order << text;
    });
    form->SetActive(true);

    QCOMPARE(order, (QStringList{"hook", "Could not bind socket. Address and port are already in use."}));
    QVERIFY(Platform::TApplication::Terminated());
    QVERIFY(!form->IdUDPServer1->Active());
    // A failed bind leaves the broadcast setting on, though the server is not active.
    QVERIFY(form->IdUDPServer1->BroadcastEnabled());
    QVERIFY(first.Active());

    // The first one still receives.
    QList<QByteArray> got;
    first.OnUDPRead = [&](QObject *, QIODevice &data, Platform::TIdSocketHandle &) { got << data.readAll(); };
    QUdpSocket sender;
    sender.writeDatagram(QByteArray("still here"), QHostAddress::LocalHost, UDPPort);
    QTRY_COMPARE(got.size(), 1);
}

void tst_Endpoint::otherBindError()
{
    // A port below 1024 without the right to bind one.
    WithoutCapability noBind(CAP_NET_BIND_SERVICE);
    QVERIFY(noBind.ok());
    // Root may bind port 1, so the capability has to stay out until the form has tried. The end of
    // the expected text is the system's own wording for EACCES.
    form->IdUDPServer1->DefaultPort = 1;
    int hooked = 0;
    form->SetOnError([&](QObject *) { ++hooked; });
    form->SetActive(true);
    QCOMPARE(hooked, 1);
    QCOMPARE(boxes, QStringList{"Could not bind socket. Permission denied"});
    QVERIFY(Platform::TApplication::Terminated());
    QVERIFY(!form->IdUDPServer1->Active());
}

void tst_Endpoint::activateTwice()
{
    int errors = 0;
    form->SetOnError([&](QObject *) { ++errors; });
    form->SetActive(true);
    // The second call finds the server active already and must not bind again: a new bind to the
    // held port would risk the error of bindConflict().
    form->SetActive(true);
    QCOMPARE(errors, 0);
    QVERIFY(boxes.isEmpty());
    QVERIFY(form->IdUDPServer1->Active());
    QCOMPARE(SocketProbe::Port(form->IdUDPServer1->Handle()), int(UDPPort));
    QVERIFY(SocketProbe::Broadcast(form->IdUDPServer1->Handle()));
    const int granted = form->IdUDPServer1->ReceiveBufferSize();
    qInfo("figure: receive buffer granted: %d bytes", granted);
    QVERIFY(granted >= 1024 * 1024);
}

// The socket peers see exists from the start, with no port until it sends
// and no broadcast permission; it never blocks.
void tst_Endpoint::sendingSocketOpenFromCreation()
{
    const int fd = form->IdUDPClient1.Handle();
    QVERIFY(::fcntl(fd, F_GETFL) & O_NONBLOCK);
    qInfo("figure: send buffer asked %d bytes, granted %d", Platform::TIdUDPClient::WantedSendBuffer,
          form->IdUDPClient1.SendBufferSize());
    QVERIFY(SocketProbe::IsIPv4Udp(fd));
    QCOMPARE(SocketProbe::Port(fd), 0);
    QVERIFY(!SocketProbe::Broadcast(fd));
    Peer peer(QHostAddress::LocalHost);
    QVERIFY(peer.ok);
    // Byte 0 is the packet type; bytes 2 and 3 go out carrying UDP::PacketCounter, high byte
    // first.
    char buffer[HeaderSize] = {char(ptMessage), 0, 0, 0};
    form->SetTarget(QStringLiteral("127.0.0.1"));
    form->SendPacket(buffer, HeaderSize);
    QCOMPARE(form->IdUDPClient1.Handle(), fd);
    QCOMPARE(peer.next().senderPort(), SocketProbe::Port(fd));
}

void tst_Endpoint::resolution_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("arrivesAt");
    // The fake name service gives deliberately misleading answers for the
    // texts the rule must not look up.
    QTest::newRow("LOCALHOST") << "LOCALHOST" << "127.0.0.1";
    QTest::newRow("localhost") << "localhost" << "127.0.0.1";
    QTest::newRow("LocalHost") << "LocalHost" << "127.0.0.1";
    QTest::newRow("dotted text unchanged") << "127.0.0.2" << "127.0.0.2";
    QTest::newRow("name, first address") << "peer-name" << "127.0.0.2";
}

void tst_Endpoint::resolution()
{
    QFETCH(QString, host);
    QFETCH(QString, arrivesAt);
    stack->byName.insert(QStringLiteral("localhost"), {QStringLiteral("127.0.0.2")});
    stack->byName.insert(QStringLiteral("LOCALHOST"), {QStringLiteral("127.0.0.2")});
    stack->byName.insert(QStringLiteral("127.0.0.2"), {QStringLiteral("127.0.0.1")});
    stack->byName.insert(QStringLiteral("peer-name"), {QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.1")});

    Peer one(QHostAddress(QStringLiteral("127.0.0.1")));
    Peer two(QHostAddress(QStringLiteral("127.0.0.2")));
    QVERIFY(one.ok && two.ok);

    form->SetTarget(host);
    char buffer[HeaderSize] = {char(ptMessage), 0, 0, 0};
    form->SendPacket(buffer, HeaderSize);

    Peer &expected = arrivesAt == QLatin1String("127.0.0.1") ? one : two;
    Peer &other = &expected == &one ? two : one;
    const QNetworkDatagram d = expected.next();
    QCOMPARE(d.data().toHex(), QByteArray("10000000"));
    // Silence cannot be awaited as an event, so 100 ms without a datagram counts as none.
    QVERIFY(!other.next(100).isValid());
}

void tst_Endpoint::unresolvable_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("unknown name") << "no-such-host";
    QTest::newRow("empty") << "";
    // C strings end at a NUL: text with one is neither address nor name.
    QTest::newRow("address, NUL, more") << QStringLiteral("127.0.0.1") + QChar(0) + QStringLiteral("junk");
    // The fake service knows peer-name, so code that cut the text at the NUL would reach the peer
    // instead of failing.
    QTest::newRow("name, NUL, more") << QStringLiteral("peer-name") + QChar(0) + QStringLiteral("x");
}

void tst_Endpoint::unresolvable()
{
    QFETCH(QString, host);
    stack->byName.insert(QStringLiteral("peer-name"), {QStringLiteral("127.0.0.1")});
    Peer peer(QHostAddress::LocalHost);
    QVERIFY(peer.ok);
    form->SetTarget(host);
    char buffer[HeaderSize] = {char(ptMessage), 0, 0, 0};
    try {
        form->SendPacket(buffer, HeaderSize);
        QFAIL("sent to a host that does not resolve");
    } catch (const Platform::Exception &e) {
        QVERIFY2(e.Message().startsWith(QLatin1String("Host not found")), qPrintable(e.Message()));
    }
    QVERIFY(!peer.next(100).isValid());
}

void tst_Endpoint::notAllBytesSent()
{
    // This transmitter sends nothing and reports one byte less than it was given, 3 of the 4 of a
    // header.
    Platform::TIdUDPClient::SetTransmitter([](QByteArrayView data, quint32, quint16, unsigned) { return qint64(data.size() - 1); });
    form->SetTarget(QStringLiteral("127.0.0.1"));
    char buffer[HeaderSize] = {char(ptMessage), 0, 0, 0};
    // The text is kept and compared after the transmitter is put back. SetTransmitter is static,
    // and a failed QCOMPARE leaves the function, so a comparison made earlier could leave the
    // false transmitter to the tests that follow.
    QString error;
    try {
        form->SendPacket(buffer, HeaderSize);
    } catch (const Platform::Exception &e) {
        error = e.Message();
    }
    Platform::TIdUDPClient::SetTransmitter({});
    QCOMPARE(error, QStringLiteral("Not all bytes sent."));
}

// A number is used up even when the host does not resolve. From 10, the unknown name takes 10 and
// the empty host 11, so the datagram that goes out carries 12, 0x0c, and the counter ends at 13.
void tst_Endpoint::failedSendStillAdvancesCounter()
{
    Peer peer(QHostAddress::LocalHost);
    QVERIFY(peer.ok);
    UDP::PacketCounter = 10;
    char buffer[HeaderSize] = {char(ptMessage), 0, 0, 0};

    form->SetTarget(QStringLiteral("no-such-host"));
    QVERIFY_THROWS_EXCEPTION(Platform::Exception, form->SendPacket(buffer, HeaderSize));
    form->SetTarget(QString());
    QVERIFY_THROWS_EXCEPTION(Platform::Exception, form->SendPacket(buffer, HeaderSize));

    form->SetTarget(QStringLiteral("127.0.0.1"));
    form->SendPacket(buffer, HeaderSize);
    QCOMPARE(peer.next().data().toHex(), QByteArray("1000000c"));
    QCOMPARE(UDP::PacketCounter, quint16(13));
}

void tst_Endpoint::counterWraps()
{
    Peer peer(QHostAddress::LocalHost);
    QVERIFY(peer.ok);
    // The counter is 16 bits wide: the first datagram carries ffff, the increment wraps to 0, and
    // the second carries 0000 with the type byte intact.
    UDP::PacketCounter = 0xFFFF;
    form->SetTarget(QStringLiteral("127.0.0.1"));
    for (int i = 0; i < 2; ++i) {
        char buffer[HeaderSize] = {char(ptSearchReply), 0, 0, 0};
        form->SendPacket(buffer, HeaderSize);
    }
    QCOMPARE(peer.next().data().toHex(), QByteArray("0100ffff"));
    QCOMPARE(peer.next().data().toHex(), QByteArray("01000000"));
}

void tst_Endpoint::sendingPortStaysTheSame()
{
    Peer one(QHostAddress(QStringLiteral("127.0.0.1")));
    Peer two(QHostAddress(QStringLiteral("127.0.0.2")));
    char buffer[HeaderSize] = {char(ptMessage), 0, 0, 0};
    form->SetTarget(QStringLiteral("127.0.0.1"));
    form->SendPacket(buffer, HeaderSize);
    form->SetTarget(QStringLiteral("127.0.0.2"));
    form->SendPacket(buffer, HeaderSize);
    form->SetTarget(QStringLiteral("localhost"));
    form->SendPacket(buffer, HeaderSize);
    const int port = one.next().senderPort();
    QVERIFY(port > 0);
    QCOMPARE(two.next().senderPort(), port);
    QCOMPARE(one.next().senderPort(), port);
    QCOMPARE(int(form->IdUDPClient1.LocalPort()), port);
}

void tst_Endpoint::oversizedSend()
{
    // 70000 is above the 65507 bytes a UDP datagram over IPv4 can carry, so the send has to fail,
    // and with its own message.
    QByteArray big(70000, '\0');
    big[0] = char(ptMessage);
    form->SetTarget(QStringLiteral("127.0.0.1"));
    try {
        form->SendPacket(big.data(), int(big.size()));
        QFAIL("an oversized datagram was sent");
    } catch (const Platform::Exception &e) {
        QCOMPARE(e.Message(), QStringLiteral("Package Size Too Big."));
    }
}

// A port unreachable for a datagram the sending socket sent comes back on
// it with the destination and the datagram's bytes; and, not read yet, it
// does not fail the next send, which is another datagram's.
void tst_Endpoint::reportsOfTheSendingSocket()
{
    // Binding to port 0 yields a port that is free; once the block ends and probe is closed nobody
    // listens there, and the kernel answers a datagram to it with port unreachable.
    quint16 closed;
    {
        QUdpSocket probe;
        QVERIFY(probe.bind(QHostAddress::LocalHost, 0));
        closed = probe.localPort();
    }
    Peer peer(QHostAddress::LocalHost, 0);
    QVERIFY(peer.ok);
    Platform::TIdUDPClient client;
    std::vector<Platform::TIdUDPClient::Undelivered> reports;
    client.OnUndelivered = [&](const Platform::TIdUDPClient::Undelivered &report) { reports.push_back(report); };
    client.Host = QStringLiteral("127.0.0.1");
    client.Port = closed;
    const QByteArray message = QByteArray::fromHex("10000005") + "Elo";
    client.SendBuffer(message.data(), int(message.size()));
    QTRY_COMPARE(int(reports.size()), 1);
    QCOMPARE(reports[0].address, 0x7F000001u);
    QCOMPARE(reports[0].port, closed);
    QCOMPARE(reports[0].reason, Platform::TIdUDPClient::Unreachable::Port);
    QVERIFY2(reports[0].payload.startsWith(message.left(4)), reports[0].payload.toHex().constData());

    client.SendBuffer(message.data(), int(message.size()));
    // qSleep does not run the event loop, so the report of the second send stays unread on the
    // socket. Linux hands such a pending error to the next call on the socket, here the send to
    // the peer, which must still go out.
    QTest::qSleep(50);  // the report has come, and nobody has read it
    client.Port = peer.socket.localPort();
    client.SendBuffer(message.data(), int(message.size()));
    QCOMPARE(peer.next().data(), message);
    QTRY_COMPARE(int(reports.size()), 2);
    QCOMPARE(client.Reports(), 2);
}

// Through the endpoint: a message of the user's is told, an answer to a
// search is only counted.
void tst_Endpoint::reportsTellOnlyTheUsersMessages()
{
    QStringList told;
    form->FOnUndelivered = [&](const QString &address, TUDPSearchForm::Unreachable reason) {
        told << address + QStringLiteral(" ") + QString::number(int(reason));
    };
    // The form's server is not active and the test binds no peer, so nothing listens on UDPPort
    // and both datagrams come back as unreachable.
    form->SetTarget(QStringLiteral("127.0.0.1"));
    QByteArray reply = QByteArray::fromHex("01000000");
    form->SendPacket(reply.data(), int(reply.size()), Platform::TIdUDPClient::Order::AtOnce,
                     Platform::TIdUDPClient::IfNoRoom::GiveWay);
    // Waiting for the first report before the second send keeps the two apart. Had the reply been
    // told as well, told would hold two entries and the comparison below would fail.
    QTRY_COMPARE(form->IdUDPClient1.Reports(), 1);
    QByteArray message = QByteArray::fromHex("10000000") + "siema";
    form->SendPacket(message.data(), int(message.size()));
    QTRY_COMPARE(told, QStringList{QStringLiteral("127.0.0.1 0")});
    QCOMPARE(form->IdUDPClient1.Reports(), 2);
    QCOMPARE(boxes, QStringList());
}

// Names the name service has at once come back at once, "no name" included.
void tst_Endpoint::lookupHostName()
{
    stack->byAddress.insert(QStringLiteral("10.0.0.7"), QStringLiteral("PC-7"));
    using Known = std::optional<THostName>;
    // Two levels of optional: the outer one says whether the answer is known already, the inner
    // one whether there is a name. Known(THostName()) is therefore a definite "no name", unlike an
    // empty Known.
    QVERIFY(form->KnownHostName(QStringLiteral("10.0.0.7")) == Known(QStringLiteral("PC-7")));
    QVERIFY(form->KnownHostName(QStringLiteral("10.0.0.8")) == Known(THostName()));
    QVERIFY(form->KnownHostName(QStringLiteral("not an address")) == Known(THostName()));
    QStringList answers;
    for (const char *address : {"10.0.0.7", "10.0.0.8"}) {
        form->LookupHostName(QString::fromLatin1(address), form.get(), [&](const THostName &name) {
            answers << name.value_or(QStringLiteral("none"));
        });
    }
    QCOMPARE(answers, (QStringList{"PC-7", "none"}));
}

using Interfaces = std::vector<Platform::TIdStack::Interface>;
Q_DECLARE_METATYPE(Interfaces)

void tst_Endpoint::broadcastInterfaces_data()
{
    QTest::addColumn<Interfaces>("interfaces");
    QTest::addColumn<QList<unsigned>>("chosen");
    // An interface is chosen if it has all three flags, an IPv4 address (the last field) and an
    // index other than 0. Loopback in the second row lacks IFF_BROADCAST and IFF_RUNNING.
    const unsigned lan = IFF_UP | IFF_BROADCAST | IFF_RUNNING;
    QTest::newRow("none") << Interfaces{} << QList<unsigned>{};
    QTest::newRow("loopback and one LAN")
        << Interfaces{{"lo", 1, IFF_UP | IFF_LOOPBACK, true}, {"eth0", 2, lan, true}} << QList<unsigned>{2};
    QTest::newRow("down, no broadcast, no IPv4 left out")
        << Interfaces{{"eth0", 2, IFF_BROADCAST, true}, {"tun0", 3, IFF_UP | IFF_POINTOPOINT, true},
                      {"eth1", 4, lan, false}, {"wlan0", 5, lan, true}}
        << QList<unsigned>{5};
    QTest::newRow("two LANs, system's order") << Interfaces{{"eth1", 7, lan, true}, {"eth0", 2, lan, true}}
                                              << QList<unsigned>{7, 2};
    QTest::newRow("listed twice, sent once") << Interfaces{{"eth0", 2, lan, true}, {"eth0", 2, lan, true}}
                                             << QList<unsigned>{2};
    QTest::newRow("no index") << Interfaces{{"gone", 0, lan, true}} << QList<unsigned>{};
    QTest::newRow("cable pulled: up, no carrier") << Interfaces{{"eth0", 2, IFF_UP | IFF_BROADCAST, true}, {"wlan0", 3, lan, true}}
                                                  << QList<unsigned>{3};
    QTest::newRow("a bridge for containers is a LAN too") << Interfaces{{"eth0", 2, lan, true}, {"docker0", 9, lan, true}}
                                                          << QList<unsigned>{2, 9};
}

void tst_Endpoint::broadcastInterfaces()
{
    QFETCH(Interfaces, interfaces);
    QFETCH(QList<unsigned>, chosen);
    const std::vector<unsigned> got = Platform::TIdStack::BroadcastInterfaces(interfaces);
    QCOMPARE(QList<unsigned>(got.begin(), got.end()), chosen);
}

// The main function made here creates the application object, which the sockets need for their
// event loop.
QTEST_MAIN(tst_Endpoint)
#include "tst_endpoint.moc"
