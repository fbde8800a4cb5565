// Klient - LAN messenger
#pragma once

#include "platform/net/TIdSocketHandle.h"
#include "platform/net/TIdUDPBase.h"

#include <QByteArray>
#include <QObject>
#include <functional>
#include <memory>
#include <vector>

class QIODevice;

namespace Platform {

// The receiving UDP socket: one binding on 0.0.0.0:DefaultPort, never
// shared with another process. It is read off the window's thread, which
// hands OnPartRead each part as read, there and then, and then hands the
// datagrams to OnUDPRead one at a time, in arrival order, on the thread
// that owns the server, in bounded parts, so that the window gets its turn
// between them. On Linux one thread reads on while the rest is busy, up to
// MaxWaiting datagrams, and another hands each part to OnPartRead, so that
// reading and answering overlap; on Windows, where a socket's
// notifications are messages that come before the user's input, one
// listening thread reads the next part once the window has handled the last.
class TIdUDPServer : public QObject, public TIdUDPBase
{
public:
    using TUDPReadEvent = std::function<void(QObject *Sender, QIODevice &AData, TIdSocketHandle &ABinding)>;

    explicit TIdUDPServer(QObject *parent = nullptr);
    ~TIdUDPServer() override;

    quint16 DefaultPort = 0;
    int BufferSize = 8192;     // larger datagrams are dropped
    TUDPReadEvent OnUDPRead;

    // A datagram as the listening thread read it, and what OnPartRead did
    // of it: answered it already, or made its answer for the window's
    // thread to send (TIdSocketHandle's Answered and Reply).
    struct Incoming
    {
        QByteArray data;
        quint32 address = 0;  // network order
        quint16 port = 0;
        bool answered = false;
        QByteArray reply = {};
    };
    // Called off the window's thread, before the window has the part; it
    // must not block, and it touches nothing of the window's.
    std::function<void(std::vector<Incoming> &part)> OnPartRead;
    // What the listening thread holds for the window at most (Linux).
    static constexpr int MaxWaiting = 8192;

    bool Active() const { return m_fd >= 0; }
    // Raises when the socket cannot be bound.
    void SetActive(bool value);

    // Forgets the binding, so the next activation starts from a fresh one.
    void ClearBindings();

    // The receive buffer the kernel granted (the port bound is LocalPort()).
    int ReceiveBufferSize() const;

    // Hands one datagram from peerIP:peerPort to OnUDPRead as the socket
    // does: one larger than BufferSize is dropped, and an error raised while
    // it is handled ends that datagram's handling without a word.
    void Dispatch(QByteArrayView datagram, const QString &peerIP, int peerPort, bool answered = false,
                  const QByteArray &reply = {});

private:
    // Binds the open socket to DefaultPort for this process alone and asks
    // for a large receive buffer; raises with the user's text.
    void bindExclusively();
    // Starts and ends handing on what the socket receives (per system).
    void startReading();
    void stopReading();
    void readPending();
    // Hands on what the socket holds, as much as one turn allows.
    void readAvailable();
    void switchOff();

    bool m_reading = false;
    struct Listener;  // the listening thread
    struct EndListener
    {
        void operator()(Listener *listener) const;
    };
    std::unique_ptr<Listener, EndListener> m_listener;
    TIdSocketHandle m_binding;
};

} // namespace Platform
