// Klient - LAN messenger
#include "platform/net/TIdStack.h"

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

bool isLoopback(const QString &address)
{
    return address.startsWith(QLatin1String("127."));
}

// True when the hosts file is the first source the name service asks: a
// match there is then the service's answer, and it can be given at once.
bool hostsFileFirst()
{
    static const bool first = [] {
        FILE *f = std::fopen("/etc/nsswitch.conf", "re");
        if (!f)
            return true; // glibc's default is "files dns"
        char line[512];
        bool result = false;
        while (std::fgets(line, sizeof line, f)) {
            const QByteArray l = QByteArray(line).trimmed();
            if (l.startsWith("hosts:")) {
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

bool TIdStack::ParseDotted(const QString &text, quint32 *networkOrder)
{
    in_addr a{};
    const QByteArray latin = text.toLatin1();
    if (text.contains(QChar(0)) || inet_pton(AF_INET, latin.constData(), &a) != 1)
        return false;
    *networkOrder = a.s_addr;
    return true;
}

QString TIdStack::Dotted(quint32 networkOrder)
{
    in_addr a{};
    a.s_addr = networkOrder;
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return QString::fromLatin1(buf);
}

QString TIdStack::LocalAddress(const QStringList &byName)
{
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

QString TIdStack::HostName()
{
    char buf[256] = {};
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
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *res = nullptr;
    if (getaddrinfo(name.toLocal8Bit().constData(), nullptr, &hints, &res) != 0)
        return out;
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
        return std::nullopt;
    return QString::fromLocal8Bit(host);
}

// The hosts file, read the way the name service reads it, in one pass a
// second at most: a burst of 250 replies against a 250-line file would
// otherwise parse it 250 times.
void TIdStack::readHostsFile()
{
    const auto now = std::chrono::steady_clock::now();
    if (now < m_hostsFileRead + HostsFileLifetime)
        return;
    m_hostsFileRead = now;
    m_nameOf.clear();
    m_addressesOf.clear();
    FILE *f = std::fopen("/etc/hosts", "re");
    if (!f)
        return;
    char line[1024];
    while (std::fgets(line, sizeof line, f)) {
        QByteArray text(line);
        const qsizetype hash = text.indexOf('#');
        if (hash >= 0)
            text.truncate(hash);
        const QList<QByteArray> fields = text.simplified().split(' ');
        quint32 address = 0;
        if (fields.size() < 2 || !ParseDotted(QString::fromLatin1(fields[0]), &address))
            continue;
        if (!m_nameOf.contains(address))
            m_nameOf.insert(address, QString::fromLocal8Bit(fields[1]));
        const QString dotted = Dotted(address);
        for (qsizetype i = 1; i < fields.size(); ++i) {
            QStringList &addresses = m_addressesOf[QString::fromLocal8Bit(fields[i]).toLower()];
            if (!addresses.contains(dotted))
                addresses.append(dotted);
        }
    }
    std::fclose(f);
}

std::optional<TIdStack::Name> TIdStack::KnownName(quint32 networkOrderAddress)
{
    if (!hostsFileFirst())
        return std::nullopt;
    readHostsFile();
    const auto found = m_nameOf.constFind(networkOrderAddress);
    if (found == m_nameOf.cend())
        return std::nullopt;
    return Name(*found);
}

std::optional<QStringList> TIdStack::KnownAddresses(const QString &name)
{
    if (!hostsFileFirst())
        return std::nullopt;
    readHostsFile();
    const auto found = m_addressesOf.constFind(name.toLower());
    if (found == m_addressesOf.cend())
        return std::nullopt;
    return *found;
}

namespace {

// The IPv4 addresses of the host's interfaces, of those that are up only
// when asked so.
QStringList ipv4Addresses(bool upOnly)
{
    QStringList out;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return out;
    std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> guard(list, &freeifaddrs);
    for (ifaddrs *p = list; p; p = p->ifa_next) {
        if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET || (upOnly && !(p->ifa_flags & IFF_UP)))
            continue;
        const QString a = TIdStack::Dotted(reinterpret_cast<const sockaddr_in *>(p->ifa_addr)->sin_addr.s_addr);
        if (!out.contains(a))
            out.append(a);
    }
    return out;
}

} // namespace

QStringList TIdStack::InterfaceAddresses()
{
    return ipv4Addresses(true);
}

QStringList TIdStack::OwnAddresses()
{
    return ipv4Addresses(false);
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
        auto it = std::find_if(out.begin(), out.end(), [&](const Interface &i) { return i.name == name; });
        if (it == out.end()) {
            out.push_back({name, if_nametoindex(p->ifa_name), p->ifa_flags, false});
            it = out.end() - 1;
        }
        if (p->ifa_addr && p->ifa_addr->sa_family == AF_INET) {
            it->hasIPv4 = true;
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
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) == 0)
        source = local.sin_addr.s_addr;
    ::close(fd);
    return source;
}

std::vector<unsigned> TIdStack::BroadcastInterfaces()
{
    return BroadcastInterfaces(Interfaces(), [this](quint32 destination) { return SourceAddressFor(destination); });
}

namespace {

bool shareANetwork(const TIdStack::Interface &a, const TIdStack::Interface &b)
{
    for (const TIdStack::Network &x : a.networks)
        for (const TIdStack::Network &y : b.networks)
            if (x.SameAs(y))
                return true;
    return false;
}

// A host of the network that is none of the LAN's own addresses, to ask the
// routing table about: the own ones are routed to this host itself.
std::optional<quint32> strangerOn(const TIdStack::Network &network, const std::vector<const TIdStack::Interface *> &lan)
{
    const quint32 mask = ntohl(network.mask);
    const quint32 base = ntohl(network.address) & mask;
    for (quint32 host = 1; host <= 8 && (host & mask) == 0; ++host) {
        const quint32 candidate = htonl(base | host);
        const bool own = std::any_of(lan.begin(), lan.end(), [candidate](const TIdStack::Interface *i) {
            return std::any_of(i->networks.begin(), i->networks.end(),
                               [candidate](const TIdStack::Network &n) { return n.address == candidate; });
        });
        if (!own)
            return candidate;
    }
    return std::nullopt;
}

} // namespace

std::vector<unsigned> TIdStack::BroadcastInterfaces(const std::vector<Interface> &interfaces, const SourceFor &sourceFor)
{
    std::vector<std::vector<const Interface *>> lans;
    for (const Interface &i : interfaces) {
        const bool usable = (i.flags & IFF_UP) && (i.flags & IFF_RUNNING) && (i.flags & IFF_BROADCAST)
                            && !(i.flags & IFF_LOOPBACK) && i.hasIPv4 && i.index != 0;
        if (!usable)
            continue;
        const auto lan = std::find_if(lans.begin(), lans.end(), [&i](const std::vector<const Interface *> &l) {
            return std::any_of(l.begin(), l.end(), [&i](const Interface *j) { return j->index == i.index || shareANetwork(*j, i); });
        });
        if (lan == lans.end())
            lans.push_back({&i});
        else if (std::none_of(lan->begin(), lan->end(), [&i](const Interface *j) { return j->index == i.index; }))
            lan->push_back(&i);
    }
    std::vector<unsigned> out;
    for (const std::vector<const Interface *> &lan : lans) {
        const Interface *way = lan.front();
        std::optional<quint32> asked;
        if (lan.size() > 1 && sourceFor)
            for (const Network &n : way->networks)
                if (!asked && std::any_of(lan.begin() + 1, lan.end(), [&n](const Interface *j) {
                        return std::any_of(j->networks.begin(), j->networks.end(), [&n](const Network &m) { return m.SameAs(n); });
                    }))
                    asked = strangerOn(n, lan);
        if (const std::optional<quint32> source = asked ? sourceFor(*asked) : std::nullopt) {
            for (const Interface *i : lan)
                if (std::any_of(i->networks.begin(), i->networks.end(),
                                [&source](const Network &n) { return n.address == *source; }))
                    way = i;
        }
        out.push_back(way->index);
    }
    return out;
}

} // namespace Platform
