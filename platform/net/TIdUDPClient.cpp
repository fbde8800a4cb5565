// Klient - LAN messenger
#include "platform/net/TIdUDPClient.h"

#include "platform/base/Exception.h"
#include "platform/net/NameLookups.h"

#include <QSocketNotifier>
#include <QTimer>

#include <QtEndian>

#include <algorithm>
#include <cerrno>

namespace Platform {

namespace {
// What the user sent: a failure is theirs to hear of.
bool usersOwn(TIdUDPClient::IfNoRoom kind)
{
    return kind == TIdUDPClient::IfNoRoom::Wait || kind == TIdUDPClient::IfNoRoom::Replace;
}

TIdUDPClient::Transmitter &transmitter()
{
    static TIdUDPClient::Transmitter t;
    return t;
}
} // namespace

// Asked of the system for sockets opened from now on; 0: WantedSendBuffer.
int TIdUDPClient::s_sendBufferRequest = 0;

void TIdUDPClient::SetTransmitter(Transmitter t)
{
    transmitter() = std::move(t);
}

TIdUDPClient::TIdUDPClient()
    : m_context(std::make_unique<QObject>())
{
}

TIdUDPClient::~TIdUDPClient() = default;

void TIdUDPClient::Open()
{
    if (m_fd >= 0)
        return;
    OpenSocket();
    allowSharing();
    if (m_sharedPort != 0)
        bindTo(m_sharedPort);
    sizeSendBuffer();
    m_writable = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Write);
    m_writable->setEnabled(false);
    QObject::connect(m_writable.get(), &QSocketNotifier::activated, m_context.get(), [this] { sendBlocked(); });
    askForReports();
    m_readable = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    QObject::connect(m_readable.get(), &QSocketNotifier::activated, m_context.get(), [this] { readReports(); });
}

quint16 TIdUDPClient::SharedPort()
{
    Open();
    if (LocalPort() == 0)
        bindTo(0);
    return LocalPort();
}

TIdUDPClient &TIdUDPClient::answers()
{
    if (!m_answers) {
        // Same port as the user's messages: a searcher sees one station
        // whatever it sends. A port of its own when it cannot be shared.
        const quint16 port = SharedPort();
        m_answers = std::make_unique<TIdUDPClient>();
        m_answers->m_forAnswers = true;
        m_answers->m_sharedPort = port;
        m_answers->OnDeparture = [this](const Departure &departure) {
            if (OnDeparture)
                OnDeparture(departure);
        };
        m_answers->OnUndelivered = [this](const Undelivered &report) {
            if (OnUndelivered)
                OnUndelivered(report);
        };
        m_answers->OnAnswersSocketReplaced = [this] {
            if (OnAnswersSocketReplaced)
                OnAnswersSocketReplaced();
        };
    }
    return *m_answers;
}

void TIdUDPClient::closeSocket()
{
    m_writable.reset();
    m_readable.reset();
    CloseSocket();
}

void TIdUDPClient::watchStall()
{
    if (!m_stall) {
        // The context's: it goes, and moves, with it.
        m_stall = new QTimer(m_context.get());
        m_stall->setSingleShot(true);
        QObject::connect(m_stall, &QTimer::timeout, m_context.get(), [this] { replaceStalledSocket(); });
    }
    if (!m_stall->isActive())
        m_stall->start(AnswerStall);
}

void TIdUDPClient::replaceStalledSocket()
{
    sendBlocked();
    if (m_blocked.empty())
        return;
    const auto quiet = std::chrono::steady_clock::now() - m_lastDeparture;
    if (quiet < AnswerStall) {
        m_stall->start(std::chrono::ceil<std::chrono::milliseconds>(AnswerStall - quiet));
        return;
    }
    // What the system holds of the old socket leaves or is dropped as it
    // would have been; it no longer holds up the answers after it.
    while (int(m_blocked.size()) > AnswersAfterStall)
        m_blocked.pop_front();
    m_blockedAnswers = int(m_blocked.size());
    ++m_replaced;
    closeSocket();
    try {
        Open();
    } catch (const Exception &) {
        m_blocked.clear();  // answers are nobody's to wait for
        m_blockedAnswers = 0;
        return;
    }
    m_lastDeparture = std::chrono::steady_clock::now();
    if (OnAnswersSocketReplaced)
        OnAnswersSocketReplaced();
    sendBlocked();
}

void TIdUDPClient::report(const Undelivered &undelivered)
{
    ++m_reports;
    if (OnUndelivered)
        OnUndelivered(undelivered);
}

std::optional<TIdUDPClient::Unreachable> TIdUDPClient::FromIcmp(int type, int code)
{
    if (type != 3)  // only "destination unreachable" says a datagram did not arrive
        return std::nullopt;
    switch (code) {
    case 3:
        return Unreachable::Port;
    case 0: case 6: case 11:
        return Unreachable::Network;
    case 9: case 10: case 13:  // prohibited by an administrator: a firewall
        return Unreachable::Prohibited;
    case 4:  // fragmentation needed: never for datagrams this small
        return std::nullopt;
    default:
        return Unreachable::Host;
    }
}

void TIdUDPClient::departed(QByteArrayView data, quint32 address, quint16 port, IfNoRoom kind)
{
    m_lastDeparture = std::chrono::steady_clock::now();
    if (OnDeparture)
        OnDeparture({data, qFromBigEndian(address), port, kind});
}

void TIdUDPClient::SetSendBufferRequest(int bytes)
{
    s_sendBufferRequest = bytes;
}

Exception TIdUDPClient::HostNotFound(const QString &host)
{
    return Exception(QStringLiteral("Host not found: \"%1\" could not be resolved.").arg(host));
}

void TIdUDPClient::transmit(QByteArrayView data, quint32 address, quint16 port, const QString &host, IfNoRoom ifNoRoom)
{
    if (ifNoRoom == IfNoRoom::Replace)
        std::erase_if(m_blocked, [](const BlockedDatagram &b) { return b.ifNoRoom == IfNoRoom::Replace; });
    // Left to the routing table, a limited broadcast leaves by one interface,
    // the default route's, even when its link is dead; the stations of any
    // other LAN this host is on would never hear it. So one copy goes out of
    // every LAN, and the broadcast has left when one copy has. With no LAN
    // at all, the routing table has the last word, and its error is ours.
    std::vector<unsigned> ways;
    if (address == 0xFFFFFFFFu)  // the limited broadcast, in any byte order
        ways = GStack().BroadcastInterfaces();
    if (ways.empty())
        ways.push_back(0);
    std::optional<Exception> failed;
    bool left = false;
    for (const unsigned interfaceIndex : ways) {
        try {
            transmitOne(data, address, port, host, interfaceIndex, ifNoRoom);
            left = true;
        } catch (const Exception &error) {
            failed = error;
        }
    }
    if (!left)
        throw *failed;
}

TIdUDPClient::Attempt TIdUDPClient::attempt(QByteArrayView data, quint32 address, quint16 port, unsigned interfaceIndex)
{
    if (!transmitter())
        return sendDatagram(data, address, port, interfaceIndex);
    errno = 0;
    const qint64 sent = transmitter()(data, qFromBigEndian(address), port, interfaceIndex);
    return {sent, sent < 0 ? errno : 0};
}

// A search's copies that wait for room hold broadcast permission for
// themselves alone: it is given for the attempt and taken back after it.
TIdUDPClient::Attempt TIdUDPClient::attemptBlocked(const BlockedDatagram &blocked)
{
    const bool now = BroadcastEnabled();
    if (blocked.broadcast != now)
        SetBroadcastEnabled(blocked.broadcast);
    const Attempt sent = attempt(blocked.data, blocked.address, blocked.port, blocked.interfaceIndex);
    if (blocked.broadcast != now)
        SetBroadcastEnabled(now);
    return sent;
}

std::optional<Exception> TIdUDPClient::failure(const Attempt &attempt, qsizetype length, const QString &host)
{
    if (attempt.sent < 0 && TooLong(attempt.error))
        return Exception(QStringLiteral("Package Size Too Big."));
    if (attempt.sent < 0)
        return Exception(QStringLiteral("Could not send to %1: %2").arg(host, ErrorText(attempt.error)));
    if (attempt.sent != length)
        return Exception(QStringLiteral("Not all bytes sent."));
    return std::nullopt;
}

void TIdUDPClient::transmitOne(QByteArrayView data, quint32 address, quint16 port, const QString &host,
                               unsigned interfaceIndex, IfNoRoom ifNoRoom)
{
    // Behind what already waits for room, so that the order holds.
    const Attempt sent = m_blocked.empty() ? attempt(data, address, port, interfaceIndex) : Attempt{-1, 0};
    if (!m_blocked.empty() || (sent.sent < 0 && WouldBlock(sent.error))) {
        waitForRoom({data.toByteArray(), address, port, interfaceIndex, host, ifNoRoom, BroadcastEnabled()});
        return;
    }
    if (const std::optional<Exception> failed = failure(sent, data.size(), host))
        throw *failed;
    departed(data, address, port, ifNoRoom);
}

void TIdUDPClient::waitForRoom(BlockedDatagram blocked)
{
    if (blocked.ifNoRoom == IfNoRoom::GiveWay && ++m_blockedAnswers > MaxBlockedAnswers) {
        const auto oldest = std::find_if(m_blocked.begin(), m_blocked.end(),
                                         [](const BlockedDatagram &b) { return b.ifNoRoom == IfNoRoom::GiveWay; });
        m_blocked.erase(oldest);
        --m_blockedAnswers;
    }
    if (m_blocked.empty())
        m_lastDeparture = std::chrono::steady_clock::now();  // stalled from now, if nothing leaves
    m_blocked.push_back(std::move(blocked));
    if (m_writable)
        m_writable->setEnabled(true);
    if (m_forAnswers)
        watchStall();
}

// The socket has room again: what waited leaves, in order, as far as it goes.
void TIdUDPClient::sendBlocked()
{
    while (!m_blocked.empty()) {
        const BlockedDatagram &next = m_blocked.front();
        const Attempt sent = attemptBlocked(next);
        if (sent.sent < 0 && WouldBlock(sent.error)) {
            tellIfSent();
            return;
        }
        // An answer that cannot leave is given up without a word, as any
        // answer is; the user hears of a message of theirs that could not.
        const BlockedDatagram left = std::move(m_blocked.front());
        m_blocked.pop_front();
        m_blockedAnswers -= left.ifNoRoom == IfNoRoom::GiveWay ? 1 : 0;
        if (const std::optional<Exception> failed = failure(sent, left.data.size(), left.host)) {
            if (usersOwn(left.ifNoRoom))
                reportLater(*failed);
        } else {
            departed(left.data, left.address, left.port, left.ifNoRoom);
        }
    }
    m_writable->setEnabled(false);
    tellIfSent();
}

int TIdUDPClient::Unsent() const
{
    return m_heldMessages
        + int(std::count_if(m_blocked.begin(), m_blocked.end(),
                            [](const BlockedDatagram &b) { return b.ifNoRoom == IfNoRoom::Wait; }));
}

void TIdUDPClient::WhenSent(QObject *context, std::function<void()> done)
{
    m_whenSent.emplace_back(context, std::move(done));
    tellIfSent();
}

void TIdUDPClient::tellIfSent()
{
    if (m_whenSent.empty() || Unsent() > 0)
        return;
    for (auto &[context, done] : std::exchange(m_whenSent, {}))
        if (context)
            done();
}

void TIdUDPClient::MoveToThread(QThread *thread)
{
    m_context->moveToThread(thread);
    if (m_answers)
        m_answers->MoveToThread(thread);
    if (m_writable)
        m_writable->moveToThread(thread);
    if (m_readable)
        m_readable->moveToThread(thread);
}

void TIdUDPClient::reportLater(const Exception &error)
{
    QMetaObject::invokeMethod(m_context.get(), [this, error] {
        if (OnSendError)
            OnSendError(error);
    }, Qt::QueuedConnection);
}

void TIdUDPClient::SendBuffer(const char *data, int length, Order order, IfNoRoom ifNoRoom)
{
    if (ifNoRoom == IfNoRoom::GiveWay && !m_forAnswers) {
        TIdUDPClient &a = answers();
        a.Host = Host;
        a.Port = Port;
        a.SendBuffer(data, length, order, ifNoRoom);
        return;
    }
    Open();
    NameLookups &lookups = NameLookups::Instance();
    const std::optional<NameLookups::Address> now = lookups.KnownAddress(Host);
    if (now && (order != Order::InTurn || m_outgoing.Idle())) {
        if (!*now)
            throw HostNotFound(Host);
        transmit(QByteArrayView(data, length), **now, Port, Host, ifNoRoom);
        return;
    }

    Outgoing outgoing{QByteArray(data, length), Host, Port, now.value_or(std::nullopt), ifNoRoom};
    if (ifNoRoom == IfNoRoom::Wait)
        ++m_heldMessages;
    if (order != Order::InTurn) {
        // Not in the queue: it waits for its own name and nobody else's.
        lookups.LookUpAddress(Host, m_context.get(), [this, outgoing](const NameLookups::Address &address) mutable {
            outgoing.address = address;
            deliver(outgoing);
        });
        return;
    }
    const ArrivalQueue::Ticket ticket = m_outgoing.Wait();
    if (now) {
        m_outgoing.Complete(ticket, [this, outgoing] { deliver(outgoing); });
        return;
    }
    lookups.LookUpAddress(Host, m_context.get(), [this, ticket, outgoing](const NameLookups::Address &address) mutable {
        outgoing.address = address;
        m_outgoing.Complete(ticket, [this, outgoing] { deliver(outgoing); });
    });
}

// A send whose caller has long returned: nobody is there to catch.
void TIdUDPClient::deliver(const Outgoing &outgoing)
{
    if (outgoing.ifNoRoom == IfNoRoom::Wait)
        --m_heldMessages;
    try {
        if (!outgoing.address)
            throw HostNotFound(outgoing.host);
        transmit(outgoing.data, *outgoing.address, outgoing.port, outgoing.host, outgoing.ifNoRoom);
    } catch (const Exception &error) {
        if (usersOwn(outgoing.ifNoRoom))
            reportLater(error);
    }
    tellIfSent();
}

} // namespace Platform
