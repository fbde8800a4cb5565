// Klient - LAN messenger
#pragma once

#include "platform/base/NotificationRule.h"
#include "platform/base/WaitingMessages.h"

#include <QString>

#include <chrono>
#include <optional>

namespace Platform {

// Messages as a tray icon's balloons. The icon has one balloon: each one
// shown takes the place of the one before, which the system keeps (on
// Windows 10 and 11 in its notification centre) or drops. Which sender is
// new and which messages share the summary is NotificationRule's; here a
// balloon is given an id of ours, and the one it displaces counts as
// closed, as does one whose time on screen is over. Showing one is a call
// into the shell's process, so balloons leave at most one per Gap and only
// the newest stranger's message waits for its turn, behind each
// conversation partner's newest. Pure: time is given.
class TrayBalloons
{
public:
    using Time = NotificationRule::Time;

    static constexpr std::chrono::milliseconds Gap{500};
    // What the shell shows a balloon for, by default, before it goes.
    static constexpr std::chrono::milliseconds OnScreen{5000};

    struct Balloon
    {
        QString key;  // the sender's; empty for the summary
        QString title, text;
        uint id;
    };

    explicit TrayBalloons(NotificationRule &rule) : m_rule(rule) {}

    // A message from key at now; it waits until Take.
    void Add(const QString &key, const QString &title, const QString &text, Time now);
    // When the waiting message may be shown; none when nothing waits.
    std::optional<Time> Due(Time now) const;
    // The balloon to show now, if one waits and its turn has come.
    std::optional<Balloon> Take(Time now);
    // The balloon id's time on screen is over.
    void Expired(uint id);
    // The user clicked a balloon: the newest one's key (empty for the
    // summary), none before the first.
    std::optional<QString> Clicked() const;

private:
    NotificationRule &m_rule;
    WaitingMessages m_waiting;
    std::optional<Time> m_lastShown;
    uint m_lastId = 0;
    std::optional<uint> m_onScreen;
    std::optional<QString> m_lastKey;
};

} // namespace Platform
