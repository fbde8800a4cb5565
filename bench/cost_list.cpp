// Klient - LAN messenger
//
// Time to add one entry to a shown "Select Partner" list that already holds
// 10, 1,000 or 4,000, with replies coming one per event-loop turn: each
// entry is added, then the loop runs until it is idle (resize, layout,
// painting). Prints one line per size: entries, microseconds per entry.
// Run on the platform to be measured (offscreen, or xcb under Xvfb).
#include "StationFixture.h"
#include "platform/TRadioGroup.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>

namespace {

void settle()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    StationFixture station;
    StationFixture::SendNowhere();
    UDPSearchForm->StartSearch();
    settle();
    constexpr int measured = 64;
    for (const int size : {10, 1000, 4000}) {
        while (UDPSearchForm->RadioGroup1->Count() < size - measured / 2)
            UDPSearchForm->AddPartner(QStringLiteral("10.99.0.7"), QStringLiteral("PC-7"));
        settle();
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < measured; ++i) {
            UDPSearchForm->AddPartner(QStringLiteral("10.99.0.8"), QStringLiteral("PC-8"));
            settle();
        }
        std::printf("%d %.1f\n", size, double(timer.nsecsElapsed()) / 1000.0 / measured);
        std::fflush(stdout);
    }
    return 0;
}
