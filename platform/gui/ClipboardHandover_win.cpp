// Klient - LAN messenger
#include "platform/gui/ClipboardHandover.h"

#include <QClipboard>
#include <QGuiApplication>

#include <ole2.h>

namespace Platform {

// Qt puts the clipboard on the system as an object of the program's, whose
// data go with the program; flushed, the system keeps a copy of its own.
void ClipboardHandover::Start(QObject *, std::function<void()> done)
{
    if (qGuiApp && QGuiApplication::clipboard()->ownsClipboard())
        OleFlushClipboard();
    done();
}

} // namespace Platform
