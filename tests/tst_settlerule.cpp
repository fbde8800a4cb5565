// Klient - LAN messenger
#include "platform/base/SettleRule.h"

#include <QTest>

#include <vector>

using std::chrono::milliseconds;
using Times = std::vector<int>;
Q_DECLARE_METATYPE(Times)

// When bursts of changes are told: the rule played against a clock of the
// test's own, the way the watch's timer plays it.
class tst_SettleRule : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bursts_data();
    void bursts();
};

namespace {

Times play(const Times &changes)
{
    Platform::SettleRule rule;
    Times told;
    std::optional<milliseconds> due;
    for (const int at : changes) {
        if (due && *due <= milliseconds(at)) {
            told.push_back(int(due->count()));
            rule.Told();
        }
        due = rule.Changed(milliseconds(at));
    }
    if (due)
        told.push_back(int(due->count()));
    return told;
}

Times every(int step, int until)
{
    Times t;
    for (int at = 0; at <= until; at += step)
        t.push_back(at);
    return t;
}

} // namespace

void tst_SettleRule::bursts_data()
{
    QTest::addColumn<Times>("changes");
    QTest::addColumn<Times>("told");

    QTest::newRow("one change") << Times{0} << Times{500};
    QTest::newRow("a burst in one instant") << Times{0, 0, 0} << Times{500};
    // Each change puts the moment off.
    QTest::newRow("a burst 300 ms apart") << Times{0, 300, 600} << Times{1100};
    QTest::newRow("changes 700 ms apart are bursts of their own") << Times{0, 700, 1400} << Times{500, 1200, 1900};
    QTest::newRow("a burst that ends at the bound") << Times{0, 400, 800, 1200, 1499} << Times{1999};
    QTest::newRow("a burst that would end past it") << Times{0, 400, 800, 1200, 1600} << Times{2000};
    // The bound: told 2 s after the first change whatever follows, and the
    // flapping goes on as bursts of its own.
    QTest::newRow("flapping every 300 ms for 6 s") << every(300, 6000) << Times{2000, 4100, 6200};
    QTest::newRow("flapping every 100 ms for 2.1 s") << every(100, 2100) << Times{2000, 2600};
}

void tst_SettleRule::bursts()
{
    QFETCH(Times, changes);
    QFETCH(Times, told);
    QCOMPARE(play(changes), told);
}

QTEST_GUILESS_MAIN(tst_SettleRule)
#include "tst_settlerule.moc"
