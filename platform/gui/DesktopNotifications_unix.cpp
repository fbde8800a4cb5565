// Klient - LAN messenger
#include "platform/gui/DesktopNotifications.h"

#include "platform/base/Background.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QMetaObject>
#include <QVariantMap>

#include <QThreadPool>

#include <memory>

namespace Platform {

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");

QDBusMessage call(const QString &method)
{
    return QDBusMessage::createMethodCall(service, path, service, method);
}

} // namespace

// The notification service needs no icon of the station's.
void DesktopNotifications::Present()
{
}

void DesktopNotifications::Withdraw()
{
}

// A signal on the session bus that nothing answers; only the newest count
// waits while the bus is being reached.
void DesktopNotifications::showCount(QWidget *)
{
    if (m_bus == Bus::Missing)
        return;
    m_countToSend = true;
    if (m_bus == Bus::Unknown) {
        connectInBackground();
        return;
    }
    if (m_bus != Bus::Ready)
        return;
    m_countToSend = false;
    QDBusMessage update = QDBusMessage::createSignal(QStringLiteral("/com/canonical/unity/launcherentry/klient"),
                                                     QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                     QStringLiteral("Update"));
    update << QStringLiteral("application://%1.desktop").arg(QLatin1String(DesktopEntry))
           << QVariantMap{{QStringLiteral("count"), qint64(m_unseen)}, {QStringLiteral("count-visible"), m_unseen > 0}};
    Background::Run(busThread(), 0, this, [update] { QDBusConnection::sessionBus().send(update); }, [] {});
}

void DesktopNotifications::show(const QString &key, const QString &summary, const QString &body)
{
    if (m_bus == Bus::Missing)
        return;
    m_waiting.Add({key, summary, body}, m_rule.IsPartner(key, std::chrono::steady_clock::now()));
    if (m_bus == Bus::Unknown)
        connectInBackground();
    else if (m_bus == Bus::Ready && !m_calling)
        sendNext();
}

// The session bus may have to be started, or not answer at all, and QtDBus
// waits for it in more places than the calls (adding a match rule waits for
// its connection's thread): everything that reaches the bus runs on a
// thread of its own that nothing waits for, the window's at exit included.
QThreadPool &DesktopNotifications::busThread()
{
    static QThreadPool *const pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(1);
        return p;
    }();
    return *pool;
}

void DesktopNotifications::connectInBackground()
{
    m_bus = Bus::Connecting;
    struct Found
    {
        bool connected = false;
        QStringList capabilities;
    };
    auto found = std::make_shared<Found>();
    Background::Run(busThread(), 0, this, [this, found] {
        QDBusConnection bus = QDBusConnection::sessionBus();
        found->connected = bus.isConnected();
        if (!found->connected)
            return;
        bus.connect(service, path, service, QStringLiteral("ActionInvoked"), this,
                    SLOT(actionInvoked(uint,QString,QDBusMessage)));
        bus.connect(service, path, service, QStringLiteral("NotificationClosed"), this,
                    SLOT(notificationClosed(uint,uint,QDBusMessage)));
        // Another daemon, another count: what the old one gave means nothing now.
        bus.connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                    QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"), {service}, QString(),
                    this, SLOT(ownerChanged(QString,QString,QString)));
        const QDBusReply<QStringList> reply = bus.call(call(QStringLiteral("GetCapabilities")), QDBus::Block, CallTimeoutMs);
        if (reply.isValid())
            found->capabilities = reply.value();
    }, [this, found] {
        m_bus = found->connected ? Bus::Ready : Bus::Missing;
        m_markup = found->capabilities.contains(QStringLiteral("body-markup"));
        m_actions = found->capabilities.contains(QStringLiteral("actions"));
        if (m_bus == Bus::Ready && !m_waiting.Empty())
            sendNext();
        if (m_bus == Bus::Ready && m_countToSend)
            showCount(nullptr);
    });
}

void DesktopNotifications::sendNext()
{
    Note note = *m_waiting.Take();
    const NotificationRule::Shown shown = m_rule.Decide(note.key, std::chrono::steady_clock::now());
    if (shown.summary)
        note = Note{shown.key, NotificationRule::SummaryTitle(), NotificationRule::SummaryText(note.title, note.text)};
    m_calling = true;
    QDBusMessage notify = call(QStringLiteral("Notify"));
    // The text comes from the network: where the service would read it as
    // markup (links, images), it is given as text.
    // The default action is what a click on the notification does.
    const QStringList actions = m_actions ? QStringList{QStringLiteral("default"), QStringLiteral("Pokaż")} : QStringList();
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QString::fromLatin1(DesktopEntry)}};
    notify << QStringLiteral("Klient") << shown.replaces << QStringLiteral("klient") << note.title
           << (m_markup ? note.text.toHtmlEscaped() : note.text) << actions << hints << qint32(-1);
    struct Answer
    {
        std::optional<uint> id;
        QString from;  // the service's unique name
    };
    auto answer = std::make_shared<Answer>();
    Background::Run(busThread(), 0, this, [notify, answer] {
        const QDBusMessage reply = QDBusConnection::sessionBus().call(notify, QDBus::Block, CallTimeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            answer->id = reply.arguments().first().toUInt();
            answer->from = reply.service();
        }
    }, [this, key = note.key, answer] {
        m_calling = false;
        // An answer of a service that has gone since counts for nothing.
        if (answer->id && (m_owner.isEmpty() || answer->from == m_owner)) {
            m_owner = answer->from;
            m_rule.Given(key, *answer->id);
        }
        if (!m_waiting.Empty())
            sendNext();
    });
}

void DesktopNotifications::ownerChanged(const QString &, const QString &, const QString &newOwner)
{
    m_rule.ServiceChanged();
    m_owner = newOwner;
}

void DesktopNotifications::actionInvoked(uint id, const QString &action, const QDBusMessage &message)
{
    if (action != QLatin1String("default") || !OnActivated || message.service() != m_owner)
        return;
    // Only a notification of ours: every program's clicks come as this signal.
    if (const std::optional<QString> key = m_rule.KeyOf(id))
        OnActivated(*key);
}

void DesktopNotifications::notificationClosed(uint id, uint, const QDBusMessage &message)
{
    if (message.service() == m_owner)
        m_rule.Closed(id);
}

} // namespace Platform
