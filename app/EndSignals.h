// Klient - LAN messenger
#pragma once

class QWidget;

namespace App {

// What a session manager, `systemctl --user stop`, a task manager or a
// closed terminal sends (SIGTERM, SIGHUP, SIGINT) is a close of the main
// window, with the same bounded finishing of what the user did; a second
// one, during that, ends the program at once. Read through a self-pipe on
// the window's thread. On Windows, where a window program gets none of
// them, nothing.
class EndSignals
{
public:
    static void Install(QWidget *window);
};

} // namespace App
