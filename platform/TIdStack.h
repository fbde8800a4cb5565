// Klient - LAN messenger
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <vector>

namespace Platform {

// The name service and the host's own addresses. The station reaches it
// through GStack(); tests install a stack with made-up names.
class TIdStack
{
public:
    virtual ~TIdStack() = default;

    // The station's own IPv4 address: the first non-loopback address that
    // the name service gives for the host's name, else the first non-loopback
    // address of an interface that is up, else loopback.
    QString LocalAddress();

    // The name of a dotted IPv4 address; raises when it has none.
    QString WSGetHostByAddr(const QString &address);

    // How long one reading of the hosts file answers look-ups.
    static constexpr std::chrono::milliseconds HostsFileLifetime{1000};

    // Destination rule for sends: "localhost" in any case is 127.0.0.1,
    // dotted IPv4 text is taken as it is, anything else is looked up by
    // name and its first IPv4 address used. Raises when that fails.
    // Returns the address in network byte order.
    quint32 ResolveHost(const QString &host);

    // What a limited broadcast needs to know of a network interface.
    struct Interface
    {
        QString name;
        unsigned index = 0;
        unsigned flags = 0;   // IFF_*
        bool hasIPv4 = false;
    };
    // Where a limited broadcast can go when no route covers it: every
    // interface that is up, broadcast-capable, not loopback and has an IPv4
    // address, each once, in the system's order. Read anew at each call.
    std::vector<unsigned> BroadcastInterfaces();
    static std::vector<unsigned> BroadcastInterfaces(const std::vector<Interface> &interfaces);

protected:
    virtual QString HostName();
    virtual QStringList AddressesByName(const QString &name);  // dotted IPv4, in the service's order
    virtual std::optional<QString> NameByAddress(quint32 networkOrderAddress);
    virtual QStringList InterfaceAddresses();                  // interfaces that are up
    virtual std::vector<Interface> Interfaces();

private:
    std::optional<QString> HostsFileName(quint32 networkOrderAddress);

    QHash<quint32, QString> m_hostsFile;
    std::chrono::steady_clock::time_point m_hostsFileRead{};
};

TIdStack &GStack();
// Replaces the stack (nullptr restores the system's); the caller keeps ownership.
void SetGStack(TIdStack *stack);

} // namespace Platform
