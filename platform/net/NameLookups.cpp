// Klient - LAN messenger
#include "platform/net/NameLookups.h"

#include "platform/net/Background.h"

#include <QMetaObject>
#include <QThreadPool>

#include <arpa/inet.h>
#include <memory>

namespace Platform {

namespace {

NameLookups::Address firstAddress(const QStringList &addresses)
{
    quint32 a = 0;
    if (!addresses.isEmpty() && TIdStack::ParseDotted(addresses.first(), &a))
        return a;
    return std::nullopt;
}

// What a user waits for goes ahead of what only fills the log.
constexpr int userPriority = 1;
constexpr int logPriority = 0;

} // namespace

NameLookups &NameLookups::Instance()
{
    // Never destroyed, like its pool: see m_pool.
    static NameLookups *const instance = new NameLookups;
    return *instance;
}

TIdStack &GStack()
{
    return NameLookups::Instance().Stack();
}

void SetGStack(TIdStack *stack)
{
    NameLookups::Instance().SetStack(stack);
}

NameLookups::NameLookups()
    : m_system(new TIdStack), m_stack(m_system), m_pool(new QThreadPool)
{
    m_pool->setMaxThreadCount(Threads);
}

void NameLookups::inBackground(int priority, std::function<void()> work, std::function<void()> then)
{
    const quint64 generation = m_generation;
    Background::Run(*m_pool, priority, this, std::move(work), [this, generation, then = std::move(then)] {
        if (generation == m_generation)
            then();
    });
}

void NameLookups::SetStack(TIdStack *stack)
{
    m_pool->waitForDone();
    m_stack = stack ? stack : m_system;
    ++m_generation;
    m_waiters.clear();
    m_userQueue.clear();
    m_logQueue.clear();
    m_running = 0;
    m_runningForLog = 0;
    m_remembered.clear();
    m_rememberedOrder.clear();
}

std::optional<NameLookups::Name> NameLookups::NameNow(const QString &address)
{
    quint32 a = 0;
    if (!TIdStack::ParseDotted(address, &a))
        return Name();  // text that is no address names nothing
    if (std::optional<Name> known = Stack().KnownName(a))
        return known;
    const auto found = m_remembered.constFind(a);
    if (found != m_remembered.cend() && std::chrono::steady_clock::now() < found->until)
        return found->name;
    return std::nullopt;
}

void NameLookups::LookUpName(const QString &address, QObject *context, std::function<void(const Name &)> done,
                             Priority priority)
{
    if (std::optional<Name> now = NameNow(address)) {
        done(*now);
        return;
    }
    quint32 a = 0;
    TIdStack::ParseDotted(address, &a);
    Lookup &lookup = m_waiters[a];
    lookup.waiters.push_back({context, std::move(done)});
    const bool isNew = lookup.waiters.size() == 1;
    // A look-up the user now waits for moves up to their queue.
    const bool promoted = !isNew && !lookup.running && priority == Priority::User && lookup.priority == Priority::Log;
    if (!isNew && !promoted)
        return;
    lookup.priority = priority;
    std::deque<quint32> &waiting = queue(priority);
    waiting.push_back(a);
    if (waiting.size() > size_t(MaxWaiting)) {
        // Given up, not answered: nothing is remembered of it.
        const quint32 oldest = waiting.front();
        waiting.pop_front();
        const auto given = m_waiters.find(oldest);
        if (given != m_waiters.end() && !given->running && given->priority == priority)
            nameFound(oldest, std::nullopt, false);
    }
    startWaiting();
}

void NameLookups::startWaiting()
{
    while (m_running < RunningAtOnce) {
        const bool forUser = !m_userQueue.empty();
        if (!forUser && (m_logQueue.empty() || m_runningForLog >= RunningForLog))
            return;
        std::deque<quint32> &from = forUser ? m_userQueue : m_logQueue;
        const Priority priority = forUser ? Priority::User : Priority::Log;
        const quint32 address = from.front();
        from.pop_front();
        const auto lookup = m_waiters.find(address);
        if (lookup == m_waiters.end() || lookup->running || lookup->priority != priority)
            continue;  // answered, started or moved since
        start(address, priority);
    }
}

void NameLookups::start(quint32 address, Priority priority)
{
    m_waiters[address].running = true;
    ++m_running;
    const bool forLog = priority == Priority::Log;
    m_runningForLog += forLog ? 1 : 0;
    TIdStack *stack = &Stack();
    auto name = std::make_shared<Name>();
    inBackground(logPriority, [stack, address, name] { *name = stack->NameByAddress(address); },
                 [this, address, name, forLog] {
                     --m_running;
                     m_runningForLog -= forLog ? 1 : 0;
                     nameFound(address, *name, true);
                     startWaiting();
                 });
}

void NameLookups::nameFound(quint32 address, const Name &name, bool remembered)
{
    if (remembered)
        remember(address, name);
    const Lookup lookup = m_waiters.take(address);
    for (const Waiter &w : lookup.waiters)
        if (w.context)
            w.done(name);
}

void NameLookups::remember(quint32 address, const Name &name)
{
    if (!m_remembered.contains(address))
        m_rememberedOrder.push_back(address);
    m_remembered.insert(address, {name, std::chrono::steady_clock::now() + AnswerLifetime});
    while (m_remembered.size() > MaxRemembered) {
        m_remembered.remove(m_rememberedOrder.front());
        m_rememberedOrder.pop_front();
    }
}

std::optional<NameLookups::Address> NameLookups::AddressNow(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return Address(htonl(INADDR_LOOPBACK));
    if (host.isEmpty() || host.contains(QChar(0)))
        return std::optional<Address>(std::in_place, std::nullopt);
    quint32 a = 0;
    if (TIdStack::ParseDotted(host, &a))
        return Address(a);
    if (std::optional<QStringList> known = Stack().KnownAddresses(host))
        return firstAddress(*known);
    return std::nullopt;
}

void NameLookups::LookUpAddress(const QString &host, QObject *context, std::function<void(const Address &)> done)
{
    if (std::optional<Address> now = AddressNow(host)) {
        done(*now);
        return;
    }
    TIdStack *stack = &Stack();
    auto found = std::make_shared<QStringList>();
    inBackground(userPriority, [stack, host, found] { *found = stack->AddressesByName(host); },
                 [found, context = QPointer<QObject>(context), done = std::move(done)] {
                     if (context)
                         done(firstAddress(*found));
                 });
}

std::optional<QString> NameLookups::LocalAddressNow()
{
    TIdStack &stack = Stack();
    if (std::optional<QStringList> known = stack.KnownAddresses(stack.HostName()))
        return stack.LocalAddress(*known);
    return std::nullopt;
}

void NameLookups::LookUpLocalAddress(QObject *context, std::function<void(const QString &)> done)
{
    if (std::optional<QString> now = LocalAddressNow()) {
        done(*now);
        return;
    }
    TIdStack *stack = &Stack();
    auto found = std::make_shared<QStringList>();
    inBackground(userPriority, [stack, found] { *found = stack->AddressesByName(stack->HostName()); },
                 [stack, found, context = QPointer<QObject>(context), done = std::move(done)] {
                     if (context)
                         done(stack->LocalAddress(*found));
                 });
}

} // namespace Platform
