// Klient - LAN messenger
#include "app/ProgramEnd.h"

#include "app/DesktopSession.h"
#include "platform/gui/ClipboardHandover.h"
#include "platform/net/NameLookups.h"
#include "platform/net/TIdUDPClient.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSemaphore>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>

namespace App {

namespace {
// Libraries end the program through exit() only when they cannot go on,
// with status 1 (Qt's on a broken display connection).
void endedByALibrary()
{
    ProgramEnd::Now(1);
}

// What the window left to do, while it is being done.
struct Lingering
{
    Platform::TIdUDPClient *client = nullptr;
    std::chrono::steady_clock::time_point until;
};
Lingering s_lingering;

// The display went while the user's messages were still to leave (Qt ends
// the program from its event loop then, and that loop cannot run on):
// the messages need no display, so what they wait for goes on on a thread
// of its own, within the same bound, and the program ends after.
void displayGoneWhileLingering()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!s_lingering.client || !app || QThread::currentThread() != app->thread())
        return;
    Platform::TIdUDPClient &client = *std::exchange(s_lingering.client, nullptr);
    // Nothing on the window's thread hears of them any more.
    client.OnDeparture = {};
    client.OnUndelivered = {};
    auto *rest = new QThread;  // never joined: the end does not wait for it
    auto *waiter = new QObject;
    QSemaphore sent;
    Platform::NameLookups::Instance().moveToThread(rest);
    client.MoveToThread(rest);
    waiter->moveToThread(rest);
    QMetaObject::invokeMethod(waiter, [&client, waiter, &sent] { client.WhenSent(waiter, [&sent] { sent.release(); }); },
                              Qt::QueuedConnection);
    rest->start();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(s_lingering.until
                                                                           - std::chrono::steady_clock::now());
    const bool all = sent.tryAcquire(1, int(std::max<qint64>(0, left.count())));
    std::fprintf(stderr, all ? "klient: the display has gone; what was still to be sent has left\n"
                             : "klient: the display has gone; a message could not leave in time\n");
    ProgramEnd::Now(all ? 0 : 1);
}
} // namespace

void ProgramEnd::Arm()
{
    DesktopSession::ReadyForTheEnd();
    // Handlers run newest first: this one before the destructors of all that
    // start-up made.
    std::atexit(endedByALibrary);
}

void ProgramEnd::Linger(Platform::TIdUDPClient &client)
{
    QEventLoop loop;
    int waiting = 0;
    // One part of what is waited for: finished by its own end or its limit,
    // whichever comes first, and only once.
    const auto part = [&waiting, &loop](std::chrono::milliseconds limit) {
        ++waiting;
        auto once = std::make_shared<bool>(false);
        const std::function<void()> finished = [&waiting, &loop, once] {
            if (std::exchange(*once, true))
                return;
            if (--waiting == 0)
                loop.quit();
        };
        QTimer::singleShot(limit, &loop, finished);
        return finished;
    };
    s_lingering = {&client, std::chrono::steady_clock::now() + MessagesLimit};
    // Newest, so first: before anything the end takes down.
    std::atexit(displayGoneWhileLingering);
    const std::function<void()> sent = part(MessagesLimit);
    const std::function<void()> handedOver = part(ClipboardLimit);
    client.WhenSent(&loop, sent);
    Platform::ClipboardHandover::Start(&loop, handedOver);
    if (waiting > 0)
        loop.exec();
}

void ProgramEnd::Now(int status)
{
    std::fflush(nullptr);
    std::_Exit(status);
}

} // namespace App
