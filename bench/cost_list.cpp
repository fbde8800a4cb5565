// Klient - LAN messenger
//
// What adding one entry costs a shown "Select Partner" list that already
// holds about 10, 1,000 or 4,000, with replies one per event-loop turn (one
// a millisecond) and the window painted as it would be: the processor time
// of the whole program from the first of 20 such entries until the window
// has settled, divided by 20. Prints one line per size: entries, us per
// entry. Run on the platform to be measured (offscreen, or xcb under Xvfb).
#include "StationFixture.h"
#include "platform/gui/TRadioGroup.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <ctime>

namespace {

double cpuMicroseconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    StationFixture station;
    StationFixture::SendNowhere();
    UDPSearchForm->StartSearch();
    runFor(200);  // shown and painted once
    constexpr int measured = 20;
    for (const int size : {10, 1000, 4000}) {
        while (UDPSearchForm->RadioGroup1->Count() < size - measured / 2)
            UDPSearchForm->AddPartner(QStringLiteral("10.99.0.7"), QStringLiteral("PC-7"));
        runFor(100);
        const double before = cpuMicroseconds();
        QEventLoop loop;
        int added = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
            UDPSearchForm->AddPartner(QStringLiteral("10.99.0.8"), QStringLiteral("PC-8"));
            if (++added == measured) {
                tick.stop();
                QTimer::singleShot(100, &loop, &QEventLoop::quit);  // painted and settled
            }
        });
        tick.start(1);
        loop.exec();
        std::printf("%d %.1f\n", size, (cpuMicroseconds() - before) / measured);
        std::fflush(stdout);
    }
    return 0;
}
