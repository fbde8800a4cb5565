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
    if (m_events.size() >= m_maxHeld)
        return;
    m_events.push_back({true, std::move(apply)});
    applyReady();
}

std::optional<ArrivalQueue::Ticket> ArrivalQueue::Wait()
{
    if (m_events.size() >= m_maxHeld)
        return std::nullopt;
    m_events.push_back({});
    return m_first + m_events.size() - 1;
}

void ArrivalQueue::Complete(Ticket ticket, Apply apply)
{
    if (ticket < m_first || ticket - m_first >= m_events.size())
        return;
    Event &event = m_events[size_t(ticket - m_first)];
    event.done = true;
    event.apply = std::move(apply);
    applyReady();
}

void ArrivalQueue::applyReady()
{
    // An event applied here may hand in new ones; they queue behind.
    if (m_applying)
        return;
    m_applying = true;
    while (!m_events.empty() && m_events.front().done) {
        const Apply apply = std::move(m_events.front().apply);
        m_events.pop_front();
        ++m_first;
        if (apply)
            apply();
    }
    m_applying = false;
}

} // namespace Platform
