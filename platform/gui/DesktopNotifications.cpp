// Klient - LAN messenger
#include "platform/gui/DesktopNotifications.h"

namespace Platform {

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
