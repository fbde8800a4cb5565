// Klient - LAN messenger
#pragma once

#include <QString>

namespace Platform {

// What the receiving and the sending UDP component have in common: one
// non-blocking IPv4 datagram socket, its broadcast permission and its local
// port, and the system's error codes and their texts.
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
    // The descriptor, or on Windows the SOCKET; -1 while there is none.
    qintptr Handle() const { return m_fd; }

    // The error of the calling thread's last failed socket call (errno, or
    // Winsock's own code), and the system's own words for one.
    static int LastError();
    static QString ErrorText(int error);
    // A send that found no room in the socket's buffer.
    static bool WouldBlock(int error);
    // A datagram longer than the network or the socket can carry.
    static bool TooLong(int error);
    // Closes a socket held apart from any component (-1: none).
    static void CloseDescriptor(qintptr handle);

protected:
    TIdUDPBase() = default;
    ~TIdUDPBase();

    // A new socket; raises when the system has none to give.
    void OpenSocket();
    void CloseSocket();
    // An integer socket option as the system has it, 0 without a socket.
    int IntOption(int level, int name) const;
    bool SetIntOption(int level, int name, int value);

    qintptr m_fd = -1;

private:
    bool m_broadcast = false;
};

} // namespace Platform
