// Klient - LAN messenger
#include "app/EndSignals.h"

#include "app/ProgramEnd.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace App {

namespace {

int pipeEnds[2] = {-1, -1};

// All a handler may do: one byte, the signal's number, into the pipe.
void caught(int signal)
{
    const int saved = errno;
    const char number = char(signal);
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &number, 1);
    errno = saved;
}

} // namespace

void EndSignals::Install(QWidget *window, std::function<void()>)
{
    if (pipeEnds[0] >= 0 || ::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    // Never destroyed: it is read during the end too.
    auto *notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [window = QPointer<QWidget>(window)] {
        static bool closing = false;
        char number = 0;
        while (::read(pipeEnds[0], &number, 1) == 1) {
            if (std::exchange(closing, true))
                ProgramEnd::Now(128 + number);
            // Closed already: the end is under way, and this is its first signal.
            if (window && window->isVisible())
                window->close();
        }
    });
    struct sigaction action{};
    action.sa_handler = caught;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGHUP, SIGINT})
        ::sigaction(signal, &action, nullptr);
}

} // namespace App
