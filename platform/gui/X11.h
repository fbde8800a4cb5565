// Klient - LAN messenger
#pragma once

#include <xcb/xcb.h>

namespace Platform {

// The little of X11's own protocol that Qt does not offer, on Qt's
// connection or another (Linux only).
class X11
{
public:
    // The atom of name, made if need be; XCB_ATOM_NONE when the server does not say.
    static xcb_atom_t Atom(xcb_connection_t *connection, const char *name);
};

} // namespace Platform
