// Klient - LAN messenger
#include "platform/net/TIdUDPClient.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>

namespace Platform {

namespace {

// WSASendMsg is not exported by name: Winsock hands out its address.
LPFN_WSASENDMSG sendMsgOf(SOCKET s)
{
    static LPFN_WSASENDMSG function = [s] {
        GUID id = WSAID_WSASENDMSG;
        LPFN_WSASENDMSG f = nullptr;
        DWORD returned = 0;
        if (WSAIoctl(s, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &f, sizeof f, &returned, nullptr,
                     nullptr) != 0)
            return LPFN_WSASENDMSG(nullptr);
        return f;
    }();
    return function;
}

} // namespace

void TIdUDPClient::sizeSendBuffer()
{
    SetIntOption(SOL_SOCKET, SO_SNDBUF, s_sendBufferRequest > 0 ? s_sendBufferRequest : WantedSendBuffer);
}

int TIdUDPClient::SendBufferSize() const
{
    return IntOption(SOL_SOCKET, SO_SNDBUF);
}

// interfaceIndex 0 leaves the way out to the routing table; any other sends
// the datagram out of that interface, which for the limited broadcast needs
// no route at all. IP_PKTINFO says so for this one datagram, so the socket
// keeps no state of it.
TIdUDPClient::Attempt TIdUDPClient::sendDatagram(QByteArrayView data, quint32 address, quint16 port,
                                                 unsigned interfaceIndex)
{
    const SOCKET s = SOCKET(m_fd);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = address;
    const LPFN_WSASENDMSG sendMsg = interfaceIndex != 0 ? sendMsgOf(s) : nullptr;
    if (!sendMsg) {
        const int sent = ::sendto(s, data.data(), int(data.size()), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
        return {sent, sent < 0 ? WSAGetLastError() : 0};
    }
    WSABUF part{ULONG(data.size()), const_cast<char *>(data.data())};
    alignas(WSACMSGHDR) char control[WSA_CMSG_SPACE(sizeof(IN_PKTINFO))] = {};
    WSAMSG msg{};
    msg.name = reinterpret_cast<sockaddr *>(&to);
    msg.namelen = sizeof to;
    msg.lpBuffers = &part;
    msg.dwBufferCount = 1;
    msg.Control = {ULONG(sizeof control), control};
    WSACMSGHDR *c = WSA_CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = WSA_CMSG_LEN(sizeof(IN_PKTINFO));
    IN_PKTINFO info{};
    info.ipi_ifindex = ULONG(interfaceIndex);
    memcpy(WSA_CMSG_DATA(c), &info, sizeof info);
    DWORD sent = 0;
    if (sendMsg(s, &msg, 0, &sent, nullptr, nullptr) != 0)
        return {-1, WSAGetLastError()};
    return {qint64(sent), 0};
}

} // namespace Platform
