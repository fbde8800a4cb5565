// Klient - LAN messenger
#include "platform/net/LanNames.h"

#include <QTest>
#include <QtEndian>

using Platform::LanNames;

// What a computer of the LAN says of its own name, read as the station
// reads it: every answer that is not from the address asked, not to the
// question asked, or not a name, is no name.
class tst_LanNames : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void queries();
    void mdnsAnswers_data();
    void mdnsAnswers();
    void nodeStatus_data();
    void nodeStatus();
    void acceptable_data();
    void acceptable();
    void onlyTheLansOwnAddressesAreAsked_data();
    void onlyTheLansOwnAddressesAreAsked();
};

namespace {

constexpr quint16 Id = 0x4B4C;
const quint32 Asked = qToBigEndian(quint32(0x0A4D0003));  // 10.77.0.3

QByteArray word(quint16 value)
{
    return QByteArray(1, char(value >> 8)) + char(value & 0xFF);
}

// DNS wire form: a length byte before each label and a zero at the end. {"stacja-l", "local"}
// becomes 8, stacja-l, 5, local, 0, which is 16 bytes.
QByteArray name(const QByteArrayList &labels)
{
    QByteArray out;
    for (const QByteArray &label : labels)
        out += char(label.size()) + label;
    return out + '\0';
}

const QByteArray Reverse = name({"3", "0", "77", "10", "in-addr", "arpa"});

QByteArray header(quint16 id, quint16 flags, quint16 questions, quint16 answers)
{
    return word(id) + word(flags) + word(questions) + word(answers) + word(0) + word(0);
}

// The time to live is 32 bits, written as two words, here 120 seconds. Class 0x8001 is IN with the
// top bit mDNS uses for cache flush, and type 12 is PTR.
QByteArray ptr(const QByteArray &owner, const QByteArray &target, quint16 klass = 0x8001, quint16 type = 12)
{
    return owner + word(type) + word(klass) + word(0) + word(120) + word(quint16(target.size())) + target;
}

// An answer as Avahi gives it to a legacy unicast query: the question
// again, then the record, its owner a pointer to the question's name.
QByteArray mdnsAnswer(const QByteArray &target, quint16 id = Id, quint16 flags = 0x8400)
{
    // 0xC00C is a pointer to offset 12, right behind the header, where the question's name starts.
    // Flags 0x8400 mark an authoritative answer.
    return header(id, flags, 1, 1) + Reverse + word(12) + word(1) + ptr(word(0xC00C), target);
}

// The NetBIOS name "*" with 15 zero bytes behind it. Every byte becomes two letters, one for each
// half counted from A: 0x2A gives C and K, 0x00 gives AA, so 32 letters follow the length byte.
QByteArray star()
{
    QByteArray encoded(1, char(32));
    encoded += "CK" + QByteArray(30, 'A');
    return encoded + '\0';
}

// 18 bytes for a name of up to 15: the name filled with spaces, the suffix and the flags. In the
// flags 0x8000 marks a group's name.
QByteArray entry(const QByteArray &netbiosName, uchar suffix, quint16 flags)
{
    return netbiosName.leftJustified(15, ' ') + char(suffix) + word(flags);
}

// claimed replaces the true count when it is not negative, so an answer can promise more names
// than it holds.
QByteArray statusAnswer(const QList<QByteArray> &entries, quint16 id = Id, const QByteArray &owner = star(),
                      int claimed = -1)
{
    QByteArray data(1, char(claimed < 0 ? entries.size() : claimed));
    for (const QByteArray &e : entries)
        data += e;
    data += QByteArray(46, '\0');  // the adapter's statistics
    return header(id, 0x8400, 0, 1) + owner + word(0x21) + word(1) + word(0) + word(0) +
           word(quint16(data.size())) + data;
}

} // namespace

void tst_LanNames::queries()
{
    // The bytes on the wire, as a responder of either kind reads them.
    QCOMPARE(LanNames::MdnsQuery(Asked, Id), header(Id, 0, 1, 0) + Reverse + word(12) + word(1));
    QCOMPARE(LanNames::NodeStatusQuery(Id), header(Id, 0, 1, 0) + star() + word(0x21) + word(1));
}

void tst_LanNames::mdnsAnswers_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QString>("expected");  // empty: no name
    const QByteArray host = name({"stacja-l", "local"});
    QTest::newRow("Avahi's answer") << mdnsAnswer(host) << QStringLiteral("stacja-l.local");
    QTest::newRow("upper-case owner, plain class")
        << header(Id, 0x8400, 0, 1) + ptr(name({"3", "0", "77", "10", "IN-ADDR", "ARPA"}), host, 1)
        << QStringLiteral("stacja-l.local");
    // The target's last label a pointer to the question's "arpa".
    QTest::newRow("target compressed into the question")
        << mdnsAnswer(QByteArray(1, char(8)) + "stacja-l" + word(0xC000 | 30))
        << QStringLiteral("stacja-l.arpa");
    // The first record has type 1 and another owner; its length field is what lets a reader step
    // over it to the second.
    QTest::newRow("other records first")
        << header(Id, 0x8400, 0, 2) + ptr(name({"x", "local"}), name({"a"}), 1, 1) + ptr(Reverse, host)
        << QStringLiteral("stacja-l.local");
    QTest::newRow("another id") << mdnsAnswer(host, Id + 1) << QString();
    QTest::newRow("a query, not an answer") << mdnsAnswer(host, Id, 0x0000) << QString();
    // The low four bits of the flags are the response code; 3 means that the name does not exist.
    QTest::newRow("an error") << mdnsAnswer(host, Id, 0x8403) << QString();
    QTest::newRow("names another address")
        << header(Id, 0x8400, 0, 1) + ptr(name({"4", "0", "77", "10", "in-addr", "arpa"}), host) << QString();
    QTest::newRow("an address record, not a name")
        << header(Id, 0x8400, 0, 1) + ptr(Reverse, QByteArray(4, '\x0A'), 1, 1) << QString();
    QTest::newRow("a name with a control character")
        << mdnsAnswer(name({"stacja\x1b[31m", "local"})) << QString();
    QTest::newRow("a name with a right-to-left override")
        << mdnsAnswer(name({QStringLiteral("ab\u202Ecd").toUtf8(), "local"})) << QString();
    QTest::newRow("a name with a space") << mdnsAnswer(name({"two words", "local"})) << QString();
    QTest::newRow("an empty name") << mdnsAnswer(QByteArray(1, '\0')) << QString();
    // The target starts after the 12 bytes of header, the 24 of the owner and the 10 of type,
    // class, time to live and length, at offset 46, and points to 46. Following it without a limit
    // would never end.
    QTest::newRow("a pointer to itself")
        << header(Id, 0x8400, 0, 1) + ptr(Reverse, word(0xC000 | (12 + Reverse.size() + 10))) << QString();
    QTest::newRow("a pointer forward")
        << header(Id, 0x8400, 0, 1) + ptr(Reverse, word(0xC000 | 0x3FFF)) << QString();
    // Four bytes less leave the label "local" with a length of 5 and just two letters.
    QTest::newRow("a label past the end") << mdnsAnswer(host).chopped(4) << QString();
    QTest::newRow("record's length past the end")
        << header(Id, 0x8400, 0, 1) + Reverse + word(12) + word(1) + word(0) + word(120) + word(200) + host
        << QString();
    // A false count alone is no reason to refuse: the name is in the first record, before the
    // missing ones matter.
    QTest::newRow("65535 records claimed, one there")
        << header(Id, 0x8400, 0, 0xFFFF) + ptr(Reverse, host) << QStringLiteral("stacja-l.local");
    QTest::newRow("65535 questions claimed") << header(Id, 0x8400, 0xFFFF, 1) + ptr(Reverse, host) << QString();
    // Each label is within the limit of 63, but five of 61 bytes with their lengths and the final
    // zero make 306, above the 255 DNS allows for a name.
    QTest::newRow("a name of 300 bytes")
        << mdnsAnswer(name(QByteArrayList(5, QByteArray(60, 'a')))) << QString();
    QTest::newRow("a header only") << header(Id, 0x8400, 0, 0) << QString();
    QTest::newRow("less than a header") << header(Id, 0x8400, 0, 0).left(11) << QString();
    QTest::newRow("nothing") << QByteArray() << QString();
}

void tst_LanNames::mdnsAnswers()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QString, expected);
    QCOMPARE(LanNames::ParseMdnsAnswer(datagram, Id, Asked).value_or(QString()), expected);
}

void tst_LanNames::nodeStatus_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QString>("expected");
    // Suffix 0x00 without the group bit is the computer's own name. The same name with suffix 0x20
    // is the file server's, and WORKGROUP has the group bit, so neither is taken.
    const QByteArray workstation = entry("STACJA-W", 0x00, 0x0400);
    QTest::newRow("Windows' answer")
        << statusAnswer({workstation, entry("WORKGROUP", 0x00, 0x8400), entry("STACJA-W", 0x20, 0x0400)})
        << QStringLiteral("STACJA-W");
    QTest::newRow("the group's name first")
        << statusAnswer({entry("WORKGROUP", 0x00, 0x8400), workstation}) << QStringLiteral("STACJA-W");
    QTest::newRow("the file server's name only") << statusAnswer({entry("STACJA-W", 0x20, 0x0400)}) << QString();
    QTest::newRow("no names") << statusAnswer({}) << QString();
    QTest::newRow("another id") << statusAnswer({workstation}, Id + 1) << QString();
    QTest::newRow("about another name") << statusAnswer({workstation}, Id, name({QByteArray(32, 'A')})) << QString();
    // The whole answer would be 121 bytes; cut to 80, it has 24 bytes of data for the 200 names it
    // claims.
    QTest::newRow("more names claimed than there are") << statusAnswer({workstation}, Id, star(), 200).left(80)
                                                       << QString();
    QTest::newRow("a control character") << statusAnswer({entry("STACJA\x07", 0x00, 0x0400)}) << QString();
    QTest::newRow("a byte of a code page") << statusAnswer({entry("K\xA5SIA", 0x00, 0x0400)}) << QString();
    QTest::newRow("a bad name, then a good one")
        << statusAnswer({entry("A B", 0x00, 0x0400), workstation}) << QStringLiteral("STACJA-W");
    // 12 bytes of header, 34 of owner and 10 of fixed fields leave 5 of data: the count and 4 of
    // the entry's 18.
    QTest::newRow("cut off in the names") << statusAnswer({workstation}).left(12 + 34 + 10 + 5) << QString();
    QTest::newRow("a query, not an answer") << header(Id, 0x0000, 0, 1) + statusAnswer({workstation}).mid(12)
                                            << QString();
}

void tst_LanNames::nodeStatus()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QString, expected);
    QCOMPARE(LanNames::ParseNodeStatus(datagram, Id).value_or(QString()), expected);
}

void tst_LanNames::acceptable_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("acceptable");
    QTest::newRow("host") << QStringLiteral("stacja-l.local") << true;
    QTest::newRow("underscore") << QStringLiteral("biuro_2") << true;
    QTest::newRow("empty label") << QStringLiteral("a..local") << false;
    QTest::newRow("trailing dot") << QStringLiteral("a.local.") << false;
    // A DNS label has at most 63 characters, so 64 is the first length refused.
    QTest::newRow("64 letters") << QString(64, u'a') << false;
    QTest::newRow("Polish letter") << QStringLiteral("kasia-żółw") << false;
    QTest::newRow("slash") << QStringLiteral("a/b") << false;
}

void tst_LanNames::acceptable()
{
    QFETCH(QString, name);
    QFETCH(bool, acceptable);
    QCOMPARE(LanNames::Acceptable(name), acceptable);
}

namespace {

// A host on 10.77.0.1/24 with a link that is down on 10.88.0.1/24.
class TwoLinks : public Platform::TIdStack
{
protected:
    std::vector<Interface> Interfaces() override
    {
        // Addresses and masks are written in host order to be readable and turned to network order
        // here.
        const auto net = [](quint32 address, quint32 mask) {
            return Network{qToBigEndian(address), qToBigEndian(mask)};
        };
        // eth1 has neither Up nor Running, yet has a network of its own, so a row can show that
        // the state of the link counts and not just the address.
        return {{QStringLiteral("lo"), 1, Interface::Up | Interface::Loopback, true, {net(0x7F000001, 0xFF000000)}},
                {QStringLiteral("eth0"), 2, Interface::Up | Interface::Broadcast | Interface::Running, true,
                 {net(0x0A4D0001, 0xFFFFFF00)}},
                {QStringLiteral("eth1"), 3, Interface::Broadcast, true, {net(0x0A580001, 0xFFFFFF00)}}};
    }
};

} // namespace

// The computers asked are the LAN's own: never a forged sender elsewhere,
// which a flood could make the station write to by the thousand.
void tst_LanNames::onlyTheLansOwnAddressesAreAsked_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("asked");
    QTest::newRow("a station of the LAN") << QStringLiteral("10.77.0.3") << true;
    QTest::newRow("this host itself") << QStringLiteral("10.77.0.1") << false;
    QTest::newRow("the LAN's broadcast") << QStringLiteral("10.77.0.255") << false;
    QTest::newRow("off the LAN") << QStringLiteral("100.64.0.1") << false;
    QTest::newRow("behind a link that is down") << QStringLiteral("10.88.0.3") << false;
    QTest::newRow("loopback") << QStringLiteral("127.0.0.2") << false;
}

void tst_LanNames::onlyTheLansOwnAddressesAreAsked()
{
    QFETCH(QString, address);
    QFETCH(bool, asked);
    quint32 a = 0;
    QVERIFY(Platform::TIdStack::ParseDotted(address, &a));
    TwoLinks stack;
    QCOMPARE(stack.OnOwnNetwork(a), asked);
}

QTEST_GUILESS_MAIN(tst_LanNames)
#include "tst_lannames.moc"
