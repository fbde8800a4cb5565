// Klient - LAN messenger
#pragma once

#include <QString>

namespace Platform {

// What the receiving and the sending UDP component have in common: one
// IPv4 datagram socket, its broadcast permission and its local port.
class TIdUDPBase
{
public:
    TIdUDPBase(const TIdUDPBase &) = delete;
    TIdUDPBase &operator=(const TIdUDPBase &) = delete;

    bool BroadcastEnabled() const { return m_broadcast; }
    // Recorded while there is no socket, and given to it when it opens.
    void SetBroadcastEnabled(bool value);

    // The local port the socket has, 0 while it has none.
    quint16 LocalPort() const;
    int Handle() const { return m_fd; }

    // The system's own words for an errno value.
    static QString ErrorText(int error);

protected:
    TIdUDPBase() = default;
    ~TIdUDPBase();

    // A new socket with the given extra type flags (SOCK_NONBLOCK, ...);
    // raises when the system has none to give.
    void OpenSocket(int typeFlags);
    void CloseSocket();
    // An integer socket option as the kernel has it, 0 without a socket.
    int IntOption(int level, int name) const;

    int m_fd = -1;

private:
    bool m_broadcast = false;
};

} // namespace Platform
