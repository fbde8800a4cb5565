// Klient - LAN messenger
#include "main_window/CannedMessages.h"
#include "network/PartnerEntry.h"
#include "platform/AnsiCodec.h"
#include "protocol/Datagram.h"

#include <QTest>

using Kind = Datagram::Kind;
Q_DECLARE_METATYPE(Datagram::Kind)

class tst_Datagram : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void messageBytes_data();
    void messageBytes();
    void longTextIsCut();
    void counterStamp_data();
    void counterStamp();
    void classify_data();
    void classify();
    void encodeCannedMessages();
    void decodeCodePage_data();
    void decodeCodePage();
    void displayText_data();
    void displayText();
    void parseEntry_data();
    void parseEntry();
    void preselection_data();
    void preselection();
};

void tst_Datagram::messageBytes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint16>("counter");
    QTest::addColumn<QByteArray>("wire");

    QTest::newRow("Elo, counter 5") << QStringLiteral("Elo") << quint16(5) << QByteArray::fromHex("100000 05456c6f");
    QTest::newRow("empty text, counter 7") << QString() << quint16(7) << QByteArray::fromHex("10000007");
    QTest::newRow("Dzień dobry! carries F1 fifth")
        << QStringLiteral("Dzień dobry!") << quint16(0x0102)
        << QByteArray::fromHex("10000102") + QByteArray("Dzie\xF1" " dobry!");
}

void tst_Datagram::messageBytes()
{
    QFETCH(QString, text);
    QFETCH(quint16, counter);
    QFETCH(QByteArray, wire);

    char buffer[MessageBufferSize] = {};
    const int length = Datagram::BuildMessage(buffer, Platform::AnsiCodec::Encode(text));
    Datagram::StampCounter(buffer, counter);
    QCOMPARE(QByteArray(buffer, length).toHex(' '), wire.toHex(' '));
}

void tst_Datagram::longTextIsCut()
{
    char buffer[MessageBufferSize];
    const QByteArray text(200, 'x');
    QCOMPARE(Datagram::BuildMessage(buffer, text), MessageBufferSize);
}

void tst_Datagram::counterStamp_data()
{
    QTest::addColumn<quint16>("counter");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("zero") << quint16(0) << QByteArray::fromHex("0000");
    QTest::newRow("high byte first") << quint16(0x0102) << QByteArray::fromHex("0102");
    QTest::newRow("last before wrap") << quint16(0xFFFF) << QByteArray::fromHex("ffff");
    QTest::newRow("wrapped") << quint16(quint16(0xFFFF) + 1) << QByteArray::fromHex("0000");
}

void tst_Datagram::counterStamp()
{
    QFETCH(quint16, counter);
    QFETCH(QByteArray, bytes);
    char buffer[4] = {char(ptSearch), 0, 'x', 'x'};
    Datagram::StampCounter(buffer, counter);
    QCOMPARE(QByteArray(buffer + 2, 2), bytes);
    QCOMPARE(buffer[0], char(0));
}

void tst_Datagram::classify_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<Kind>("kind");

    const auto bytes = [](const char *hex) { return QByteArray::fromHex(hex); };
    QTest::newRow("search, any counter") << bytes("0000abcd") << Kind::SearchRequest;
    QTest::newRow("reply") << bytes("00000000").replace(0, 1, "\x01") << Kind::SearchReply;
    QTest::newRow("empty message") << bytes("10000007") << Kind::Message;
    QTest::newRow("message with text") << bytes("10000000414243") << Kind::Message;
    QTest::newRow("five-byte search") << bytes("0000000000") << Kind::Ignored;
    QTest::newRow("five-byte reply") << bytes("0100000000") << Kind::Ignored;
    QTest::newRow("three-byte search") << bytes("000000") << Kind::Ignored;
    QTest::newRow("type 2") << bytes("02000000") << Kind::Ignored;
    QTest::newRow("type 255") << bytes("ff000000") << Kind::Ignored;
    QTest::newRow("search, reserved set") << bytes("00010000") << Kind::Ignored;
    QTest::newRow("message, reserved set") << bytes("1001000041") << Kind::Ignored;
    QTest::newRow("no bytes") << QByteArray() << Kind::Ignored;
    QTest::newRow("one-byte message") << bytes("10") << Kind::Ignored;
    QTest::newRow("two-byte message") << bytes("1000") << Kind::Message;
    QTest::newRow("2048-byte message") << (bytes("10000000") + QByteArray(2044, 'a')) << Kind::Message;
    QTest::newRow("2049-byte message") << (bytes("10000000") + QByteArray(2045, 'a')) << Kind::Ignored;
}

void tst_Datagram::classify()
{
    QFETCH(QByteArray, datagram);
    QFETCH(Kind, kind);
    QCOMPARE(Datagram::Classify(datagram), kind);
}

void tst_Datagram::encodeCannedMessages()
{
    QCOMPARE(CannedMessages::All().size(), 11);
    for (const QString &text : CannedMessages::All()) {
        const QByteArray bytes = Platform::AnsiCodec::Encode(text);
        QCOMPARE(bytes.size(), text.size());
        QVERIFY2(!bytes.contains('?'), qPrintable(text));
        QCOMPARE(Platform::AnsiCodec::Decode(bytes), text);
        QVERIFY(bytes.size() <= MaxTextSize);
    }
    QCOMPARE(Platform::AnsiCodec::Encode(QStringLiteral("Dzień dobry!")).at(4), char(0xF1));
    QCOMPARE(Platform::AnsiCodec::Encode(QStringLiteral("kał")).at(2), char(0xB3));
    // Outside the code page: one '?' per character, never a longer sequence.
    QCOMPARE(Platform::AnsiCodec::Encode(QStringLiteral("a\u20ACb\u4E2D")), QByteArray("a\x80" "b?"));
}

void tst_Datagram::decodeCodePage_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("ascii") << QByteArray("siema") << QStringLiteral("siema");
    QTest::newRow("polish lower") << QByteArray::fromHex("b9e6eab3f1f39c9fbf") << QStringLiteral("ąćęłńóśźż");
    QTest::newRow("polish upper") << QByteArray::fromHex("a5c6caa3d1d38c8faf") << QStringLiteral("ĄĆĘŁŃÓŚŹŻ");
    QTest::newRow("euro sign") << QByteArray::fromHex("80") << QStringLiteral("\u20AC");
}

void tst_Datagram::decodeCodePage()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(Platform::AnsiCodec::Decode(bytes), text);
}

void tst_Datagram::displayText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("shown");
    const QString bad(QChar(0xFFFD));
    QTest::newRow("plain") << QByteArray("siema") << QStringLiteral("siema");
    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("CR LF") << QByteArray("a\r\nb") << (QStringLiteral("a") + bad + bad + QStringLiteral("b"));
    QTest::newRow("NUL, tab, ESC, DEL") << QByteArray("x\0\t\x1b\x7fy", 6) << (QStringLiteral("x") + bad.repeated(4) + QStringLiteral("y"));
    QTest::newRow("byte above 127") << QByteArray("\xF1") << QStringLiteral("ń");
    QTest::newRow("unassigned 81 90 98") << QByteArray("\x81\x90\x98") << bad.repeated(3);
    QTest::newRow("high letters kept") << QByteArray("\x8C\x9C\xA0") << QStringLiteral("Śś\u00A0");
}

void tst_Datagram::displayText()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, shown);
    const QByteArray datagram = QByteArray::fromHex("10000000") + text;
    QCOMPARE(Datagram::DisplayText(datagram), shown);
}

void tst_Datagram::parseEntry_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("name");
    QTest::newRow("ordinary") << "PC-7(192.168.1.20)" << true << "192.168.1.20" << "PC-7";
    QTest::newRow("own entry") << "<ja>PC-1(192.168.1.10)" << true << "192.168.1.10" << "<ja>PC-1";
    QTest::newRow("one-character name") << "x(10.0.0.1)" << true << "10.0.0.1" << "x";
    QTest::newRow("three-character address") << "a(abc)" << true << "abc" << "a";
    QTest::newRow("first parenthesis splits") << "a(b)(10.0.0.1)" << false << "" << "";
    QTest::newRow("name with parenthesis later") << "a(10.0.0.1)(x)" << true << "10.0.0.1" << "a";
    QTest::newRow("no name") << "(10.0.0.1)" << false << "" << "";
    QTest::newRow("short address") << "a(ab)" << false << "" << "";
    QTest::newRow("no opening") << "PC-7 10.0.0.1" << false << "" << "";
    QTest::newRow("no closing") << "PC-7(10.0.0.1" << false << "" << "";
}

void tst_Datagram::parseEntry()
{
    QFETCH(QString, entry);
    QFETCH(bool, ok);
    QFETCH(QString, address);
    QFETCH(QString, name);
    QString a, n;
    QCOMPARE(PartnerEntry::Parse(entry, &a, &n), ok);
    if (ok) {
        QCOMPARE(a, address);
        QCOMPARE(n, name);
        QCOMPARE(PartnerEntry::Format(n, a), entry.left(n.size() + a.size() + 2));
    }
}

void tst_Datagram::preselection_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("preferred");
    QTest::addColumn<bool>("anySelected");
    QTest::addColumn<bool>("takes");
    QTest::newRow("first other station") << "PC-7" << "10.0.0.7" << "" << false << true;
    QTest::newRow("second other station") << "PC-8" << "10.0.0.8" << "" << true << false;
    QTest::newRow("partner over another") << "PC-8" << "10.0.0.8" << "10.0.0.8" << true << true;
    QTest::newRow("own entry, nothing selected") << "<ja>PC-1" << "10.0.0.1" << "" << false << false;
    QTest::newRow("own entry is the partner") << "<ja>PC-1" << "10.0.0.1" << "10.0.0.1" << false << false;
    QTest::newRow("partner field holds a name") << "PC-7" << "10.0.0.7" << "PC-7" << true << false;
}

void tst_Datagram::preselection()
{
    QFETCH(QString, name);
    QFETCH(QString, address);
    QFETCH(QString, preferred);
    QFETCH(bool, anySelected);
    QFETCH(bool, takes);
    QCOMPARE(PartnerEntry::TakesSelection(name, address, preferred, anySelected), takes);
}

QTEST_GUILESS_MAIN(tst_Datagram)
#include "tst_datagram.moc"
