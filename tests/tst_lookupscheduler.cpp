// Klient - LAN messenger
#include "FakeStack.h"
#include "platform/net/LookupScheduler.h"
#include "platform/net/NameLookups.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTest>

using Limits = Platform::LookupScheduler::Limits;
Q_DECLARE_METATYPE(Limits)

// Which look-ups run and which wait, as scripts. Each word: "uA" or "lA"
// asks for address A for the user or for the log, "s" starts what may
// start, "fA" finishes A. What comes out: each start's addresses in order
// ("s:" and the list), each give-up ("x" and the address).
class tst_LookupScheduler : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rules_data();
    void rules();
    void givenUpIsNotRemembered();
    void answersLiveAMinute();
};

void tst_LookupScheduler::rules_data()
{
    QTest::addColumn<Limits>("limits");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("out");
    const Limits roomy{4, 2, 100};
    QTest::newRow("one look-up an address") << roomy << "l1 l1 u1 s" << "s:1";
    QTest::newRow("the user's first") << roomy << "l1 l2 u3 s" << "s:3,1,2";
    QTest::newRow("the log's quota") << roomy << "l1 l2 l3 l4 s" << "s:1,2";
    QTest::newRow("the quota leaves room for the user") << roomy << "l1 l2 l3 s u4 u5 s" << "s:1,2 s:4,5";
    QTest::newRow("all threads busy") << Limits{2, 2, 100} << "u1 u2 u3 s f1 s" << "s:1,2 s:3";
    QTest::newRow("the log's next when one ends") << roomy << "l1 l2 l3 s f2 s" << "s:1,2 s:3";
    QTest::newRow("a stranger's look-up promoted when the user asks")
        << Limits{1, 1, 100} << "l1 l2 l3 s u3 f1 s" << "s:1 s:3";
    QTest::newRow("a running one is not promoted twice") << Limits{2, 1, 100} << "l1 s u1 u2 s" << "s:1 s:2";
    QTest::newRow("past the cap the oldest is given up") << Limits{1, 1, 2} << "l1 s l2 l3 l4 f1 s" << "s:1 x2 s:3";
    QTest::newRow("each queue its own cap") << Limits{1, 1, 1} << "l1 s l2 u3 u4" << "s:1 x3";
    // 1 was promoted: where it still stands in the log's queue, the log's
    // cap passes over it.
    QTest::newRow("a promoted one is not given up for the log")
        << Limits{1, 1, 2} << "l9 s l1 u1 l2 l3 l4 f9 s" << "s:9 x2 s:1";
    QTest::newRow("asked again after it was given up") << Limits{1, 1, 1} << "l1 s l2 l3 l2 f1 s" << "s:1 x2 x3 s:2";
}

void tst_LookupScheduler::rules()
{
    QFETCH(Limits, limits);
    QFETCH(QString, script);
    QFETCH(QString, out);
    Platform::LookupScheduler scheduler(limits);
    QStringList got;
    for (const QString &word : script.split(QLatin1Char(' '))) {
        const quint32 address = word.mid(1).toUInt();
        if (word.startsWith(QLatin1Char('u')) || word.startsWith(QLatin1Char('l'))) {
            const auto priority = word.startsWith(QLatin1Char('u')) ? Platform::LookupScheduler::Priority::User
                                                                    : Platform::LookupScheduler::Priority::Log;
            for (const quint32 given : scheduler.Ask(address, priority).givenUp)
                got << QStringLiteral("x%1").arg(given);
        } else if (word == QLatin1String("s")) {
            QStringList started;
            for (const quint32 a : scheduler.Start())
                started << QString::number(a);
            got << QStringLiteral("s:") + started.join(QLatin1Char(','));
        } else if (word.startsWith(QLatin1Char('f'))) {
            scheduler.Finished(address);
        }
        QVERIFY(scheduler.Running() <= limits.runningAtOnce);
    }
    QCOMPARE(got.join(QLatin1Char(' ')), out);
}

// A look-up given up for room is answered "no name" but not remembered so:
// the next asker gets a look-up of its own.
void tst_LookupScheduler::givenUpIsNotRemembered()
{
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    FakeStack stack;
    stack.unnamedAreSlow = true;
    Platform::NameLookups lookups(Limits{1, 1, 1});
    lookups.SetStack(&stack);
    QStringList answers;
    const auto ask = [&](const char *address) {
        lookups.LookUpName(QString::fromLatin1(address), &app, [&answers, address](const Platform::NameLookups::Name &name) {
            answers << QString::fromLatin1(address) + QLatin1Char('=') + name.value_or(QStringLiteral("-"));
        });
    };
    ask("10.0.0.1");  // runs
    ask("10.0.0.2");  // waits
    ask("10.0.0.3");  // waits; 10.0.0.2 is given up
    QCOMPARE(answers, QStringList{"10.0.0.2=-"});
    QVERIFY(!lookups.KnownName(QStringLiteral("10.0.0.2")));
    stack.Release();
    QTRY_COMPARE(answers.size(), 3);
    QVERIFY(lookups.KnownName(QStringLiteral("10.0.0.1")) == std::optional<Platform::NameLookups::Name>(Platform::NameLookups::Name()));
    lookups.SetStack(nullptr);
}

// What the name service said, a name or none, is remembered for a minute and
// asked again after it, so that a renamed station is seen by its new name.
void tst_LookupScheduler::answersLiveAMinute()
{
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    FakeStack stack;
    stack.askedFor = {QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.2")};
    stack.byAddress.insert(QStringLiteral("10.0.0.1"), QStringLiteral("PC-1"));
    Platform::NameLookups lookups(Limits{4, 4, 100});
    lookups.SetStack(&stack);
    auto now = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
    lookups.SetClock([&now] { return now; });
    int answered = 0;
    for (const char *address : {"10.0.0.1", "10.0.0.2"})
        lookups.LookUpName(QString::fromLatin1(address), &app, [&answered](const Platform::NameLookups::Name &) { ++answered; });
    QTRY_COMPARE(answered, 2);
    using Known = std::optional<Platform::NameLookups::Name>;
    now += Platform::NameLookups::AnswerLifetime - std::chrono::seconds(1);
    QCOMPARE(lookups.KnownName(QStringLiteral("10.0.0.1")), Known(QStringLiteral("PC-1")));
    QCOMPARE(lookups.KnownName(QStringLiteral("10.0.0.2")), Known(Platform::NameLookups::Name()));
    now += std::chrono::seconds(1);
    QCOMPARE(lookups.KnownName(QStringLiteral("10.0.0.1")), Known());
    QCOMPARE(lookups.KnownName(QStringLiteral("10.0.0.2")), Known());
    // Asked again, and the new answer heard.
    stack.byAddress.insert(QStringLiteral("10.0.0.1"), QStringLiteral("PC-1-nowy"));
    lookups.LookUpName(QStringLiteral("10.0.0.1"), &app, [&answered](const Platform::NameLookups::Name &) { ++answered; });
    QTRY_COMPARE(answered, 3);
    QCOMPARE(lookups.KnownName(QStringLiteral("10.0.0.1")), Known(QStringLiteral("PC-1-nowy")));
    QCOMPARE(stack.Calls(), 3);
    lookups.SetStack(nullptr);
}

QTEST_APPLESS_MAIN(tst_LookupScheduler)
#include "tst_lookupscheduler.moc"
