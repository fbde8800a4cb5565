// Klient - LAN messenger
#pragma once

#include <QObject>

#include <chrono>
#include <functional>

namespace Platform {

// What the user copied from the station outlives it: before the end, a
// clipboard the station owns is handed to whoever keeps it after the
// program, as Qt does when its application object is destroyed, which the
// station's quick end never reaches. On X11 (Xwayland too) that is the
// desktop's clipboard manager, asked with SAVE_TARGETS, which then fetches
// the text through the event loop; on Windows the system itself
// (OleFlushClipboard). Start returns at once; done runs, in context, once
// the text has been taken, or at once when there is nothing to hand over
// or nobody to take it.
class ClipboardHandover
{
public:
    static void Start(QObject *context, std::function<void()> done);
};

} // namespace Platform
