// Klient - LAN messenger
//
// Avahi's server for tests, as far as the station asks it: registers
// org.freedesktop.Avahi on the system bus, writes Avahi's pid file
// (/run/avahi-daemon/pid, in the test's own /run) and answers
// ResolveAddress from "--name ADDRESS=NAME" arguments, else with Avahi's
// NotFoundError; with --silent it never answers, as a hung daemon would.
// Prints each address asked about on a line, and "READY" once it owns the
// name.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QStringList>

#include <cstdio>
#include <unistd.h>

class Server : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Avahi.Server")

public:
    Server(QHash<QString, QString> names, bool silent) : m_names(std::move(names)), m_silent(silent) {}

public Q_SLOTS:
    // Answered by hand: (interface, protocol, address protocol, address,
    // name, flags), or an error.
    void ResolveAddress(int interface, int protocol, const QString &address, uint flags)
    {
        Q_UNUSED(interface);
        Q_UNUSED(flags);
        std::printf("%s\n", qPrintable(address));
        std::fflush(stdout);
        setDelayedReply(true);
        if (m_silent)
            return;
        const auto found = m_names.constFind(address);
        if (found == m_names.cend())
            connection().send(message().createErrorReply(QStringLiteral("org.freedesktop.Avahi.NotFoundError"),
                                                         QStringLiteral("Not found")));
        else
            connection().send(message().createReply({2, protocol, protocol, address, *found, 0u}));
    }

private:
    QHash<QString, QString> m_names;
    bool m_silent;
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    QHash<QString, QString> names;
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i)
        if (arguments[i] == QLatin1String("--name")) {
            const QStringList pair = arguments[i + 1].split(u'=');
            if (pair.size() == 2)
                names.insert(pair[0], pair[1]);
        }
    Server server(names, arguments.contains(QStringLiteral("--silent")));
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.registerObject(QStringLiteral("/"), &server, QDBusConnection::ExportAllSlots)
        || !bus.registerService(QStringLiteral("org.freedesktop.Avahi"))) {
        std::fprintf(stderr, "avahi_server: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    QDir().mkpath(QStringLiteral("/run/avahi-daemon"));
    QFile pid(QStringLiteral("/run/avahi-daemon/pid"));
    if (!pid.open(QIODevice::WriteOnly) || pid.write(QByteArray::number(qint64(getpid())) + '\n') < 0)
        return 1;
    pid.close();
    std::printf("READY\n");
    std::fflush(stdout);
    return app.exec();
}

#include "avahi_server.moc"
