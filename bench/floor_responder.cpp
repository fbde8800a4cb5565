// Klient - LAN messenger
//
// The floor for answering searches: the least a station could do, a plain
// recvfrom/sendto loop that answers a search request with a search reply
// to the searcher's port 8760, and nothing else.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdint>

int main()
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int size = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    me.sin_port = htons(8760);
    if (bind(fd, reinterpret_cast<sockaddr *>(&me), sizeof me) != 0) {
        perror("bind");
        return 1;
    }
    std::puts("OK");
    std::fflush(stdout);
    uint16_t counter = 0;
    unsigned char buf[8192];
    for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
        if (n != 4 || buf[0] != 0 || buf[1] != 0)
            continue;
        unsigned char reply[4] = {1, 0, uint8_t(counter >> 8), uint8_t(counter)};
        ++counter;
        from.sin_port = htons(8760);
        sendto(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr *>(&from), sizeof from);
    }
}
