// Klient - LAN messenger
#include "FakeStack.h"
#include "network/TUDPSearchForm.h"
#include "platform/Exception.h"
#include "platform/MessageDialog.h"
#include "platform/TApplication.h"
#include "platform/TIdUDPServer.h"
#include "protocol/Datagram.h"

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

#include <memory>

namespace {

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
    void activateTwice();
    void resolution_data();
    void resolution();
    void failedSendStillAdvancesCounter();
    void counterWraps();
    void sendingPortStaysTheSame();
    void oversizedSend();
    void lookupHostName();

private:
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
    UDP::PacketCounter = 0;
}

void tst_Endpoint::cleanup()
{
    form.reset();
    UDPSearchForm = nullptr;
    stack.reset();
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
    QCOMPARE(Platform::GStack().LocalAddress(), expected);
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
    QVERIFY(server.BoundPort() != 0);

    QUdpSocket sender;
    QVERIFY(sender.bind(QHostAddress::LocalHost, 0));
    for (const char *text : {"one", "two", "three"})
        sender.writeDatagram(QByteArray(text), QHostAddress::LocalHost, server.BoundPort());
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
    for (int size : {0, 8192, 8193, 65507, 1})
        QCOMPARE(sender.writeDatagram(QByteArray(size, 'x'), QHostAddress::LocalHost, server.BoundPort()), qint64(size));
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
    for (const char *text : {"bad", "good", "bad", "better"})
        sender.writeDatagram(QByteArray(text), QHostAddress::LocalHost, server.BoundPort());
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
    QVERIFY(form->IdUDPServer1->BroadcastEnabled());
    QVERIFY(first.Active());

    // The first one still receives.
    QList<QByteArray> got;
    first.OnUDPRead = [&](QObject *, QIODevice &data, Platform::TIdSocketHandle &) { got << data.readAll(); };
    QUdpSocket sender;
    sender.writeDatagram(QByteArray("still here"), QHostAddress::LocalHost, UDPPort);
    QTRY_COMPARE(got.size(), 1);
}

void tst_Endpoint::activateTwice()
{
    int errors = 0;
    form->SetOnError([&](QObject *) { ++errors; });
    form->SetActive(true);
    form->SetActive(true);
    QCOMPARE(errors, 0);
    QVERIFY(boxes.isEmpty());
    QVERIFY(form->IdUDPServer1->Active());
    QCOMPARE(form->IdUDPServer1->BoundPort(), UDPPort);
    QVERIFY(form->IdUDPServer1->BroadcastEnabled());
    const int granted = form->IdUDPServer1->ReceiveBufferSize();
    qInfo("figure: receive buffer granted: %d bytes", granted);
    QVERIFY(granted >= 1024 * 1024);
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
    QVERIFY(!other.next(100).isValid());
}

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

void tst_Endpoint::lookupHostName()
{
    stack->byAddress.insert(QStringLiteral("10.0.0.7"), QStringLiteral("PC-7"));
    QCOMPARE(form->LookupHostName(QStringLiteral("10.0.0.7")), QStringLiteral("PC-7"));
    QVERIFY_THROWS_EXCEPTION(Platform::Exception, form->LookupHostName(QStringLiteral("10.0.0.8")));
    QVERIFY_THROWS_EXCEPTION(Platform::Exception, form->LookupHostName(QStringLiteral("not an address")));
}

QTEST_MAIN(tst_Endpoint)
#include "tst_endpoint.moc"
