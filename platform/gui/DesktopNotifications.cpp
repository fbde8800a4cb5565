// Klient - LAN messenger
#include "platform/gui/DesktopNotifications.h"

namespace Platform {

namespace {
DesktopNotifications::Hook hook;
DesktopNotifications::CountHook countHook;
} // namespace

void DesktopNotifications::SetCountHook(CountHook h)
{
    countHook = std::move(h);
}

void DesktopNotifications::Unseen(int count, QWidget *window)
{
    m_unseen = count;
    if (countHook || hook) {
        // A test's: nothing reaches the desktop.
        if (countHook)
            countHook(count);
        return;
    }
    showCount(window);
}

void DesktopNotifications::SetHook(Hook h)
{
    hook = std::move(h);
}

void DesktopNotifications::Notify(const QString &key, const QString &summary, const QString &body)
{
    if (hook)
        hook(key, summary, body);
    else
        show(key, summary, body);
}

DesktopNotifications &DesktopNotifications::Instance()
{
    // Never destroyed: the thread reaching the bus may outlive any window.
    static DesktopNotifications *const instance = new DesktopNotifications;
    return *instance;
}

void DesktopNotifications::Answered(const QString &key)
{
    m_rule.Answered(key, std::chrono::steady_clock::now());
}

} // namespace Platform
