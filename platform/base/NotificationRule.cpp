// Klient - LAN messenger
#include "platform/base/NotificationRule.h"

#include <algorithm>

namespace Platform {

NotificationRule::Shown NotificationRule::Decide(const QString &key, Time now)
{
    if (const auto id = m_ids.constFind(key); id != m_ids.cend()) {
        seen(key, now);
        return {key, *id, false};
    }
    if (IsPartner(key, now) || mayAddNew(now)) {
        seen(key, now);
        return {key, 0, false};
    }
    // One for all the rest; its key is no sender's, and it makes nobody known.
    m_lastSummary = now;
    return {QString(), m_ids.value(QString(), 0), true};
}

bool NotificationRule::IsPartner(const QString &key, Time now) const
{
    const auto last = m_seen.constFind(key);
    return last != m_seen.cend() && now - *last < PartnerWindow;
}

bool NotificationRule::mayAddNew(Time now)
{
    // A flood goes on sharing the summary until it has been quiet a while.
    if (m_lastSummary && now - *m_lastSummary < NewWindow)
        return false;
    while (!m_newMade.empty() && now - m_newMade.front() >= NewWindow)
        m_newMade.pop_front();
    if (int(m_newMade.size()) >= MaxNewAtOnce)
        return false;
    m_newMade.push_back(now);
    return true;
}

void NotificationRule::seen(const QString &key, Time now)
{
    m_seen.insert(key, now);
    if (m_seen.size() <= MaxKeys)
        return;
    // Whoever is no longer known makes room; past that, whoever was seen longest ago.
    m_seen.removeIf([now](const auto &entry) { return now - entry.value() >= PartnerWindow; });
    while (m_seen.size() > MaxKeys)
        m_seen.erase(std::min_element(m_seen.begin(), m_seen.end()));
}

void NotificationRule::Answered(const QString &key, Time now)
{
    seen(key, now);
}

void NotificationRule::Given(const QString &key, uint id)
{
    // Queued once only: a fresh id keeps the key's old place.
    if (!m_ids.contains(key))
        m_idOrder.push_back(key);
    m_ids.insert(key, id);
    while (m_ids.size() > MaxKeys) {
        m_ids.remove(m_idOrder.front());
        m_idOrder.pop_front();
    }
}

void NotificationRule::Closed(uint id)
{
    for (auto shown = m_ids.begin(); shown != m_ids.end(); ++shown)
        if (shown.value() == id) {
            // Copied, since erasing the entry destroys the key still needed below.
            const QString key = shown.key();
            m_ids.erase(shown);
            m_idOrder.erase(std::find(m_idOrder.begin(), m_idOrder.end(), key));
            return;
        }
}

void NotificationRule::ServiceChanged()
{
    m_ids.clear();
    m_idOrder.clear();
}

std::optional<QString> NotificationRule::KeyOf(uint id) const
{
    for (auto shown = m_ids.cbegin(); shown != m_ids.cend(); ++shown)
        if (shown.value() == id)
            return shown.key();
    return std::nullopt;
}

} // namespace Platform
