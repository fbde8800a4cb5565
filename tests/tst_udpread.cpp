// Klient - LAN messenger
#include "StationFixture.h"
#include "platform/gui/TRadioGroup.h"
#include "protocol/Datagram.h"

#include <QLineEdit>
#include <QNetworkDatagram>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QUdpSocket>

#include <memory>

// Datagrams handed to the read handler as the receiver would hand them.
class tst_UDPRead : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void datagram_data();
    void datagram();
    void ownBroadcastListsItself();
    void failedReplyLeavesNoLine();
    void logKeepsItsLastLines_data();
    void logKeepsItsLastLines();
    void floodWrittenByTheEventLoop();

private:
    void deliver(const QByteArray &datagram, const QString &from, int port);

    std::unique_ptr<StationFixture> station;
    std::unique_ptr<QUdpSocket> lan;  // stands in for every peer's port 8760
};

void tst_UDPRead::init()
{
    // The station is built first because the lines below reach into it and into its forms. It is
    // new for each row, so no log, list or name is left over from the row before.
    station = std::make_unique<StationFixture>();
    station->stack.byAddress.insert(QStringLiteral("127.0.0.7"), QStringLiteral("PC-7"));
    // The two bytes differ, so a reply with them swapped would show. A reply ends in 0102, high
    // byte first.
    UDP::PacketCounter = 0x0102;
    lan = std::make_unique<QUdpSocket>();
    QVERIFY(lan->bind(QHostAddress::AnyIPv4, UDPPort));
    Form1->Edit1->setText(QStringLiteral("partner"));
}

void tst_UDPRead::cleanup()
{
    // Both resets come before the comparison, since QCOMPARE returns when it fails and the old
    // station would then still be alive while the next init() builds another. The boxes are copied
    // first because they go with the station.
    lan.reset();
    // Nothing the network sends may raise a box.
    const QStringList boxes = station->boxes;
    station.reset();
    QCOMPARE(boxes, QStringList());
}

void tst_UDPRead::deliver(const QByteArray &datagram, const QString &from, int port)
{
    station->Deliver(datagram, from, port);
}

// In the datagrams the first byte is the type (00 search, 01 reply, 10 message), the second is
// reserved and the next two are the counter. "partner" in a row means that the field set by init()
// must stay untouched.
void tst_UDPRead::datagram_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("partner");
    QTest::addColumn<QByteArray>("reply");  // hex sent back to from:8760, empty for none
    QTest::addColumn<QStringList>("listed");

    const QString bad(QChar(0xFFFD));
    const auto hex = [](const char *h) { return QByteArray::fromHex(h); };
    const QString named = QStringLiteral("127.0.0.7"), nameless = QStringLiteral("127.0.0.8");
    const QString own = QStringLiteral("10.99.0.1");
    const QByteArray none;

    // The sender's counter, abcd, comes back nowhere: the reply carries the station's own, 0102. A
    // search also lists nobody, only a reply does.
    QTest::newRow("search, answered with our counter")
        << hex("0000abcd") << named << QStringList{"... [PC-7(127.0.0.7) Port: 4321]"} << "partner"
        << QByteArray("01000102") << QStringList{};
    // The log line needs a name but the answer does not, so the reply goes out while the log stays
    // empty.
    QTest::newRow("search from an address without a name is still answered")
        << hex("00000000") << nameless << QStringList{} << "partner" << QByteArray("01000102") << QStringList{};
    QTest::newRow("reply")
        << hex("01000005") << named << QStringList{"Odp. [PC-7(127.0.0.7) Port klienta: 4321]"} << "partner"
        << none << QStringList{"PC-7(127.0.0.7)"};
    QTest::newRow("own reply is listed with <ja>, logged without")
        << hex("01000000") << own << QStringList{"Odp. [PC-1(10.99.0.1) Port klienta: 4321]"} << "partner"
        << none << QStringList{"<ja>PC-1(10.99.0.1)"};
    QTest::newRow("reply from an address without a name")
        << hex("01000000") << nameless << QStringList{} << "partner" << none << QStringList{};
    QTest::newRow("message")
        << hex("10000001") + "siema" << named << QStringList{"127.0.0.7->siema"} << "127.0.0.7" << none << QStringList{};
    QTest::newRow("message from an address without a name")
        << hex("10000001") + "Elo" << nameless << QStringList{"127.0.0.8->Elo"} << "127.0.0.8" << none << QStringList{};
    QTest::newRow("empty message")
        << hex("10000009") << named << QStringList{"127.0.0.7->"} << "127.0.0.7" << none << QStringList{};
    // A message may stop short of its counter: two bytes are enough and count as an empty text.
    QTest::newRow("two-byte message")
        << hex("1000") << named << QStringList{"127.0.0.7->"} << "127.0.0.7" << none << QStringList{};
    // The byte F1 has to become ń, which neither UTF-8 nor Latin-1 would give. The space after it
    // also ends the hex escape; a "d" there would be read as part of the number.
    QTest::newRow("byte above 127 in the code page")
        << hex("10000000") + "Dzie\xF1 dobry!" << named << QStringList{"127.0.0.7->Dzień dobry!"} << "127.0.0.7"
        << none << QStringList{};
    // The carriage return and the line feed each become one U+FFFD, so the text stays on one line
    // of the log behind its real sender.
    QTest::newRow("line breaks cannot forge lines")
        << hex("10000000") + "a\r\n10.0.0.5->b" << named << QStringList{"127.0.0.7->a" + bad + bad + "10.0.0.5->b"}
        << "127.0.0.7" << none << QStringList{};
    // 4 bytes of header and 2044 of text make 2048, the largest size still handled. One byte more,
    // in the next row, changes neither the log nor the partner.
    QTest::newRow("2048 bytes handled")
        << hex("10000000") + QByteArray(2044, 'z') << named << QStringList{"127.0.0.7->" + QString(2044, 'z')}
        << "127.0.0.7" << none << QStringList{};
    QTest::newRow("2049 bytes ignored")
        << hex("10000000") + QByteArray(2045, 'z') << named << QStringList{} << "partner" << none << QStringList{};
    QTest::newRow("8192 bytes ignored")
        << hex("00000000") + QByteArray(8188, '\0') << named << QStringList{} << "partner" << none << QStringList{};
    // Searches and replies of four bytes are taken above, but one byte more and they are dropped;
    // only a message may have a tail.
    QTest::newRow("five-byte search") << hex("0000000000") << named << QStringList{} << "partner" << none << QStringList{};
    QTest::newRow("five-byte reply") << hex("0100000000") << named << QStringList{} << "partner" << none << QStringList{};
    QTest::newRow("type 2 leaves the partner") << hex("02000000") << named << QStringList{} << "partner" << none << QStringList{};
    QTest::newRow("type 255") << hex("ff00000041") << named << QStringList{} << "partner" << none << QStringList{};
    QTest::newRow("message, reserved byte set") << hex("1001000041") << named << QStringList{} << "partner" << none << QStringList{};
    QTest::newRow("search, reserved byte set") << hex("00010000") << named << QStringList{} << "partner" << none << QStringList{};
    QTest::newRow("no bytes") << QByteArray() << named << QStringList{} << "partner" << none << QStringList{};
    // One byte ends before the reserved byte, so it is dropped although its type is that of a
    // message.
    QTest::newRow("one-byte message") << hex("10") << named << QStringList{} << "partner" << none << QStringList{};
}

void tst_UDPRead::datagram()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QString, from);
    QFETCH(QStringList, lines);
    QFETCH(QString, partner);
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, listed);

    // The source port is seen only in the log lines. A reply goes to port 8760 at the sender's
    // address, not back to 4321.
    deliver(datagram, from, 4321);

    QCOMPARE(StationFixture::Log(), lines);
    QCOMPARE(Form1->Edit1->text(), partner);
    QCOMPARE(UDPSearchForm->RadioGroup1->Items(), listed);
    if (reply.isEmpty()) {
        // Silence can only be shown by waiting, so these rows take 50 ms each. The unchanged
        // counter shows as well that no number was used for a reply.
        QVERIFY(!lan->waitForReadyRead(50));
        QCOMPARE(UDP::PacketCounter, quint16(0x0102));
    } else {
        QVERIFY(lan->waitForReadyRead(2000));
        const QNetworkDatagram d = lan->receiveDatagram();
        QCOMPARE(d.data().toHex(), reply);
        QCOMPARE(d.destinationAddress(), QHostAddress(from));
        // The reply has to leave from the search form's own client socket, whose Host is left at
        // the address answered.
        QCOMPARE(d.senderPort(), int(UDPSearchForm->IdUDPClient1.LocalPort()));
        QCOMPARE(UDPSearchForm->IdUDPClient1.Host, from);
    }
}

// The station hears its own broadcast: it answers itself, then lists itself.
void tst_UDPRead::ownBroadcastListsItself()
{
    UDPSearchForm->StartSearch();
    QVERIFY(lan->waitForReadyRead(2000));
    const QNetworkDatagram request = lan->receiveDatagram();
    QCOMPARE(request.senderAddress(), QHostAddress(QStringLiteral("10.99.0.1")));

    // Nothing reaches the read handler by itself here: the test takes what was sent to port 8760
    // and hands it over, with the sender's real address and port.
    deliver(request.data(), request.senderAddress().toString(), request.senderPort());
    QVERIFY(lan->waitForReadyRead(2000));
    const QNetworkDatagram reply = lan->receiveDatagram();
    // The search itself took 0102, so the answer to it carries 0103.
    QCOMPARE(reply.data().toHex(), QByteArray("01000103"));
    deliver(reply.data(), reply.senderAddress().toString(), reply.senderPort());

    const QString port = QString::number(request.senderPort());
    // Request and reply leave from the same socket, so one port stands in both lines.
    QCOMPARE(StationFixture::Log(), (QStringList{"... [PC-1(10.99.0.1) Port: " + port + "]",
                                 "Odp. [PC-1(10.99.0.1) Port klienta: " + port + "]"}));
    QCOMPARE(UDPSearchForm->RadioGroup1->Items(), QStringList{"<ja>PC-1(10.99.0.1)"});
    // Being listed selects nothing, and the partner stays as it was.
    QCOMPARE(UDPSearchForm->RadioGroup1->ItemIndex(), -1);
    QCOMPARE(Form1->Edit1->text(), QStringLiteral("partner"));
}

void tst_UDPRead::failedReplyLeavesNoLine()
{
    // The name would resolve, but without a route the reply cannot leave.
    station->stack.byAddress.insert(QStringLiteral("10.98.0.9"), QStringLiteral("far"));
    // This changes the routes of the system the test runs on, so it needs the right to do so and
    // an interface called lan0.
    QCOMPARE(QProcess::execute(QStringLiteral("ip"), {"route", "del", "default"}), 0);
    deliver(QByteArray::fromHex("00000000"), QStringLiteral("10.98.0.9"), 5000);
    // The route is put back before the log is compared, because a failed comparison returns at
    // once and would leave the following tests without it.
    QCOMPARE(QProcess::execute(QStringLiteral("ip"), {"route", "add", "default", "dev", "lan0"}), 0);
    QCOMPARE(StationFixture::Log(), QStringList{});
    // The number is used up even though the reply never left: the counter went from 0102 to 0103.
    QCOMPARE(UDP::PacketCounter, quint16(0x0103));

    // The same search with the route back does leave its line, so the missing route alone kept the
    // first one out.
    deliver(QByteArray::fromHex("00000000"), QStringLiteral("10.98.0.9"), 5000);
    QCOMPARE(StationFixture::Log(), QStringList{"... [far(10.98.0.9) Port: 5000]"});
}

void tst_UDPRead::logKeepsItsLastLines_data()
{
    QTest::addColumn<QList<int>>("batches");  // events handled between writes of the log
    QTest::addColumn<bool>("messages");       // messages, or searches from a named station
    QTest::addColumn<bool>("held");           // a stranger's search first, whose name never comes
    // The batches run twice, once plainly and once behind the stranger's search, and must end with
    // the same lines. With a log of 10000 lines, {9999, 1, 1, 1} fills it with the second batch,
    // and the last two push out one line each.
    for (const bool held : {false, true}) {
        const char *behind = held ? ", behind a name that never comes" : "";
        QTest::addRow("one line at a time past full%s", behind) << QList<int>{9999, 1, 1, 1} << true << held;
        QTest::addRow("a batch that crosses full%s", behind) << QList<int>{9000, 1300} << true << held;
        QTest::addRow("one batch larger than the log%s", behind) << QList<int>{12345} << true << held;
        QTest::addRow("full, then another full one%s", behind) << QList<int>{10000, 10000} << true << held;
        QTest::addRow("named searches, more than the log holds%s", behind) << QList<int>{12345} << false << held;
    }
}

// Old lines make room for new ones, never the other way round, and a line
// that waits for a name keeps nothing ready from the log for long.
void tst_UDPRead::logKeepsItsLastLines()
{
    QFETCH(QList<int>, batches);
    QFETCH(bool, messages);
    QFETCH(bool, held);
    // The stranger's search goes in ahead of everything else, so its unfinished line stands before
    // the ones that are counted. It is left out of sent and must not show up in the log.
    if (held) {
        station->stack.slow = {QStringLiteral("127.0.0.9")};
        deliver(QByteArray::fromHex("00000000"), QStringLiteral("127.0.0.9"), 4000);
    }
    // This is the line expected for the datagram numbered n from 0. A search has no text to carry
    // the number, so it travels as the source port, from 1 up because 0 is no usable port.
    const auto line = [messages](int n) {
        return messages ? QStringLiteral("127.0.0.7->%1").arg(n) : QStringLiteral("... [PC-7(127.0.0.7) Port: %1]").arg(n + 1);
    };
    // The count runs on across the batches, so a line's number tells its place in the whole
    // stream.
    int sent = 0;
    for (const int batch : batches) {
        for (int i = 0; i < batch; ++i, ++sent) {
            if (messages)
                deliver(QByteArray::fromHex("10000000") + QByteArray::number(sent), QStringLiteral("127.0.0.7"), 1);
            else
                deliver(QByteArray::fromHex("00000000"), QStringLiteral("127.0.0.7"), sent + 1);
        }
        // Writing the log here, not waiting for the event loop, makes a batch exactly what one
        // write has to deal with.
        Form1->FlushLog();
    }
    // The lines are copied before Release(), so nothing it sets off can alter them. Release() in
    // turn comes before the comparisons, which would skip it when one fails.
    const QStringList lines = StationFixture::Log();
    station->stack.Release();
    QCOMPARE(lines.size(), qMin(sent, int(TForm1::MaxLogLines)));
    // For {9000, 1300} and a log of 10000 lines, 10300 were sent: the first line left is number
    // 300 and the last is 10299.
    QCOMPARE(lines.first(), line(sent - int(lines.size())));
    QCOMPARE(lines.last(), line(sent - 1));
    if (messages)
        QCOMPARE(Form1->Edit1->text(), QStringLiteral("127.0.0.7"));
}

// A stream faster than the log can hold a second is written by the event
// loop in parts, once a second, and ends with the newest lines in place.
void tst_UDPRead::floodWrittenByTheEventLoop()
{
    // Three times what the log holds, so two thirds of the lines have to be dropped on the way.
    const int count = 3 * TForm1::MaxLogLines;
    for (int n = 0; n < count; ++n) {
        deliver(QByteArray::fromHex("10000000") + QByteArray::number(n), QStringLiteral("127.0.0.7"), 1);
        // The event loop gets a turn after 256 datagrams, at n = 255, 511 and so on, so the log
        // can be written while the stream is still coming in.
        if (n % 256 == 255)
            QCoreApplication::processEvents();
    }
    // The test never calls FlushLog() and reads the document directly, so the writing is left to
    // the event loop.
    QTextDocument *log = Form1->Memo1->document();
    // The newest line shows that the last part has been written; the size and the first line are
    // settled only then. The wait keeps the event loop running and gives up after 10 s.
    QTRY_COMPARE_WITH_TIMEOUT(log->lastBlock().text(), QStringLiteral("127.0.0.7->%1").arg(count - 1), 10000);
    QCOMPARE(log->blockCount(), int(TForm1::MaxLogLines));
    // With a log of 10000 lines, 30000 were sent, and those left run from 20000 to 29999.
    QCOMPARE(log->firstBlock().text(), QStringLiteral("127.0.0.7->%1").arg(count - TForm1::MaxLogLines));
}

QTEST_MAIN(tst_UDPRead)
#include "tst_udpread.moc"
