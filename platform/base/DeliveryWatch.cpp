// Klient - LAN messenger
#include "platform/base/DeliveryWatch.h"

#include <algorithm>

namespace Platform {

namespace {
// Undelivered requires this value in the payload's first byte, with 0 in the second, before it
// reads a counter.
constexpr char messageType = 0x10;
}

// The message is recorded before the probe is considered, so a later report can match it even when
// the result is false. After true, the probe has no deadline until ProbeLeft is called.
bool DeliveryWatch::MessageLeft(const QString &address, quint16 counter, Time now)
{
    while (!m_messages.empty()
           && (int(m_messages.size()) >= MaxMessages || now - m_messages.front().left >= ReportWithin))
        m_messages.pop_front();
    m_messages.push_back({address, counter, now, false});

    if (heardWithin(address, now))
        return false;
    // One that never left (it waited for room all along) is given up.
    std::erase_if(m_probes, [now](const Probe &p) { return !p.left && now - p.decided >= ProbeEvery; });
    if (std::any_of(m_probes.begin(), m_probes.end(), [&](const Probe &p) { return p.address == address; }))
        return false;
    // This entry outlives the probe itself: one answered after a second still blocks another until
    // ProbeEvery has passed since the decision.
    if (const auto last = m_probed.constFind(address); last != m_probed.cend() && now - *last < ProbeEvery)
        return false;
    if (m_probed.size() >= MaxMessages)
        m_probed.removeIf([now](const auto &entry) { return now - entry.value() >= ProbeEvery; });
    m_probed.insert(address, now);
    m_probes.push_back({address, now, std::nullopt});
    return true;
}

void DeliveryWatch::ProbeLeft(const QString &address, Time now)
{
    for (Probe &probe : m_probes)
        if (probe.address == address && !probe.left) {
            probe.left = now;
            return;
        }
}

// Only a probe that has not left is removed. Its m_probed entry stays, so a failure does not bring
// an immediate retry.
void DeliveryWatch::ProbeFailed(const QString &address)
{
    std::erase_if(m_probes, [&](const Probe &p) { return p.address == address && !p.left; });
}

void DeliveryWatch::Heard(const QString &address, Time now)
{
    // An answer from a partner being probed: it is there.
    if (!m_probes.empty())
        std::erase_if(m_probes, [&](const Probe &p) { return p.address == address; });
    // A sender's stream costs one look at the table a second, not one a datagram.
    if (now - m_lastHeardAt < std::chrono::seconds(1) && address == m_lastHeard)
        return;
    m_lastHeard = address;
    m_lastHeardAt = now;
    if (now - m_generationStart >= Quiet || m_heard.size() >= MaxHeard) {
        // The older generation is discarded whole. What moves into its place may already be older
        // than Quiet, which is why heardWithin still checks each time.
        m_heardBefore = std::exchange(m_heard, {});
        m_generationStart = now;
    }
    m_heard.insert(address, now);
}

bool DeliveryWatch::heardWithin(const QString &address, Time now) const
{
    for (const QHash<QString, Time> *heard : {&m_heard, &m_heardBefore})
        if (const auto at = heard->constFind(address); at != heard->cend() && now - *at < Quiet)
            return true;
    return false;
}

bool DeliveryWatch::Undelivered(const QString &address, QByteArrayView payload, Time now)
{
    // Where the report carries the datagram, it must be one of the user's
    // messages, with its counter.
    std::optional<quint16> counter;
    if (payload.size() >= 4) {
        if (payload[0] != messageType || payload[1] != 0)
            return false;
        // High byte first: 0x01, 0x02 gives 258. The quint8 casts keep bytes from 0x80 up from
        // turning negative where char is signed.
        counter = quint16((quint8(payload[2]) << 8) | quint8(payload[3]));
    }
    // The search runs oldest first, so a payload under four bytes, which gives no counter, marks
    // the oldest recent untold message to that address.
    const auto message = std::find_if(m_messages.begin(), m_messages.end(), [&](const Message &m) {
        return !m.told && m.address == address && now - m.left < ReportWithin && (!counter || m.counter == *counter);
    });
    if (message == m_messages.end())
        return false;
    message->told = true;
    for (Probe &probe : m_probes)
        if (probe.address == address)
            probe.told = true;
    return true;
}

QStringList DeliveryWatch::Unanswered(Time now)
{
    QStringList due;
    // The predicate also collects the addresses. A told probe is removed without being listed.
    std::erase_if(m_probes, [&](const Probe &p) {
        if (!p.left || now - *p.left < AnswerWithin)
            return false;
        if (!p.told)
            due << p.address;
        return true;
    });
    return due;
}

// A probe that left at 10 s gives 12 s, and Unanswered called at exactly 12 s already takes it.
// Empty when no probe has left.
std::optional<DeliveryWatch::Time> DeliveryWatch::NextDeadline() const
{
    std::optional<Time> next;
    for (const Probe &probe : m_probes)
        if (probe.left && (!next || *probe.left + AnswerWithin < *next))
            next = *probe.left + AnswerWithin;
    return next;
}

} // namespace Platform
