// Klient - LAN messenger
#include "platform/gui/DesktopNotifications.h"

#include "platform/net/Background.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QMetaObject>
#include <QVariantMap>

#include <QThreadPool>

#include <algorithm>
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

DesktopNotifications &DesktopNotifications::Instance()
{
    // Never destroyed: the thread reaching the bus may outlive any window.
    static DesktopNotifications *const instance = new DesktopNotifications;
    return *instance;
}

bool DesktopNotifications::MayAddNew(std::deque<std::chrono::steady_clock::time_point> &made,
                                     std::chrono::steady_clock::time_point now)
{
    while (!made.empty() && now - made.front() >= NewWindow)
        made.pop_front();
    return int(made.size()) < MaxNewAtOnce;
}

void DesktopNotifications::Notify(const QString &key, const QString &summary, const QString &body)
{
    if (m_bus == Bus::Missing)
        return;
    m_waiting = Note{key, summary, body};
    if (m_bus == Bus::Unknown)
        connectInBackground();
    else if (m_bus == Bus::Ready && !m_calling)
        sendWaiting();
}

// Reaching the session bus may mean starting one, or waiting on one that
// does not answer: not on the window's thread, and on a thread of its own
// that nothing at exit waits for.
void DesktopNotifications::connectInBackground()
{
    m_bus = Bus::Connecting;
    static QThreadPool *const busThread = [] {
        auto *pool = new QThreadPool;
        pool->setMaxThreadCount(1);
        return pool;
    }();
    auto connected = std::make_shared<bool>(false);
    Background::Run(*busThread, 0, this, [connected] { *connected = QDBusConnection::sessionBus().isConnected(); },
                    [this, connected] {
            m_bus = *connected ? Bus::Ready : Bus::Missing;
            if (!*connected)
                return;
            // Adding a match rule sends one message and waits for nothing.
            QDBusConnection bus = QDBusConnection::sessionBus();
            bus.connect(service, path, service, QStringLiteral("ActionInvoked"), this,
                        SLOT(actionInvoked(uint,QString,QDBusMessage)));
            bus.connect(service, path, service, QStringLiteral("NotificationClosed"), this,
                        SLOT(notificationClosed(uint,uint,QDBusMessage)));
            // Another daemon, another count: what the old one gave means nothing now.
            auto *watcher = new QDBusServiceWatcher(service, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
            connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
                    [this](const QString &, const QString &, const QString &newOwner) {
                        forgetIds();
                        m_owner = newOwner;
                    });
            askCapabilities();
        });
}

void DesktopNotifications::askCapabilities()
{
    m_calling = true;
    auto *watcher = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(call(QStringLiteral("GetCapabilities")), CallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        const QDBusPendingReply<QStringList> reply = *w;
        w->deleteLater();
        m_calling = false;
        const QStringList capabilities = reply.isError() ? QStringList() : reply.value();
        m_markup = capabilities.contains(QStringLiteral("body-markup"));
        m_actions = capabilities.contains(QStringLiteral("actions"));
        if (m_waiting)
            sendWaiting();
    });
}

void DesktopNotifications::sendWaiting()
{
    Note note = *m_waiting;
    m_waiting.reset();
    if (!m_shown.contains(note.key)) {
        const auto now = std::chrono::steady_clock::now();
        if (MayAddNew(m_newMade, now)) {
            m_newMade.push_back(now);
        } else {
            // One for all the rest; its key is no sender's.
            note = Note{QString(), QStringLiteral("Wiadomości od wielu stacji"), note.summary + QStringLiteral(": ") + note.body};
        }
    }
    m_calling = true;
    QDBusMessage notify = call(QStringLiteral("Notify"));
    // The text comes from the network: where the service would read it as
    // markup (links, images), it is given as text.
    // The default action is what a click on the notification does.
    const QStringList actions = m_actions ? QStringList{QStringLiteral("default"), QStringLiteral("Pokaż")} : QStringList();
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QString::fromLatin1(DesktopEntry)}};
    notify << QStringLiteral("Klient") << m_shown.value(note.key, 0u) << QStringLiteral("klient") << note.summary
           << (m_markup ? note.body.toHtmlEscaped() : note.body) << actions << hints << qint32(-1);
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(notify, CallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, key = note.key](QDBusPendingCallWatcher *w) {
        const QDBusPendingReply<uint> reply = *w;
        w->deleteLater();
        m_calling = false;
        // An answer of a service that has gone since counts for nothing.
        const QString from = reply.reply().service();
        if (!reply.isError() && (m_owner.isEmpty() || from == m_owner)) {
            m_owner = from;
            remember(key, reply.value());
        }
        if (m_waiting)
            sendWaiting();
    });
}

void DesktopNotifications::actionInvoked(uint id, const QString &action, const QDBusMessage &message)
{
    if (action != QLatin1String("default") || !OnActivated || message.service() != m_owner)
        return;
    // Only a notification of ours: every program's clicks come as this signal.
    for (auto shown = m_shown.cbegin(); shown != m_shown.cend(); ++shown)
        if (shown.value() == id) {
            OnActivated(shown.key());
            return;
        }
}

void DesktopNotifications::notificationClosed(uint id, uint, const QDBusMessage &message)
{
    if (message.service() != m_owner)
        return;
    for (auto shown = m_shown.begin(); shown != m_shown.end(); ++shown)
        if (shown.value() == id) {
            const QString key = shown.key();
            m_shown.erase(shown);
            m_shownOrder.erase(std::find(m_shownOrder.begin(), m_shownOrder.end(), key));
            return;
        }
}

void DesktopNotifications::forgetIds()
{
    m_shown.clear();
    m_shownOrder.clear();
}

void DesktopNotifications::remember(const QString &key, uint id)
{
    if (!m_shown.contains(key))
        m_shownOrder.push_back(key);
    m_shown.insert(key, id);
    while (m_shown.size() > MaxKeys) {
        m_shown.remove(m_shownOrder.front());
        m_shownOrder.pop_front();
    }
}

} // namespace Platform
