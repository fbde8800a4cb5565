// Klient - LAN messenger
#pragma once

#include <QHash>
#include <QtGlobal>

#include <deque>
#include <optional>
#include <vector>

namespace Platform {

// Which reverse look-ups run, and which wait their turn; it runs nothing
// itself. What the user waits for (User: the replies to their own search)
// goes ahead of what only fills the log (Log: strangers' lines), and Log
// look-ups never take more than their share of the threads, so a User one
// always finds one free. A look-up that waits for the log and that the
// user now asks for too moves up to the user's queue. Past maxQueued in
// a queue, its oldest look-up is given up: its askers are to be told "no
// name", and nothing is to be remembered of it.
class LookupScheduler
{
public:
    enum class Priority { User, Log };
    struct Limits
    {
        int runningAtOnce;
        int runningForLog;  // at most this many of them for the log
        int maxQueued;     // in each queue
    };
    explicit LookupScheduler(Limits limits) : m_limits(limits) {}

    // What asking for address did: whether a look-up is wanted that was not
    // before, and the look-ups given up to make room.
    struct Asked
    {
        bool isNew = false;
        std::vector<quint32> givenUp;
    };
    Asked Ask(quint32 address, Priority priority);
    // The look-ups to start now, in order, as far as the limits allow;
    // they count as running until Finished.
    std::vector<quint32> Start();
    void Finished(quint32 address);
    // Whether address is being looked up or waits for it.
    bool Knows(quint32 address) const { return m_state.contains(address); }

    int Running() const { return m_running; }
    int Queued() const { return int(m_state.size()) - m_running; }
    void Clear();

private:
    struct State
    {
        Priority priority = Priority::Log;
        bool running = false;
    };
    std::deque<quint32> &queue(Priority priority) { return priority == Priority::User ? m_userQueue : m_logQueue; }

    Limits m_limits;
    QHash<quint32, State> m_state;
    // Addresses queued for their turn, oldest first; an address may stand in
    // both, or stand where it no longer waits, and is then passed over.
    std::deque<quint32> m_userQueue, m_logQueue;
    int m_running = 0;
    int m_runningForLog = 0;
};

} // namespace Platform
