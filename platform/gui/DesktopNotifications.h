// Klient - LAN messenger
#pragma once

#include "platform/base/NotificationRule.h"
#include "platform/base/WaitingMessages.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QDBusMessage;
class QWidget;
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
// What is replaced, what is new and what shares the summary is
// NotificationRule's; only the service's own signals are heeded. On
// Windows the running station has a tray icon and a message is its balloon,
// which Windows 10 and 11 show as a notification (see
// DesktopNotifications_win.cpp).
class DesktopNotifications : public QObject
{
    Q_OBJECT

public:
    static DesktopNotifications &Instance();

    void Notify(const QString &key, const QString &summary, const QString &body);
    // Tests see the notifications asked for here instead of the desktop.
    using Hook = std::function<void(const QString &key, const QString &summary, const QString &body)>;
    static void SetHook(Hook hook);
    // The user wrote to key: its next message is no new sender's.
    void Answered(const QString &key);

    std::function<void(const QString &key)> OnActivated;

    // How many messages came that the user has not seen, where the desktop
    // shows counts: the launcher entry's badge (Linux: Unity's
    // LauncherEntry, which KDE Plasma's task manager and GNOME's docks
    // read), the tray icon's tooltip and the taskbar button's overlay of
    // window (Windows). 0 clears it.
    void Unseen(int count, QWidget *window);
    // Tests see the counts here instead of the desktop.
    using CountHook = std::function<void(int count)>;
    static void SetCountHook(CountHook hook);

    // Where messages are shown by the station's own tray icon (Windows),
    // the icon appears now and goes with Withdraw; elsewhere nothing
    // happens. A click on the icon runs OnActivated with no key.
    void Present();
    void Withdraw();

    // The installed desktop entry the notifications belong to.
    static constexpr const char *DesktopEntry = "klient";

    static constexpr int CallTimeoutMs = 10000;

private:
    DesktopNotifications() = default;

    using Note = WaitingMessages::Message;
    enum class Bus { Unknown, Connecting, Ready, Missing };

    // The system's part: shows it.
    void show(const QString &key, const QString &summary, const QString &body);
    void showCount(QWidget *window);
    int m_unseen = 0;
    bool m_countToSend = false;
    static QThreadPool &busThread();
    void connectInBackground();
    void sendNext();
    // QtDBus hands a bus signal only to a slot named by its signature.
    Q_SLOT void actionInvoked(uint id, const QString &action, const QDBusMessage &message);
    Q_SLOT void notificationClosed(uint id, uint reason, const QDBusMessage &message);
    Q_SLOT void ownerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);

    Bus m_bus = Bus::Unknown;
    bool m_calling = false;
    bool m_markup = false;  // the service reads markup in bodies: received text must be escaped
    bool m_actions = false; // the service shows actions: a click can lead back to the window
    // What waits while a call is on its way.
    WaitingMessages m_waiting;
    NotificationRule m_rule;
    QString m_owner;  // the service's unique name on the bus, once known
    struct Tray;  // the tray icon and its balloons, where messages are shown so
    Tray *m_tray = nullptr;
};

} // namespace Platform
