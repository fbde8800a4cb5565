// Klient - LAN messenger
#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <optional>

namespace Platform {

// Notifications through the desktop's notification service
// (org.freedesktop.Notifications on the session bus). Nothing here waits:
// the bus is reached on a thread of its own, calls are answered in later
// events, and without a bus or a service nothing is shown and nothing else
// changes. A notification replaces the one shown before under the same key.
// While one call is on its way, only the newest notification waits behind it.
// Where the service can offer actions, a click on a notification is its
// default action, and OnActivated runs with that notification's key.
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

private:
    DesktopNotifications() = default;

    struct Note
    {
        QString key, summary, body;
    };
    enum class Bus { Unknown, Connecting, Ready, Missing };

    void connectInBackground();
    void askCapabilities();
    void sendWaiting();
    void remember(const QString &key, uint id);
    // QtDBus hands a bus signal only to a slot named by its signature.
    Q_SLOT void actionInvoked(uint id, const QString &action);

    Bus m_bus = Bus::Unknown;
    bool m_calling = false;
    bool m_markup = false;  // the service reads markup in bodies: received text must be escaped
    bool m_actions = false; // the service shows actions: a click can lead back to the window
    std::optional<Note> m_waiting;
    QHash<QString, uint> m_shown;  // key -> id of its notification
    std::deque<QString> m_shownOrder;
};

} // namespace Platform
