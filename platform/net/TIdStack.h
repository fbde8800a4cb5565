// Klient - LAN messenger
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace Platform {

// The name service and the host's own interfaces. The blocking look-ups may
// wait on the network for seconds, so the window never calls them itself:
// NameLookups runs them on threads of its own. What can be told at once,
// the hosts file when the name service reads it first, is told by the
// Known* calls. The station reaches the stack in use through GStack()
// (NameLookups.h); tests install one with made-up names.
class TIdStack
{
public:
    virtual ~TIdStack() = default;

    // What the name service says of an address: its name, or none. The one
    // type for it; the others are aliases.
    using Name = std::optional<QString>;

    // Answers that never wait (window's thread only): nullopt when only a
    // look-up can tell. An empty list is the answer "no such host".
    virtual std::optional<Name> KnownName(quint32 networkOrderAddress);
    virtual std::optional<QStringList> KnownAddresses(const QString &name);

    // Blocking look-ups, safe on any thread. An address of one of the
    // host's own networks that the name service has no name for is asked
    // of its computer (LanNames).
    virtual QString HostName();
    virtual QStringList AddressesByName(const QString &name);  // dotted IPv4, in the service's order
    virtual Name NameByAddress(quint32 networkOrderAddress);

    // The station's own IPv4 address, given what the name service lists
    // for the host's name: the first non-loopback one, else the first
    // non-loopback address of an interface that is up, else loopback.
    QString LocalAddress(const QStringList &addressesOfHostName);

    // One IPv4 address of an interface with its netmask, network order.
    struct Network
    {
        quint32 address = 0;
        quint32 mask = 0;
        bool SameAs(const Network &other) const
        {
            return mask == other.mask && (address & mask) == (other.address & mask);
        }
    };
    // What a limited broadcast needs to know of a network interface.
    struct Interface
    {
        QString name;
        unsigned index = 0;
        // What the system says of the interface, with the values Linux's
        // IFF_* flags have.
        enum Flag : unsigned { Up = 0x1, Broadcast = 0x2, Loopback = 0x8, PointToPoint = 0x10, Running = 0x40 };
        unsigned flags = 0;
        bool hasIPv4 = false;
        std::vector<Network> networks = {};
    };
    // The way out to every LAN a limited broadcast can reach, one interface
    // each, in the system's order: of the interfaces that are up, have
    // carrier, are broadcast-capable, not loopback and have an IPv4
    // address, those that share an IPv4 network (cable and Wi-Fi on one
    // LAN) are one LAN, left by the one the routing table prefers for that
    // network, else by the first. Read anew at each call.
    std::vector<unsigned> BroadcastInterfaces();
    // The same for given interfaces; sourceFor tells the routing table's
    // source address (network order) for a destination, or nothing.
    using SourceFor = std::function<std::optional<quint32>(quint32 destination)>;
    static std::vector<unsigned> BroadcastInterfaces(const std::vector<Interface> &interfaces,
                                                     const SourceFor &sourceFor = {});

    // Every IPv4 address this host has now, loopback included, dotted.
    virtual QStringList OwnAddresses();
    // Whether address (network order) is another host of one of the
    // networks this host's interfaces are on now (up, not loopback): one
    // whose computer can be asked for its name on the link.
    bool OnOwnNetwork(quint32 address);
    // Whether address (network order) is the broadcast address of one of
    // the networks this host is on now.
    bool IsDirectedBroadcast(quint32 address);

    // The hosts file is read again at the next question, not a second later.
    void ForgetHostsFile() { m_hostsFileRead = {}; }
    // Another hosts file, and another clock for its reading's lifetime
    // (tests); an empty path or clock restores the system's.
    void UseHostsFile(const QString &path) { m_hostsPath = path; ForgetHostsFile(); }
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    void SetClock(Clock clock) { m_clock = std::move(clock); }

    // What a hosts file says, read as the name service reads it: an address
    // and its names on a line, tabs or spaces between, "#" to the line's
    // end a comment, CR before LF allowed; the first line naming an address
    // gives its name, every name or alias (any letter case) its addresses
    // in file order; lines of anything but dotted IPv4 are passed over.
    struct HostsTable
    {
        QHash<quint32, QString> nameOf;
        QHash<QString, QStringList> addressesOf;  // lower-case name -> dotted addresses
    };
    static HostsTable ParseHosts(const QByteArray &text);

    // Dotted IPv4 text and back; text with a NUL in it is no address.
    static bool ParseDotted(const QString &text, quint32 *networkOrder);
    static QString Dotted(quint32 networkOrder);

    // How long one reading of the hosts file answers.
    static constexpr std::chrono::milliseconds HostsFileLifetime{1000};

protected:
    virtual QStringList InterfaceAddresses();                  // interfaces that are up
    virtual std::vector<Interface> Interfaces();
    // The source address the routing table gives a datagram to destination
    // (network order); asked without sending anything.
    virtual std::optional<quint32> SourceAddressFor(quint32 destination);

private:
    // Where the hosts file is, and whether the name service asks it first:
    // a match there is then the service's answer, and it can be given at once.
    static QString HostsFilePath();
    static bool HostsFileFirst();
    // The IPv4 addresses of the host's interfaces, of those that are up
    // only when asked so, dotted.
    static QStringList Ipv4Addresses(bool upOnly);
    void readHostsFile();

    HostsTable m_hosts;
    QString m_hostsPath;  // the system's when empty
    Clock m_clock;        // the steady clock when empty
    std::chrono::steady_clock::time_point m_hostsFileRead{};
};

} // namespace Platform
