// Klient - LAN messenger
#pragma once

#include <QStringList>

#include <chrono>
#include <functional>

namespace Platform {

// When the log's lines are written, and how many at a time; it writes
// nothing itself. Every write costs something whatever its size, so a
// steady stream is written at most once per Interval, in rounds: a round
// takes every line logged since the last. A stream of more lines a second
// than the log keeps (a flood nobody could read) is written once per
// FloodInterval, PerTurn lines a turn, so that the window answers between
// the parts; it stays a flood while this second or the one before had more
// than that. Lines that would only be pushed out of the log by newer ones
// are dropped before they are written. No line is lost otherwise, and
// none changes its place.
class LogPace
{
public:
    using Clock = std::function<std::chrono::milliseconds()>;  // any steady clock

    static constexpr std::chrono::milliseconds Interval{5};
    static constexpr std::chrono::milliseconds FloodInterval{1000};
    static constexpr int PerTurn = 500;

    // keep: the lines the log holds. The clock is the system's steady one
    // unless another is given.
    explicit LogPace(int keep, Clock clock = {});

    void Add(const QString &line);
    bool Flooded() const { return m_flooded; }
    // Whether lines wait to be written.
    bool Pending() const { return !m_pending.isEmpty() || !m_round.isEmpty(); }
    // How long from now until the next turn may write: zero when it may at
    // once, or when a round is under way.
    std::chrono::milliseconds Delay() const;
    // This turn's part, in order: the rest of the round under way, or a new
    // round's first part.
    QStringList TakeTurn();
    // Whether the round under way has more parts to write.
    bool RoundUnderWay() const { return !m_round.isEmpty(); }
    // Everything waiting, at once, and no round under way.
    QStringList TakeAll();

private:
    void count();

    const int m_keep;
    const Clock m_clock;
    QStringList m_pending;  // logged since the last round began
    QStringList m_round;    // the round under way, not written yet
    std::chrono::milliseconds m_roundStarted{-1};
    std::chrono::milliseconds m_second{-1};
    int m_thisSecond = 0;
    int m_lastSecond = 0;
    bool m_flooded = false;
};

} // namespace Platform
