// Klient - LAN messenger
//
// The floor for answering searches: the least a station could do, a plain
// recvfrom/sendto loop that answers a search request with a search reply
// to the searcher's port 8760, and nothing else. Built for Linux, and for
// Windows (run under Wine: the floor of what Wine lets a program read).
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using Length = int;
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
using Length = socklen_t;
#endif

#include <cstdio>
#include <cstdint>

int main()
{
#ifdef _WIN32
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    const SOCKET fd = socket(AF_INET, SOCK_DGRAM, 0);
    int size = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char *>(&size), sizeof size);
#else
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int size = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
#endif
    sockaddr_in me{};
    me.sin_family = AF_INET;
    me.sin_port = htons(8760);
    if (bind(fd, reinterpret_cast<sockaddr *>(&me), sizeof me) != 0) {
        std::perror("bind");
        return 1;
    }
    std::puts("OK");
    std::fflush(stdout);
    uint16_t counter = 0;
    char buf[8192];
    for (;;) {
        sockaddr_in from{};
        Length len = sizeof from;
        const auto n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
        if (n != 4 || buf[0] != 0 || buf[1] != 0)
            continue;
        const char reply[4] = {1, 0, char(counter >> 8), char(counter & 0xFF)};
        ++counter;
        from.sin_port = htons(8760);
        sendto(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr *>(&from), sizeof from);
    }
}
