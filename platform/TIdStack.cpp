// Klient - LAN messenger
#include "platform/TIdStack.h"

#include "platform/Exception.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace Platform {

namespace {

// Answers name and address questions from the system's resolver, hosts table and interface list,
// for IPv4 only. Inside, an address is a 32-bit number in network order; text is parsed on the way
// in and formatted on the way out. Callers get the stack from GStack(), which prefers the one held
// here over the built-in one. Address-to-name look-ups may be served from a short-lived copy of
// the hosts table before the name service is asked.
TIdStack *current = nullptr;

// Text with a NUL in it is no address: the C call would stop reading there.
bool parseDotted(const QString &text, quint32 *networkOrder)
{
    in_addr a{};
    const QByteArray latin = text.toLatin1();
    // On failure networkOrder stays untouched, and ResolveHost takes the text for a host name
    // instead.
    if (text.contains(QChar(0)) || inet_pton(AF_INET, latin.constData(), &a) != 1)
        return false;
    *networkOrder = a.s_addr;
    return true;
}

QString dotted(quint32 networkOrder)
{
    in_addr a{};
    a.s_addr = networkOrder;
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return QString::fromLatin1(buf);
}

bool isLoopback(const QString &address)
{
    return address.startsWith(QLatin1String("127."));
}

} // namespace

TIdStack &GStack()
{
    static TIdStack system;
    return current ? *current : system;
}

// The stack is borrowed, not owned, so it must stay alive while set; nullptr brings the built-in
// one back.
void SetGStack(TIdStack *stack)
{
    current = stack;
}

QString TIdStack::LocalAddress()
{
    const QStringList byName = AddressesByName(HostName());
    for (const QString &a : byName)
        if (!isLoopback(a))
            return a;
    for (const QString &a : InterfaceAddresses())
        if (!isLoopback(a))
            return a;
    if (!byName.isEmpty())
        return byName.first();
    return QStringLiteral("127.0.0.1");
}

QString TIdStack::WSGetHostByAddr(const QString &address)
{
    quint32 a = 0;
    if (!parseDotted(address, &a))
        throw Exception(QStringLiteral("\"%1\" is not an IPv4 address.").arg(address));
    const std::optional<QString> name = NameByAddress(a);
    if (!name)
        throw Exception(QStringLiteral("Host not found: no name for %1.").arg(address));
    return *name;
}

quint32 TIdStack::ResolveHost(const QString &host)
{
    // Answered without the resolver. The constant is in host order, hence htonl.
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return htonl(INADDR_LOOPBACK);
    quint32 a = 0;
    if (parseDotted(host, &a))
        return a;
    const QStringList found = AddressesByName(host);
    if (found.isEmpty() || !parseDotted(found.first(), &a))
        throw Exception(QStringLiteral("Host not found: \"%1\" could not be resolved.").arg(host));
    return a;
}

QString TIdStack::HostName()
{
    char buf[256] = {};
    // The last byte is kept out of the call, so the zeroed buffer stays terminated even when a
    // long name is cut off.
    if (gethostname(buf, sizeof buf - 1) != 0)
        return {};
    return QString::fromLocal8Bit(buf);
}

QStringList TIdStack::AddressesByName(const QString &name)
{
    QStringList out;
    if (name.isEmpty() || name.contains(QChar(0)))
        return out;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps getaddrinfo from repeating each address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *res = nullptr;
    if (getaddrinfo(name.toLocal8Bit().constData(), nullptr, &hints, &res) != 0)
        return out;
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(res, &freeaddrinfo);
    for (addrinfo *p = res; p; p = p->ai_next) {
        const auto *sin = reinterpret_cast<const sockaddr_in *>(p->ai_addr);
        const QString a = dotted(sin->sin_addr.s_addr);
        if (!out.contains(a))
            out.append(a);
    }
    return out;
}

namespace {

// True when the hosts file is the first source the name service asks: a
// match there is then the service's answer, so the file can be read in one
// pass a second instead of once per look-up (a burst of 250 replies against
// a 250-line file otherwise parses it 250 times).
bool hostsFileFirst()
{
    // Worked out on the first call and kept for the whole run; later edits of the file have no
    // effect until a restart.
    static const bool first = [] {
        FILE *f = std::fopen("/etc/nsswitch.conf", "re");
        if (!f)
            return true; // glibc's default is "files dns"
        char line[512];
        bool result = false;
        while (std::fgets(line, sizeof line, f)) {
            const QByteArray l = QByteArray(line).trimmed();
            if (l.startsWith("hosts:")) {
                // "hosts: files dns" leaves "files dns" and gives true; "hosts: dns files" gives
                // false, as does a file without a hosts line.
                result = l.mid(6).trimmed().startsWith("files");
                break;
            }
        }
        std::fclose(f);
        return result;
    }();
    return first;
}

} // namespace

std::optional<QString> TIdStack::HostsFileName(quint32 networkOrderAddress)
{
    const auto now = std::chrono::steady_clock::now();
    if (now >= m_hostsFileRead + HostsFileLifetime) {
        // Emptied before rereading, so names removed from the table disappear as well.
        m_hostsFile.clear();
        sethostent(0);
        while (const hostent *h = gethostent()) {
            if (h->h_addrtype != AF_INET || h->h_length != 4)
                continue;
            for (char **a = h->h_addr_list; *a; ++a) {
                quint32 address;
                // Copied bytewise because the list holds char pointers; the bytes are already in
                // network order, like the key looked up below.
                std::memcpy(&address, *a, 4);
                if (!m_hostsFile.contains(address)) // the first line naming it wins
                    m_hostsFile.insert(address, QString::fromLocal8Bit(h->h_name));
            }
        }
        endhostent();
        m_hostsFileRead = now;
    }
    const auto found = m_hostsFile.constFind(networkOrderAddress);
    if (found == m_hostsFile.cend())
        return std::nullopt;
    return *found;
}

std::optional<QString> TIdStack::NameByAddress(quint32 networkOrderAddress)
{
    // A miss in the hosts table is not final: the name service is still asked.
    if (hostsFileFirst()) {
        if (std::optional<QString> name = HostsFileName(networkOrderAddress))
            return name;
    }
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = networkOrderAddress;
    char host[NI_MAXHOST] = {};
    // NI_NAMEREQD turns a missing name into an error; without it the dotted address would come
    // back as if it were the name.
    if (getnameinfo(reinterpret_cast<const sockaddr *>(&sin), sizeof sin, host, sizeof host,
                    nullptr, 0, NI_NAMEREQD) != 0)
        return std::nullopt;
    return QString::fromLocal8Bit(host);
}

QStringList TIdStack::InterfaceAddresses()
{
    QStringList out;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return out;
    std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> guard(list, &freeifaddrs);
    for (ifaddrs *p = list; p; p = p->ifa_next) {
        // An interface without an address has a null ifa_addr, so that test must come first.
        if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET || !(p->ifa_flags & IFF_UP))
            continue;
        out.append(dotted(reinterpret_cast<const sockaddr_in *>(p->ifa_addr)->sin_addr.s_addr));
    }
    return out;
}

} // namespace Platform

namespace Platform {

std::vector<TIdStack::Interface> TIdStack::Interfaces()
{
    std::vector<Interface> out;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return out;
    std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> guard(list, &freeifaddrs);
    for (ifaddrs *p = list; p; p = p->ifa_next) {
        const QString name = QString::fromLocal8Bit(p->ifa_name);
        // getifaddrs lists an interface once per address, so entries are merged by name: eth0 with
        // an IPv4 and an IPv6 entry becomes one Interface with hasIPv4 set.
        auto it = std::find_if(out.begin(), out.end(), [&](const Interface &i) { return i.name == name; });
        if (it == out.end()) {
            out.push_back({name, if_nametoindex(p->ifa_name), p->ifa_flags, false});
            it = out.end() - 1;
        }
        if (p->ifa_addr && p->ifa_addr->sa_family == AF_INET)
            it->hasIPv4 = true;
    }
    return out;
}

std::vector<unsigned> TIdStack::BroadcastInterfaces()
{
    return BroadcastInterfaces(Interfaces());
}

std::vector<unsigned> TIdStack::BroadcastInterfaces(const std::vector<Interface> &interfaces)
{
    std::vector<unsigned> out;
    for (const Interface &i : interfaces) {
        const bool usable = (i.flags & IFF_UP) && (i.flags & IFF_BROADCAST) && !(i.flags & IFF_LOOPBACK) && i.hasIPv4;
        // Index 0 means if_nametoindex found no such interface. Each index is added once, in the
        // order of the input.
        if (usable && i.index != 0 && std::find(out.begin(), out.end(), i.index) == out.end())
            out.push_back(i.index);
    }
    return out;
}

} // namespace Platform
