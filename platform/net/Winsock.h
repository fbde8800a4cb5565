// Klient - LAN messenger
#pragma once

namespace Platform {

// Windows only: Winsock wants to be started once in a process before any
// socket or name call; whichever comes first starts it.
class Winsock
{
public:
    static void Start();
};

} // namespace Platform
