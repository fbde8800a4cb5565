// Klient - LAN messenger
//
// Cost of handling one datagram in-process: a text message, a search
// request and a search reply, with the log already holding its 10,000
// lines and the list full, as on a busy LAN.
#include "StationFixture.h"

#include <QApplication>

#include <benchmark/benchmark.h>

namespace {

StationFixture *station = nullptr;

// The receiver hands over up to 256 datagrams per wake-up; the log is
// written once per wake-up.
void handle(const QByteArray &datagram, const QString &from)
{
    static int sinceFlush = 0;
    if (++sinceFlush == 256) {
        sinceFlush = 0;
        Form1->FlushLog();
    }
    station->Deliver(datagram, from);
}

void BM_Message(benchmark::State &state)
{
    const QByteArray d = QByteArray::fromHex("10000000") + "elo elo 5 2 0";
    for (auto _ : state)
        handle(d, QStringLiteral("10.99.0.7"));
}
BENCHMARK(BM_Message);

void BM_SearchRequest(benchmark::State &state)
{
    const QByteArray d = QByteArray::fromHex("00000000");
    for (auto _ : state)
        handle(d, QStringLiteral("10.99.0.7"));
}
BENCHMARK(BM_SearchRequest);

void BM_SearchReply(benchmark::State &state)
{
    const QByteArray d = QByteArray::fromHex("01000000");
    for (auto _ : state)
        handle(d, QStringLiteral("10.99.0.7"));
}
BENCHMARK(BM_SearchReply);

void BM_Garbage(benchmark::State &state)
{
    const QByteArray d(1500, 'g');
    for (auto _ : state)
        handle(d, QStringLiteral("10.99.0.7"));
}
BENCHMARK(BM_Garbage);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    StationFixture fixture;
    fixture.BusyLan();
    station = &fixture;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
