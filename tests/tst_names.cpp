// Klient - LAN messenger
#include "StationFixture.h"
#include "platform/gui/TRadioGroup.h"
#include "platform/net/NameLookups.h"
#include "platform/net/TIdUDPClient.h"
#include "protocol/Datagram.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <cerrno>
#include <memory>

namespace {

struct Sent
{
    QByteArray data;
    QString to;
};

long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

QString dotted(quint32 hostOrder)
{
    return QStringLiteral("%1.%2.%3.%4").arg(hostOrder >> 24).arg((hostOrder >> 16) & 0xFF).arg((hostOrder >> 8) & 0xFF).arg(hostOrder & 0xFF);
}

} // namespace

// A name service that takes its time: the window goes on, and what it shows
// keeps the order in which the datagrams arrived.
class tst_Names : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void orderKeptAroundASlowName();
    void lookUpsRunSideBySide();
    void oneLookUpServesEveryone();
    void noNameIsRemembered();
    void replyOfAnOldSearchIsNotListed();
    void greeting_data();
    void greeting();
    void greetingUnderAFlood_data();
    void greetingUnderAFlood();
    void sendsKeepClickOrder();
    void floodOfNamelessSenders();
    void fullSendBuffer();
    void whatTheEndWaitsFor();
    void stalledAnswers();

private:
    void deliver(const char *hex, const QString &from, int port = 4321, const QByteArray &text = {})
    {
        station->Deliver(QByteArray::fromHex(hex) + text, from, port);
    }

    std::unique_ptr<StationFixture> station;
    QList<Sent> sent;
};

void tst_Names::init()
{
    station = std::make_unique<StationFixture>();
    station->stack.byAddress.insert(QStringLiteral("10.99.0.7"), QStringLiteral("PC-7"));
    station->stack.byAddress.insert(QStringLiteral("10.99.0.20"), QStringLiteral("PC-20"));
    sent.clear();
    Platform::TIdUDPClient::SetTransmitter([this](QByteArrayView data, quint32 address, quint16, unsigned) {
        sent.append({data.toByteArray(), dotted(address)});
        return qint64(data.size());
    });
}

void tst_Names::cleanup()
{
    station.reset();
    Platform::TIdUDPClient::SetTransmitter({});
}

void tst_Names::orderKeptAroundASlowName()
{
    station->stack.slow = {QStringLiteral("10.99.0.20")};
    UDPSearchForm->StartSearch();
    sent.clear();

    deliver("01000000", QStringLiteral("10.99.0.20"));            // waits for its name
    deliver("01000000", QStringLiteral("10.99.0.7"));
    deliver("10000000", QStringLiteral("10.99.0.8"), 4321, "siema");
    deliver("00000000", QStringLiteral("10.99.0.7"), 5000);

    // Answered at once; the message, which needs no name, shown at once and
    // its sender made the partner; the lines that need names in their turn.
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0].data.toHex(), QByteArray("01000001"));
    QCOMPARE(sent[0].to, QStringLiteral("10.99.0.7"));
    QCOMPARE(Form1->Edit1->text(), QStringLiteral("10.99.0.8"));
    QCOMPARE(StationFixture::Log(), QStringList{"10.99.0.8->siema"});
    QCOMPARE(UDPSearchForm->RadioGroup1->Count(), 0);

    station->stack.Release();
    QTRY_COMPARE(StationFixture::Log(), (QStringList{"10.99.0.8->siema",
                                     "Odp. [PC-20(10.99.0.20) Port klienta: 4321]",
                                     "Odp. [PC-7(10.99.0.7) Port klienta: 4321]",
                                     "... [PC-7(10.99.0.7) Port: 5000]"}));
    QCOMPARE(UDPSearchForm->RadioGroup1->Items(), (QStringList{"PC-20(10.99.0.20)", "PC-7(10.99.0.7)"}));
    QCOMPARE(UDPSearchForm->RadioGroup1->ItemIndex(), 0);
}

// Twenty senders the name server does not know cost one time-out, not twenty.
void tst_Names::lookUpsRunSideBySide()
{
    station->stack.unnamedAreSlow = true;
    for (int i = 0; i < 20; ++i)
        deliver("00000000", QStringLiteral("10.99.1.%1").arg(i + 1));
    QCOMPARE(sent.size(), 20);
    QTRY_COMPARE(station->stack.Blocked(), 20);
    deliver("00000000", QStringLiteral("10.99.0.7"));
    QCOMPARE(Form1->Held(), 21);
    station->stack.Release();
    QTRY_COMPARE(StationFixture::Log(), QStringList{"... [PC-7(10.99.0.7) Port: 4321]"});
    QCOMPARE(Form1->Held(), 0);
}

void tst_Names::oneLookUpServesEveryone()
{
    station->stack.slow = {QStringLiteral("10.99.0.20")};
    for (int port = 1; port <= 5; ++port)
        deliver("00000000", QStringLiteral("10.99.0.20"), port);
    QCOMPARE(sent.size(), 5);
    QTRY_COMPARE(station->stack.Blocked(), 1);
    QCOMPARE(Platform::NameLookups::Instance().Running(), 1);
    station->stack.Release();
    QTRY_COMPARE(StationFixture::Log().size(), 5);
    QCOMPARE(StationFixture::Log().last(), QStringLiteral("... [PC-20(10.99.0.20) Port: 5]"));
    QCOMPARE(station->stack.Calls(), 1);
}

void tst_Names::noNameIsRemembered()
{
    station->stack.unnamedAreSlow = true;
    deliver("00000000", QStringLiteral("10.99.0.30"));
    QTRY_COMPARE(station->stack.Blocked(), 1);
    station->stack.Release();
    QTRY_COMPARE(Platform::NameLookups::Instance().Running(), 0);
    QCOMPARE(station->stack.Calls(), 1);

    // Asked again: answered, not logged, and the name service is not asked.
    deliver("00000000", QStringLiteral("10.99.0.30"));
    deliver("01000000", QStringLiteral("10.99.0.30"));
    QCOMPARE(sent.size(), 2);
    QCOMPARE(Platform::NameLookups::Instance().Running(), 0);
    QCOMPARE(station->stack.Calls(), 1);
    QCOMPARE(Form1->Held(), 0);
    QCOMPARE(StationFixture::Log(), QStringList());
    QCOMPARE(UDPSearchForm->RadioGroup1->Count(), 0);
}

void tst_Names::replyOfAnOldSearchIsNotListed()
{
    station->stack.slow = {QStringLiteral("10.99.0.20")};
    UDPSearchForm->StartSearch();
    deliver("01000000", QStringLiteral("10.99.0.20"));
    UDPSearchForm->StartSearch();
    deliver("01000000", QStringLiteral("10.99.0.7"));
    station->stack.Release();
    QTRY_COMPARE(StationFixture::Log().size(), 2);
    QCOMPARE(UDPSearchForm->RadioGroup1->Items(), QStringList{"PC-7(10.99.0.7)"});
}

void tst_Names::greeting_data()
{
    QTest::addColumn<QStringList>("slow");
    QTest::addColumn<bool>("named");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("boxes");
    const QString searched = QStringLiteral("... [PC-7(10.99.0.7) Port: 4321]");
    const QString greeting = QStringLiteral("I'm (10.99.0.1) PC-1");
    QTest::newRow("own name takes its time") << QStringList{"10.99.0.1"} << true << QStringList{greeting, searched} << QStringList{};
    QTest::newRow("own address takes its time") << QStringList{"klient-test"} << true << QStringList{greeting, searched} << QStringList{};
    QTest::newRow("both") << QStringList{"klient-test", "10.99.0.1"} << true << QStringList{greeting, searched} << QStringList{};
    QTest::newRow("own name never comes") << QStringList{"10.99.0.1"} << false << QStringList{searched}
                                          << QStringList{"Host not found: no name for 10.99.0.1."};
}

// The window and the receiver do not wait for the own name; the greeting
// still comes first, and one that cannot be had is reported when it fails.
void tst_Names::greeting()
{
    QFETCH(QStringList, slow);
    QFETCH(bool, named);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, boxes);
    station.reset();
    station = std::make_unique<StationFixture>(QStringList{"10.99.0.1"}, [&](FakeStack &stack) {
        stack.byAddress.insert(QStringLiteral("10.99.0.7"), QStringLiteral("PC-7"));
        if (!named)
            stack.byAddress.remove(QStringLiteral("10.99.0.1"));
        stack.slow = QSet<QString>(slow.begin(), slow.end());
    });
    QCOMPARE(UDPSearchForm->FLocalAddress.isEmpty(), slow.contains(QStringLiteral("klient-test")));

    StationFixture::Activate();
    QVERIFY(UDPSearchForm->IdUDPServer1->Active());
    deliver("00000000", QStringLiteral("10.99.0.7"));
    QCOMPARE(sent.size(), 1);
    QCOMPARE(StationFixture::Log(), QStringList());
    station->stack.Release();
    QTRY_COMPARE(StationFixture::Log(), lines);
    QTRY_COMPARE(station->boxes, boxes);
}

void tst_Names::greetingUnderAFlood_data()
{
    QTest::addColumn<int>("strangers");
    QTest::addColumn<int>("messages");
    QTest::addColumn<bool>("interleaved");
    QTest::addColumn<bool>("greetingShown");
    QTest::addColumn<int>("firstShown");  // the first message in the log
    QTest::newRow("messages past what the log holds") << 0 << 12000 << false << false << 2000;
    QTest::newRow("strangers, then messages") << 10000 << 9999 << false << true << 0;
    QTest::newRow("strangers and messages in turn") << 10000 << 10000 << true << false << 0;
}

// A slow own name at the start, and a flood meanwhile: the greeting is not
// given up for what arrives behind it, and no message that arrived is
// missing from the log, unless the log's newer lines pushed it out. The
// partner field follows each message as it arrives.
void tst_Names::greetingUnderAFlood()
{
    QFETCH(int, strangers);
    QFETCH(int, messages);
    QFETCH(bool, interleaved);
    QFETCH(bool, greetingShown);
    QFETCH(int, firstShown);
    station->stack.slow = {QStringLiteral("10.99.0.1")};
    station->stack.unnamedAreSlow = true;
    StationFixture::Activate();
    const auto stranger = [&](int i) { deliver("00000000", QStringLiteral("10.98.%1.%2").arg(i / 250).arg(1 + i % 250)); };
    const auto message = [&](int i) {
        deliver("10000000", QStringLiteral("10.99.0.7"), 4321, "m" + QByteArray::number(i));
        if (i == 0)
            QCOMPARE(Form1->Edit1->text(), QStringLiteral("10.99.0.7"));
    };
    if (interleaved) {
        for (int i = 0; i < qMax(strangers, messages); ++i) {
            if (i < strangers)
                stranger(i);
            if (i < messages)
                message(i);
        }
    } else {
        for (int i = 0; i < strangers; ++i)
            stranger(i);
        for (int i = 0; i < messages; ++i)
            message(i);
    }
    QCOMPARE(StationFixture::Log(), QStringList());
    QVERIFY(Form1->Held() <= TForm1::MaxHeld + 1);

    station->stack.Release();
    QStringList expected;
    if (greetingShown)
        expected << QStringLiteral("I'm (10.99.0.1) PC-1");
    for (int i = firstShown; i < messages; ++i)
        expected << QStringLiteral("10.99.0.7->m%1").arg(i);
    QTRY_COMPARE(Form1->Held(), 0);
    QCOMPARE(StationFixture::Log(), expected);
    QCOMPARE(station->boxes, QStringList());
}

// Messages leave in click order, each when its name is known; one whose
// name does not resolve spends its count and gets its box then. Answers to
// searches do not queue behind them.
void tst_Names::sendsKeepClickOrder()
{
    station->stack.byName.insert(QStringLiteral("slow-name"), {QStringLiteral("127.0.0.2")});
    station->stack.slow = {QStringLiteral("slow-name"), QStringLiteral("bad-name")};
    Form1->ComboBox1->setCurrentIndex(0);
    for (const char *partner : {"slow-name", "bad-name", "127.0.0.1"}) {
        Form1->Edit1->setText(QString::fromLatin1(partner));
        QTest::mouseClick(Form1->Button2, Qt::LeftButton);
    }
    QCOMPARE(sent.size(), 0);
    QCOMPARE(UDPSearchForm->IdUDPClient1.Held(), 3);
    deliver("00000000", QStringLiteral("10.99.0.7"));
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0].data.toHex(), QByteArray("01000003"));
    QCOMPARE(station->boxes, QStringList());

    station->stack.Release();
    QTRY_COMPARE(sent.size(), 3);
    QCOMPARE(sent[1].data.toHex(), QByteArray("10000000456c6f"));
    QCOMPARE(sent[1].to, QStringLiteral("127.0.0.2"));
    QCOMPARE(sent[2].data.toHex(), QByteArray("10000002456c6f"));
    QCOMPARE(sent[2].to, QStringLiteral("127.0.0.1"));
    QTRY_COMPARE(station->boxes, QStringList{"Host not found: \"bad-name\" could not be resolved."});
    QCOMPARE(UDP::PacketCounter, quint16(4));
    QCOMPARE(UDPSearchForm->IdUDPClient1.Held(), 0);
}

// A flood of strangers' searches from addresses the name server never
// answers for: every one is answered, the work kept waiting stays bounded,
// and a station that answers the user's own search meanwhile is asked for
// first, then logged and listed. Look-ups given up are not taken for "no name".
void tst_Names::floodOfNamelessSenders()
{
    // PC-30 has a name the service gives as soon as it is asked.
    station->stack.unnamedAreSlow = true;
    station->stack.byAddress.insert(QStringLiteral("10.99.0.30"), QStringLiteral("PC-30"));
    station->stack.askedFor = {QStringLiteral("10.99.0.30")};
    const long before = residentKiB();
    const auto stranger = [](int i) {
        return QStringLiteral("10.%1.%2.%3").arg(100 + i / 65536).arg((i / 256) % 256).arg(i % 256);
    };
    // As the receiver hands them over: a few hundred, then the window's turn.
    const auto flood = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            deliver("00000000", stranger(i));
            if (i % 256 == 255)
                QCoreApplication::processEvents();
        }
    };
    flood(0, 50000);
    UDPSearchForm->StartSearch();
    deliver("01000000", QStringLiteral("10.99.0.30"), 8760);
    flood(50000, 100000);
    QCOMPARE(sent.size(), 100001);
    Platform::NameLookups &lookups = Platform::NameLookups::Instance();
    QVERIFY(station->stack.Asked().contains(QStringLiteral("10.99.0.30")));
    QCOMPARE(lookups.Running(), Platform::NameLookups::RunningForLog);
    QVERIFY(lookups.Queued() <= 2 * Platform::NameLookups::MaxQueued);
    QCOMPARE(Form1->Held(), int(TForm1::MaxHeld));
    qInfo("figure: flood of 100,000 nameless searches with the name server silent: %d look-ups running, %d waiting "
          "(at most %d a queue), %d events held (at most %d), %ld KiB more resident memory",
          lookups.Running(), lookups.Queued(), Platform::NameLookups::MaxQueued, Form1->Held(), TForm1::MaxHeld,
          residentKiB() - before);

    station->stack.Release();
    QTRY_COMPARE_WITH_TIMEOUT(lookups.Running() + lookups.Queued(), 0, 20000);
    QTRY_COMPARE(Form1->Held(), 0);
    QCOMPARE(UDPSearchForm->RadioGroup1->Items(), QStringList{"PC-30(10.99.0.30)"});
    QCOMPARE(StationFixture::Log(), QStringList{"Odp. [PC-30(10.99.0.30) Port klienta: 8760]"});
    // The first strangers' look-ups were given up, not answered "no name".
    QVERIFY(!lookups.KnownName(stranger(0)));
    QVERIFY(lookups.KnownName(stranger(99999)) == std::optional<Platform::NameLookups::Name>(Platform::NameLookups::Name()));
    deliver("00000000", QStringLiteral("10.99.0.7"));
    QCOMPARE(StationFixture::Log().last(), QStringLiteral("... [PC-7(10.99.0.7) Port: 4321]"));
}

// A socket whose buffer is full (answers to senders that never resolve on
// the link hold it), twice: nothing blocks, the user's messages wait and
// leave in order once there is room, of the answers only the newest wait,
// and of two searches clicked meanwhile only the newer leaves, so that
// every station answers once.
void tst_Names::fullSendBuffer()
{
    bool full = true;
    Platform::TIdUDPClient::SetTransmitter([&](QByteArrayView data, quint32 address, quint16, unsigned) -> qint64 {
        if (full) {
            errno = EAGAIN;
            return -1;
        }
        sent.append({data.toByteArray(), dotted(address)});
        return data.size();
    });
    const auto hex = [](int type, int counter, const QByteArray &text = {}) {
        return (QByteArray::fromHex(QByteArray::number(type, 16).rightJustified(2, '0') + "00")
                + QByteArray::fromHex(QByteArray::number(counter, 16).rightJustified(4, '0')) + text).toHex();
    };
    const int answers = Platform::TIdUDPClient::MaxBlockedAnswers + 44;
    Form1->ComboBox1->setCurrentIndex(0);
    // A partner heard from lately: no search goes to it with the messages.
    UDPSearchForm->Heard(QStringLiteral("10.99.0.7"));
    for (int round = 0; round < 2; ++round) {
        const int first = int(UDP::PacketCounter);
        full = true;
        sent.clear();
        Form1->Edit1->setText(QStringLiteral("10.99.0.7"));
        QTest::mouseClick(Form1->Button2, Qt::LeftButton);  // first
        for (int i = 0; i < answers; ++i)                     // first + 1 to first + 300
            deliver("00000000", QStringLiteral("10.99.1.%1").arg(1 + i % 250));
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);  // first + 301, given up
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);  // first + 302
        Form1->Edit1->setText(QStringLiteral("10.99.0.7"));
        QTest::mouseClick(Form1->Button2, Qt::LeftButton);  // first + 303
        QCOMPARE(sent.size(), 0);
        QCOMPARE(UDPSearchForm->IdUDPClient1.Blocked(), Platform::TIdUDPClient::MaxBlockedAnswers + 3);
        QCOMPARE(station->boxes, QStringList());

        full = false;
        QTRY_COMPARE(sent.size(), Platform::TIdUDPClient::MaxBlockedAnswers + 3);
        // Answers leave by a socket of their own: each socket keeps its order.
        QList<Sent> answered, own;
        for (const Sent &datagram : std::as_const(sent))
            (datagram.data.startsWith('\x01') ? answered : own).append(datagram);
        QCOMPARE(answered.size(), Platform::TIdUDPClient::MaxBlockedAnswers);
        QCOMPARE(answered.first().data.toHex(), hex(1, first + 45));  // the oldest answer that waited
        QCOMPARE(answered.last().data.toHex(), hex(1, first + 300));
        QCOMPARE(own.size(), 3);
        QCOMPARE(own[0].data.toHex(), hex(16, first, "Elo"));
        QCOMPARE(own[1].data.toHex(), hex(0, first + 302));
        QCOMPARE(own[1].to, QStringLiteral("255.255.255.255"));
        QCOMPARE(own[2].data.toHex(), hex(16, first + 303, "Elo"));
        QCOMPARE(own[2].to, QStringLiteral("10.99.0.7"));
        QCOMPARE(UDPSearchForm->IdUDPClient1.Blocked(), 0);
        QCOMPARE(station->boxes, QStringList());
    }
}

// The end waits for the user's messages only: not for a search or answers
// waiting for room, and no longer once the messages have left, even when
// the buffer is full again behind them.
void tst_Names::whatTheEndWaitsFor()
{
    int room = 0;  // datagrams the socket takes before it is full again
    // The answers' socket stays full.
    Platform::TIdUDPClient::SetTransmitter([&](QByteArrayView data, quint32 address, quint16, unsigned) -> qint64 {
        if (room == 0 || data.startsWith('\x01')) {
            errno = EAGAIN;
            return -1;
        }
        --room;
        sent.append({data.toByteArray(), dotted(address)});
        return data.size();
    });
    Platform::TIdUDPClient &client = UDPSearchForm->IdUDPClient1;
    UDPSearchForm->Heard(QStringLiteral("10.99.0.7"));
    QTest::mouseClick(Form1->Button1, Qt::LeftButton);
    QCOMPARE(client.Blocked(), 1);
    QCOMPARE(client.Unsent(), 0);  // a search is nobody's to wait for

    Form1->ComboBox1->setCurrentIndex(0);
    Form1->Edit1->setText(QStringLiteral("10.99.0.7"));
    QTest::mouseClick(Form1->Button2, Qt::LeftButton);
    for (int i = 0; i < 5; ++i)
        deliver("00000000", QStringLiteral("10.99.1.%1").arg(1 + i));
    QCOMPARE(client.Unsent(), 1);
    bool done = false;
    client.WhenSent(Form1, [&done] { done = true; });
    QVERIFY(!done);
    // Room for the search and the message, then full again.
    room = 2;
    QTRY_VERIFY(done);
    QCOMPARE(client.Unsent(), 0);
    QCOMPARE(client.Blocked(), 5);
    Platform::TIdUDPClient::SetTransmitter({});
}

// Answers the system holds for good (for senders that never resolve on the
// link) stall their socket: after a second with nothing leaving it is given
// up for a new one, which takes only the newest answers; the user's message
// waiting meanwhile is never dropped.
void tst_Names::stalledAnswers()
{
    Platform::TIdUDPClient &client = UDPSearchForm->IdUDPClient1;
    bool messagesFull = true;
    Platform::TIdUDPClient::SetTransmitter([&](QByteArrayView data, quint32 address, quint16, unsigned) -> qint64 {
        if (data.startsWith('\x01') ? client.AnswerSocketsReplaced() == 0 : messagesFull) {
            errno = EAGAIN;
            return -1;
        }
        sent.append({data.toByteArray(), dotted(address)});
        return data.size();
    });
    UDPSearchForm->Heard(QStringLiteral("10.99.0.7"));
    Form1->ComboBox1->setCurrentIndex(0);
    Form1->Edit1->setText(QStringLiteral("10.99.0.7"));
    const quint16 first = UDP::PacketCounter;
    QTest::mouseClick(Form1->Button2, Qt::LeftButton);  // first
    for (int i = 0; i < 100; ++i)                         // first + 1 to first + 100
        deliver("00000000", QStringLiteral("10.99.1.%1").arg(1 + i));
    QCOMPARE(client.Blocked(), 101);
    QElapsedTimer stalled;
    stalled.start();
    QTRY_COMPARE_WITH_TIMEOUT(int(sent.size()), Platform::TIdUDPClient::AnswersAfterStall, 5000);
    QVERIFY2(stalled.elapsed() >= 900, QByteArray::number(stalled.elapsed()).constData());
    QCOMPARE(client.AnswerSocketsReplaced(), 1);
    const auto answer = [](int counter) { return QByteArray::fromHex("0100") + char(counter >> 8) + char(counter); };
    QCOMPARE(sent.first().data, answer(first + 101 - Platform::TIdUDPClient::AnswersAfterStall));
    QCOMPARE(sent.last().data, answer(first + 100));
    QCOMPARE(client.Blocked(), 1);  // the message, whose socket still has no room

    messagesFull = false;
    QTRY_COMPARE(client.Blocked(), 0);
    QCOMPARE(sent.last().data, QByteArray::fromHex("1000") + char(first >> 8) + char(first) + "Elo");
    QCOMPARE(station->boxes, QStringList());
    Platform::TIdUDPClient::SetTransmitter({});
}

QTEST_MAIN(tst_Names)
#include "tst_names.moc"
