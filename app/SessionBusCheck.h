// Klient - LAN messenger
#pragma once

#include <QByteArray>
#include <QHash>

#include <chrono>
#include <vector>

namespace App {

// Qt's accessibility bridge reaches the session bus the moment the first
// widget shows a text, and waits for it for as long as D-Bus lets it: a bus
// that takes connections and never answers (a hung daemon, a stale
// forwarded address, a socket left behind) would keep the main window from
// appearing. So before any widget exists the bus is asked what Qt will ask
// it: the entry of its address that D-Bus would connect to, in D-Bus's own
// order, is connected to, logged in to and sent the first method call, and
// its reply is awaited, with a deadline. A bus that does not finish that
// round trip in time is switched off for this run, and accessibility and
// notifications are simply absent. The deadline is long enough for a
// loaded desktop's bus, short enough for the window to come soon after.
// The accessibility bus, the bridge's second, gets the same: its address
// is found where Qt finds it, and asked, within a deadline of its own.
class SessionBusCheck
{
public:
    static constexpr std::chrono::milliseconds Deadline{2500};

    // One entry of a D-Bus address: "transport:key=value,...", the values
    // unescaped.
    struct Entry
    {
        QByteArray transport;
        QHash<QByteArray, QByteArray> values;
    };
    static std::vector<Entry> ParseAddress(const QByteArray &address);

    // The address the session bus is reached at, as D-Bus finds it: the
    // environment's, else the runtime directory's socket when there is one.
    // Empty when D-Bus has none to try, or only ways this cannot follow.
    static QByteArray SessionAddress();

    enum class Verdict {
        Answers,    // the round trip was made, or every entry fails at once
        Silent,     // it was not made within the deadline
        LeftToQt,   // a transport this does not speak
    };
    // Asks the bus at address, waiting for no longer than deadline, whatever
    // the name service or the bus does meanwhile. With accessibility given,
    // the session bus is asked for the accessibility bus's address too, as
    // Qt's bridge asks it (org.a11y.Bus), which is put there: empty when it
    // has none or does not say in time.
    static Verdict Probe(const QByteArray &address, std::chrono::milliseconds deadline = Deadline,
                         QByteArray *accessibility = nullptr);
    // The accessibility bus's address that the X display's root window
    // names (AT_SPI_BUS), as Qt reads it; empty without one.
    static QByteArray DisplayAccessibilityAddress();

    // Switches the session bus off for this process when it does not
    // answer, and then the accessibility bus when any address Qt would
    // connect to for it does not: for that run there is no screen reader.
    static void SwitchOffIfSilent();
};

} // namespace App
