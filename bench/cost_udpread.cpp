// Klient - LAN messenger
//
// Instructions spent handling datagrams, for callgrind: the handling of
// COUNT datagrams of one KIND (message, search, reply) is the only part
// measured. Run as
//   valgrind --tool=callgrind --instr-atstart=no cost_udpread KIND COUNT
#include "StationFixture.h"

#include <QApplication>

#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    StationFixture station;
    station.BusyLan();

    QByteArray datagram;
    if (std::strcmp(argv[1], "message") == 0)
        datagram = QByteArray::fromHex("10000000") + "elo elo 5 2 0";
    else if (std::strcmp(argv[1], "search") == 0)
        datagram = QByteArray::fromHex("00000000");
    else
        datagram = QByteArray::fromHex("01000000");
    const int count = std::atoi(argv[2]);
    const QString from = QStringLiteral("10.99.0.7");

    CALLGRIND_START_INSTRUMENTATION;
    for (int i = 0; i < count; ++i) {
        station.Deliver(datagram, from);
        if (i % 256 == 255)
            Form1->FlushLog();  // as the receiver's wake-ups do
    }
    Form1->FlushLog();
    CALLGRIND_STOP_INSTRUMENTATION;
    std::printf("handled %d\n", count);
    return 0;
}
