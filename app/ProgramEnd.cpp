// Klient - LAN messenger
#include "app/ProgramEnd.h"

#include "app/DesktopSession.h"
#include "platform/gui/ClipboardHandover.h"
#include "platform/net/TIdUDPClient.h"

#include <QEventLoop>
#include <QTimer>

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
