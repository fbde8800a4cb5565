// Klient - LAN messenger
#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>

class QDBusMessage;
class QThreadPool;

namespace Platform {

// Notifications through the desktop's notification service
// (org.freedesktop.Notifications on the session bus). Nothing here waits:
// the bus is reached, and called, on a thread of its own, and the answers
// come back in later events, and without a bus or a service nothing is shown and nothing else
// changes. A notification replaces the one shown before under the same key.
// While one call is on its way, only the newest notification waits behind it.
// Where the service can offer actions, a click on a notification is its
// default action, and OnActivated runs with that notification's key.
// Notification ids are the service's of now: they are forgotten when it
// closes one or another program takes the service over, and only its
// signals are heeded. Past MaxNewAtOnce new keys within NewWindow, the
// messages of further new keys share one summary notification, replaced
// each time, so a flood of senders costs the desktop a handful. On Windows
// nothing is shown (see DesktopNotifications_win.cpp).
class DesktopNotifications : public QObject
{
    Q_OBJECT

public:
    static DesktopNotifications &Instance();

    void Notify(const QString &key, const QString &summary, const QString &body);

    std::function<void(const QString &key)> OnActivated;

    // The installed desktop entry the notifications belong to.
    static constexpr const char *DesktopEntry = "klient";

    static constexpr int CallTimeoutMs = 10000;
    static constexpr int MaxKeys = 256;  // senders whose last notification can be replaced
    static constexpr int MaxNewAtOnce = 5;
    static constexpr std::chrono::seconds NewWindow{10};

    // The rule for a flood of new keys: whether a notification for a key
    // not shown yet may be a new one, given when the last new ones were
    // made (oldest first); the times older than the window are dropped.
    static bool MayAddNew(std::deque<std::chrono::steady_clock::time_point> &made,
                          std::chrono::steady_clock::time_point now);

private:
    DesktopNotifications() = default;

    struct Note
    {
        QString key, summary, body;
    };
    enum class Bus { Unknown, Connecting, Ready, Missing };

    static QThreadPool &busThread();
    void connectInBackground();
    void sendNext();
    void remember(const QString &key, uint id);
    void forgetIds();
    // QtDBus hands a bus signal only to a slot named by its signature.
    Q_SLOT void actionInvoked(uint id, const QString &action, const QDBusMessage &message);
    Q_SLOT void notificationClosed(uint id, uint reason, const QDBusMessage &message);
    Q_SLOT void ownerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);

    Bus m_bus = Bus::Unknown;
    bool m_calling = false;
    bool m_markup = false;  // the service reads markup in bodies: received text must be escaped
    bool m_actions = false; // the service shows actions: a click can lead back to the window
    std::optional<Note> m_next;
    QHash<QString, uint> m_shown;  // key -> id of its notification
    std::deque<QString> m_shownOrder;
    QString m_owner;  // the service's unique name on the bus, once known
    std::deque<std::chrono::steady_clock::time_point> m_newMade;
};

} // namespace Platform
