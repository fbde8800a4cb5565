// Klient - LAN messenger
#pragma once

#include <QHash>
#include <QString>

#include <chrono>
#include <deque>
#include <optional>

namespace Platform {

// What the desktop is shown of a message, whatever shows it: a sender's
// next message replaces its last notification while the service still
// shows it; past MaxNewAtOnce new senders within NewWindow the messages of
// further new ones share one summary, replaced each time, and go on
// sharing it until it has been quiet for NewWindow, so a flood of senders
// costs the desktop a handful however long it lasts. A sender is new
// unless it is one of the user's conversation partners: it had a
// notification of its own, or the user wrote to it, within PartnerWindow.
// A service that closes popups after a few seconds, or a reply that takes
// minutes to type, makes no partner new again, so a conversation never
// lands in the summary. Ids are the service's of now: forgotten when it
// closes one or another service takes over. Pure: time is given.
class NotificationRule
{
public:
    using Time = std::chrono::steady_clock::time_point;

    static constexpr int MaxKeys = 256;  // senders whose last notification can be replaced
    static constexpr int MaxNewAtOnce = 5;
    static constexpr std::chrono::seconds NewWindow{10};
    static constexpr std::chrono::minutes PartnerWindow{5};

    // The summary's title, and its text for a message: the sender named.
    static QString SummaryTitle() { return QStringLiteral("Wiadomości od wielu stacji"); }
    static QString SummaryText(const QString &sender, const QString &text) { return sender + QStringLiteral(": ") + text; }

    struct Shown
    {
        QString key;    // the sender's; empty for the summary
        uint replaces;  // the service's id to replace, 0 for a new notification
        bool summary;
    };

    // A message from key at now: how it is to be shown. Given that, the
    // service's id comes back through Given.
    Shown Decide(const QString &key, Time now);
    void Given(const QString &key, uint id);
    // The user wrote to key: it is no new sender for a while.
    void Answered(const QString &key, Time now);
    // Whether key is one of the user's conversation partners now, whose
    // messages never wait behind strangers'.
    bool IsPartner(const QString &key, Time now) const;
    // The service closed id (expired, dismissed).
    void Closed(uint id);
    // Another service took over: none of its ids are ours.
    void ServiceChanged();
    std::optional<QString> KeyOf(uint id) const;

private:
    void seen(const QString &key, Time now);
    bool mayAddNew(Time now);

    QHash<QString, uint> m_ids;  // key -> id of its notification
    std::deque<QString> m_idOrder;
    QHash<QString, Time> m_seen;  // key -> when it last had a notification of its own, or an answer
    std::deque<Time> m_newMade;   // when the last new ones were made, oldest first
    std::optional<Time> m_lastSummary;  // a flood is on while this is recent
};

} // namespace Platform
