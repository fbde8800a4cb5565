// Klient - LAN messenger
#include "app/EndSignals.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

#include <windows.h>

#include <utility>

namespace App {

namespace {

// Sees WM_ENDSESSION before Qt does: Qt only quits the event loop, and the
// process may be gone before main gets there.
class SessionEnd : public QAbstractNativeEventFilter
{
public:
    SessionEnd(QWidget *window, std::function<void()> end) : m_window(window), m_end(std::move(end)) {}

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "windows_generic_MSG" || !m_end)
            return false;
        const MSG *msg = static_cast<const MSG *>(message);
        // wParam FALSE: someone cancelled, and the session goes on. Restart
        // Manager's ENDSESSION_CLOSEAPP, a logoff's ENDSESSION_LOGOFF and a
        // shutdown's 0 all end it.
        if (msg->message != WM_ENDSESSION || msg->wParam == FALSE)
            return false;
        // Once, whichever of the program's windows is told first.
        const std::function<void()> end = std::exchange(m_end, {});
        // Hidden, not closed: a close would quit the event loops, and the
        // wait for what the user sent needs one.
        if (m_window)
            m_window->hide();
        end();
        return true;
    }

private:
    QPointer<QWidget> m_window;
    std::function<void()> m_end;
};

} // namespace

void EndSignals::Install(QWidget *window, std::function<void()> end)
{
    // Lives as long as the program: the end does not come back from it.
    QCoreApplication::instance()->installNativeEventFilter(new SessionEnd(window, std::move(end)));
}

} // namespace App
