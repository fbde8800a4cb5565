// Klient - LAN messenger
#include "platform/net/ArrivalQueue.h"

namespace Platform {

void ArrivalQueue::Ready(Apply apply)
{
    if (Idle()) {
        if (apply)
            apply();
        return;
    }
    hold({true, false, false, std::move(apply)});
    applyReady();
}

ArrivalQueue::Ticket ArrivalQueue::Wait()
{
    return hold({});
}

ArrivalQueue::Ticket ArrivalQueue::WaitBarrier()
{
    ++m_barriersWaiting;
    return hold({false, true, false, {}});
}

void ArrivalQueue::Pass(Apply apply)
{
    if (m_barriersWaiting == 0) {
        if (apply)
            apply();
        return;
    }
    ++m_passingHeld;
    hold({true, false, true, std::move(apply)});
}

void ArrivalQueue::Complete(Ticket ticket, Apply apply)
{
    if (ticket < m_first || ticket - m_first >= m_events.size())
        return;
    Event &event = m_events[size_t(ticket - m_first)];
    if (event.done)
        return;
    event.done = true;
    event.apply = std::move(apply);
    if (event.barrier)
        --m_barriersWaiting;
    applyReady();
}

ArrivalQueue::Ticket ArrivalQueue::hold(Event event)
{
    makeRoom();
    m_events.push_back(std::move(event));
    return m_first + m_events.size() - 1;
}

// The oldest event that still waits is given up; ready ones never are.
void ArrivalQueue::makeRoom()
{
    while (m_events.size() >= m_maxHeld) {
        auto oldest = m_events.begin();
        while (oldest != m_events.end() && oldest->done)
            ++oldest;
        if (oldest == m_events.end())
            return;  // only ready ones, being applied right now
        Complete(m_first + Ticket(oldest - m_events.begin()), {});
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
            ++m_first;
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
        bool blocked = false;
        for (Event &event : m_events) {
            if (event.barrier && !event.done)
                blocked = true;
            if (event.passing && !blocked) {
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
