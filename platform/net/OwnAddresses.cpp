// Klient - LAN messenger
#include "platform/net/OwnAddresses.h"

#include "platform/net/AddressWatch.h"
#include "platform/net/NameLookups.h"

namespace Platform {

// Keeps the station's own address current and decides which copies of its own search get an
// answer. Start and every change reported by the watch run lookUp, whose answer arrives through
// NameLookups, fixes m_local and then releases the waiters. Refresh separately fills m_own from
// the interfaces, and IsOwn accepts either source. SearchSent must come before JudgeSearchCopy can
// recognise a copy, since it stores the counter and port compared there.
OwnAddresses::OwnAddresses(QObject *parent)
    : QObject(parent), m_watch(new AddressWatch(this))
{
}

void OwnAddresses::Start()
{
    if (m_started)
        return;
    m_started = true;
    lookUp();
    Refresh();
    m_watch->OnChange = [this] { changed(); };
}

void OwnAddresses::Refresh()
{
    const QStringList own = GStack().OwnAddresses();
    m_own = QSet<QString>(own.cbegin(), own.cend());
}

bool OwnAddresses::IsOwn(const QString &address) const
{
    return address == m_local || m_own.contains(address);
}

void OwnAddresses::WhenLocalAddressKnown(QObject *context, std::function<void()> done)
{
    if (m_known)
        done();
    else
        m_waiters.push_back({context, std::move(done)});
}

void OwnAddresses::changed()
{
    Refresh();
    // A network that changes under a running station often comes with a
    // hosts file rewritten for it.
    GStack().ForgetHostsFile();
    lookUp();
}

void OwnAddresses::lookUp()
{
    // With look-up 1 still pending, a change starts look-up 2; answer 1 then finds 1 != 2 and is
    // dropped, whichever comes first.
    const int generation = ++m_generation;
    NameLookups::Instance().LookUpLocalAddress(this, [this, generation](const QString &address) {
        if (generation != m_generation)
            return;
        // Compared before m_local is overwritten; the first answer never counts as a move because
        // m_known is still false.
        const bool moved = m_known && address != m_local;
        m_local = address;
        m_known = true;
        if (OnLocalAddress)
            OnLocalAddress(address);
        // The list is emptied before any callback runs; a callback that calls
        // WhenLocalAddressKnown finds m_known set and runs at once instead of growing the list
        // being walked.
        const std::vector<Waiter> waiting = std::move(m_waiters);
        for (const Waiter &w : waiting)
            if (w.context)
                w.done();
        if (moved && OnChanged)
            OnChanged();
    });
}

void OwnAddresses::SearchSent(quint16 counter, int port)
{
    m_searchCounter = counter;
    m_searchPort = port;
    m_answeredFrom.reset();
}

OwnAddresses::Verdict OwnAddresses::DecideSearchCopy(bool copyOfOwnSearch, bool answeredBefore,
                                                     const std::optional<TIdStack::Name> &nameOfAnswered)
{
    if (!copyOfOwnSearch || !answeredBefore)
        return Verdict::Answer;
    if (!nameOfAnswered)
        return Verdict::AnswerIfUnnamed;
    return *nameOfAnswered ? Verdict::Repeat : Verdict::Answer;
}

OwnAddresses::SearchCopy OwnAddresses::JudgeSearchCopy(const QString &address, int port, quint16 counter)
{
    // Until SearchSent has run, m_searchCounter is empty and no request counts as a copy.
    const bool copy = m_searchCounter && port == m_searchPort && counter == *m_searchCounter && IsOwn(address);
    std::optional<TIdStack::Name> nameOfAnswered;
    if (copy && m_answeredFrom)
        nameOfAnswered = NameLookups::Instance().KnownName(*m_answeredFrom);
    SearchCopy judged{DecideSearchCopy(copy, m_answeredFrom.has_value(), nameOfAnswered), {}};
    if (judged.verdict == Verdict::AnswerIfUnnamed)
        judged.standing = *m_answeredFrom;
    else if (copy && judged.verdict == Verdict::Answer)
        m_answeredFrom = address;
    return judged;
}

} // namespace Platform
