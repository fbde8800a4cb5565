// Klient - LAN messenger
#include "platform/gui/DesktopNotifications.h"

namespace Platform {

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

} // namespace Platform
