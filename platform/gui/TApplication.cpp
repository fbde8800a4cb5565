// Klient - LAN messenger
#include "platform/gui/TApplication.h"

#include "platform/gui/MessageDialog.h"
#include "platform/base/Exception.h"

#include <QMetaObject>

namespace Platform {

namespace {
// Keeps the quit flag and the alert hook for the whole process, and turns a std::exception that
// escapes an event handler into an error box, so that the event loop goes on.
bool terminated = false;
std::function<void(QWidget *)> alertHook;
} // namespace

void TApplication::Alert(QWidget *window)
{
    // Setting an empty hook brings the desktop's own alert back.
    if (alertHook)
        alertHook(window);
    else
        QApplication::alert(window);
}

void TApplication::SetAlertHook(std::function<void(QWidget *)> hook)
{
    alertHook = std::move(hook);
}

TApplication::TApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Klient"));
    setQuitOnLastWindowClosed(true);
}

bool TApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &error) {
        ShowException(error);
    }
    // An event cut short by an exception counts as not handled.
    return false;
}

void TApplication::ShowException(const std::exception &error)
{
    MessageDialog::Show(MessageDialog::Type::Error, QStringLiteral("Error"), Exception::MessageOf(error));
}

void TApplication::Terminate()
{
    terminated = true;
    // Queued, so the running handler finishes first; the flag is already set by then.
    if (auto *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
}

bool TApplication::Terminated()
{
    return terminated;
}

} // namespace Platform
