// Klient - LAN messenger
//
// Many stations in one namespace. "respond IP..." listens on port 8760 and
// answers each search request from every IP at once, printing the
// monotonic time in ns at which the request arrived. "search COUNT" is the
// floor searcher: it broadcasts one request and prints the ns from sending
// it to the COUNT-th reply.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

long long nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch()).count();
}

int udp(const char *ip, int port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int size = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, ip, &a.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        perror(ip);
        std::exit(1);
    }
    return fd;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "respond") == 0) {
        const int listen = udp("0.0.0.0", 8760);
        std::vector<int> senders;
        for (int i = 2; i < argc; ++i)
            senders.push_back(udp(argv[i], 0));
        std::puts("OK");
        std::fflush(stdout);
        unsigned char buf[64];
        for (;;) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(listen, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
            const long long t0 = nowNs();
            if (n != 4 || buf[0] != 0)
                continue;
            from.sin_port = htons(8760);
            const unsigned char reply[4] = {1, 0, 0, 0};
            for (int fd : senders)
                sendto(fd, reply, 4, 0, reinterpret_cast<sockaddr *>(&from), sizeof from);
            std::printf("%lld\n", t0);
            std::fflush(stdout);
        }
    }
    if (argc == 3 && std::strcmp(argv[1], "search") == 0) {
        const int count = std::atoi(argv[2]);
        const int fd = udp("0.0.0.0", 8760);
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(8760);
        to.sin_addr.s_addr = INADDR_BROADCAST;
        const unsigned char request[4] = {0, 0, 0, 0};
        const long long t0 = nowNs();
        sendto(fd, request, 4, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
        int got = 0;
        unsigned char buf[64];
        while (got < count) {
            if (recv(fd, buf, sizeof buf, 0) == 4 && buf[0] == 1)
                ++got;
        }
        std::printf("%lld\n", nowNs() - t0);
        return 0;
    }
    std::fprintf(stderr, "usage: burst respond IP... | burst search COUNT\n");
    return 2;
}
