// Klient - LAN messenger
#pragma once

#include <QtGlobal>

#include <cstddef>
#include <deque>
#include <functional>
#include <limits>

namespace Platform {

// Applies events in the order they were handed in while some of them still
// wait for something (a name). The rules:
// - an ordinary event, ready or waiting, is applied once every event before
//   it has been applied or dropped;
// - a passing event waits only for the barriers before it, not for ordinary
//   events that wait: it is applied at once unless a barrier before it still
//   waits, and passing events keep their order among themselves;
// - a barrier is never given up: it is applied or dropped by its own news
//   alone, whatever arrives meanwhile;
// - past maxHeld events held besides the barriers, a new one first gives up
//   the oldest ordinary event that still waits (as if what it waited for
//   never came), so that newer ones go on; when only barriers wait, the
//   oldest ready event behind them is dropped instead: maxHeld newer events
//   follow it, and each of them is a line, so it would only have been
//   pushed out of the log.
// An event that is ready while nothing waits before it is applied at once.
class ArrivalQueue
{
public:
    using Apply = std::function<void()>;
    using Ticket = quint64;

    explicit ArrivalQueue(std::size_t maxHeld = std::numeric_limits<std::size_t>::max())
        : m_maxHeld(maxHeld)
    {
    }

    // An ordinary event that needs nothing more.
    void Ready(Apply apply);
    // An ordinary event that waits for something.
    Ticket Wait();
    // A waiting event that passing events wait for too.
    Ticket WaitBarrier();
    // What a waiting event turned out to be: applied in its turn, or
    // dropped when apply is empty. Late news of a dropped event is ignored.
    void Complete(Ticket ticket, Apply apply);
    // A passing event, ready.
    void Pass(Apply apply);

    int Held() const { return int(m_events.size()); }
    // Tickets kept to know which waiting event is the oldest: never many
    // more than are held, however many have come and gone.
    std::size_t Remembered() const { return m_waitingOrder.size(); }
    // Whether the event of ticket still waits for its news.
    bool Waits(Ticket ticket) const;
    // Nothing held and nothing being applied: a ready event may be applied
    // by its maker there and then.
    bool Idle() const { return m_events.empty() && !m_applying; }

private:
    struct Event
    {
        Ticket ticket = 0;
        bool done = false;
        bool barrier = false;
        bool passing = false;
        Apply apply;
    };
    Ticket hold(Event event);
    void makeRoom();
    void applyReady();
    std::deque<Event>::iterator locate(Ticket ticket);
    Event *find(Ticket ticket);
    const Event *find(Ticket ticket) const;

    std::size_t m_maxHeld;
    // In ticket order; passing ones applied out of turn are left as done
    // with nothing to apply, and a ready one dropped for room is removed.
    std::deque<Event> m_events;
    std::deque<Ticket> m_waitingOrder;  // ordinary events handed in waiting, oldest first; some may be done
    Ticket m_next = 0;
    int m_barriersWaiting = 0;
    int m_passingHeld = 0;
    bool m_applying = false;
};

} // namespace Platform
