// Klient - LAN messenger
//
// A desktop notification service for tests: registers
// org.freedesktop.Notifications on the session bus and prints every Notify
// call as one JSON line. With --silent it takes the calls and never answers
// them, as a hung service would. Prints "READY" once it owns the name.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QVariantMap>

#include <cstdio>

class Recorder : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    explicit Recorder(bool silent) : m_silent(silent) {}

public Q_SLOTS:
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }
    QString GetServerInformation(QString &vendor, QString &version, QString &notificationsVersion)
    {
        vendor = QStringLiteral("klient tests");
        version = QStringLiteral("1");
        notificationsVersion = QStringLiteral("1.2");
        return QStringLiteral("recorder");
    }
    void CloseNotification(uint) {}
    uint Notify(const QString &app, uint replaces, const QString &icon, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &hints, int timeout)
    {
        const uint id = replaces ? replaces : ++m_last;
        const QJsonObject call{{"app", app}, {"replaces", int(replaces)}, {"icon", icon}, {"summary", summary},
                               {"body", body}, {"actions", QJsonValue::fromVariant(actions)},
                               {"hints", int(hints.size())}, {"timeout", timeout}, {"id", int(id)}};
        std::printf("%s\n", QJsonDocument(call).toJson(QJsonDocument::Compact).constData());
        std::fflush(stdout);
        if (m_silent)
            setDelayedReply(true);  // and never reply
        return id;
    }

private:
    bool m_silent;
    uint m_last = 0;
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    Recorder recorder(app.arguments().contains(QStringLiteral("--silent")));
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &recorder, QDBusConnection::ExportAllSlots)
        || !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::fprintf(stderr, "notification_recorder: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    std::printf("READY\n");
    std::fflush(stdout);
    return app.exec();
}

#include "notification_recorder.moc"
