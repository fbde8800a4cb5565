// Klient - LAN messenger
#include "platform/gui/WindowActivation.h"
#include "platform/gui/X11.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWindow>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace Platform {

namespace {

bool windowManagerRuns(xcb_connection_t *connection, xcb_window_t root)
{
    const xcb_atom_t check = X11::Atom(connection, "_NET_SUPPORTING_WM_CHECK");
    // Waits for the server's answer. A failed request gives a null reply, which counts as no
    // window manager; the reply is ours to free, and free() accepts null.
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
    const bool runs = reply && xcb_get_property_value_length(reply) > 0;
    std::free(reply);
    return runs;
}

} // namespace

void WindowActivation::ShowIconified(QWidget *window)
{
    // Shown first because windowHandle(), used below, is null until the native window has been
    // made.
    window->show();
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    // Null when Qt runs on another platform, such as Wayland; Qt's own window state has to do
    // there.
    if (!x11) {
        window->setWindowState(window->windowState() | Qt::WindowMinimized);
        return;
    }
    // Qt maps its windows as normal ones whatever their state: once the
    // window is on the screen it asks the window manager to iconify it, as
    // ICCCM says (WM_CHANGE_STATE to the root), which xdotool and pagers do.
    class Iconify : public QObject
    {
    public:
        // The QWindow is the parent, so the filter goes with it even if the window is never
        // exposed.
        Iconify(QWidget *window, xcb_connection_t *connection)
            : QObject(window->windowHandle()), m_window(window), m_connection(connection)
        {
        }
        bool eventFilter(QObject *, QEvent *event) override
        {
            // An Expose event also comes when a window stops being visible, hence the second test.
            if (event->type() != QEvent::Expose || !m_window->windowHandle()->isExposed())
                return false;
            const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
            xcb_client_message_event_t change{};
            change.response_type = XCB_CLIENT_MESSAGE;
            change.format = 32;
            change.window = xcb_window_t(m_window->winId());
            change.type = X11::Atom(m_connection, "WM_CHANGE_STATE");
            change.data.data32[0] = 3;  // IconicState
            // The root window with these two masks is where a window manager listens; sent to the
            // window itself, the message would not reach it.
            xcb_send_event(m_connection, 0, root,
                           XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                           reinterpret_cast<const char *>(&change));
            xcb_flush(m_connection);
            // Deletion is deferred because this object's own method is still running. The filter
            // is removed at once, so that a later expose, as when the user restores the window,
            // does not iconify it again.
            deleteLater();
            m_window->windowHandle()->removeEventFilter(this);
            // The event goes on to the window, which still has to paint itself.
            return false;
        }

    private:
        QWidget *m_window;
        xcb_connection_t *m_connection;
    };
    window->windowHandle()->installEventFilter(new Iconify(window, x11->connection()));
}

void WindowActivation::activate(QWidget *window)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11) {
        window->activateWindow();
        return;
    }
    xcb_connection_t *connection = x11->connection();
    const auto id = xcb_window_t(window->winId());
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    // With a window manager the request is a message it may act on; without one nobody would read
    // that message, so the focus is set directly.
    if (windowManagerRuns(connection, root)) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = id;
        event.type = X11::Atom(connection, "_NET_ACTIVE_WINDOW");
        event.data.data32[0] = 2;  // on the user's behalf, as from a pager
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char *>(&event));
    } else {
        // XCB_INPUT_FOCUS_PARENT passes the focus to the parent if this window later stops being
        // viewable.
        xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, id, XCB_CURRENT_TIME);
    }
    // xcb only queues requests; without the flush this one could sit in the buffer until something
    // else is sent.
    xcb_flush(connection);
}

} // namespace Platform
