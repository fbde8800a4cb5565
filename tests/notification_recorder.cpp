// Klient - LAN messenger
//
// A desktop notification service for tests: registers
// org.freedesktop.Notifications on the session bus and prints every Notify
// call as one JSON line. With --silent it takes the calls and never answers
// them, as a hung service would; with --actions it says it has the
// "actions" capability, and a line "invoke ID KEY" on its standard input
// makes it emit ActionInvoked(ID, KEY), as a click on a notification does;
// with --expire MS it closes each notification MS after it came, and says
// so with NotificationClosed, as real services do; with --slow MS it
// answers each call MS after it came, as a busy desktop does.
// Prints "READY" once it owns the name.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTimer>
#include <QStringList>
#include <QVariantMap>

#include <cstdio>

class Recorder : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    Recorder(bool silent, bool actions, int expireMs, int slowMs)
        : m_silent(silent), m_actions(actions), m_expireMs(expireMs), m_slowMs(slowMs)
    {
    }

public Q_SLOTS:
    QStringList GetCapabilities()
    {
        QStringList capabilities{QStringLiteral("body")};
        if (m_actions)
            capabilities << QStringLiteral("actions");
        return capabilities;
    }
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
        QJsonObject hintTexts;
        for (auto h = hints.cbegin(); h != hints.cend(); ++h)
            hintTexts.insert(h.key(), h.value().toString());
        const QJsonObject call{{"app", app}, {"replaces", int(replaces)}, {"icon", icon}, {"summary", summary},
                               {"body", body}, {"actions", QJsonValue::fromVariant(actions)},
                               {"hints", hintTexts}, {"timeout", timeout}, {"id", int(id)}};
        std::printf("%s\n", QJsonDocument(call).toJson(QJsonDocument::Compact).constData());
        std::fflush(stdout);
        if (m_silent) {
            setDelayedReply(true);  // and never reply
        } else if (m_slowMs > 0) {
            setDelayedReply(true);
            QTimer::singleShot(m_slowMs, this, [reply = message().createReply(id)] { QDBusConnection::sessionBus().send(reply); });
        }
        // As real services do: the popup goes after a while, and they say so
        // (reason 1: expired).
        if (m_expireMs > 0)
            QTimer::singleShot(m_expireMs, this, [this, id] {
                QDBusMessage closed = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                                 QStringLiteral("org.freedesktop.Notifications"),
                                                                 QStringLiteral("NotificationClosed"));
                closed << id << uint(1);
                QDBusConnection::sessionBus().send(closed);
            });
        return id;
    }

private:
    bool m_silent;
    bool m_actions;
    int m_expireMs;
    int m_slowMs;
    uint m_last = 0;
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QStringList arguments = app.arguments();
    const auto number = [&arguments](const char *option) {
        const qsizetype at = arguments.indexOf(QLatin1String(option));
        return at > 0 && at + 1 < arguments.size() ? arguments[at + 1].toInt() : 0;
    };
    Recorder recorder(arguments.contains(QStringLiteral("--silent")), arguments.contains(QStringLiteral("--actions")),
                      number("--expire"), number("--slow"));
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &recorder, QDBusConnection::ExportAllSlots)
        || !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::fprintf(stderr, "notification_recorder: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char line[256];
        if (!std::fgets(line, sizeof line, stdin)) {
            input.setEnabled(false);
            return;
        }
        const QList<QByteArray> words = QByteArray(line).trimmed().split(' ');
        if (words.size() != 3 || words[0] != "invoke")
            return;
        QDBusMessage invoked = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                          QStringLiteral("org.freedesktop.Notifications"),
                                                          QStringLiteral("ActionInvoked"));
        invoked << words[1].toUInt() << QString::fromUtf8(words[2]);
        bus.send(invoked);
    });
    std::printf("READY\n");
    std::fflush(stdout);
    return app.exec();
}

#include "notification_recorder.moc"
