// Klient - LAN messenger
#include "platform/base/TrayBalloons.h"

namespace Platform {

void TrayBalloons::Add(const QString &key, const QString &title, const QString &text, Time now)
{
    m_waiting.Add({key, title, text}, m_rule.IsPartner(key, now));
}

std::optional<TrayBalloons::Time> TrayBalloons::Due(Time now) const
{
    if (m_waiting.Empty())
        return std::nullopt;
    if (!m_lastShown || now - *m_lastShown >= Gap)
        return now;
    return *m_lastShown + Gap;
}

std::optional<TrayBalloons::Balloon> TrayBalloons::Take(Time now)
{
    const std::optional<Time> due = Due(now);
    if (!due || *due > now)
        return std::nullopt;
    WaitingMessages::Message message = *m_waiting.Take();
    const NotificationRule::Shown shown = m_rule.Decide(message.key, now);
    if (shown.summary) {
        message.text = NotificationRule::SummaryText(message.title, message.text);
        message.title = NotificationRule::SummaryTitle();
    }
    // The new balloon displaces the one on screen, whoever's it was.
    if (m_onScreen)
        m_rule.Closed(*m_onScreen);
    // Ids of ours never repeat and are never 0, the rule's "none".
    if (++m_lastId == 0)
        ++m_lastId;
    m_onScreen = m_lastId;
    m_rule.Given(shown.key, m_lastId);
    m_lastShown = now;
    m_lastKey = shown.key;
    return Balloon{shown.key, message.title, message.text, m_lastId};
}

void TrayBalloons::Expired(uint id)
{
    if (m_onScreen != id)
        return;
    m_rule.Closed(id);
    m_onScreen.reset();
}

std::optional<QString> TrayBalloons::Clicked() const
{
    // The shell says a balloon was clicked, not which: the newest is the
    // one it shows, or the newest in its notification centre.
    return m_lastKey;
}

} // namespace Platform
