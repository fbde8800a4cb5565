// Klient - LAN messenger
#pragma once

#include <QStringList>

#include <functional>
#include <optional>

class QTextStream;

namespace Platform {
class WindowPlacement;
}

namespace App {

// The command line the program takes: --help and --version, the -geometry
// that WindowPlacement has taken out already, and Qt's standard options,
// which are let through for Qt to read. Needs a QCoreApplication but no
// display, so that --help works anywhere.
class CommandLine
{
public:
    // The exit status when the program is to end here: 0 after --help or
    // --version, 1 after a mistake, named on err. No value: start.
    static std::optional<int> Handle(const QStringList &arguments, const Platform::WindowPlacement &placement,
                                     QTextStream &out, QTextStream &err);
    // Where words go: standard output or standard error; false when they
    // could not all be written.
    enum class Stream { Out, Err };
    using Writer = std::function<bool(Stream stream, const QString &text)>;
    // The same, with its words written only when there are any: attach
    // runs before them (on Windows the console the program was started
    // from), and never for a start, so that a station keeps no console
    // alive, nor dies with it. An answer that could not be written is a
    // failure (status 1), said on standard error where it still can be.
    static std::optional<int> Answer(const QStringList &arguments, const Platform::WindowPlacement &placement,
                                     const std::function<void()> &attach, const Writer &write);

    // On a Wayland desktop no program may place its own windows, and the
    // station's places are part of it: where an X server (Xwayland) is
    // there too, and the user has chosen no platform (-platform,
    // QT_QPA_PLATFORM), X11 is asked for first, Wayland next.
    static void PreferX11OnWayland(const QStringList &arguments);

    // --minimized, as the session's start-up entries give it: the window
    // comes up iconified.
    static bool Minimized() { return s_minimized; }

private:
    static bool s_minimized;
};

} // namespace App
