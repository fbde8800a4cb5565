// Klient - LAN messenger
#pragma once

#include "platform/net/TIdSocketHandle.h"
#include "platform/net/TIdUDPBase.h"

#include <QByteArray>
#include <QObject>
#include <functional>
#include <memory>

class QIODevice;
class QSocketNotifier;

namespace Platform {

// The receiving UDP socket: one binding on 0.0.0.0:DefaultPort, never
// shared with another process. Datagrams are handed to OnUDPRead one at a
// time, in arrival order, on the thread that owns the server, in bounded
// parts, so that the window gets its turn between them: on Linux read there
// when a socket notifier says so; on Windows, where a socket's
// notifications are messages that come before the user's input, read by a
// listening thread of its own that hands over one part at a time.
class TIdUDPServer : public QObject, public TIdUDPBase
{
public:
    using TUDPReadEvent = std::function<void(QObject *Sender, QIODevice &AData, TIdSocketHandle &ABinding)>;

    explicit TIdUDPServer(QObject *parent = nullptr);
    ~TIdUDPServer() override;

    quint16 DefaultPort = 0;
    int BufferSize = 8192;     // larger datagrams are dropped
    TUDPReadEvent OnUDPRead;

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
    void Dispatch(QByteArrayView datagram, const QString &peerIP, int peerPort);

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
    std::unique_ptr<QSocketNotifier> m_notifier;
    struct Listener;  // Windows' listening thread
    struct EndListener
    {
        void operator()(Listener *listener) const;
    };
    std::unique_ptr<Listener, EndListener> m_listener;
    QByteArray m_buffer;
    TIdSocketHandle m_binding;
};

} // namespace Platform
