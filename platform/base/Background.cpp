// Klient - LAN messenger
#include "platform/base/Background.h"

#include <QMetaObject>
#include <QObject>
#include <QThreadPool>

#include <memory>
#include <unordered_map>

namespace Platform {

namespace {

struct Task
{
    std::function<void()> work;
    std::function<void()> then;
};

// Holds a context's tasks until they are done; a child of the context, so
// what is left of them goes with it, on its thread.
class TaskOwner : public QObject
{
public:
    explicit TaskOwner(QObject *context) : QObject(context) { setObjectName(name()); }
    static QString name() { return QStringLiteral("klient-background-tasks"); }

    std::unordered_map<Task *, std::unique_ptr<Task>> tasks;
};

TaskOwner *ownerOf(QObject *context)
{
    for (QObject *child : context->children())
        if (child->objectName() == TaskOwner::name())
            return static_cast<TaskOwner *>(child);
    return new TaskOwner(context);
}

} // namespace

void Background::Run(QThreadPool &pool, int priority, QObject *context, std::function<void()> work,
                     std::function<void()> then)
{
    TaskOwner *owner = ownerOf(context);
    auto made = std::make_unique<Task>(Task{std::move(work), std::move(then)});
    Task *task = made.get();
    owner->tasks.emplace(task, std::move(made));
    // Only bare pointers cross to the pool thread and back.
    pool.start([context, owner, task] {
        task->work();
        QMetaObject::invokeMethod(context, [owner, task] {
            const auto found = owner->tasks.find(task);
            const std::unique_ptr<Task> done = std::move(found->second);
            owner->tasks.erase(found);
            done->then();
        }, Qt::QueuedConnection);
    }, priority);
}

} // namespace Platform
