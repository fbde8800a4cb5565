// Klient - LAN messenger
#include "platform/gui/DesktopNotifications.h"

#include "platform/net/Background.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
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

DesktopNotifications &DesktopNotifications::Instance()
{
    // Never destroyed: the thread reaching the bus may outlive any window.
    static DesktopNotifications *const instance = new DesktopNotifications;
    return *instance;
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
            // Adding the match rule sends one message and waits for nothing.
            QDBusConnection::sessionBus().connect(service, path, service, QStringLiteral("ActionInvoked"), this,
                                                  SLOT(actionInvoked(uint,QString)));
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
    const Note note = *m_waiting;
    m_waiting.reset();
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
        if (!reply.isError())
            remember(key, reply.value());
        if (m_waiting)
            sendWaiting();
    });
}

void DesktopNotifications::actionInvoked(uint id, const QString &action)
{
    if (action != QLatin1String("default") || !OnActivated)
        return;
    // Only a notification of ours: every program's clicks come as this signal.
    for (auto shown = m_shown.cbegin(); shown != m_shown.cend(); ++shown)
        if (shown.value() == id) {
            OnActivated(shown.key());
            return;
        }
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
