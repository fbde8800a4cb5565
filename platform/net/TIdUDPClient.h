// Klient - LAN messenger
#pragma once

#include "platform/base/ArrivalQueue.h"
#include "platform/base/Exception.h"
#include "platform/net/TIdUDPBase.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QSocketNotifier;
class QThread;
class QTimer;

namespace Platform {

// The sending UDP socket. It is never bound: the system picks its port at
// the first send and it keeps that port for as long as the socket is open.
// It never blocks: a datagram the socket has no room for (its buffer full
// of answers to senders that never resolve on the link) is blocked, in
// order, and leaves when there is room, with the broadcast permission it
// was handed over with, whatever the permission is by then. What is blocked
// so is never a message the user sent given up; a search that has not left
// gives its place to the user's newer one, so that the stations answer one
// search, not each. Answers to searches leave by a socket of their own on
// the same port, so that answers the system holds (for senders that never
// resolve on the link) hold up nothing of the user's; of them only the newest
// MaxBlockedAnswers wait for room, older ones are dropped as the network
// would, and when none has left for AnswerStall the socket is given up for
// a new one with the newest AnswersAfterStall of them: an answer that has
// waited that long is worth nothing to its searcher, and a real station's
// search is answered within about that time however many forged ones
// came first.
class TIdUDPClient : public TIdUDPBase
{
public:
    TIdUDPClient();
    ~TIdUDPClient();

    QString Host;      // resolved again at every send
    quint16 Port = 0;

    void Open();       // raises when no socket can be had
    bool Connected() const { return m_fd >= 0; }

    // Datagrams leave in the order they were handed over (InTurn) or
    // without waiting for any other (AtOnce).
    enum class Order { InTurn, AtOnce };
    // What a datagram does when the socket has no room: it waits (a user's
    // message), waits until a newer one of its kind is handed over and takes
    // its place (a search: its answers would only come twice), gives way
    // to newer ones past MaxBlockedAnswers (an answer to a search, which the
    // network could lose as well), or waits without anybody waiting for it
    // (the station's own question to a partner: no box when it fails, and
    // the end does not wait for it).
    enum class IfNoRoom { Wait, Replace, GiveWay, Queue };

    static constexpr int MaxBlockedAnswers = 256;
    static constexpr std::chrono::milliseconds AnswerStall{1000};
    static constexpr int AnswersAfterStall = 16;
    // Asked of the system for the socket's send buffer; it may grant less.
    static constexpr int WantedSendBuffer = 4 * 1024 * 1024;
    // Another size to ask for, as an ordinary user would (SO_SNDBUF, never
    // past the system's cap), for sockets opened from now on; 0 restores
    // WantedSendBuffer. For tests of a full buffer.
    static void SetSendBufferRequest(int bytes);
    static int SendBufferRequest() { return s_sendBufferRequest; }
    int SendBufferSize() const;

    // One datagram to Host:Port. When Host is known at once (an address,
    // localhost, a name in the hosts file) and nothing waits before it, it
    // is sent now and any failure raises. A name that needs the name
    // service is looked up off the window's thread and the datagram leaves
    // once it is known; a failure then goes to OnSendError.
    void SendBuffer(const char *data, int length, Order order = Order::InTurn, IfNoRoom ifNoRoom = IfNoRoom::Wait);

    // Told of a send that failed after SendBuffer had returned, in an event
    // of its own, so that whatever it shows holds up no datagram behind it.
    std::function<void(const Exception &error)> OnSendError;

    // Told of each datagram as it leaves (each copy of a broadcast), at
    // once or once there was room. Nothing sent from it may reenter here.
    struct Departure
    {
        QByteArrayView data;
        quint32 address;  // host order
        quint16 port;
        IfNoRoom kind;
    };
    std::function<void(const Departure &departure)> OnDeparture;

    // What the system says a datagram sent earlier ran into. Its reports
    // come on the socket itself (Linux: IP_RECVERR's error queue; Windows:
    // SIO_UDP_CONNRESET's WSAECONNRESET) and are read as they come.
    enum class Unreachable { Port, Host, Network, Prohibited };
    struct Undelivered
    {
        quint32 address;     // the datagram's destination, host order
        quint16 port;
        QByteArray payload;  // its first bytes, where the report carries them
        Unreachable reason;
    };
    std::function<void(const Undelivered &report)> OnUndelivered;
    // Reports read so far, whatever they concerned. The system may give a
    // report on either socket of the port: each is told the same way.
    int Reports() const { return m_reports + (m_answers ? m_answers->Reports() : 0); }
    // Opens the socket, bound so that others of this user may share its
    // port (answers leave from it too), and says which port it is.
    quint16 SharedPort();
    // A descriptor of the answers' socket of its own, for answers sent from
    // another thread (-1: none to be had): the same socket, so its reports
    // are read here as any. The caller closes it; OnAnswersSocketReplaced
    // says when it is no longer the answers' socket.
    qintptr DuplicateAnswersSocket();
    std::function<void()> OnAnswersSocketReplaced;
    // Times the answers' socket was given up for a new one.
    int AnswerSocketsReplaced() const { return m_answers ? m_answers->m_replaced : 0; }
    // What a system's report says, for the readers and for tests: Linux's
    // ICMP type and code of an error queue entry, Winsock's error of a
    // read; nothing for what concerns no datagram's arrival.
    static std::optional<Unreachable> FromIcmp(int type, int code);
#ifdef Q_OS_WIN
    static std::optional<Unreachable> FromWinsock(int error);
#endif

    // Datagrams held in order for their destination's name, or behind one
    // that is.
    int Held() const { return m_outgoing.Held(); }
    // Datagrams blocked until their socket's buffer has room.
    int Blocked() const { return int(m_blocked.size()) + (m_answers ? m_answers->Blocked() : 0); }
    // The user's messages (IfNoRoom::Wait) handed over that have neither
    // left nor failed: waiting for their destination's name, behind one
    // that does, or for room. Answers and searches are nobody's to wait for.
    int Unsent() const;
    // Runs done once Unsent() is 0, at once when it is; not after context has gone.
    void WhenSent(QObject *context, std::function<void()> done);

    // Hands the client's events (look-ups finished, room, reports) to
    // thread from now on; called on the thread that has them.
    void MoveToThread(QThread *thread);

    // Replaces the socket's send for every client (tests and fuzzing): gets
    // the bytes, the resolved destination in host byte order and the
    // interface the datagram is to leave by (0: as the routing table says),
    // returns the count sent, or -1 with errno set, or raises. An empty function restores the socket.
    using Transmitter = std::function<qint64(QByteArrayView data, quint32 address, quint16 port, unsigned interfaceIndex)>;
    static void SetTransmitter(Transmitter transmitter);

private:
    struct Outgoing
    {
        QByteArray data;
        QString host;
        quint16 port;
        std::optional<quint32> address;  // network order; none: the host does not resolve
        IfNoRoom ifNoRoom = IfNoRoom::Wait;
    };
    struct BlockedDatagram
    {
        QByteArray data;
        quint32 address;  // network order
        quint16 port;
        unsigned interfaceIndex;
        QString host;
        IfNoRoom ifNoRoom;
        bool broadcast;  // the permission it was handed over with
    };

    // What one attempt to send came to: the count sent, or -1 and the
    // system's error.
    struct Attempt
    {
        qint64 sent;
        int error;
    };

    static Exception HostNotFound(const QString &host);
    // The socket's buffer sized for a LAN's answers, as the system allows.
    void sizeSendBuffer();
    void transmit(QByteArrayView data, quint32 address, quint16 port, const QString &host, IfNoRoom ifNoRoom);
    void transmitOne(QByteArrayView data, quint32 address, quint16 port, const QString &host, unsigned interfaceIndex,
                     IfNoRoom ifNoRoom);
    Attempt attempt(QByteArrayView data, quint32 address, quint16 port, unsigned interfaceIndex);
    // The socket's own send, out of the given interface unless it is 0.
    Attempt sendDatagram(QByteArrayView data, quint32 address, quint16 port, unsigned interfaceIndex);
    // The same for a datagram that waited, with its own broadcast permission.
    Attempt attemptBlocked(const BlockedDatagram &blocked);
    // What an attempt to send length bytes failed of; nothing when it did not.
    static std::optional<Exception> failure(const Attempt &attempt, qsizetype length, const QString &host);
    void deliver(const Outgoing &outgoing);
    void waitForRoom(BlockedDatagram blocked);
    void sendBlocked();
    void reportLater(const Exception &error);
    void tellIfSent();
    void departed(QByteArrayView data, quint32 address, quint16 port, IfNoRoom kind);
    // The socket's own reports switched on, and read while they come.
    void askForReports();
    void readReports();
    void report(const Undelivered &undelivered);

    // The client that sends this one's answers, made at the first.
    TIdUDPClient &answers();
    // The answers' socket, when nothing has left it for AnswerStall.
    void watchStall();
    void replaceStalledSocket();
    void closeSocket();
    // The port may be shared by this client's two sockets.
    void allowSharing();
    bool bindTo(quint16 port);

    static int s_sendBufferRequest;

    ArrivalQueue m_outgoing;  // never full: no click is dropped
    std::deque<BlockedDatagram> m_blocked;
    int m_blockedAnswers = 0;
    int m_heldMessages = 0;  // messages handed over and not yet delivered
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> m_whenSent;
    std::unique_ptr<QSocketNotifier> m_writable;
    std::unique_ptr<QSocketNotifier> m_readable;
    int m_reports = 0;
    std::unique_ptr<TIdUDPClient> m_answers;
    bool m_forAnswers = false;
    quint16 m_sharedPort = 0;  // the answers': the port to bind to
    std::chrono::steady_clock::time_point m_lastDeparture;
    QTimer *m_stall = nullptr;  // a child of m_context
    int m_replaced = 0;
    // Look-ups and late error reports end with the client.
    std::unique_ptr<QObject> m_context;
};

} // namespace Platform
