// Klient - LAN messenger
#include "protocol/AnsiCodec.h"
#include "protocol/Datagram.h"

#include <QTest>

using Kind = Datagram::Kind;
// The kind column in classify_data() keeps its values in Qt's meta-type system, which is told of
// the enumeration here.
Q_DECLARE_METATYPE(Datagram::Kind)

class tst_Datagram : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void built_data();
    void built();
    void longTextIsCut();
    void counterStamp_data();
    void counterStamp();
    void classify_data();
    void classify();
    void encode_data();
    void encode();
    void decodeCodePage_data();
    void decodeCodePage();
    void wholeCodePage();
    void displayText_data();
    void displayText();
};

// The builders know nothing of the counter; built() stamps it afterwards. On the wire come the
// type, a zero byte, the counter with its high byte first, then the text. "Elo" with counter 5 is
// thus 10 00 00 05 45 6c 6f.
void tst_Datagram::built_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<quint16>("counter");
    QTest::addColumn<QByteArray>("wire");

    QTest::newRow("first search request") << Datagram::SearchRequest() << quint16(0) << QByteArray::fromHex("00000000");
    QTest::newRow("search reply, counter 0x0102") << Datagram::SearchReply() << quint16(0x0102) << QByteArray::fromHex("01000102");
    QTest::newRow("Elo, counter 5") << Datagram::Message(QStringLiteral("Elo")) << quint16(5) << QByteArray::fromHex("10000005456c6f");
    QTest::newRow("empty text, counter 7") << Datagram::Message(QString()) << quint16(7) << QByteArray::fromHex("10000007");
    // The text has twelve characters and must take twelve bytes after the header. UTF-8 would need
    // two for the ń and make it thirteen.
    QTest::newRow("Dzień dobry! carries F1 fifth")
        << Datagram::Message(QStringLiteral("Dzień dobry!")) << quint16(0x0102)
        << QByteArray::fromHex("10000102") + QByteArray("Dzie\xF1" " dobry!");
}

// StampCounter writes into the datagram's own bytes. Both sides are compared as hex so that a
// failure prints readable bytes.
void tst_Datagram::built()
{
    QFETCH(QByteArray, datagram);
    QFETCH(quint16, counter);
    QFETCH(QByteArray, wire);
    Datagram::StampCounter(datagram.data(), counter);
    QCOMPARE(datagram.toHex(' '), wire.toHex(' '));
}

// A text of exactly MaxTextSize fills the buffer, which ties the constants together: header plus
// longest text is MessageBufferSize. The longer text must come out at that same size, with no
// terminator added. The test needs MaxTextSize to stay below 200, or the second text would not be
// cut at all.
void tst_Datagram::longTextIsCut()
{
    QCOMPARE(Datagram::Message(QString(MaxTextSize, QLatin1Char('x'))).size(), MessageBufferSize);
    const QByteArray cut = Datagram::Message(QString(200, QLatin1Char('x')));
    QCOMPARE(cut.size(), MessageBufferSize);
    QCOMPARE(cut.mid(HeaderSize), QByteArray(MaxTextSize, 'x'));
}

void tst_Datagram::counterStamp_data()
{
    QTest::addColumn<quint16>("counter");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("zero") << quint16(0) << QByteArray::fromHex("0000");
    QTest::newRow("high byte first") << quint16(0x0102) << QByteArray::fromHex("0102");
    QTest::newRow("low byte only") << quint16(0x00FE) << QByteArray::fromHex("00fe");
    QTest::newRow("last before wrap") << quint16(0xFFFF) << QByteArray::fromHex("ffff");
}

void tst_Datagram::counterStamp()
{
    QFETCH(quint16, counter);
    QFETCH(QByteArray, bytes);
    // The two counter bytes start as 'x' so that the "zero" row proves something: a stamp that
    // wrote nothing would leave 78 78 instead of 00 00. The type byte is checked afterwards
    // because the stamp must not reach it.
    char buffer[4] = {char(ptSearch), 0, 'x', 'x'};
    Datagram::StampCounter(buffer, counter);
    QCOMPARE(QByteArray(buffer + 2, 2), bytes);
    QCOMPARE(buffer[0], char(0));
}

// Searches and replies must be exactly four bytes long. Messages may have from 2 to 2048 bytes.
// For all three the second byte must be zero, while the counter has no influence on the kind.
// Whatever breaks a rule is Ignored, with no separate error.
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
    // Type and reserved byte are enough for a message, even with the counter missing. Code that
    // reads the counter or text of a Message must therefore not take four bytes for granted.
    QTest::newRow("two-byte message") << bytes("1000") << Kind::Message;
    // The header counts towards the limit: 4 + 2044 is 2048 and still a message, 4 + 2045 is one
    // byte too many.
    QTest::newRow("2048-byte message") << (bytes("10000000") + QByteArray(2044, 'a')) << Kind::Message;
    QTest::newRow("2049-byte message") << (bytes("10000000") + QByteArray(2045, 'a')) << Kind::Ignored;
}

void tst_Datagram::classify()
{
    QFETCH(QByteArray, datagram);
    QFETCH(Kind, kind);
    QCOMPARE(Datagram::Classify(datagram), kind);
}

void tst_Datagram::encode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("ascii") << QStringLiteral("siema") << QByteArray("siema");
    // Eighteen letters give eighteen bytes, one for each. In the next row the literal is split
    // after \x80 because a hex escape takes in every hex digit that follows, and 'b' is one.
    QTest::newRow("polish letters") << QStringLiteral("ąćęłńóśźżĄĆĘŁŃÓŚŹŻ") << QByteArray::fromHex("b9e6eab3f1f39c9fbfa5c6caa3d1d38c8faf");
    // Outside the code page: one '?' per character, never a longer sequence.
    QTest::newRow("euro is in, CJK is not") << QStringLiteral("a\u20ACb\u4E2D") << QByteArray("a\x80" "b?");
    // The replacement character has no place in the code page either, so it is encoded as a
    // question mark and not left out.
    QTest::newRow("replacement character") << QStringLiteral("\uFFFD") << QByteArray("?");
    // The canned texts that are not ASCII.
    QTest::newRow("Dzień dobry!") << QStringLiteral("Dzień dobry!") << QByteArray::fromHex("447a6965f120646f62727921");
    QTest::newRow("kupa masa kał") << QStringLiteral("kupa masa kał") << QByteArray::fromHex("6b757061206d617361206b61b3");
}

void tst_Datagram::encode()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(AnsiCodec::Encode(text).toHex(' '), bytes.toHex(' '));
}

// The Polish rows hold the same bytes as those in encode_data(), read the other way, so the two
// directions cannot drift apart.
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
    QCOMPARE(AnsiCodec::Decode(bytes), text);
}

// Bytes 128 to 255 as Windows-1250 defines them. The five it leaves
// unassigned read as the C1 controls of the same number, as Windows reads
// them; shown, they are controls like any other.
constexpr char16_t upperHalf[128] = {
        0x20AC, 0x0081, 0x201A, 0x0083, 0x201E, 0x2026, 0x2020, 0x2021,
        0x0088, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,
        0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
        0x0098, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,
        0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,
        0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,
        0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
        0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,
        0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,
        0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,
        0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,
        0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,
        0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
        0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,
        0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,
        0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};

// Checks both directions for every byte, so the code page must map one to one with no byte lost.
// For b = 0xF1, which is 241, the table index is 113 and the entry 0x0144, the letter ń; encoding
// that must give f1 again.
void tst_Datagram::wholeCodePage()
{
    for (int b = 0; b < 256; ++b) {
        const char16_t expected = b < 128 ? char16_t(b) : upperHalf[b - 128];
        // Built with an explicit length, so byte 0 is tested as a character of its own and not as
        // the end of a string.
        const QByteArray byte(1, char(b));
        QCOMPARE(AnsiCodec::Decode(byte), QString(QChar(expected)));
        QCOMPARE(AnsiCodec::Encode(QString(QChar(expected))).toHex(), byte.toHex());
    }
}

// Each control character becomes one U+FFFD, so the shown text keeps its length: CR LF gives two
// marks, not one. A line break sent by a peer therefore cannot start a new line where the text is
// shown.
void tst_Datagram::displayText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("shown");
    const QString bad(QChar(0xFFFD));
    QTest::newRow("plain") << QByteArray("siema") << QStringLiteral("siema");
    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("CR LF") << QByteArray("a\r\nb") << (QStringLiteral("a") + bad + bad + QStringLiteral("b"));
    // The length of 6 is needed because the literal holds a NUL; without it the array would end
    // after the 'x'.
    QTest::newRow("NUL, tab, ESC, DEL") << QByteArray("x\0\t\x1b\x7fy", 6) << (QStringLiteral("x") + bad.repeated(4) + QStringLiteral("y"));
    QTest::newRow("byte above 127") << QByteArray("\xF1") << QStringLiteral("ń");
    // These bytes decode to C1 controls with the same numbers, and are then replaced like the
    // controls below 32.
    QTest::newRow("unassigned 81 90 98") << QByteArray("\x81\x90\x98") << bad.repeated(3);
    // Replacement must look at decoded characters, not at bytes. 8C and 9C lie in the byte range
    // of the C1 controls, yet they are the letters Ś and ś here.
    QTest::newRow("high letters kept") << QByteArray("\x8C\x9C\xA0") << QStringLiteral("Śś\u00A0");
}

void tst_Datagram::displayText()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, shown);
    // DisplayText takes the whole datagram and skips the header itself, so four header bytes go in
    // front of the row's text.
    const QByteArray datagram = QByteArray::fromHex("10000000") + text;
    QCOMPARE(Datagram::DisplayText(datagram), shown);
}

QTEST_GUILESS_MAIN(tst_Datagram)
#include "tst_datagram.moc"
