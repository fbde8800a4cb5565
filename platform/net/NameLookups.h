// Klient - LAN messenger
#pragma once

#include "platform/net/LookupScheduler.h"
#include "platform/net/TIdStack.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

class QThreadPool;

namespace Platform {

// The name service without waiting for it. What is known at once (the hosts
// file, an answer given a short while ago, an address written as one) comes
// back at once; everything else is asked on threads of our own, side by
// side, and the answer comes back on the window's thread in a later event.
// A look-up of an address serves everyone who asks for it meanwhile, and
// reverse answers, "no name" included, are remembered for AnswerLifetime,
// so a nameless address that keeps knocking costs one resolver time-out per
// lifetime, not one per datagram.
//
// Which reverse look-ups run and which wait is LookupScheduler's rule,
// with the limits given at construction: at most RunningAtOnce at a time,
// those that only fill the log at most RunningForLog, what the user waits
// for first, and past MaxQueued in a queue the oldest given up (its
// askers told "no name", nothing remembered of it). Forward look-ups (the
// destination of a send, the own address) never wait behind reverse ones:
// threads are kept free for them, and the pool runs them first.
class NameLookups : public QObject
{
public:
    using Name = TIdStack::Name;              // no value: the address has no name
    using Address = std::optional<quint32>;   // network order; no value: the host does not resolve
    using Priority = LookupScheduler::Priority;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::chrono::seconds AnswerLifetime{60};
    static constexpr int MaxRemembered = 4096;
    static constexpr int Threads = 32;
    static constexpr int RunningAtOnce = Threads - 4;
    static constexpr int RunningForLog = RunningAtOnce - 4;
    static constexpr int MaxQueued = 10000;
    static constexpr LookupScheduler::Limits StationLimits{RunningAtOnce, RunningForLog, MaxQueued};

    // The one instance, made on first use on the window's thread.
    static NameLookups &Instance();
    // One of its own, with other limits (tests), asking the system's name
    // service until SetStack; threads are RunningAtOnce plus four. It waits
    // for its look-ups when it goes; the station's one never goes.
    explicit NameLookups(LookupScheduler::Limits limits);
    ~NameLookups() override;

    // The name of a dotted IPv4 address, when it is known without asking.
    std::optional<Name> KnownName(const QString &address);
    // Calls done with the name: at once when it is known, else later, unless
    // context is gone by then.
    void LookUpName(const QString &address, QObject *context, std::function<void(const Name &)> done,
                    Priority priority = Priority::Log);

    // The destination rule of a send: "localhost" in any letter case is
    // 127.0.0.1, dotted IPv4 text is taken as it is, anything else is looked
    // up by name and its first IPv4 address used. Empty text, or text with a
    // NUL in it, is no host.
    std::optional<Address> KnownAddress(const QString &host);
    // Calls done with the address, at once when it is known, else later.
    void LookUpAddress(const QString &host, QObject *context, std::function<void(const Address &)> done);

    // The station's own address, from the host's name.
    std::optional<QString> KnownLocalAddress();
    void LookUpLocalAddress(QObject *context, std::function<void(const QString &)> done);

    // Reverse look-ups running, and queued for their turn.
    int Running() const { return m_scheduler.Running(); }
    int Queued() const { return m_scheduler.Queued(); }

    // The name service asked: the system's unless another was installed.
    TIdStack &Stack() const { return *m_stack; }
    // For a new name service (nullptr: the system's): waits for the
    // look-ups running in the old one and forgets everything it said.
    void SetStack(TIdStack *stack);
    // What now is for the answers' lifetime: the system's steady clock
    // unless another is given (tests).
    void SetClock(Clock clock) { m_clock = std::move(clock); }

private:
    struct Asker
    {
        QPointer<QObject> context;
        std::function<void(const Name &)> done;
    };
    struct Remembered
    {
        Name name;
        std::chrono::steady_clock::time_point until;
    };

    std::chrono::steady_clock::time_point now() const
    {
        return m_clock ? m_clock() : std::chrono::steady_clock::now();
    }
    void startQueued();
    void nameFound(quint32 address, const Name &name, bool remembered);
    void remember(quint32 address, const Name &name);
    // Runs work on a pool thread, then then() here, unless SetStack() came between.
    void inBackground(int priority, std::function<void()> work, std::function<void()> then);

    TIdStack *const m_system;
    TIdStack *m_stack;
    QThreadPool *m_pool;
    quint64 m_generation = 0;
    LookupScheduler m_scheduler;
    QHash<quint32, std::vector<Asker>> m_askers;  // of the reverse look-ups the scheduler knows
    QHash<quint32, Remembered> m_remembered;
    std::deque<quint32> m_rememberedOrder;
    Clock m_clock;
};

// The name service the station uses, and its replacement for a test
// (nullptr restores the system's; the caller keeps ownership).
TIdStack &GStack();
void SetGStack(TIdStack *stack);

} // namespace Platform
