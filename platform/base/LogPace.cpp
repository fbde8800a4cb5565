// Klient - LAN messenger
#include "platform/base/LogPace.h"

#include <QtGlobal>

namespace Platform {

namespace {
// Lines collect in a pending list and leave in rounds. A turn that finds no round under way swaps
// that list in, and later turns take the rest. Each addition also updates per-second counts, which
// decide the wait between rounds and the size of a turn.
std::chrono::milliseconds steadyNow()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
}
} // namespace

LogPace::LogPace(int keep, Clock clock)
    : m_keep(keep), m_clock(clock ? std::move(clock) : Clock(steadyNow))
{
}

void LogPace::Add(const QString &line)
{
    m_pending.append(line);
    count();
    // Lines in the round are older than pending ones, so they go first.
    if (m_round.size() + m_pending.size() > m_keep)
        (m_round.isEmpty() ? m_pending : m_round).removeFirst();
}

// Lines counted in this second and the one before: a burst (a LAN's
// replies) is not a flood, a stream of more a second than the log keeps is.
void LogPace::count()
{
    using namespace std::chrono_literals;
    const std::chrono::milliseconds now = m_clock();
    if (m_second.count() < 0 || now - m_second >= 1000ms) {
        // A line at 1500 ms carries over the count of a second begun at 0; one at 2000 ms carries
        // over nothing.
        m_lastSecond = m_second.count() >= 0 && now - m_second < 2000ms ? m_thisSecond : 0;
        m_thisSecond = 0;
        m_second = now;
    }
    ++m_thisSecond;
    // Only an added line updates this, so it keeps its value through silence.
    m_flooded = qMax(m_thisSecond, m_lastSecond) > m_keep;
}

std::chrono::milliseconds LogPace::Delay() const
{
    if (!m_round.isEmpty() || m_roundStarted.count() < 0)
        return std::chrono::milliseconds(0);
    const std::chrono::milliseconds interval = m_flooded ? FloodInterval : Interval;
    const std::chrono::milliseconds since = m_clock() - m_roundStarted;
    return since >= interval ? std::chrono::milliseconds(0) : interval - since;
}

QStringList LogPace::TakeTurn()
{
    if (m_round.isEmpty()) {
        if (m_pending.isEmpty())
            return {};
        m_roundStarted = m_clock();
        m_round.swap(m_pending);
    }
    // In a flood, a round of 1200 lines goes out as 500, 500 and 200.
    const qsizetype count = m_flooded ? qMin<qsizetype>(PerTurn, m_round.size()) : m_round.size();
    QStringList part = m_round.first(count);
    m_round.remove(0, count);
    return part;
}

// Leaves the start time of the last round alone, so Delay() still counts from it.
QStringList LogPace::TakeAll()
{
    QStringList lines = std::move(m_round);
    lines += m_pending;
    m_round.clear();
    m_pending.clear();
    if (lines.size() > m_keep)
        lines.remove(0, lines.size() - m_keep);
    return lines;
}

} // namespace Platform
