// Klient - LAN messenger
#pragma once

#include <chrono>
#include <optional>

namespace Platform {

// When a burst of changes has settled: Quiet after its last change, but
// never later than Bound after its first, so that something that keeps
// changing (an address flapping on a roaming Wi-Fi or a retrying VPN)
// cannot hold the news back for as long as it goes on. Times are those of
// any steady clock; the rule keeps no clock of its own.
class SettleRule
{
public:
    using Time = std::chrono::milliseconds;

    static constexpr Time Quiet{500};
    static constexpr Time Bound{2000};

    // A change at now: the moment the burst is to be told.
    Time Changed(Time now);
    // The burst has been told; the next change starts a new one.
    void Told() { m_first.reset(); }
    bool Settling() const { return m_first.has_value(); }

private:
    std::optional<Time> m_first;
};

} // namespace Platform
