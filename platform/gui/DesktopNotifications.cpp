// Klient - LAN messenger
#include "platform/gui/DesktopNotifications.h"

namespace Platform {

namespace {
DesktopNotifications::Hook hook;
} // namespace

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
