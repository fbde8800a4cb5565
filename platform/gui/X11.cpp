// Klient - LAN messenger
#include "platform/gui/X11.h"

#include <cstdlib>
#include <cstring>

namespace Platform {

xcb_atom_t X11::Atom(xcb_connection_t *connection, const char *name)
{
    // Blocks for a round trip to the server. A failed request gives a null reply, hence the test
    // below; free() accepts null.
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

} // namespace Platform
