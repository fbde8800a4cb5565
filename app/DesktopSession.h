// Klient - LAN messenger
#pragma once

#include "app/CommandLine.h"

#include <QStringList>

namespace App {

// What the desktop session needs settled before the first widget: on Linux
// the platform asked for on Wayland and a session bus that never answers
// switched off, so that neither keeps the window away; on Windows nothing.
class DesktopSession
{
public:
    // Where the program's own output goes: on Windows a window program has
    // none unless it is redirected, so output for --help and mistakes goes
    // to the console the program was started from, if any. Called only when
    // there is something to say: an attached console stays alive as long as
    // the program, and its closing ends the program.
    static void AttachOutput();
    // Writes text whole to standard output or error: to a console as the
    // console takes text (on Windows UTF-16, whatever its code page), to a
    // file or a pipe as UTF-8. False when it could not.
    static bool Write(CommandLine::Stream stream, const QString &text);
    static void Prepare(const QStringList &arguments);
    // Makes, once the application object exists, what the end would
    // otherwise wait for later: on Linux the manager of QtDBus's
    // connections, whose thread its destructor waits for.
    static void ReadyForTheEnd();
};

} // namespace App
