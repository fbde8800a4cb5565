// Klient - LAN messenger
#include "platform/gui/FirewallReader.h"

#include "platform/base/Background.h"

#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <memory>

namespace Platform {

namespace {
FirewallReader::Reader &reader()
{
    static FirewallReader::Reader r;
    return r;
}
} // namespace

void FirewallReader::SetReader(Reader r)
{
    reader() = std::move(r);
}

// A bus or a service may hang: the reading runs on a thread of its own that
// nothing waits for, and whatever has not come by the deadline is not
// waited for either.
QThreadPool &FirewallReader::thread()
{
    static QThreadPool *const pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(1);
        return p;
    }();
    return *pool;
}

void FirewallReader::Read(QObject *context, std::function<void(const SearchAlone::Firewall &found)> done)
{
    struct Reading
    {
        QPointer<QObject> context;
        std::function<void(const SearchAlone::Firewall &)> done;
        SearchAlone::Firewall found;
    };
    auto reading = std::make_shared<Reading>(Reading{context, std::move(done), {}});
    auto finish = [reading](const SearchAlone::Firewall &found) {
        if (auto done = std::exchange(reading->done, {}); done && reading->context)
            done(found);
    };
    if (reader()) {
        QTimer::singleShot(0, context, [finish] { finish(reader()()); });
        return;
    }
    // Still reading from an earlier search: this one says nothing of it.
    if (thread().activeThreadCount() > 0) {
        QTimer::singleShot(0, context, [finish] { finish({}); });
        return;
    }
    QTimer::singleShot(Deadline, context, [finish] { finish({}); });
    // The reading may outlive the window that asked: its answer comes to an
    // object that lives as long as the program.
    static QObject *const answers = new QObject;
    Background::Run(thread(), 0, answers, [reading] { reading->found = readNow(); },
                    [reading, finish] { finish(reading->found); });
}

} // namespace Platform
