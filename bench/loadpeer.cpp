// Klient - LAN messenger
//
// Sends search requests to one station at a fixed rate for a fixed time
// and times the replies that come back to port 8760. A station answers in
// order, so the i-th reply belongs to the i-th request while none is lost.
// Prints: sent received p50_us p99_us achieved_rate (what it managed to
// send per second: past its own limit it sends behind time, never faster).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: loadpeer STATION-IP RATE SECONDS\n");
        return 2;
    }
    const double rate = std::atof(argv[2]);
    const double seconds = std::atof(argv[3]);
    const long total = long(rate * seconds);

    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int size = 8 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    me.sin_port = htons(8760);
    if (bind(fd, reinterpret_cast<sockaddr *>(&me), sizeof me) != 0) {
        perror("bind");
        return 1;
    }
    timeval tv{0, 200000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(8760);
    inet_pton(AF_INET, argv[1], &to.sin_addr);

    std::vector<Clock::time_point> sentAt(static_cast<size_t>(total));
    std::vector<Clock::time_point> gotAt;
    gotAt.reserve(size_t(total));
    std::atomic<bool> sending{true};
    std::thread receiver([&] {
        unsigned char buf[64];
        auto quietSince = Clock::now();
        for (;;) {
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            const auto now = Clock::now();
            if (n == 4 && buf[0] == 1) {
                gotAt.push_back(now);
                quietSince = now;
            }
            if (!sending && (long(gotAt.size()) >= total || now - quietSince > std::chrono::milliseconds(500)))
                break;
        }
    });

    // What is due goes at once, several per system call once it falls
    // behind, so that its own sending is not what limits the figure.
    const unsigned char request[4] = {0, 0, 0, 0};
    constexpr int batch = 64;
    mmsghdr messages[batch];
    iovec part{const_cast<unsigned char *>(request), sizeof request};
    for (mmsghdr &m : messages) {
        m = {};
        m.msg_hdr.msg_name = &to;
        m.msg_hdr.msg_namelen = sizeof to;
        m.msg_hdr.msg_iov = &part;
        m.msg_hdr.msg_iovlen = 1;
    }
    const auto start = Clock::now();
    const auto dueAt = [&](long i) { return start + std::chrono::nanoseconds(long(double(i) * 1e9 / rate)); };
    for (long i = 0; i < total;) {
        while (Clock::now() < dueAt(i)) {
        }
        const auto now = Clock::now();
        int due = 1;
        while (due < batch && i + due < total && dueAt(i + due) <= now)
            ++due;
        for (int j = 0; j < due; ++j)
            sentAt[size_t(i + j)] = now;
        const int sent = sendmmsg(fd, messages, unsigned(due), 0);
        i += sent > 0 ? sent : due;  // one refused counts as lost, not as a wait
    }
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    sending = false;
    receiver.join();

    const long received = long(gotAt.size());
    std::vector<double> latency;
    if (received == total) {
        for (long i = 0; i < total; ++i)
            latency.push_back(std::chrono::duration<double, std::micro>(gotAt[size_t(i)] - sentAt[size_t(i)]).count());
        std::sort(latency.begin(), latency.end());
    }
    const auto at = [&](double q) { return latency.empty() ? -1.0 : latency[size_t(q * double(latency.size() - 1))]; };
    std::printf("%ld %ld %.1f %.1f %.0f\n", total, received, at(0.5), at(0.99), took > 0 ? double(total) / took : 0.0);
    return 0;
}
