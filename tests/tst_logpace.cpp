// Klient - LAN messenger
#include "platform/base/LogPace.h"

#include <QTest>

#include <chrono>

using namespace std::chrono_literals;

// The log's pace on a clock of the test's own: lines are handed in at given
// moments, and a turn writes whenever the pace says it may, as the event
// loop would.
class tst_LogPace : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void flood_data();
    void flood();
    void nothingLostOrReordered_data();
    void nothingLostOrReordered();
    void floodCostsAHandfulOfWrites();
};

namespace {

constexpr int keep = 10000;

struct Run
{
    std::chrono::milliseconds now{0};
    Platform::LogPace pace{keep, [this] { return now; }};
    QStringList written;
    int largestPart = 0;
    int writes = 0;

    // count lines, evenly over span, from number first on; the turns that
    // are due run between them.
    void add(int count, std::chrono::milliseconds span, int first = 0)
    {
        const std::chrono::milliseconds start = now;
        for (int i = 0; i < count; ++i) {
            now = start + span * i / count;
            pace.Add(QString::number(first + i));
            turns();
        }
        now = start + span;
    }
    void turns()
    {
        while (pace.Pending() && pace.Delay() == 0ms) {
            const QStringList part = pace.TakeTurn();
            largestPart = qMax(largestPart, int(part.size()));
            writes += part.isEmpty() ? 0 : 1;
            written += part;
        }
    }
    void wait(std::chrono::milliseconds span)
    {
        for (std::chrono::milliseconds end = now + span; now < end; now += 1ms)
            turns();
    }
};

} // namespace

void tst_LogPace::flood_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("quietMs");  // after them
    QTest::addColumn<bool>("flooded");
    QTest::newRow("9,999 lines in a second: not a flood") << 9999 << 0 << false;
    QTest::newRow("10,001 lines in a second: a flood") << 10001 << 0 << true;
    QTest::newRow("still a flood in the next second") << 10001 << 500 << true;
    QTest::newRow("over after two quiet seconds") << 10001 << 2100 << false;
}

void tst_LogPace::flood()
{
    QFETCH(int, lines);
    QFETCH(int, quietMs);
    QFETCH(bool, flooded);
    Run run;
    run.add(lines, 990ms);
    QCOMPARE(run.pace.Flooded(), lines > keep);
    run.wait(std::chrono::milliseconds(quietMs));
    run.add(1, 1ms, lines);
    QCOMPARE(run.pace.Flooded(), flooded);
    // A flood is written in parts, a second apart; a stream at once.
    QVERIFY(run.largestPart <= (lines > keep ? Platform::LogPace::PerTurn : lines + 1));
}

void tst_LogPace::nothingLostOrReordered_data()
{
    QTest::addColumn<QList<int>>("bursts");  // lines in each second
    QTest::newRow("a steady stream") << QList<int>{2000, 2000, 2000};
    QTest::newRow("a LAN's replies") << QList<int>{250};
    QTest::newRow("a flood and after") << QList<int>{30000, 30000, 500, 10};
    QTest::newRow("just under a flood") << QList<int>{9999, 9999};
}

// What is written is every line in its order, but for those that 10,000
// newer ones would have pushed out of the log; the log's last lines are the
// last lines logged.
void tst_LogPace::nothingLostOrReordered()
{
    QFETCH(QList<int>, bursts);
    Run run;
    int total = 0;
    for (const int lines : bursts) {
        run.add(lines, 1000ms, total);
        total += lines;
    }
    run.wait(3000ms);
    run.written += run.pace.TakeAll();
    int last = -1;
    for (const QString &line : run.written) {
        const int n = line.toInt();
        QVERIFY2(n > last, qPrintable(QStringLiteral("line %1 after %2").arg(n).arg(last)));
        for (int missing = last + 1; missing < n; ++missing)
            QVERIFY2(total - missing > keep, qPrintable(QStringLiteral("line %1 lost").arg(missing)));
        last = n;
    }
    QCOMPARE(last, total - 1);
}

// Every write costs the window a layout whatever its size: 90,000 lines in
// 3 s are the stream's writes until the flood shows (a third of a second at
// 5 ms), then a second's worth of parts a second, no more lines each than
// the log keeps.
void tst_LogPace::floodCostsAHandfulOfWrites()
{
    Run run;
    run.add(90000, 3000ms);
    run.wait(3000ms);
    const int stream = int(333ms / Platform::LogPace::Interval) + 1;
    const int parts = keep / Platform::LogPace::PerTurn + 1;
    qInfo("figure: 90,000 lines in 3 s written in %d writes", run.writes);
    QVERIFY2(run.writes <= stream + 3 * parts, qPrintable(QString::number(run.writes)));
    QCOMPARE(run.written.last(), QStringLiteral("89999"));
}

QTEST_APPLESS_MAIN(tst_LogPace)
#include "tst_logpace.moc"
