// Klient - LAN messenger
#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>
#include <deque>
#include <optional>
#include <vector>

namespace Platform {

// Whether the user's messages can have arrived, from what the network says
// of them. A report that a datagram could not arrive is told when it
// concerns a message the user sent in the last ReportWithin, once per
// message: its destination, and where the report carries the datagram's
// first bytes, the message's counter too, so a forged report or one about
// an answer to somebody else's search changes nothing. A partner from whom
// nothing has arrived within Quiet is probed with a search (at most once
// per ProbeEvery); nothing heard from it within AnswerWithin of the probe
// leaving, and no report told meanwhile, is told as no answer. Pure: time
// is given.
class DeliveryWatch
{
public:
    using Time = std::chrono::steady_clock::time_point;

    static constexpr std::chrono::seconds Quiet{60};
    static constexpr std::chrono::seconds ProbeEvery{60};
    static constexpr std::chrono::seconds AnswerWithin{2};
    static constexpr std::chrono::seconds ReportWithin{10};
    static constexpr int MaxMessages = 64;   // the user's latest messages a report may concern
    static constexpr int MaxHeard = 4096;    // senders remembered in each of two generations

    // A message of the user's has left for address with counter: whether
    // the partner is to be probed now.
    bool MessageLeft(const QString &address, quint16 counter, Time now);
    // The probe decided on has left, or could not.
    void ProbeLeft(const QString &address, Time now);
    void ProbeFailed(const QString &address);
    // Something arrived from address.
    void Heard(const QString &address, Time now);
    // The system reports that a datagram to address, whose first bytes
    // were payload (empty where the report does not carry them), could not
    // arrive: whether that is a message of the user's not told yet.
    bool Undelivered(const QString &address, QByteArrayView payload, Time now);
    // Probes whose time is up with nothing heard from the partner and no
    // report told of it since: each once.
    QStringList Unanswered(Time now);
    // When the next probe's time is up.
    std::optional<Time> NextDeadline() const;

private:
    bool heardWithin(const QString &address, Time now) const;

    struct Message
    {
        QString address;
        quint16 counter;
        Time left;
        bool told;
    };
    struct Probe
    {
        QString address;
        Time decided;
        std::optional<Time> left;  // none while it waits to leave
        bool told = false;         // a report about the partner was told meanwhile
    };
    std::deque<Message> m_messages;
    std::vector<Probe> m_probes;
    QHash<QString, Time> m_probed;  // partner -> when it was last probed
    // Who was heard when: the current generation and the one before it,
    // swapped every Quiet or when full, so a flood of senders costs a
    // bounded table and the worst it does is an extra probe.
    QHash<QString, Time> m_heard, m_heardBefore;
    Time m_generationStart{};
    QString m_lastHeard;
    Time m_lastHeardAt{};
};

} // namespace Platform
