// Klient - LAN messenger
#pragma once

class QWidget;

namespace Platform {

// Makes a window the active one for a user who asked for it elsewhere (a
// click on a notification). Asked the ordinary way, with the time of the
// last event the program saw, an X server or window manager refuses: the
// user has acted elsewhere since. On X11 the request therefore goes out as
// one on the user's behalf, the way a taskbar makes it (_NET_ACTIVE_WINDOW
// from a pager), or straight as input focus where no window manager runs.
// Windows has its own rule, which Qt follows.
class WindowActivation
{
public:
    static void Activate(QWidget *window);
    // Shows a window iconified, as a session's start-up entry asks; on X11
    // by the window manager, once the window is on the screen.
    static void ShowIconified(QWidget *window);

private:
    // The system's part, once the window is shown and raised.
    static void activate(QWidget *window);
};

} // namespace Platform
