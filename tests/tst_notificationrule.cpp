// Klient - LAN messenger
#include "platform/base/NotificationRule.h"

#include <QTest>

using Platform::NotificationRule;

// What the desktop is shown of each message, played as a script against a
// clock of the test's own. Steps: "msg KEY MS" (its outcome is recorded as
// "KEY new", "KEY replaces ID" or "summary" / "summary replaces ID"),
// "given KEY ID" (the service's id for the last shown), "closed ID",
// "answered KEY MS", "service" (another service took over).
class tst_NotificationRule : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void script_data();
    void script();
    void keyOfAnId();
    void partnerDuringAFlood();
};

namespace {

// Counts from the clock's zero point, so a script's times are exact and a row covering a minute
// runs without waiting.
NotificationRule::Time at(int ms)
{
    return NotificationRule::Time() + std::chrono::milliseconds(ms);
}

// Plays one script against a fresh rule, so rows share nothing. Only "msg" steps add an outcome;
// the others just change what the rule knows. A misspelt step word is skipped silently, and the
// words are indexed unchecked, so each step needs all its parts.
QStringList play(const QStringList &steps)
{
    NotificationRule rule;
    QStringList outcomes;
    for (const QString &step : steps) {
        const QStringList w = step.split(QLatin1Char(' '));
        if (w[0] == QLatin1String("msg")) {
            const NotificationRule::Shown shown = rule.Decide(w[1], at(w[2].toInt()));
            QString outcome = shown.summary ? QStringLiteral("summary") : shown.key;
            // A popup shown under a key other than the sender's gets " as KEY", so it cannot pass
            // for the expected outcome.
            if (!shown.summary && shown.key != w[1])
                outcome += QStringLiteral(" as ") + shown.key;
            // An id of 0 means nothing is replaced, so scripts have to give ids from 1 up.
            outcome += shown.replaces ? QStringLiteral(" replaces %1").arg(shown.replaces)
                                      : (shown.summary ? QString() : QStringLiteral(" new"));
            outcomes << outcome;
        } else if (w[0] == QLatin1String("given")) {
            // "-" stands for the empty key, under which the summary's id is given.
            rule.Given(w[1] == QLatin1String("-") ? QString() : w[1], w[2].toUInt());
        } else if (w[0] == QLatin1String("closed")) {
            rule.Closed(w[1].toUInt());
        } else if (w[0] == QLatin1String("answered")) {
            rule.Answered(w[1], at(w[2].toInt()));
        } else if (w[0] == QLatin1String("service")) {
            rule.ServiceChanged();
        }
    }
    return outcomes;
}

// n new senders K1..Kn, one message each at ms.
QStringList newSenders(int n, int ms, const char *prefix = "K")
{
    QStringList steps;
    // Message i comes at ms + i: newSenders(5, 0) runs from K1 at 1 ms to K5 at 5 ms. Steps that
    // follow need later times.
    for (int i = 1; i <= n; ++i)
        steps << QStringLiteral("msg %1%2 %3").arg(QLatin1String(prefix)).arg(i).arg(ms + i);
    return steps;
}

} // namespace

void tst_NotificationRule::script_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("outcomes");

    QTest::newRow("a sender's next message replaces its last")
        << QStringList{"msg A 0", "given A 7", "msg A 1000"} << QStringList{"A new", "A replaces 7"};
    QTest::newRow("five new senders at once, then one summary for the rest, replaced")
        << newSenders(5, 0) + QStringList{"msg X 10", "given - 40", "msg Y 11"}
        << QStringList{"K1 new", "K2 new", "K3 new", "K4 new", "K5 new", "summary", "summary replaces 40"};
    QTest::newRow("a new sender again once the window has passed")
        << newSenders(5, 0) + QStringList{"msg X 10004"} << QStringList{"K1 new", "K2 new", "K3 new", "K4 new", "K5 new", "X new"};
    QTest::newRow("a sender shown only in the summary stays new")
        << newSenders(5, 0) + QStringList{"msg X 10", "msg X 20"}
        << QStringList{"K1 new", "K2 new", "K3 new", "K4 new", "K5 new", "summary", "summary"};
    QTest::newRow("a popup closed by the service: the sender is not new again")
        << QStringList{"msg A 0", "given A 7", "closed 7"} + newSenders(4, 100) + QStringList{"msg A 5000", "msg X 5001"}
        << QStringList{"A new", "K1 new", "K2 new", "K3 new", "K4 new", "A new", "summary"};
    QTest::newRow("a partner for five minutes, no longer")
        << QStringList{"msg A 0", "given A 7", "closed 7"} + newSenders(5, 300000) + QStringList{"msg A 300010"}
        << QStringList{"A new", "K1 new", "K2 new", "K3 new", "K4 new", "K5 new", "summary"};
    QTest::newRow("the summary goes on until it has been quiet for the window")
        << newSenders(5, 0) + QStringList{"msg X 10", "msg Y 10005", "msg Z 20004", "msg V 30005"}
        << QStringList{"K1 new", "K2 new", "K3 new", "K4 new", "K5 new", "summary", "summary", "summary", "V new"};
    QTest::newRow("answered by the user: no new sender")
        << QStringList{"answered A 0"} + newSenders(5, 1) + QStringList{"msg A 100"}
        << QStringList{"K1 new", "K2 new", "K3 new", "K4 new", "K5 new", "A new"};
    QTest::newRow("a partner's replaced notification keeps it known: dismissed at 11 s, strangers at 12 s")
        << QStringList{"msg P 0", "given P 1", "msg P 9000", "closed 1"} + newSenders(5, 12000) + QStringList{"msg P 13000"}
        << QStringList{"P new", "P replaces 1", "K1 new", "K2 new", "K3 new", "K4 new", "K5 new", "P new"};
    QTest::newRow("another service: ids forgotten, senders still known")
        << QStringList{"msg A 0", "given A 7", "service"} + newSenders(4, 1) + QStringList{"msg A 100", "msg X 101"}
        << QStringList{"A new", "K1 new", "K2 new", "K3 new", "K4 new", "A new", "summary"};

    // Three stations write every 5.5 to 6 s for a minute; the service closes
    // every popup after 5 s. None of the 30 messages is a summary.
    QStringList conversation;
    QStringList shown;
    uint id = 0;
    const char *const stations[] = {"A", "B", "C"};
    for (int round = 0; round < 10; ++round)
        for (int s = 0; s < 3; ++s) {
            const int ms = round * (5500 + 250 * s) + 100 * s;
            const QString key = QLatin1String(stations[s]);
            ++id;
            conversation << QStringLiteral("msg %1 %2").arg(key).arg(ms) << QStringLiteral("given %1 %2").arg(key).arg(id)
                         << QStringLiteral("closed %1").arg(id);
            shown << key + QStringLiteral(" new");
        }
    QTest::newRow("a conversation with popups that expire") << conversation << shown;
}

// During a flood of 20 new senders a second, the partner the user answered
// replies 5 to 240 s later: its own notification each time, never the
// summary; and the flood itself costs its first five popups, however long.
void tst_NotificationRule::partnerDuringAFlood()
{
    NotificationRule rule;
    const auto at = [](int ms) { return NotificationRule::Time() + std::chrono::hours(1) + std::chrono::milliseconds(ms); };
    int own = 0;
    QStringList partner;
    rule.Answered(QStringLiteral("P"), at(0));
    const QList<int> replies{5000, 9000, 10000, 11000, 20000, 30000, 240000};
    for (int ms = 0, n = 0; ms < 250000; ms += 50, ++n) {
        const NotificationRule::Shown stranger = rule.Decide(QStringLiteral("S%1").arg(n % 5000), at(ms));
        own += stranger.summary ? 0 : 1;
        if (replies.contains(ms))
            partner << (rule.Decide(QStringLiteral("P"), at(ms + 1)).summary ? QStringLiteral("summary") : QStringLiteral("own"));
    }
    QCOMPARE(partner, QStringList(replies.size(), QStringLiteral("own")));
    QCOMPARE(own, NotificationRule::MaxNewAtOnce);
    qInfo("figure: a flood of 20 new senders a second for 250 s: %d popups of strangers; the partner's replies 5 to 240 s "
          "after the user's answer: %s", own, qPrintable(partner.join(QLatin1Char(' '))));
}

void tst_NotificationRule::script()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, outcomes);
    QCOMPARE(play(steps), outcomes);
}

void tst_NotificationRule::keyOfAnId()
{
    NotificationRule rule;
    rule.Given(QStringLiteral("A"), 7);
    rule.Given(QString(), 8);
    QCOMPARE(rule.KeyOf(7), std::optional<QString>(QStringLiteral("A")));
    QCOMPARE(rule.KeyOf(8), std::optional<QString>(QString()));
    QCOMPARE(rule.KeyOf(9), std::optional<QString>());
    rule.Closed(7);
    QCOMPARE(rule.KeyOf(7), std::optional<QString>());
    // Past MaxKeys senders, the oldest can no longer be replaced.
    for (int i = 0; i < NotificationRule::MaxKeys; ++i)
        rule.Given(QString::number(i), uint(100 + i));
    QCOMPARE(rule.KeyOf(8), std::optional<QString>());
    QCOMPARE(rule.KeyOf(100), std::optional<QString>(QStringLiteral("0")));

    // A closed one leaves the order too: the oldest shown is the one that
    // makes room, not a sender shown again since.
    NotificationRule again;
    again.Given(QStringLiteral("A"), 1);
    again.Closed(1);
    again.Given(QStringLiteral("B"), 2);
    again.Given(QStringLiteral("A"), 3);
    for (int i = 0; i < NotificationRule::MaxKeys - 1; ++i)
        again.Given(QString::number(i), uint(100 + i));
    QCOMPARE(again.KeyOf(2), std::optional<QString>());
    QCOMPARE(again.KeyOf(3), std::optional<QString>(QStringLiteral("A")));
}

QTEST_GUILESS_MAIN(tst_NotificationRule)
#include "tst_notificationrule.moc"
