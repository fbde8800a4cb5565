// Klient - LAN messenger
#pragma once

#include <QtGlobal>

#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <optional>

namespace Platform {

// Applies events in the order they were handed in while some of them still
// wait for something (a name): an event is applied once every event before
// it has been applied or dropped. An event that is ready while nothing
// waits before it is applied at once.
class ArrivalQueue
{
public:
    using Apply = std::function<void()>;
    using Ticket = quint64;

    // Past maxHeld events held back, what would have to wait is dropped.
    explicit ArrivalQueue(std::size_t maxHeld = std::numeric_limits<std::size_t>::max())
        : m_maxHeld(maxHeld)
    {
    }

    // An event that needs nothing more.
    void Ready(Apply apply);
    // An event that waits for something; no ticket (the event is dropped)
    // when maxHeld events are held already.
    std::optional<Ticket> Wait();
    // What a waiting event turned out to be: applied in its turn, or
    // dropped when apply is empty.
    void Complete(Ticket ticket, Apply apply);

    int Held() const { return int(m_events.size()); }
    // Nothing held and nothing being applied: a ready event may be applied
    // by its maker there and then.
    bool Idle() const { return m_events.empty() && !m_applying; }

private:
    struct Event
    {
        bool done = false;
        Apply apply;
    };
    void applyReady();

    std::size_t m_maxHeld;
    std::deque<Event> m_events;  // tickets m_first, m_first + 1, ...
    Ticket m_first = 0;
    bool m_applying = false;
};

} // namespace Platform
