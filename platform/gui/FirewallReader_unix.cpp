// Klient - LAN messenger
#include "platform/gui/FirewallReader.h"

#include "platform/gui/PidFile.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QFile>
#include <QStringList>

#include <chrono>
#include <csignal>

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace Platform {

namespace {

// The service name doubles as the interface name for getDefaultZone; the zone queries go to the
// same object path but to the .zone interface.
const QString service = QStringLiteral("org.fedoraproject.FirewallD1");
const QString path = QStringLiteral("/org/fedoraproject/FirewallD1");
const QString zones = QStringLiteral("org.fedoraproject.FirewallD1.zone");

// firewalld says where it runs; without it running nothing is asked of the
// system bus at all.
bool firewalldRuns()
{
    return PidFile::Alive(QStringLiteral("/run/firewalld.pid"));
}

// The interfaces a LAN is on: up, not loopback, with an IPv4 address.
QStringList lanInterfaces()
{
    QStringList names;
    ifaddrs *all = nullptr;
    if (::getifaddrs(&all) != 0)
        return names;
    // getifaddrs lists one entry per address, so an interface with two IPv4 addresses comes twice
    // and is kept once. ifa_addr may be null and is tested before its family is read.
    for (const ifaddrs *a = all; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK))
            continue;
        const QString name = QString::fromLocal8Bit(a->ifa_name);
        if (!names.contains(name))
            names << name;
    }
    ::freeifaddrs(all);
    return names;
}

} // namespace

SearchAlone::Firewall FirewallReader::readNow()
{
    using Kind = SearchAlone::Firewall::Kind;
    if (!firewalldRuns())
        return {};
    const auto deadline = std::chrono::steady_clock::now() + Deadline;
    // All calls share one deadline: if 1100 of the 1500 ms are gone, the next call may block for
    // 400. The floor of 1 keeps the value from going negative, since -1 would mean the bus
    // library's own, much longer timeout.
    const auto left = [deadline] {
        return int(std::max<qint64>(1, std::chrono::duration_cast<std::chrono::milliseconds>(
                                           deadline - std::chrono::steady_clock::now()).count()));
    };
    const QString name = QStringLiteral("klient-firewall");
    SearchAlone::Firewall found;
    {
        // The inner block drops the last reference to this named connection before
        // disconnectFromBus, so that it really closes and the next reading opens a fresh one under
        // the same name.
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SystemBus, name);
        if (bus.isConnected()) {
            const auto ask = [&](const QString &interface, const QString &method, const QVariantList &arguments) {
                QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
                call.setArguments(arguments);
                call.setAutoStartService(false);
                return bus.call(call, QDBus::Block, left());
            };
            QString defaultZone;
            // Open is the starting value: the first closed zone or failed query replaces it and
            // ends the loop.
            found.kind = Kind::Open;
            for (const QString &interface : lanInterfaces()) {
                if (std::chrono::steady_clock::now() >= deadline) {
                    found = {};
                    break;
                }
                QDBusMessage zone = ask(zones, QStringLiteral("getZoneOfInterface"), {interface});
                // An error here, a timeout included, discards the whole result, because the
                // interfaces already checked say nothing of this one.
                if (zone.type() != QDBusMessage::ReplyMessage) {
                    found = {};
                    break;
                }
                QString z = zone.arguments().value(0).toString();
                // An empty name means the interface is bound to no zone, and the default zone
                // applies. It is kept for later interfaces once a name has come.
                if (z.isEmpty()) {
                    if (defaultZone.isEmpty())
                        defaultZone = ask(service, QStringLiteral("getDefaultZone"), {}).arguments().value(0).toString();
                    z = defaultZone;
                }
                if (z.isEmpty())
                    continue;
                const QDBusMessage byService = ask(zones, QStringLiteral("queryService"), {z, QStringLiteral("klient")});
                const QDBusMessage byPort = ask(zones, QStringLiteral("queryPort"), {z, QStringLiteral("8760"), QStringLiteral("udp")});
                // Either the service or the port is enough. A failed service query merely counts
                // as no, but a failed port query discards the result below.
                const bool open = (byService.type() == QDBusMessage::ReplyMessage && byService.arguments().value(0).toBool())
                    || (byPort.type() == QDBusMessage::ReplyMessage && byPort.arguments().value(0).toBool());
                if (byPort.type() != QDBusMessage::ReplyMessage) {
                    found = {};
                    break;
                }
                if (!open) {
                    found = {Kind::FirewalldClosed, z};
                    break;
                }
            }
        }
    }
    QDBusConnection::disconnectFromBus(name);
    return found;
}

} // namespace Platform
