// Klient - LAN messenger
#include "platform/net/AddressWatch.h"

#include <QSocketNotifier>

#include <cerrno>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Platform {

void AddressWatch::listen()
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_IPV4_IFADDR;
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        ::close(fd);
        return;
    }
    m_handle = fd;
    m_notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &AddressWatch::readPending);
}

void AddressWatch::stopListening()
{
    m_notifier.reset();
    if (m_handle != -1)
        ::close(int(m_handle));
    m_handle = -1;
}

void AddressWatch::readPending()
{
    alignas(nlmsghdr) char buffer[8192];
    bool changed = false;
    // A bounded part a turn, as the receiver reads its datagrams: whoever
    // floods the socket cannot keep the window from its other work, and
    // the notifier calls again for the rest.
    for (int read = 0; read < MaxReadsPerTurn; ++read) {
        sockaddr_nl from{};
        iovec part{buffer, sizeof buffer};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        const ssize_t n = ::recvmsg(int(m_handle), &message, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) {
                --read;
                continue;
            }
            // ENOBUFS: the kernel had more to say than the socket could
            // hold, so something changed that was not heard.
            changed = changed || errno == ENOBUFS;
            break;
        }
        if (n == 0)
            break;
        if (from.nl_pid != 0)
            continue;  // only the kernel speaks for the addresses
        for (size_t offset = 0; offset + sizeof(nlmsghdr) <= size_t(n);) {
            const auto *h = reinterpret_cast<const nlmsghdr *>(buffer + offset);
            if (h->nlmsg_len < sizeof(nlmsghdr) || offset + h->nlmsg_len > size_t(n))
                break;
            changed = changed || h->nlmsg_type == RTM_NEWADDR || h->nlmsg_type == RTM_DELADDR;
            offset += NLMSG_ALIGN(h->nlmsg_len);
        }
    }
    if (changed)
        Changed();
}

} // namespace Platform
