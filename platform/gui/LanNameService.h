// Klient - LAN messenger
#pragma once

#include "platform/net/LanNames.h"

#include <chrono>
#include <optional>

namespace Platform {

// The system's own multicast DNS service for names from the LAN, given to
// LanNames: on Linux Avahi over the system bus, asked only while it runs
// (its pid file says so), never started on demand. Windows' resolver asks
// NetBIOS itself, and multicast DNS is asked by LanNames' own question.
class LanNameService
{
public:
    static void Install();

private:
    // nullopt: no service, or none that answered; else what it said.
    static std::optional<LanNames::Name> resolve(quint32 address, std::chrono::milliseconds within);
};

} // namespace Platform
