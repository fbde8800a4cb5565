// Klient - LAN messenger
#include "platform/base/TrayBalloons.h"

#include <QTest>

using Platform::NotificationRule;
using Platform::TrayBalloons;

// The Windows station's balloons, played as a script against a clock of
// the test's own, as the tray's code drives them. Steps: "msg KEY TEXT"
// (a message arrives; its title is KEY), "take MS" (recorded as
// "ID KEY title|text", "wait MS" for when the one waiting is due, or
// "none"), "expired ID", "click" (recorded as "click KEY", "click summary"
// or "click none").
class tst_TrayBalloons : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs this slot with script() by its _data suffix: it runs first, and script() then
    // runs once for each row added here.
    void script_data();
    void script();
};

namespace {

// Script times count from the clock's epoch, so time_since_epoch() in play() turns a due time back
// into the same number.
TrayBalloons::Time at(int ms)
{
    return TrayBalloons::Time() + std::chrono::milliseconds(ms);
}

// Runs the steps in order on one fresh rule and balloons pair, so ids start at 1 in each row. Only
// "take", "known" and "click" add an outcome; "msg" and "expired" show their effect through later
// ones.
QStringList play(const QStringList &steps)
{
    // Declared before the balloons that are built on it, so it is destroyed after them; "known"
    // steps query it directly.
    NotificationRule rule;
    TrayBalloons balloons(rule);
    QStringList outcomes;
    int last = 0;  // a message comes at the time of the last take
    for (const QString &step : steps) {
        // Splitting on single spaces means that keys and texts in a script must be one word each.
        const QStringList w = step.split(QLatin1Char(' '));
        if (w[0] == QLatin1String("msg")) {
            balloons.Add(w[1], w[1], w[2], at(last));
        } else if (w[0] == QLatin1String("take")) {
            last = w[1].toInt();
            const TrayBalloons::Time now = at(last);
            if (const auto balloon = balloons.Take(now)) {
                // The texts go in through one multi-argument arg() call, so a percent sign in one
                // of them is not taken for a place marker.
                outcomes << QStringLiteral("%1 %2 %3|%4")
                                .arg(balloon->id)
                                .arg(balloon->key.isEmpty() ? QStringLiteral("summary") : balloon->key, balloon->title,
                                     balloon->text);
            } else if (const auto due = balloons.Due(now)) {
                // The time is absolute, not what remains: after a balloon at 0, takes at 100 and
                // at 499 both record "wait 500".
                outcomes << QStringLiteral("wait %1").arg(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                              due->time_since_epoch()).count());
            } else {
                outcomes << QStringLiteral("none");
            }
        } else if (w[0] == QLatin1String("known")) {
            // "known ID" records the key the rule still holds for that balloon, or "none" once it
            // was displaced or expired.
            const std::optional<QString> key = rule.KeyOf(w[1].toUInt());
            outcomes << QStringLiteral("known %1 %2").arg(w[1], key ? *key : QStringLiteral("none"));
        } else if (w[0] == QLatin1String("expired")) {
            balloons.Expired(w[1].toUInt());
        } else if (w[0] == QLatin1String("click")) {
            const std::optional<QString> key = balloons.Clicked();
            // No key means there was nothing to click, while an empty key stands for the summary,
            // so the two must be told apart in this order.
            outcomes << QStringLiteral("click ") +
                            (!key ? QStringLiteral("none") : key->isEmpty() ? QStringLiteral("summary") : *key);
        }
    }
    return outcomes;
}

// n new senders K1..Kn, each shown in its turn from ms on.
QStringList newSenders(int n, int ms)
{
    QStringList steps;
    // Each message arrives at the time of the take before it. newSenders(4, 500) takes at 500,
    // 1000, 1500 and 2000, a gap of 500 ms that lets each sender be shown.
    for (int i = 1; i <= n; ++i)
        steps << QStringLiteral("msg K%1 hi").arg(i) << QStringLiteral("take %1").arg(ms + (i - 1) * 500);
    return steps;
}

// The outcomes newSenders() should give. firstId carries on from balloons shown earlier:
// shownSenders(4, 2) runs from "2 K1 K1|hi" to "5 K4 K4|hi".
QStringList shownSenders(int n, int firstId = 1)
{
    QStringList outcomes;
    for (int i = 1; i <= n; ++i)
        outcomes << QStringLiteral("%1 K%2 K%2|hi").arg(firstId + i - 1).arg(i);
    return outcomes;
}

} // namespace

void tst_TrayBalloons::script_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("outcomes");

    // X, P and Y all arrive at 0 behind the first balloon. P goes at 500 though it came after X,
    // and Y, having replaced X, goes at 1000.
    QTest::newRow("a partner's message waits ahead of strangers', and is not replaced by theirs")
        << QStringList{"msg P a", "take 0", "msg X b", "msg P c", "msg Y d", "take 100", "take 500", "take 1000", "take 1500"}
        << QStringList{"1 P P|a", "wait 500", "2 P P|c", "3 Y Y|d", "none"};
    QTest::newRow("a displaced balloon and an expired one are closed")
        << QStringList{"msg A one", "take 0", "msg B two", "take 500", "known 1", "known 2", "expired 2", "known 2"}
        << QStringList{"1 A A|one", "2 B B|two", "known 1 none", "known 2 B", "known 2 none"};
    // The second balloon goes at 500, so the third is due at 1000, and the take at 700 must wait.
    QTest::newRow("every balloon keeps the gap, not only the first")
        << QStringList{"msg A one", "take 0", "msg B two", "take 500", "msg C three", "take 700", "take 1000"}
        << QStringList{"1 A A|one", "2 B B|two", "wait 1000", "3 C C|three"};
    QTest::newRow("nothing to show") << QStringList{"take 0", "click"} << QStringList{"none", "click none"};
    QTest::newRow("a message is shown at once")
        << QStringList{"msg A Elo", "take 0", "take 1", "click"} << QStringList{"1 A A|Elo", "none", "click A"};
    QTest::newRow("one balloon a gap, and only the newest stranger waits for its turn")
        << QStringList{"msg A one", "take 0", "msg B two", "take 100", "msg C three", "take 499", "take 500", "take 501"}
        << QStringList{"1 A A|one", "wait 500", "wait 500", "2 C C|three", "none"};
    QTest::newRow("five new senders at once, then the summary naming the sender")
        << newSenders(5, 0) + QStringList{"msg X hi", "take 2500", "click"}
        << shownSenders(5) + QStringList{"6 summary Wiadomości od wielu stacji|X: hi", "click summary"};
    // A and K1 to K4 make five new senders. A's second message still gets its own balloon at 2500,
    // and X, the sixth, gets the summary at 3000.
    QTest::newRow("a sender whose balloon expired or was displaced is not new again")
        << QStringList{"msg A one", "take 0", "expired 1"} + newSenders(4, 500) +
               QStringList{"msg A two", "take 2500", "msg X hi", "take 3000"}
        << QStringList{"1 A A|one"} + shownSenders(4, 2) +
               QStringList{"6 A A|two", "7 summary Wiadomości od wielu stacji|X: hi"};
    // X arrives at 2000 as in the summary row, but is taken only at 12000, when the earlier
    // senders no longer count against it.
    QTest::newRow("new senders again once the window has passed")
        << newSenders(5, 0) + QStringList{"msg X hi", "take 12000"} << shownSenders(5) + QStringList{"6 X X|hi"};
}

void tst_TrayBalloons::script()
{
    // QFETCH finds a column by the variable's name and type, so both must match those in
    // script_data().
    QFETCH(QStringList, steps);
    QFETCH(QStringList, outcomes);
    QCOMPARE(play(steps), outcomes);
}

QTEST_GUILESS_MAIN(tst_TrayBalloons)
#include "tst_trayballoons.moc"
