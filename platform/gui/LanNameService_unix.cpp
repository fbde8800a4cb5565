// Klient - LAN messenger
#include "platform/gui/LanNameService.h"

#include "platform/gui/PidFile.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>

namespace Platform {

namespace {

bool avahiRuns()
{
    return PidFile::Alive(QStringLiteral("/run/avahi-daemon/pid"));
}

} // namespace

void LanNameService::Install()
{
    LanNames::SetService(&LanNameService::resolve);
}

std::optional<LanNames::Name> LanNameService::resolve(quint32 address, std::chrono::milliseconds within)
{
    if (!avahiRuns())
        return std::nullopt;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return std::nullopt;
    const QString dotted = TIdStack::Dotted(address);
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Avahi"), QStringLiteral("/"),
                                                       QStringLiteral("org.freedesktop.Avahi.Server"),
                                                       QStringLiteral("ResolveAddress"));
    // Any interface, IPv4, no flags.
    call << -1 << 0 << dotted << 0u;
    call.setAutoStartService(false);
    const QDBusMessage reply = bus.call(call, QDBus::Block, int(within.count()));
    if (reply.type() == QDBusMessage::ErrorMessage) {
        // Asked and found nothing: the computer gave no name by multicast DNS.
        if (reply.errorName().startsWith(QLatin1String("org.freedesktop.Avahi.")))
            return LanNames::Name();
        return std::nullopt;  // not there, or no answer in time
    }
    // (interface, protocol, address protocol, address, name, flags), the
    // address the one asked about.
    const QList<QVariant> out = reply.arguments();
    if (out.size() != 6 || out[3].toString() != dotted)
        return LanNames::Name();
    QString name = out[4].toString();
    if (name.endsWith(u'.'))
        name.chop(1);
    if (!LanNames::Acceptable(name))
        return LanNames::Name();
    return LanNames::Name(name);
}

} // namespace Platform
