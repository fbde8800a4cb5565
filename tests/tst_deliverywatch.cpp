// Klient - LAN messenger
#include "platform/base/DeliveryWatch.h"

#include <QTest>

using Platform::DeliveryWatch;

// What is told of the user's messages, played as a script against a clock
// of the test's own. Steps (times in ms):
//   "sent ADDR COUNTER MS"  a message left; records "probe ADDR" when one is to go
//   "left ADDR MS"          the probe left
//   "heard ADDR MS"         something came from ADDR
//   "report ADDR HEX MS"    a report of a datagram to ADDR whose first bytes were HEX ("-": none);
//                           records "told ADDR" when it is told
//   "due MS"                records "silent ADDR" for each probe whose time is up
class tst_DeliveryWatch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void script_data();
    void script();
    void floodOfSendersCostsABoundedTable();
};

namespace {

// Script times count from an hour past the clock's epoch, so at(0) is never close to a
// default-built Time: the gap is far beyond the minute the rules look back.
DeliveryWatch::Time at(qint64 ms)
{
    return DeliveryWatch::Time() + std::chrono::hours(1) + std::chrono::milliseconds(ms);
}

// Runs a whole script against one watch, so each step sees what the earlier ones left behind.
QStringList play(const QStringList &steps)
{
    DeliveryWatch watch;
    QStringList out;
    for (const QString &step : steps) {
        const QStringList w = step.split(QLatin1Char(' '));
        if (w[0] == QLatin1String("sent")) {
            // The watch only says that a probe is due; the script plays the sender, with a later
            // "left" step for its departure or none at all.
            if (watch.MessageLeft(w[1], quint16(w[2].toUInt()), at(w[3].toLongLong())))
                out << QStringLiteral("probe ") + w[1];
        } else if (w[0] == QLatin1String("left")) {
            watch.ProbeLeft(w[1], at(w[2].toLongLong()));
        } else if (w[0] == QLatin1String("heard")) {
            watch.Heard(w[1], at(w[2].toLongLong()));
        } else if (w[0] == QLatin1String("report")) {
            const QByteArray payload = w[2] == QLatin1String("-") ? QByteArray() : QByteArray::fromHex(w[2].toLatin1());
            if (watch.Undelivered(w[1], payload, at(w[3].toLongLong())))
                out << QStringLiteral("told ") + w[1];
        } else if (w[0] == QLatin1String("due")) {
            for (const QString &address : watch.Unanswered(at(w[1].toLongLong())))
                out << QStringLiteral("silent ") + address;
        }
    }
    return out;
}

} // namespace

void tst_DeliveryWatch::script_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");
    // A report's payload is told apart by its first byte and the counter after it: 10000007 is the
    // message with counter 7, while 01000007 is an answer and 00000002 a probe. Rows that open
    // with "heard" at 0 and send at 10 ask for no probe, so only "told" can appear in their
    // results.
    const QString a = QStringLiteral("10.0.0.2");

    // Which reports are told.
    QTest::newRow("port unreachable for a message, with its bytes")
        << QStringList{"heard 10.0.0.2 0", "sent 10.0.0.2 7 10", "report 10.0.0.2 10000007456c6f 20"}
        << QStringList{"told " + a};
    // The report at 20 uses up the message, so neither the repeat at 30 nor the one without bytes
    // at 40 has anything to match.
    QTest::newRow("told once per message, however many reports")
        << QStringList{"heard 10.0.0.2 0", "sent 10.0.0.2 7 10", "report 10.0.0.2 10000007 20",
                       "report 10.0.0.2 10000007 30", "report 10.0.0.2 - 40"}
        << QStringList{"told " + a};
    // The reports come in the reverse order of sending, and each still finds its own message by
    // the counter.
    QTest::newRow("two messages, two lines")
        << QStringList{"heard 10.0.0.2 0", "sent 10.0.0.2 7 10", "sent 10.0.0.2 8 20",
                       "report 10.0.0.2 10000008 30", "report 10.0.0.2 10000007 40"}
        << QStringList{"told " + a, "told " + a};
    QTest::newRow("a report without the bytes is matched by the destination")
        << QStringList{"heard 10.0.0.2 0", "sent 10.0.0.2 7 10", "report 10.0.0.2 - 3000"}
        << QStringList{"told " + a};
    QTest::newRow("another destination: forged") << QStringList{"heard 10.0.0.2 0", "sent 10.0.0.2 7 10", "report 10.0.0.9 10000007 20"}
                                                 << QStringList();
    QTest::newRow("another counter: forged") << QStringList{"heard 10.0.0.2 0", "sent 10.0.0.2 7 10", "report 10.0.0.2 10000009 20"}
                                             << QStringList();
    QTest::newRow("an answer to a search is only counted")
        << QStringList{"heard 10.0.0.2 0", "sent 10.0.0.2 7 10", "report 10.0.0.2 01000007 20"} << QStringList();
    QTest::newRow("nothing sent at all") << QStringList{"report 10.0.0.2 - 20"} << QStringList();
    // The message left at 10, so at 10010 it is exactly 10000 ms old: the limit itself already
    // counts as too late.
    QTest::newRow("too late: ten seconds after the message")
        << QStringList{"heard 10.0.0.2 0", "sent 10.0.0.2 7 10", "report 10.0.0.2 10000007 10010"} << QStringList();

    // The probe's pace and timing.
    QTest::newRow("a partner heard from within the minute is not asked")
        << QStringList{"heard 10.0.0.2 0", "sent 10.0.0.2 1 59999"} << QStringList();
    QTest::newRow("one heard a minute ago is")
        << QStringList{"heard 10.0.0.2 0", "sent 10.0.0.2 1 60000"} << QStringList{"probe " + a};
    // A partner never heard from is asked at once. At 2004 only 1999 ms have passed since the
    // probe left at 5; at 2005 the 2000 are full, and 9000 adds nothing as the silence was already
    // told.
    QTest::newRow("silent 2 s after the probe left, once")
        << QStringList{"sent 10.0.0.2 1 0", "left 10.0.0.2 5", "due 2004", "due 2005", "due 9000"}
        << QStringList{"probe " + a, "silent " + a};
    QTest::newRow("the 2 s count from the probe leaving, not from the message")
        << QStringList{"sent 10.0.0.2 1 0", "due 5000", "left 10.0.0.2 6000", "due 7999", "due 8000"}
        << QStringList{"probe " + a, "silent " + a};
    QTest::newRow("an answer in time: nothing said")
        << QStringList{"sent 10.0.0.2 1 0", "left 10.0.0.2 0", "heard 10.0.0.2 1999", "due 3000"}
        << QStringList{"probe " + a};
    QTest::newRow("a report told instead: no second line")
        << QStringList{"sent 10.0.0.2 1 0", "left 10.0.0.2 0", "report 10.0.0.2 10000001 5", "due 3000"}
        << QStringList{"probe " + a, "told " + a};
    QTest::newRow("a report of the probe alone does not silence it")
        << QStringList{"sent 10.0.0.2 1 0", "left 10.0.0.2 0", "report 10.0.0.2 00000002 5", "due 3000"}
        << QStringList{"probe " + a, "silent " + a};
    QTest::newRow("at most one probe a minute")
        << QStringList{"sent 10.0.0.2 1 0", "left 10.0.0.2 0", "due 2000", "sent 10.0.0.2 2 30000",
                       "sent 10.0.0.2 3 59999", "sent 10.0.0.2 4 60000"}
        << QStringList{"probe " + a, "silent " + a, "probe " + a};
    // The message at 100 falls between the request and the departure, the one at 300 during the
    // wait; neither asks again, nor moves the end at 200 + 2000 = 2200.
    QTest::newRow("none while one is on its way")
        << QStringList{"sent 10.0.0.2 1 0", "sent 10.0.0.2 2 100", "left 10.0.0.2 200", "sent 10.0.0.2 3 300", "due 2200"}
        << QStringList{"probe " + a, "silent " + a};
    QTest::newRow("each partner its own")
        << QStringList{"sent 10.0.0.2 1 0", "sent 10.0.0.3 2 0", "left 10.0.0.2 10", "left 10.0.0.3 10",
                       "heard 10.0.0.3 500", "due 2010"}
        << QStringList{"probe " + a, "probe 10.0.0.3", "silent " + a};
    // With no "left" step the 2 s never start, so 50000 says nothing. The minute from the first
    // request frees the partner for a new one at 60000, whose wait ends at 60001 + 2000 = 62001.
    QTest::newRow("a probe that never left is given up after a minute")
        << QStringList{"sent 10.0.0.2 1 0", "due 50000", "sent 10.0.0.2 2 60000", "left 10.0.0.2 60001", "due 62001"}
        << QStringList{"probe " + a, "probe " + a, "silent " + a};
}

void tst_DeliveryWatch::script()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);
    QCOMPARE(play(steps), expected);
}

// A flood from every address there is leaves the table bounded; the
// partner heard just before is at worst asked once more.
void tst_DeliveryWatch::floodOfSendersCostsABoundedTable()
{
    DeliveryWatch watch;
    watch.Heard(QStringLiteral("10.0.0.2"), at(0));
    for (int i = 0; i < 3 * DeliveryWatch::MaxHeard; ++i)
        watch.Heard(QStringLiteral("100.64.%1.%2").arg(i / 250).arg(i % 250), at(1));
    // Heard 2 ms ago, the partner would not be asked if it were still in the table, so a probe
    // here shows that it was pushed out.
    QVERIFY(watch.MessageLeft(QStringLiteral("10.0.0.2"), 1, at(2)));
    // One heard among the flood's latest is still known.
    watch.Heard(QStringLiteral("10.0.0.3"), at(3));
    for (int i = 0; i < DeliveryWatch::MaxHeard - 10; ++i)
        watch.Heard(QStringLiteral("100.65.%1.%2").arg(i / 250).arg(i % 250), at(4));
    QVERIFY(!watch.MessageLeft(QStringLiteral("10.0.0.3"), 2, at(5)));
}

QTEST_GUILESS_MAIN(tst_DeliveryWatch)
#include "tst_deliverywatch.moc"
