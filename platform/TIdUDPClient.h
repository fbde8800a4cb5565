// Klient - LAN messenger
#pragma once

#include <QByteArrayView>
#include <QString>
#include <functional>

namespace Platform {

// The sending UDP socket. It is never bound: the system picks its port at
// the first send and it keeps that port for as long as the socket is open.
class TIdUDPClient
{
public:
    TIdUDPClient() = default;
    ~TIdUDPClient();
    TIdUDPClient(const TIdUDPClient &) = delete;
    TIdUDPClient &operator=(const TIdUDPClient &) = delete;

    QString Host;      // resolved again at every send
    quint16 Port = 0;

    void Open();       // raises when no socket can be had
    bool Connected() const { return m_fd >= 0; }

    bool BroadcastEnabled() const { return m_broadcast; }
    void SetBroadcastEnabled(bool value);

    // One datagram to Host:Port; raises on any failure.
    void SendBuffer(const char *data, int length);

    quint16 LocalPort() const;
    int Handle() const { return m_fd; }

    // Replaces the socket's send for every client (tests and fuzzing): gets
    // the bytes and the resolved destination in host byte order, returns the
    // count sent or raises. An empty function restores the socket.
    using Transmitter = std::function<qint64(QByteArrayView data, quint32 address, quint16 port)>;
    static void SetTransmitter(Transmitter transmitter);

private:
    int m_fd = -1;
    bool m_broadcast = false;
};

} // namespace Platform
