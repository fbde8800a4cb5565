// Klient - LAN messenger
#include "network/SearchAnswerer.h"

#include "protocol/Datagram.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

namespace {

constexpr int Batch = 64;

} // namespace

// What the system does not take at once (a full buffer, a broadcast, an
// error) stays unanswered here, for the window's own try.
void SearchAnswerer::send(qintptr socket, std::vector<Reply> &replies)
{
    mmsghdr messages[Batch];
    iovec parts[Batch];
    sockaddr_in to[Batch];
    for (size_t first = 0; first < replies.size();) {
        const int count = int(std::min<size_t>(Batch, replies.size() - first));
        for (int i = 0; i < count; ++i) {
            Reply &r = replies[first + size_t(i)];
            to[i] = {};
            to[i].sin_family = AF_INET;
            to[i].sin_port = htons(UDPPort);
            to[i].sin_addr.s_addr = r.address;
            parts[i] = {r.bytes, sizeof r.bytes};
            messages[i] = {};
            messages[i].msg_hdr.msg_name = &to[i];
            messages[i].msg_hdr.msg_namelen = sizeof to[i];
            messages[i].msg_hdr.msg_iov = &parts[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        const int sent = ::sendmmsg(int(socket), messages, unsigned(count), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        for (int i = 0; i < std::max(sent, 0); ++i)
            replies[first + size_t(i)].search->answered = true;
        // The one refused is skipped; with the buffer full the rest would be too.
        if (sent < 0 && (errno == EAGAIN || errno == ENOBUFS))
            return;
        first += size_t(std::max(sent, 0)) + (sent < count ? 1 : 0);
    }
}
