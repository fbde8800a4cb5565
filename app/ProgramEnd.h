// Klient - LAN messenger
#pragma once

#include <chrono>

namespace Platform {
class TIdUDPClient;
}

namespace App {

// How the program ends, whatever ends it. Once its window has closed, what
// the user did is finished first: the messages they sent that have neither
// left nor failed (waiting for a name or for room) and the hand-over of a
// clipboard copied from the station, each bounded; answers to other
// stations' searches are not waited for. Then the program ends at once,
// without the library destructors that would wait for a session bus or a
// name server that does not answer; an exit() from a library (Qt's when the
// display goes away) ends it the same way, once the messages still to
// leave, which need no display, have left or their bound has passed.
class ProgramEnd
{
public:
    // No name server holds the end longer than this; the resolver gives up sooner.
    static constexpr std::chrono::milliseconds MessagesLimit{10000};
    static constexpr std::chrono::milliseconds ClipboardLimit{1000};

    // Once start-up has made what the end would otherwise wait for, so that
    // an exit() from a library ends the program before any of it.
    static void Arm();
    // After the event loop: runs it until what the user did is finished, or
    // the limits have passed.
    static void Linger(Platform::TIdUDPClient &client);
    [[noreturn]] static void Now(int status);
};

} // namespace App
