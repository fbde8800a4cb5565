// Klient - LAN messenger
#include "platform/base/ArrivalQueue.h"

#include <QStringList>
#include <QTest>

#include <map>

// The hold-back queue's rules, as scripts of events. Each word of a script
// hands in one event, named by its position: "w" waits, "b" is a barrier
// that waits, "r" is ready, "p" passes; "cN" completes event N, "dN" drops
// it. What comes out is the order in which events were applied.
class tst_ArrivalQueue : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rules_data();
    void rules();
    void longRunKeepsLittle();
};

void tst_ArrivalQueue::rules_data()
{
    QTest::addColumn<int>("maxHeld");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("applied");

    const int roomy = 100;
    QTest::newRow("ready with nothing before it: at once") << roomy << "r r" << "0 1";
    QTest::newRow("ready behind a wait") << roomy << "w r c0" << "0 1";
    QTest::newRow("waits keep their order") << roomy << "w w c1 c0" << "0 1";
    QTest::newRow("a dropped wait lets the rest go") << roomy << "w r d0" << "1";
    QTest::newRow("late news of a dropped wait ignored") << roomy << "w d0 r c0" << "2";
    QTest::newRow("passing goes past a wait") << roomy << "w p r c0" << "1 0 2";
    QTest::newRow("passing waits for a barrier") << roomy << "b p w p c0" << "0 1 3";
    QTest::newRow("passing behind a barrier keeps its order") << roomy << "b p p c0" << "0 1 2";
    QTest::newRow("passing after the barrier, a wait still before it") << roomy << "b w p c0 c1" << "0 2 1";
    QTest::newRow("full of waits: the oldest gives way") << 3 << "w w w w c1 c2 c3" << "1 2 3";
    QTest::newRow("full of ready ones behind a wait: the wait gives way") << 3 << "w r r r" << "1 2 3";
    QTest::newRow("full, mixed: only waits give way") << 3 << "w r w r c2" << "1 2 3";
    QTest::newRow("full: a barrier is never given up") << 2 << "b p w p c0" << "0 1 3";
    QTest::newRow("full behind a barrier: the oldest ready one gives way") << 2 << "b p p p c0" << "0 2 3";
    QTest::newRow("full behind a barrier: waits give way before ready ones") << 2 << "b w r p c0" << "0 2 3";
    QTest::newRow("a barrier is not counted as held") << 2 << "b w p c1 c0" << "0 1 2";
    QTest::newRow("passing is never held by fullness") << 2 << "w w p p" << "2 3";
}

void tst_ArrivalQueue::rules()
{
    QFETCH(int, maxHeld);
    QFETCH(QString, script);
    QFETCH(QString, applied);

    Platform::ArrivalQueue queue(maxHeld);
    QStringList out;
    std::map<int, Platform::ArrivalQueue::Ticket> tickets;
    const auto note = [&out](int event) { return [&out, event] { out << QString::number(event); }; };
    const QStringList words = script.split(QLatin1Char(' '));
    for (int i = 0; i < words.size(); ++i) {
        const QString &word = words[i];
        if (word == QLatin1String("w"))
            tickets[i] = queue.Wait();
        else if (word == QLatin1String("b"))
            tickets[i] = queue.WaitBarrier();
        else if (word == QLatin1String("r"))
            queue.Ready(note(i));
        else if (word == QLatin1String("p"))
            queue.Pass(note(i));
        else if (word.startsWith(QLatin1Char('c')))
            queue.Complete(tickets.at(word.mid(1).toInt()), note(word.mid(1).toInt()));
        else if (word.startsWith(QLatin1Char('d')))
            queue.Complete(tickets.at(word.mid(1).toInt()), {});
        QVERIFY(queue.Held() <= maxHeld + 1);  // the barrier besides
    }
    QCOMPARE(out.join(QLatin1Char(' ')), applied);
}

// A station that runs for weeks hands in events without end: what it keeps
// of them is bounded by what it holds, not by how many came.
void tst_ArrivalQueue::longRunKeepsLittle()
{
    const std::size_t maxHeld = 100;
    Platform::ArrivalQueue queue(maxHeld);
    queue.Wait();  // a name that never comes: given up once the queue is full
    for (int i = 0; i < 100000; ++i) {
        const Platform::ArrivalQueue::Ticket t = queue.Wait();
        QVERIFY2(queue.Remembered() <= std::size_t(queue.Held()) + maxHeld,
                 qPrintable(QStringLiteral("%1 remembered, %2 held after %3").arg(queue.Remembered()).arg(queue.Held()).arg(i)));
        queue.Complete(t, {});
        if (i % 3 == 0)
            queue.Ready([] {});
    }
}

QTEST_APPLESS_MAIN(tst_ArrivalQueue)
#include "tst_arrivalqueue.moc"
