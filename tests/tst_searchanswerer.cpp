// Klient - LAN messenger
#include "network/SearchAnswerer.h"

#include "platform/net/TIdStack.h"
#include "platform/net/TIdUDPServer.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QTest>
#include <QtEndian>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using Platform::TIdUDPServer;

// The searches a part of datagrams holds, answered on the listening thread
// in the part's order with the station's counter, and what is left to the
// window. In a namespace of its own, on 10.99.0.1/24.
class tst_SearchAnswerer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void part_data();
    void part();
    void answeredOnTheListeningThread();

private:
    int m_peer = -1;  // where answers come: 10.99.0.1:8760
};

namespace {

constexpr quint16 OwnPort = 40123;

quint32 address(const char *dotted)
{
    quint32 a = 0;
    Platform::TIdStack::ParseDotted(QString::fromLatin1(dotted), &a);
    return a;
}

// The station's answers' socket on its sending port.
qintptr answersSocket()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    me.sin_port = htons(OwnPort);
    ::bind(fd, reinterpret_cast<const sockaddr *>(&me), sizeof me);
    return fd;
}

QList<QByteArray> received(int fd)
{
    QList<QByteArray> out;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0)
            return out;
        char buffer[64];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n >= 0)
            out << QByteArray(buffer, int(n));
    }
}

} // namespace

void tst_SearchAnswerer::init()
{
    m_peer = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    me.sin_port = htons(8760);
    me.sin_addr.s_addr = address("10.99.0.1");
    if (::bind(m_peer, reinterpret_cast<const sockaddr *>(&me), sizeof me) != 0)
        QSKIP("no 10.99.0.1: run through netns-run.sh");
}

void tst_SearchAnswerer::cleanup()
{
    ::close(m_peer);
}

void tst_SearchAnswerer::part_data()
{
    QTest::addColumn<QList<QByteArray>>("kinds");  // the part, one datagram a row: bytes, sender, port
    QTest::addColumn<QList<bool>>("answered");
    const QByteArray search = QByteArray::fromHex("0000abcd");
    const QByteArray reply = QByteArray::fromHex("01000001");
    const QByteArray message = QByteArray::fromHex("10000002") + "siema";
    QTest::newRow("searches among others, in order")
        << QList<QByteArray>{search, message, search, reply, search}
        << QList<bool>{true, false, true, false, true};
    QTest::newRow("nothing to answer") << QList<QByteArray>{message, reply} << QList<bool>{false, false};
    QTest::newRow("a search too short, and too long")
        << QList<QByteArray>{QByteArray::fromHex("000000"), search + "x", search}
        << QList<bool>{false, false, true};
}

void tst_SearchAnswerer::part()
{
    QFETCH(QList<QByteArray>, kinds);
    QFETCH(QList<bool>, answered);
    std::atomic<quint16> counter{0x0102};
    SearchAnswerer answerer(counter);
    answerer.Use(answersSocket(), OwnPort);
    std::vector<TIdUDPServer::Incoming> part;
    for (const QByteArray &bytes : kinds)
        part.push_back({bytes, address("10.99.0.1"), 8760});
    answerer.Answer(part);
    QList<bool> marked;
    for (const TIdUDPServer::Incoming &d : part)
        marked << d.answered;
    QCOMPARE(marked, answered);
    // One counter each, in the part's order; nothing else left.
    QList<QByteArray> expected;
    quint16 next = 0x0102;
    for (const bool a : answered) {
        if (a) {
            expected << QByteArray::fromHex("0100") + char(next >> 8) + char(next & 0xFF);
            ++next;
        }
    }
    QCOMPARE(received(m_peer), expected);
    QCOMPARE(counter.load(), next);
}

void tst_SearchAnswerer::answeredOnTheListeningThread()
{
    // What the window must judge is left to it: the station's own port (a
    // copy of its own search), loopback, "this network". What the system
    // refuses (the LAN's broadcast, without SO_BROADCAST) goes to the
    // window stamped, so that no counter is lost. The rest is answered.
    std::atomic<quint16> counter{7};
    SearchAnswerer answerer(counter);
    answerer.Use(answersSocket(), OwnPort);
    const QByteArray search = QByteArray::fromHex("00000000");
    std::vector<TIdUDPServer::Incoming> part{{search, address("10.99.0.1"), OwnPort},
                                             {search, address("127.0.0.1"), 5000},
                                             {search, address("10.99.0.255"), 5000},
                                             {search, address("0.0.0.0"), 5000},
                                             {search, address("10.99.0.1"), 5001}};
    answerer.Answer(part);
    QList<bool> marked;
    for (const TIdUDPServer::Incoming &d : part)
        marked << d.answered;
    QCOMPARE(marked, (QList<bool>{false, false, false, false, true}));
    QList<QByteArray> replies;
    for (const TIdUDPServer::Incoming &d : part)
        replies << d.reply;
    QCOMPARE(replies, (QList<QByteArray>{{}, {}, QByteArray::fromHex("01000007"), {}, {}}));
    QCOMPARE(received(m_peer), QList<QByteArray>{QByteArray::fromHex("01000008")});

    // Through the server: the part's answers leave before the window has
    // it, and the window gets every datagram in order, each marked.
    TIdUDPServer server;
    server.DefaultPort = 8761;
    server.OnPartRead = [&answerer](std::vector<TIdUDPServer::Incoming> &p) { answerer.Answer(p); };
    QList<QPair<QByteArray, bool>> handled;
    server.OnUDPRead = [&handled](QObject *, QIODevice &data, Platform::TIdSocketHandle &binding) {
        handled << qMakePair(data.readAll(), binding.Answered);
    };
    server.SetActive(true);
    const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(8761);
    to.sin_addr.s_addr = address("10.99.0.1");
    QList<QPair<QByteArray, bool>> sent;
    for (int i = 0; i < 200; ++i) {
        const QByteArray d = i % 3 ? QByteArray::fromHex("10000000") + QByteArray::number(i) : search;
        ::sendto(sender, d.constData(), size_t(d.size()), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
        sent << qMakePair(d, i % 3 == 0);
    }
    ::close(sender);
    QTRY_COMPARE_WITH_TIMEOUT(handled.size(), sent.size(), 5000);
    QCOMPARE(handled, sent);
    QCOMPARE(received(m_peer).size(), 67);
    QCOMPARE(counter.load(), quint16(9 + 67));
}

QTEST_GUILESS_MAIN(tst_SearchAnswerer)
#include "tst_searchanswerer.moc"
