// Klient - LAN messenger
#include "platform/net/TIdStack.h"

#include "platform/net/LanNames.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace Platform {

using Flag = TIdStack::Interface::Flag;
// Supplies the system side of the name service on Unix: the hosts file's place and rank, blocking
// name look-ups, and the interface and routing queries. Results leave in the forms the shared code
// expects, dotted text or network-order numbers, and a failed system call becomes an empty result.
// Interfaces passes the kernel's flags on unchanged, which is why the values are compared here at
// compile time.
static_assert(unsigned(Flag::Up) == IFF_UP && unsigned(Flag::Broadcast) == IFF_BROADCAST
              && unsigned(Flag::Loopback) == IFF_LOOPBACK && unsigned(Flag::PointToPoint) == IFF_POINTOPOINT
              && unsigned(Flag::Running) == IFF_RUNNING);

QString TIdStack::HostsFilePath()
{
    return QStringLiteral("/etc/hosts");
}

bool TIdStack::HostsFileFirst()
{
    // Evaluated once, on the first call, and kept for the life of the process, so a later edit of
    // nsswitch.conf shows only after a restart.
    static const bool first = [] {
        FILE *f = std::fopen("/etc/nsswitch.conf", "re");
        if (!f)
            return true; // glibc's default is "files dns"
        char line[512];
        bool result = false;
        while (std::fgets(line, sizeof line, f)) {
            const QByteArray l = QByteArray(line).trimmed();
            if (l.startsWith("hosts:")) {
                // The first source listed must be files: "hosts: files dns" gives true, "hosts:
                // dns files" false. Without a hosts line the result stays false.
                result = l.mid(6).trimmed().startsWith("files");
                break;
            }
        }
        std::fclose(f);
        return result;
    }();
    return first;
}

QString TIdStack::HostName()
{
    char buf[256] = {};
    // One byte less than the zeroed buffer is offered, so the text stays terminated even if the
    // name is cut off.
    if (gethostname(buf, sizeof buf - 1) != 0)
        return {};
    return QString::fromLocal8Bit(buf);
}

QStringList TIdStack::AddressesByName(const QString &name)
{
    QStringList out;
    // The name is handed over as a C string, which would end at the NUL and look up only the part
    // before it.
    if (name.isEmpty() || name.contains(QChar(0)))
        return out;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps getaddrinfo from listing each address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *res = nullptr;
    if (getaddrinfo(name.toLocal8Bit().constData(), nullptr, &hints, &res) != 0)
        return out;
    // Taken over only after success, when there is a list to free; it is then released on return.
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(res, &freeaddrinfo);
    for (addrinfo *p = res; p; p = p->ai_next) {
        const auto *sin = reinterpret_cast<const sockaddr_in *>(p->ai_addr);
        const QString a = Dotted(sin->sin_addr.s_addr);
        if (!out.contains(a))
            out.append(a);
    }
    return out;
}

TIdStack::Name TIdStack::NameByAddress(quint32 networkOrderAddress)
{
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = networkOrderAddress;
    char host[NI_MAXHOST] = {};
    if (getnameinfo(reinterpret_cast<const sockaddr *>(&sin), sizeof sin, host, sizeof host,
                    nullptr, 0, NI_NAMEREQD) != 0)
        return OnOwnNetwork(networkOrderAddress) ? LanNames::Ask(networkOrderAddress) : std::nullopt;
    return QString::fromLocal8Bit(host);
}

QStringList TIdStack::Ipv4Addresses(bool upOnly)
{
    QStringList out;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return out;
    std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> guard(list, &freeifaddrs);
    for (ifaddrs *p = list; p; p = p->ifa_next) {
        // An interface may be listed without an address, so the pointer is tested before the
        // family is read.
        if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET || (upOnly && !(p->ifa_flags & IFF_UP)))
            continue;
        const QString a = TIdStack::Dotted(reinterpret_cast<const sockaddr_in *>(p->ifa_addr)->sin_addr.s_addr);
        if (!out.contains(a))
            out.append(a);
    }
    return out;
}

std::vector<TIdStack::Interface> TIdStack::Interfaces()
{
    std::vector<Interface> out;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return out;
    std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> guard(list, &freeifaddrs);
    for (ifaddrs *p = list; p; p = p->ifa_next) {
        const QString name = QString::fromLocal8Bit(p->ifa_name);
        // getifaddrs gives an entry per address, not per interface. Entries are gathered by name,
        // so eth0 with two IPv4 addresses becomes one Interface with two networks, placed where
        // eth0 first appeared.
        auto it = std::find_if(out.begin(), out.end(), [&](const Interface &i) { return i.name == name; });
        if (it == out.end()) {
            out.push_back({name, if_nametoindex(p->ifa_name), p->ifa_flags, false});
            it = out.end() - 1;
        }
        if (p->ifa_addr && p->ifa_addr->sa_family == AF_INET) {
            it->hasIPv4 = true;
            // Without a netmask the address counts as a network of its own, so it groups only with
            // an identical address and mask.
            const quint32 mask = p->ifa_netmask && p->ifa_netmask->sa_family == AF_INET
                                     ? reinterpret_cast<const sockaddr_in *>(p->ifa_netmask)->sin_addr.s_addr
                                     : 0xFFFFFFFFu;
            it->networks.push_back({reinterpret_cast<const sockaddr_in *>(p->ifa_addr)->sin_addr.s_addr, mask});
        }
    }
    return out;
}

// A connected UDP socket is given its route and source address at once;
// connecting sends nothing.
std::optional<quint32> TIdStack::SourceAddressFor(quint32 destination)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    to.sin_addr.s_addr = destination;
    std::optional<quint32> source;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    // With no route to the destination connect fails and source stays empty, which makes
    // BroadcastInterfaces keep a LAN's first interface. The socket is closed on either outcome.
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) == 0)
        source = local.sin_addr.s_addr;
    ::close(fd);
    return source;
}

} // namespace Platform
