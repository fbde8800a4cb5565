// Klient - LAN messenger
//
// The answers' socket as handed to the thread that answers searches: the
// station's own socket, on its sending port, through a descriptor of its
// own, so that closing one leaves the other sending. Loopback only.
#include "platform/net/TIdUDPClient.h"

#include <QtTest>

#ifdef Q_OS_WIN
#include <winsock2.h>
using Socket = SOCKET;
using Length = int;
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
using Socket = int;
using Length = socklen_t;
#endif

using Platform::TIdUDPClient;

namespace {

sockaddr_in loopback(quint16 port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A loopback socket that waits a while for what comes.
struct Receiver
{
    Socket s = Socket(::socket(AF_INET, SOCK_DGRAM, 0));
    quint16 port = 0;

    Receiver()
    {
        sockaddr_in me = loopback(0);
        ::bind(s, reinterpret_cast<const sockaddr *>(&me), sizeof me);
        Length length = sizeof me;
        ::getsockname(s, reinterpret_cast<sockaddr *>(&me), &length);
        port = ntohs(me.sin_port);
#ifdef Q_OS_WIN
        const DWORD wait = 5000;
#else
        const timeval wait{5, 0};
#endif
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&wait), sizeof wait);
    }
    ~Receiver() { Platform::TIdUDPBase::CloseDescriptor(qintptr(s)); }

    // What came and the port it came from; nothing after the wait.
    QPair<QByteArray, quint16> next()
    {
        char buffer[64];
        sockaddr_in from{};
        Length length = sizeof from;
        const auto n = ::recvfrom(s, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &length);
        if (n < 0)
            return {};
        return {QByteArray(buffer, int(n)), ntohs(from.sin_port)};
    }
};

bool sendThrough(qintptr s, quint16 port, const QByteArray &data)
{
    const sockaddr_in to = loopback(port);
    return ::sendto(Socket(s), data.constData(), int(data.size()), 0, reinterpret_cast<const sockaddr *>(&to),
                    sizeof to)
           == data.size();
}

} // namespace

class tst_AnswersSocket : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void ownDescriptorOfTheSameSocket();
};

void tst_AnswersSocket::initTestCase()
{
#ifdef Q_OS_WIN
    WSADATA wsa;
    QCOMPARE(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
#endif
}

void tst_AnswersSocket::ownDescriptorOfTheSameSocket()
{
    Receiver searcher;
    TIdUDPClient client;
    const quint16 port = client.SharedPort();
    QVERIFY(port != 0);

    const qintptr first = client.DuplicateAnswersSocket();
    QVERIFY(first != -1);
    QVERIFY(sendThrough(first, searcher.port, "a"));
    QCOMPARE(searcher.next(), qMakePair(QByteArray("a"), port));

    // Closed by its user: the station's socket sends on, and hands out another.
    Platform::TIdUDPBase::CloseDescriptor(first);
    client.Host = QStringLiteral("127.0.0.1");
    client.Port = searcher.port;
    client.SendBuffer("b", 1, TIdUDPClient::Order::AtOnce, TIdUDPClient::IfNoRoom::GiveWay);
    QCOMPARE(searcher.next(), qMakePair(QByteArray("b"), port));
    const qintptr second = client.DuplicateAnswersSocket();
    QVERIFY(second != -1);
    QVERIFY(sendThrough(second, searcher.port, "c"));
    QCOMPARE(searcher.next(), qMakePair(QByteArray("c"), port));
    Platform::TIdUDPBase::CloseDescriptor(second);
}

QTEST_GUILESS_MAIN(tst_AnswersSocket)
#include "tst_answerssocket.moc"
