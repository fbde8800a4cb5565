// Klient - LAN messenger
#include "platform/net/Background.h"

#include <QMetaObject>
#include <QObject>
#include <QThreadPool>

#include <memory>

namespace Platform {

namespace {
// Work runs on a pool thread, then a queued call runs then on context's thread, with one heap Task
// carrying both closures across.
struct Task
{
    std::function<void()> work;
    std::function<void()> then;
};
} // namespace

void Background::Run(QThreadPool &pool, int priority, QObject *context, std::function<void()> work,
                     std::function<void()> then)
{
    Task *task = new Task{std::move(work), std::move(then)};
    pool.start([context, task] {
        task->work();
        QMetaObject::invokeMethod(context, [task] {
            // The posted call takes ownership, so the task is deleted as soon as then returns.
            const std::unique_ptr<Task> owned(task);
            owned->then();
        }, Qt::QueuedConnection);
    }, priority);
}

} // namespace Platform
