// Klient - LAN messenger
#include "platform/gui/ClipboardHandover.h"
#include "platform/gui/X11.h"

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <utility>

namespace Platform {

namespace {

// Waits, among the events Qt reads, for the manager's word that it has
// taken the clipboard: a SelectionNotify to the window that asked.
class ManagerAnswer : public QAbstractNativeEventFilter
{
public:
    ManagerAnswer(xcb_window_t requestor, xcb_atom_t manager, std::function<void()> done)
        : m_requestor(requestor), m_manager(manager), m_done(std::move(done))
    {
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (!m_done || eventType != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if ((event->response_type & 0x7F) != XCB_SELECTION_NOTIFY)
            return false;
        const auto *notify = reinterpret_cast<const xcb_selection_notify_event_t *>(event);
        if (notify->requestor != m_requestor || notify->selection != m_manager)
            return false;
        std::exchange(m_done, {})();
        return true;
    }

private:
    const xcb_window_t m_requestor;
    const xcb_atom_t m_manager;
    std::function<void()> m_done;
};

} // namespace

void ClipboardHandover::Start(QObject *context, std::function<void()> done)
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !QGuiApplication::clipboard()->ownsClipboard()) {
        done();
        return;
    }
    xcb_connection_t *connection = x11->connection();
    const xcb_atom_t manager = X11::Atom(connection, "CLIPBOARD_MANAGER");
    xcb_get_selection_owner_reply_t *owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, manager), nullptr);
    const bool managed = owner && owner->owner != XCB_NONE;
    std::free(owner);
    if (!managed) {
        done();
        return;
    }
    // A window of our own to be told on: Qt's own would hand the answer to
    // its clipboard, which is not waiting for it.
    const xcb_window_t requestor = xcb_generate_id(connection);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, requestor, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    // No property given to the manager: it saves every target there is.
    xcb_convert_selection(connection, requestor, manager, X11::Atom(connection, "SAVE_TARGETS"),
                          X11::Atom(connection, "KLIENT_SAVE_TARGETS"), XCB_CURRENT_TIME);
    xcb_flush(connection);
    auto *answer = new ManagerAnswer(requestor, manager, [context = QPointer<QObject>(context), done] {
        if (context)
            done();
    });
    QCoreApplication::instance()->installNativeEventFilter(answer);
    QObject::connect(context, &QObject::destroyed, QCoreApplication::instance(), [answer] {
        QCoreApplication::instance()->removeNativeEventFilter(answer);
        delete answer;
    });
}

} // namespace Platform
