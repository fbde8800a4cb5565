// Klient - LAN messenger
#include "platform/net/NameLookups.h"

#include "platform/base/Background.h"

#include <QMetaObject>
#include <QThreadPool>
#include <QtEndian>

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

// The pool's order: a send's destination and the own address, which a
// click or the greeting waits for, ahead of names for addresses.
constexpr int forwardPriority = 1;
constexpr int reversePriority = 0;

} // namespace

NameLookups &NameLookups::Instance()
{
    // Never destroyed: a look-up stuck in the name service at exit must
    // not hold the exit up.
    static NameLookups *const instance = new NameLookups(StationLimits);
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

NameLookups::NameLookups(LookupScheduler::Limits limits)
    : m_system(new TIdStack), m_stack(m_system), m_pool(new QThreadPool), m_scheduler(limits)
{
    m_pool->setMaxThreadCount(limits.runningAtOnce + 4);
}

NameLookups::~NameLookups()
{
    m_pool->waitForDone();
    delete m_pool;
    delete m_system;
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
    m_askers.clear();
    m_scheduler.Clear();
    m_remembered.clear();
    m_rememberedOrder.clear();
}

std::optional<NameLookups::Name> NameLookups::KnownName(const QString &address)
{
    quint32 a = 0;
    if (!TIdStack::ParseDotted(address, &a))
        return Name();  // text that is no address names nothing
    if (std::optional<Name> known = Stack().KnownName(a))
        return known;
    const auto found = m_remembered.constFind(a);
    if (found != m_remembered.cend() && now() < found->until)
        return found->name;
    return std::nullopt;
}

void NameLookups::LookUpName(const QString &address, QObject *context, std::function<void(const Name &)> done,
                             Priority priority)
{
    if (std::optional<Name> now = KnownName(address)) {
        done(*now);
        return;
    }
    quint32 a = 0;
    TIdStack::ParseDotted(address, &a);
    m_askers[a].push_back({context, std::move(done)});
    const LookupScheduler::Asked asked = m_scheduler.Ask(a, priority);
    // Given up, not answered: nothing is remembered of them.
    for (const quint32 given : asked.givenUp)
        nameFound(given, std::nullopt, false);
    startQueued();
}

void NameLookups::startQueued()
{
    TIdStack *stack = &Stack();
    for (const quint32 address : m_scheduler.Start()) {
        auto name = std::make_shared<Name>();
        inBackground(reversePriority, [stack, address, name] { *name = stack->NameByAddress(address); },
                     [this, address, name] {
                         m_scheduler.Finished(address);
                         nameFound(address, *name, true);
                         startQueued();
                     });
    }
}

void NameLookups::nameFound(quint32 address, const Name &name, bool remembered)
{
    if (remembered)
        remember(address, name);
    const std::vector<Asker> waiters = m_askers.take(address);
    for (const Asker &w : waiters)
        if (w.context)
            w.done(name);
}

void NameLookups::remember(quint32 address, const Name &name)
{
    if (!m_remembered.contains(address))
        m_rememberedOrder.push_back(address);
    m_remembered.insert(address, {name, now() + AnswerLifetime});
    while (m_remembered.size() > MaxRemembered) {
        m_remembered.remove(m_rememberedOrder.front());
        m_rememberedOrder.pop_front();
    }
}

std::optional<NameLookups::Address> NameLookups::KnownAddress(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return Address(qToBigEndian(quint32(0x7F000001)));  // 127.0.0.1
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
    if (std::optional<Address> now = KnownAddress(host)) {
        done(*now);
        return;
    }
    TIdStack *stack = &Stack();
    auto found = std::make_shared<QStringList>();
    inBackground(forwardPriority, [stack, host, found] { *found = stack->AddressesByName(host); },
                 [found, context = QPointer<QObject>(context), done = std::move(done)] {
                     if (context)
                         done(firstAddress(*found));
                 });
}

std::optional<QString> NameLookups::KnownLocalAddress()
{
    TIdStack &stack = Stack();
    if (std::optional<QStringList> known = stack.KnownAddresses(stack.HostName()))
        return stack.LocalAddress(*known);
    return std::nullopt;
}

void NameLookups::LookUpLocalAddress(QObject *context, std::function<void(const QString &)> done)
{
    if (std::optional<QString> now = KnownLocalAddress()) {
        done(*now);
        return;
    }
    TIdStack *stack = &Stack();
    auto found = std::make_shared<QStringList>();
    inBackground(forwardPriority, [stack, found] { *found = stack->AddressesByName(stack->HostName()); },
                 [stack, found, context = QPointer<QObject>(context), done = std::move(done)] {
                     if (context)
                         done(stack->LocalAddress(*found));
                 });
}

} // namespace Platform
