// Klient - LAN messenger
#include "platform/net/LookupScheduler.h"

namespace Platform {

// Decides which address look-ups may run, without running them: Ask queues an address, Start hands
// out those to begin, and Finished frees the slot. m_state holds one entry for each address queued
// or running and is the truth; the queues may keep stale entries, which are skipped when they
// reach the front.
LookupScheduler::Asked LookupScheduler::Ask(quint32 address, Priority priority)
{
    Asked asked;
    const auto known = m_state.find(address);
    asked.isNew = known == m_state.end();
    // A waiting log look-up that a user now wants moves to the user queue; its old entry stays
    // behind in the log queue.
    const bool promoted = !asked.isNew && !known->running && priority == Priority::User && known->priority == Priority::Log;
    if (!asked.isNew && !promoted)
        return asked;
    m_state[address].priority = priority;
    std::deque<quint32> &waiting = queue(priority);
    waiting.push_back(address);
    while (waiting.size() > size_t(m_limits.maxQueued)) {
        const quint32 oldest = waiting.front();
        waiting.pop_front();
        const auto given = m_state.constFind(oldest);
        // A stale entry is dropped silently, since its address is running or waits in the other
        // queue.
        if (given != m_state.cend() && !given->running && given->priority == priority) {
            m_state.remove(oldest);
            asked.givenUp.push_back(oldest);
        }
    }
    return asked;
}

std::vector<quint32> LookupScheduler::Start()
{
    std::vector<quint32> started;
    while (m_running < m_limits.runningAtOnce) {
        // Log look-ups start only when no user entry waits, and within their own smaller share.
        const bool forUser = !m_userQueue.empty();
        if (!forUser && (m_logQueue.empty() || m_runningForLog >= m_limits.runningForLog))
            break;
        std::deque<quint32> &from = forUser ? m_userQueue : m_logQueue;
        const Priority priority = forUser ? Priority::User : Priority::Log;
        const quint32 address = from.front();
        from.pop_front();
        const auto state = m_state.find(address);
        if (state == m_state.end() || state->running || state->priority != priority)
            continue;  // answered, started or moved since
        state->running = true;
        ++m_running;
        m_runningForLog += priority == Priority::Log ? 1 : 0;
        started.push_back(address);
    }
    return started;
}

void LookupScheduler::Finished(quint32 address)
{
    const auto state = m_state.constFind(address);
    // Makes a second call for the same look-up harmless to the counts.
    if (state == m_state.cend() || !state->running)
        return;
    --m_running;
    m_runningForLog -= state->priority == Priority::Log ? 1 : 0;
    m_state.remove(address);
}

void LookupScheduler::Clear()
{
    m_state.clear();
    m_userQueue.clear();
    m_logQueue.clear();
    m_running = 0;
    m_runningForLog = 0;
}

} // namespace Platform
