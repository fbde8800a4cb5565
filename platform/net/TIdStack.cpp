// Klient - LAN messenger
#include "platform/net/TIdStack.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>

namespace Platform {

namespace {

// Turns hosts file text and interface lists into answers that need no waiting: names, addresses,
// the station's own address and the interfaces to broadcast from. KnownName and KnownAddresses go
// through readHostsFile, which keeps one parsed table in m_hosts until its lifetime ends or
// ForgetHostsFile clears the time stamp. BroadcastInterfaces groups interfaces into LANs and asks
// the routing table, through a callback, which member of a group to use. Addresses are held in
// network order and switched to host order only for arithmetic on their parts.
bool isLoopback(const QString &address)
{
    return address.startsWith(QLatin1String("127."));
}

} // namespace

// As inet_pton reads it: four decimal parts of 0 to 255, none with a
// leading zero, and nothing else.
bool TIdStack::ParseDotted(const QString &text, quint32 *networkOrder)
{
    quint32 value = 0;
    int parts = 0;
    int digits = 0;
    unsigned part = 0;
    for (const QChar c : text) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            // A second digit after a lone zero is refused, so "0" passes but "01" and "00" do not.
            if (digits > 0 && part == 0)
                return false;
            part = part * 10 + unsigned(c.unicode() - '0');
            // Checked after each digit, so part can't overflow however long the run of digits is.
            if (part > 255)
                return false;
            ++digits;
        } else if (c == QLatin1Char('.') && digits > 0 && parts < 3) {
            value = value << 8 | part;
            ++parts;
            digits = 0;
            part = 0;
        } else {
            return false;
        }
    }
    if (parts != 3 || digits == 0)
        return false;
    *networkOrder = qToBigEndian(value << 8 | part);
    return true;
}

// Written by hand: it runs for every datagram, and QString::arg costs
// several times as much.
QString TIdStack::Dotted(quint32 networkOrder)
{
    const quint32 a = qFromBigEndian(networkOrder);
    char text[16];
    char *end = text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned part = (a >> shift) & 0xFF;
        if (part >= 100)
            *end++ = char('0' + part / 100);
        // Tests the whole part, not the tens digit, so 105 keeps its middle zero: 1, then 105 / 10
        // % 10 = 0, then 5.
        if (part >= 10)
            *end++ = char('0' + part / 10 % 10);
        *end++ = char('0' + part % 10);
        if (shift > 0)
            *end++ = '.';
    }
    return QString::fromLatin1(text, end - text);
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

QStringList TIdStack::InterfaceAddresses()
{
    return Ipv4Addresses(true);
}

QStringList TIdStack::OwnAddresses()
{
    return Ipv4Addresses(false);
}

TIdStack::HostsTable TIdStack::ParseHosts(const QByteArray &text)
{
    HostsTable table;
    for (QByteArray line : text.split('\n')) {
        const qsizetype hash = line.indexOf('#');
        if (hash >= 0)
            line.truncate(hash);
        const QList<QByteArray> fields = line.simplified().split(' ');
        quint32 address = 0;
        // A blank or comment-only line gives a single empty field and is dropped here too.
        if (fields.size() < 2 || !ParseDotted(QString::fromLatin1(fields[0]), &address))
            continue;
        if (!table.nameOf.contains(address))
            table.nameOf.insert(address, QString::fromLocal8Bit(fields[1]));
        const QString dotted = Dotted(address);
        for (qsizetype i = 1; i < fields.size(); ++i) {
            QStringList &addresses = table.addressesOf[QString::fromLocal8Bit(fields[i]).toLower()];
            if (!addresses.contains(dotted))
                addresses.append(dotted);
        }
    }
    return table;
}

// The hosts file, read the way the name service reads it, in one pass a
// second at most: a burst of 250 replies against a 250-line file would
// otherwise parse it 250 times.
void TIdStack::readHostsFile()
{
    const auto now = m_clock ? m_clock() : std::chrono::steady_clock::now();
    // The default time point means never read, or forgotten. Otherwise a reading made at 5.0 s
    // serves until just before 6.0 s.
    if (m_hostsFileRead != std::chrono::steady_clock::time_point() && now < m_hostsFileRead + HostsFileLifetime)
        return;
    // Time stamp and empty table are set before the file is opened, so a missing file leaves no
    // old names behind and isn't tried again until the lifetime is over.
    m_hostsFileRead = now;
    m_hosts = {};
    QFile file(m_hostsPath.isEmpty() ? HostsFilePath() : m_hostsPath);
    // A hosts file is a handful of lines; one far larger is read no further.
    if (file.open(QIODevice::ReadOnly))
        m_hosts = ParseHosts(file.read(16 << 20));
}

std::optional<TIdStack::Name> TIdStack::KnownName(quint32 networkOrderAddress)
{
    if (!HostsFileFirst())
        return std::nullopt;
    readHostsFile();
    const auto found = m_hosts.nameOf.constFind(networkOrderAddress);
    // Absence here says nothing about the name service's answer, so the outer optional stays
    // empty; a Name without a value would mean "has no name".
    if (found == m_hosts.nameOf.cend())
        return std::nullopt;
    return Name(*found);
}

std::optional<QStringList> TIdStack::KnownAddresses(const QString &name)
{
    if (!HostsFileFirst())
        return std::nullopt;
    readHostsFile();
    const auto found = m_hosts.addressesOf.constFind(name.toLower());
    if (found == m_hosts.addressesOf.cend())
        return std::nullopt;
    return *found;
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
    const quint32 mask = qFromBigEndian(network.mask);
    const quint32 base = qFromBigEndian(network.address) & mask;
    for (quint32 host = 1; host <= 8 && (host & mask) == 0; ++host) {
        const quint32 candidate = qToBigEndian(base | host);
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
        // Index 0 is no valid interface; it is what if_nametoindex gives on failure.
        const bool usable = (i.flags & Interface::Up) && (i.flags & Interface::Running)
                            && (i.flags & Interface::Broadcast) && !(i.flags & Interface::Loopback) && i.hasIPv4
                            && i.index != 0;
        if (!usable)
            continue;
        const auto lan = std::find_if(lans.begin(), lans.end(), [&i](const std::vector<const Interface *> &l) {
            return std::any_of(l.begin(), l.end(), [&i](const Interface *j) { return j->index == i.index || shareANetwork(*j, i); });
        });
        // A group's first member stays at the front, which makes it the default way out below.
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

bool TIdStack::OnOwnNetwork(quint32 address)
{
    for (const Interface &interface : Interfaces()) {
        if (!(interface.flags & Interface::Up) || (interface.flags & Interface::Loopback))
            continue;
        for (const Network &network : interface.networks)
            if (~network.mask != 0 && (address & network.mask) == (network.address & network.mask)
                && address != network.address && (address & ~network.mask) != ~network.mask)
                return true;
    }
    return false;
}

bool TIdStack::IsDirectedBroadcast(quint32 address)
{
    for (const Interface &interface : Interfaces())
        for (const Network &network : interface.networks)
            if (~network.mask != 0 && (address & ~network.mask) == ~network.mask
                && (address & network.mask) == (network.address & network.mask))
                return true;
    return false;
}

} // namespace Platform
