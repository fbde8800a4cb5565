// Klient - LAN messenger
#include "platform/net/TIdStack.h"

#include "platform/net/LanNames.h"

#include "platform/net/Winsock.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <algorithm>
#include <memory>

namespace Platform {

QString TIdStack::HostsFilePath()
{
    wchar_t system[MAX_PATH] = {};
    const UINT n = GetSystemDirectoryW(system, MAX_PATH);
    return QString::fromWCharArray(system, int(n)) + QStringLiteral("\\drivers\\etc\\hosts");
}

// Windows' resolver answers from the hosts file before it asks DNS.
bool TIdStack::HostsFileFirst()
{
    return true;
}

QString TIdStack::HostName()
{
    Winsock::Start();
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
    Winsock::Start();
    ADDRINFOW hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    ADDRINFOW *res = nullptr;
    if (GetAddrInfoW(reinterpret_cast<const wchar_t *>(name.utf16()), nullptr, &hints, &res) != 0)
        return out;
    std::unique_ptr<ADDRINFOW, decltype(&FreeAddrInfoW)> guard(res, &FreeAddrInfoW);
    for (ADDRINFOW *p = res; p; p = p->ai_next) {
        const auto *sin = reinterpret_cast<const sockaddr_in *>(p->ai_addr);
        const QString a = Dotted(sin->sin_addr.s_addr);
        if (!out.contains(a))
            out.append(a);
    }
    return out;
}

TIdStack::Name TIdStack::NameByAddress(quint32 networkOrderAddress)
{
    Winsock::Start();
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = networkOrderAddress;
    wchar_t host[NI_MAXHOST] = {};
    if (GetNameInfoW(reinterpret_cast<const sockaddr *>(&sin), sizeof sin, host, NI_MAXHOST, nullptr, 0,
                     NI_NAMEREQD) != 0)
        return OnOwnNetwork(networkOrderAddress) ? LanNames::Ask(networkOrderAddress) : std::nullopt;
    return QString::fromWCharArray(host);
}

namespace {

// The system's table of adapters with their IPv4 addresses.
std::unique_ptr<char[]> adapters()
{
    constexpr ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG size = 16 * 1024;
    for (int tries = 0; tries < 4; ++tries) {
        auto buffer = std::make_unique<char[]>(size);
        const ULONG result =
            GetAdaptersAddresses(AF_INET, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES *>(buffer.get()), &size);
        if (result == ERROR_SUCCESS)
            return buffer;
        if (result != ERROR_BUFFER_OVERFLOW)
            return nullptr;
    }
    return nullptr;
}

TIdStack::Interface interfaceOf(const IP_ADAPTER_ADDRESSES &a)
{
    using I = TIdStack::Interface;
    unsigned flags = 0;
    // Windows says "up" of an adapter with its link, so up and running are one.
    if (a.OperStatus == IfOperStatusUp)
        flags |= I::Up | I::Running;
    if (a.IfType == IF_TYPE_SOFTWARE_LOOPBACK)
        flags |= I::Loopback;
    else if (a.IfType == IF_TYPE_PPP || a.IfType == IF_TYPE_TUNNEL)
        flags |= I::PointToPoint;
    else
        flags |= I::Broadcast;
    I out{QString::fromWCharArray(a.FriendlyName), unsigned(a.IfIndex), flags, false};
    for (const IP_ADAPTER_UNICAST_ADDRESS *u = a.FirstUnicastAddress; u; u = u->Next) {
        if (!u->Address.lpSockaddr || u->Address.lpSockaddr->sa_family != AF_INET)
            continue;
        ULONG mask = 0;
        ConvertLengthToIpv4Mask(u->OnLinkPrefixLength, &mask);
        out.hasIPv4 = true;
        out.networks.push_back({reinterpret_cast<const sockaddr_in *>(u->Address.lpSockaddr)->sin_addr.s_addr, mask});
    }
    return out;
}

} // namespace

QStringList TIdStack::Ipv4Addresses(bool upOnly)
{
    QStringList out;
    const std::unique_ptr<char[]> table = adapters();
    for (auto *a = reinterpret_cast<const IP_ADAPTER_ADDRESSES *>(table.get()); a; a = a->Next) {
        if (upOnly && a->OperStatus != IfOperStatusUp)
            continue;
        for (const Network &n : interfaceOf(*a).networks) {
            const QString dotted = Dotted(n.address);
            if (!out.contains(dotted))
                out.append(dotted);
        }
    }
    return out;
}

std::vector<TIdStack::Interface> TIdStack::Interfaces()
{
    std::vector<Interface> out;
    const std::unique_ptr<char[]> table = adapters();
    for (auto *a = reinterpret_cast<const IP_ADAPTER_ADDRESSES *>(table.get()); a; a = a->Next)
        out.push_back(interfaceOf(*a));
    return out;
}

// A connected UDP socket is given its route and source address at once;
// connecting sends nothing.
std::optional<quint32> TIdStack::SourceAddressFor(quint32 destination)
{
    Winsock::Start();
    const SOCKET s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET)
        return std::nullopt;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    to.sin_addr.s_addr = destination;
    std::optional<quint32> source;
    sockaddr_in local{};
    int length = sizeof local;
    if (::connect(s, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0
        && ::getsockname(s, reinterpret_cast<sockaddr *>(&local), &length) == 0)
        source = local.sin_addr.s_addr;
    ::closesocket(s);
    return source;
}

} // namespace Platform
