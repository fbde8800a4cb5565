// Klient - LAN messenger
#pragma once

#include <functional>

class QWidget;

namespace App {

// What a session manager, `systemctl --user stop`, a task manager or a
// closed terminal sends (SIGTERM, SIGHUP, SIGINT) is a close of the main
// window, with the same bounded finishing of what the user did; a second
// one, during that, ends the program at once. Read through a self-pipe on
// the window's thread. On Windows, where a window program gets none of
// them, a logoff, a shutdown and Restart Manager (an installer replacing
// the station's files) end the session for it by WM_ENDSESSION, after
// which Windows may end the process at any moment: the window goes and the
// program finishes and ends there and then, with the same bound, by end
// (which does not return).
class EndSignals
{
public:
    static void Install(QWidget *window, std::function<void()> end);
};

} // namespace App
