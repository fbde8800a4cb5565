// Klient - LAN messenger
#pragma once

#include <functional>

class QObject;
class QThreadPool;

namespace Platform {

// Runs work on a pool thread, then `then` on context's thread, in a later
// event. Both closures live in one task that only context's thread deletes,
// whatever they hold: what a pool thread lets go of is a bare pointer, so no
// capture is ever destroyed there by the last reference to it. The context
// must outlive the work (the station's are never destroyed); a task whose
// answer finds its context gone is given up with it, on its thread.
class Background
{
public:
    static void Run(QThreadPool &pool, int priority, QObject *context, std::function<void()> work,
                    std::function<void()> then);
};

} // namespace Platform
