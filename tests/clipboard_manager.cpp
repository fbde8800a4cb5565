// Klient - LAN messenger
//
// A desktop clipboard manager for tests, working as the desktops' own do:
// it owns CLIPBOARD_MANAGER; asked SAVE_TARGETS by the clipboard's owner,
// it fetches the clipboard's text, takes the clipboard over and then serves
// that text itself, so that it can still be pasted after its owner has gone. Prints "READY" once it owns the
// selection and "SAVED <text>" for each hand-over; with --silent it takes
// the request and never answers, as a hung manager would.
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Runs one X event loop over a connection that the helpers and main share. A SAVE_TARGETS request
// is queued and starts a fetch of the clipboard into a property of the program's own window. The
// selection notify that ends the fetch stores the text, takes the clipboard over and answers the
// queue. Later clipboard requests are served from the stored text.
xcb_connection_t *c;

xcb_atom_t atom(const char *name)
{
    // The 0 has the server create an atom that does not exist yet.
    xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

// Answers a selection request. Time, selection and target are copied from it so that the requestor
// can match the answer, and a property of XCB_NONE means refusal. The flush also sends a property
// change queued just before.
void notify(const xcb_selection_request_event_t *req, xcb_atom_t property)
{
    xcb_selection_notify_event_t n{};
    n.response_type = XCB_SELECTION_NOTIFY;
    n.time = req->time;
    n.requestor = req->requestor;
    n.selection = req->selection;
    n.target = req->target;
    n.property = property;
    xcb_send_event(c, 0, req->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&n));
    xcb_flush(c);
}

} // namespace

int main(int argc, char **argv)
{
    const bool silent = argc > 1 && std::strcmp(argv[1], "--silent") == 0;
    c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "clipboard_manager: no display\n");
        return 1;
    }
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t w = xcb_generate_id(c);
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Never mapped: the window only owns selections and receives the fetched text.
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t manager = atom("CLIPBOARD_MANAGER"), clipboard = atom("CLIPBOARD"),
                     saveTargets = atom("SAVE_TARGETS"), targets = atom("TARGETS"), utf8 = atom("UTF8_STRING"),
                     fetched = atom("KLIENT_TEST_FETCHED");
    xcb_set_selection_owner(c, w, manager, XCB_CURRENT_TIME);
    // Taking a selection has no reply of its own, so the owner is read back to see whether it
    // worked.
    xcb_get_selection_owner_reply_t *owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, manager), nullptr);
    const bool owned = owner && owner->owner == w;
    std::free(owner);
    if (!owned) {
        std::fprintf(stderr, "clipboard_manager: another manager runs\n");
        return 1;
    }
    std::printf("READY\n");
    // A piped stdout is buffered, and a reader waiting for the line would not see it yet.
    std::fflush(stdout);

    std::string saved;
    bool haveSaved = false;
    std::vector<xcb_selection_request_event_t> saving;  // SAVE_TARGETS requests waiting for the text
    while (xcb_generic_event_t *e = xcb_wait_for_event(c)) {
        // Events sent by another client carry the top bit: a selection notify, 31, then arrives as
        // 159, and the mask gives 31 again.
        switch (e->response_type & 0x7F) {
        case XCB_SELECTION_REQUEST: {
            const auto *req = reinterpret_cast<xcb_selection_request_event_t *>(e);
            if (req->selection == manager && req->target == saveTargets) {
                if (silent)
                    break;
                // Copied, because the event is freed at the end of this turn and the answer waits
                // for the text.
                saving.push_back(*req);
                xcb_convert_selection(c, w, clipboard, utf8, fetched, req->time);
                xcb_flush(c);
            } else if (req->selection == clipboard && haveSaved && req->target == targets) {
                const xcb_atom_t offered[] = {targets, utf8, XCB_ATOM_STRING};
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, req->requestor, req->property, XCB_ATOM_ATOM, 32, 3, offered);
                // The property is written before the notify, since the requestor reads it once
                // notified.
                notify(req, req->property);
            } else if (req->selection == clipboard && haveSaved && (req->target == utf8 || req->target == XCB_ATOM_STRING)) {
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, req->requestor, req->property, req->target, 8,
                                    uint32_t(saved.size()), saved.data());
                notify(req, req->property);
            } else {
                notify(req, XCB_NONE);
            }
            break;
        }
        case XCB_SELECTION_NOTIFY: {
            const auto *n = reinterpret_cast<xcb_selection_notify_event_t *>(e);
            // Only the answer to a fetch started here counts.
            if (n->requestor != w || n->selection != clipboard || saving.empty())
                break;
            if (n->property != XCB_NONE) {
                xcb_get_property_reply_t *p =
                    xcb_get_property_reply(c, xcb_get_property(c, 1, w, fetched, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20), nullptr);
                if (p) {
                    saved.assign(static_cast<const char *>(xcb_get_property_value(p)), size_t(xcb_get_property_value_length(p)));
                    haveSaved = true;
                    std::free(p);
                }
            }
            if (haveSaved) {
                // Ownership is taken before the waiting requests are answered, because the old
                // owner may exit as soon as it has its answer.
                xcb_set_selection_owner(c, w, clipboard, XCB_CURRENT_TIME);
                std::printf("SAVED %s\n", saved.c_str());
                std::fflush(stdout);
            }
            for (const xcb_selection_request_event_t &req : saving)
                notify(&req, haveSaved ? req.property : xcb_atom_t(XCB_NONE));
            saving.clear();
            break;
        }
        default:
            break;
        }
        // Each case leaves by break, not by continue, so that every event is freed here.
        std::free(e);
    }
    return 0;
}
