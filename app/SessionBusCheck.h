// Klient - LAN messenger
#pragma once

#include <QByteArray>

#include <chrono>

namespace Platform {

// Qt's accessibility bridge reaches the session bus the moment the first
// widget shows a text, and waits for it without a limit: a bus that takes
// connections and never answers (a hung daemon, a stale forwarded address)
// would keep the main window from ever appearing. So before any widget
// exists the bus is asked to begin a login, with a deadline; one that does
// not answer is switched off for this run, and accessibility and
// notifications are simply absent. A bus this cannot reach directly (not a
// Unix socket) is left to Qt.
class SessionBusCheck
{
public:
    static constexpr std::chrono::milliseconds Deadline{500};

    // Whether the bus at address (as in DBUS_SESSION_BUS_ADDRESS) answers
    // within the deadline, or cannot be judged here.
    static bool Answers(const QByteArray &address, std::chrono::milliseconds deadline = Deadline);

    // Switches the session bus off for this process when it does not answer.
    static void SwitchOffIfSilent();
};

} // namespace Platform
