// Klient - LAN messenger
#include "app/DesktopSession.h"

#include "app/CommandLine.h"
#include "app/SessionBusCheck.h"

#include <QDBusConnection>

#include <cstdio>

namespace App {

// A terminal's output is the program's already.
void DesktopSession::AttachOutput()
{
}

bool DesktopSession::Write(CommandLine::Stream stream, const QString &text)
{
    FILE *to = stream == CommandLine::Stream::Out ? stdout : stderr;
    const QByteArray bytes = text.toUtf8();
    const bool whole = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to) == size_t(bytes.size());
    return std::fflush(to) == 0 && whole;
}

void DesktopSession::Prepare(const QStringList &arguments)
{
    CommandLine::PreferX11OnWayland(arguments);
    SessionBusCheck::SwitchOffIfSilent();
}

void DesktopSession::ReadyForTheEnd()
{
    // Asks for a connection nobody has made: the manager is made, and
    // nothing reaches any bus.
    QDBusConnection(QStringLiteral("klient-no-such-connection"));
}

} // namespace App
