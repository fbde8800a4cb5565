// Klient - LAN messenger
#include "platform/base/ArrivalQueue.h"

#include <algorithm>

namespace Platform {

void ArrivalQueue::Ready(Apply apply)
{
    if (Idle()) {
        if (apply)
            apply();
        return;
    }
    hold({0, true, false, false, std::move(apply)});
    applyReady();
}

ArrivalQueue::Ticket ArrivalQueue::Wait()
{
    // What no longer waits leaves the order from its front, so the order
    // holds no more than the queue does.
    while (!m_waitingOrder.empty() && !Waits(m_waitingOrder.front()))
        m_waitingOrder.pop_front();
    const Ticket ticket = hold({});
    m_waitingOrder.push_back(ticket);
    return ticket;
}

ArrivalQueue::Ticket ArrivalQueue::WaitBarrier()
{
    ++m_barriersWaiting;
    return hold({0, false, true, false, {}});
}

void ArrivalQueue::Pass(Apply apply)
{
    if (m_barriersWaiting == 0) {
        if (apply)
            apply();
        return;
    }
    ++m_passingHeld;
    hold({0, true, false, true, std::move(apply)});
}

std::deque<ArrivalQueue::Event>::iterator ArrivalQueue::locate(Ticket ticket)
{
    const auto at = std::lower_bound(m_events.begin(), m_events.end(), ticket,
                                     [](const Event &e, Ticket t) { return e.ticket < t; });
    return at != m_events.end() && at->ticket == ticket ? at : m_events.end();
}

ArrivalQueue::Event *ArrivalQueue::find(Ticket ticket)
{
    const auto at = locate(ticket);
    return at != m_events.end() ? &*at : nullptr;
}

const ArrivalQueue::Event *ArrivalQueue::find(Ticket ticket) const
{
    return const_cast<ArrivalQueue *>(this)->find(ticket);
}

bool ArrivalQueue::Waits(Ticket ticket) const
{
    const Event *event = find(ticket);
    return event && !event->done;
}

void ArrivalQueue::Complete(Ticket ticket, Apply apply)
{
    Event *event = find(ticket);
    if (!event || event->done)
        return;
    event->done = true;
    event->apply = std::move(apply);
    if (event->barrier)
        --m_barriersWaiting;
    applyReady();
}

ArrivalQueue::Ticket ArrivalQueue::hold(Event event)
{
    makeRoom();
    event.ticket = m_next++;
    m_events.push_back(std::move(event));
    return m_events.back().ticket;
}

void ArrivalQueue::makeRoom()
{
    while (m_events.size() - std::size_t(m_barriersWaiting) >= m_maxHeld) {
        while (!m_waitingOrder.empty() && !Waits(m_waitingOrder.front()))
            m_waitingOrder.pop_front();  // as in Wait()
        if (!m_waitingOrder.empty()) {
            const Ticket oldest = m_waitingOrder.front();
            m_waitingOrder.pop_front();
            Complete(oldest, {});
            if (m_applying)
                return;  // it leaves once the event being applied returns
            // Given up behind others: nothing of it is left to keep.
            if (const auto left = locate(oldest); left != m_events.end())
                m_events.erase(left);
            continue;
        }
        // Only barriers wait; what is ready sits behind them.
        const auto oldest = std::find_if(m_events.begin(), m_events.end(), [](const Event &e) { return e.done; });
        if (oldest == m_events.end())
            return;
        if (oldest->passing)
            --m_passingHeld;
        m_events.erase(oldest);
    }
}

void ArrivalQueue::applyReady()
{
    // An event applied here may hand in new ones; they queue behind.
    if (m_applying)
        return;
    m_applying = true;
    for (;;) {
        while (!m_events.empty() && m_events.front().done) {
            Event event = std::move(m_events.front());
            m_events.pop_front();
            if (event.passing)
                --m_passingHeld;
            if (event.apply)
                event.apply();
        }
        // Passing events behind a barrier that no longer waits go now,
        // whatever ordinary events still wait before them.
        if (m_passingHeld == 0)
            break;
        bool applied = false;
        // By position: what an event applied here hands in is appended.
        for (std::size_t i = 0; i < m_events.size(); ++i) {
            Event &event = m_events[i];
            if (event.barrier && !event.done)
                break;  // everything behind it waits for it
            if (event.passing) {
                // Left in its place as an ordinary event already applied.
                const Apply apply = std::move(event.apply);
                event.apply = nullptr;
                event.passing = false;
                --m_passingHeld;
                if (apply)
                    apply();
                applied = true;
            }
        }
        if (!applied)
            break;
    }
    m_applying = false;
}

} // namespace Platform
