// Klient - LAN messenger
#include "platform/net/LanNames.h"

#include "platform/net/TIdUDPBase.h"

#include <QByteArrayList>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QtEndian>

namespace Platform {

namespace {

// Finds the name a computer gives for itself, over NetBIOS node status and multicast DNS. Ask
// copies the service, opens an Exchange, sends the node status query and lets the service try; it
// sends a multicast DNS query of its own only when the service gave no answer. Collect then waits
// on both sockets until a parser returns a name or the look-up runs out. Queries are built and
// answers parsed by functions that touch no socket, and the exchange's id ties the two together.
// The parsers call answerTo first, as their later reads of the header's counts rely on its size
// check.
constexpr quint16 TypePtr = 12;
constexpr quint16 TypeNodeStatus = 0x21;
constexpr quint16 ClassIn = 1;
constexpr int HeaderSize = 12;
constexpr int MaxRecords = 64;   // of an answer, looked at
constexpr int MaxJumps = 16;     // of a compressed name

// Guards service against a SetService during a look-up. Ask holds it only for the copy, so a slow
// service keeps no other caller waiting.
QMutex serviceLock;
LanNames::Service service;

// Big-endian: 0x01 0x2C reads as 300. The caller must have checked that at + 1 lies inside the
// datagram.
quint16 word(const QByteArray &d, int at)
{
    return quint16(uchar(d[at]) << 8 | uchar(d[at + 1]));
}

void putWord(QByteArray &d, quint16 value)
{
    d.append(char(value >> 8));
    d.append(char(value & 0xFF));
}

QByteArrayList reverseName(quint32 networkOrder)
{
    const auto *octets = reinterpret_cast<const uchar *>(&networkOrder);
    QByteArrayList labels;
    for (int i = 3; i >= 0; --i)
        labels << QByteArray::number(octets[i]);
    labels << "in-addr" << "arpa";
    return labels;
}

// Labels must be shorter than 64 bytes, because the top two bits of a length byte mark a
// compression pointer.
void putName(QByteArray &d, const QByteArrayList &labels)
{
    for (const QByteArray &label : labels) {
        d.append(char(label.size()));
        d.append(label);
    }
    d.append('\0');
}

// "*" and fifteen NULs, in NetBIOS's first-level encoding: each half-byte
// a letter from 'A'.
QByteArray encodedStar()
{
    QByteArray name(16, '\0');
    name[0] = '*';
    QByteArray out;
    for (const char c : name) {
        // '*' is 0x2A and becomes "CK", a NUL becomes "AA"; sixteen bytes make a label of 32
        // letters.
        out.append(char('A' + (uchar(c) >> 4)));
        out.append(char('A' + (uchar(c) & 0xF)));
    }
    return out;
}

// A name's labels at at, compression followed backwards only (so never in
// a loop) and at most MaxJumps times; at moves past the name as written.
std::optional<QByteArrayList> readName(const QByteArray &d, int &at)
{
    QByteArrayList labels;
    int p = at;
    int jumps = 0;
    int length = 0;
    bool jumped = false;
    for (;;) {
        if (p >= d.size())
            return std::nullopt;
        const uchar size = uchar(d[p]);
        if (size == 0) {
            // After a jump at already stands behind the first pointer, where the record goes on,
            // and must not follow the name elsewhere.
            if (!jumped)
                at = p + 1;
            return labels;
        }
        if ((size & 0xC0) == 0xC0) {
            if (p + 1 >= d.size())
                return std::nullopt;
            // The low 14 bits are an offset from the datagram's start: 0xC0 0x0C points to 12, the
            // first byte after the header.
            const int target = (size & 0x3F) << 8 | uchar(d[p + 1]);
            if (target >= p || ++jumps > MaxJumps)
                return std::nullopt;
            if (!jumped)
                at = p + 2;
            jumped = true;
            p = target;
            continue;
        }
        // Top bits of 01 or 10 are neither a plain length nor a pointer, so the name is refused.
        if (size & 0xC0 || p + 1 + size > d.size())
            return std::nullopt;
        // Each label counts with its length byte, also those reached by jumps, so compression
        // cannot build an overlong name.
        length += size + 1;
        if (length > 255)
            return std::nullopt;
        labels << d.mid(p + 1, size);
        p += 1 + size;
    }
}

bool sameName(const QByteArrayList &a, const QByteArrayList &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].compare(b[i], Qt::CaseInsensitive) != 0)
            return false;
    return true;
}

// The header of an answer to our question id: a response, a plain query's,
// without error.
bool answerTo(const QByteArray &d, quint16 id)
{
    if (d.size() < HeaderSize || word(d, 0) != id)
        return false;
    const quint16 flags = word(d, 2);
    // 0x8400 passes; 0x0000 is a query and 0x8183 carries error code 3, so both fail.
    return (flags & 0x8000) && ((flags >> 11) & 0xF) == 0 && (flags & 0xF) == 0;
}

// Past the questions to the first record; -1 when they do not parse.
int afterQuestions(const QByteArray &d)
{
    int at = HeaderSize;
    const int questions = word(d, 4);
    if (questions > MaxRecords)
        return -1;
    for (int i = 0; i < questions; ++i) {
        // The four bytes after each name are the question's type and class, skipped unread.
        if (!readName(d, at) || at + 4 > d.size())
            return -1;
        at += 4;
    }
    return at;
}

} // namespace

void LanNames::SetService(Service given)
{
    QMutexLocker lock(&serviceLock);
    service = std::move(given);
}

LanNames::Name LanNames::Ask(quint32 address)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + Within;
    Service ask;
    {
        QMutexLocker lock(&serviceLock);
        ask = service;
    }
    Exchange exchange(address);
    if (!exchange.Ready())
        return std::nullopt;
    // NetBIOS goes out first, and its answer waits in the socket while the
    // system's service asks by multicast DNS.
    exchange.SendNodeStatus();
    // Two levels of optional: an empty outer one means the service did not answer, an empty inner
    // one that it answered without a name. In the second case multicast DNS is not asked again and
    // only NetBIOS is waited for.
    if (const std::optional<Name> answer = ask ? ask(address, Within) : std::nullopt) {
        if (*answer)
            return *answer;
        return exchange.Collect(until);
    }
    // No service, or one that did not answer in time: the question of our
    // own, with at least Again for its answer.
    exchange.SendMdns();
    return exchange.Collect(std::max(until, Clock::now() + Again));
}

// The upper bound is exclusive, so the id lies between 1 and 0xFFFF.
LanNames::Exchange::Exchange(quint32 address)
    : m_address(address), m_id(quint16(QRandomGenerator::system()->bounded(1, 0x10000)))
{
    open();
}

LanNames::Exchange::~Exchange()
{
    TIdUDPBase::CloseDescriptor(m_netbios);
    TIdUDPBase::CloseDescriptor(m_mdns);
}

void LanNames::Exchange::SendNodeStatus()
{
    send(m_netbios, NodeStatusQuery(m_id), m_address, NetbiosPort);
    m_netbiosSent = true;
}

void LanNames::Exchange::SendMdns()
{
    // MdnsGroup is in host order and send takes the address in network order; the port stays in
    // host order, as send converts it.
    send(m_mdns, MdnsQuery(m_address, m_id), qToBigEndian(MdnsGroup), MdnsPort);
    m_mdnsSent = true;
}

int LanNames::Exchange::millisecondsTo(std::chrono::steady_clock::time_point until)
{
    // Rounded up, so that 0.4 ms left waits 1 ms instead of spinning on zero; floored at 0, since
    // a negative timeout would make poll wait without end.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    return int(std::max<qint64>(0, left.count()));
}

// Waits at least once even when until has passed, so an answer that arrived while the service was
// being asked is still read.
LanNames::Name LanNames::Exchange::Collect(std::chrono::steady_clock::time_point until)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point again = Clock::now() + Again;
    bool repeated = false;
    int read = 0;
    for (;;) {
        const Clock::time_point now = Clock::now();
        // Repeats once, and only the queries that were sent before, under the same id, so a late
        // answer to the first still counts.
        if (!repeated && now >= again) {
            if (m_netbiosSent)
                SendNodeStatus();
            if (m_mdnsSent)
                SendMdns();
            repeated = true;
        }
        // Before the repeat the wait ends at again at the latest, or the second query would go out
        // late.
        const Readable readable = wait(repeated ? until : std::min(until, again));
        // Only answers from the address asked about, from the port asked.
        if (readable.netbios) {
            if (const std::optional<Datagram> d = receive(m_netbios); d && d->from == m_address && d->port == NetbiosPort)
                if (const Name name = ParseNodeStatus(d->bytes, m_id))
                    return name;
            // Counts failed and foreign datagrams too; both sockets share the limit of 2 * 64 =
            // 128 reads.
            ++read;
        }
        if (readable.mdns) {
            if (const std::optional<Datagram> d = receive(m_mdns); d && d->from == m_address && d->port == MdnsPort)
                if (const Name name = ParseMdnsAnswer(d->bytes, m_id, m_address))
                    return name;
            ++read;
        }
        // A flood costs at most so many reads, and never more than the time.
        if (read >= 2 * MaxRead || (Clock::now() >= until && !readable.netbios && !readable.mdns))
            return std::nullopt;
    }
}

QByteArray LanNames::MdnsQuery(quint32 address, quint16 id)
{
    QByteArray d;
    putWord(d, id);
    putWord(d, 0);  // a standard query
    putWord(d, 1);
    putWord(d, 0);
    putWord(d, 0);
    putWord(d, 0);
    putName(d, reverseName(address));
    putWord(d, TypePtr);
    putWord(d, ClassIn);
    return d;
}

LanNames::Name LanNames::ParseMdnsAnswer(const QByteArray &d, quint16 id, quint32 address)
{
    if (!answerTo(d, id))
        return std::nullopt;
    int at = afterQuestions(d);
    if (at < 0)
        return std::nullopt;
    const QByteArrayList asked = reverseName(address);
    // Answer, authority and additional records are searched alike, at most MaxRecords in all.
    const int records = std::min(word(d, 6) + word(d, 8) + word(d, 10), MaxRecords);
    for (int i = 0; i < records; ++i) {
        const std::optional<QByteArrayList> owner = readName(d, at);
        // Ten fixed bytes follow the owner: type, class, four of lifetime, and the data's length.
        if (!owner || at + 10 > d.size())
            return std::nullopt;
        const quint16 type = word(d, at);
        const quint16 klass = word(d, at + 2) & 0x7FFF;  // the top bit is multicast DNS's cache flush
        const int length = word(d, at + 8);
        const int data = at + 10;
        if (data + length > d.size())
            return std::nullopt;
        // Moved on before the tests, so that continue lands on the next record.
        at = data + length;
        if (type != TypePtr || klass != ClassIn || !sameName(*owner, asked))
            continue;
        int target = data;
        // Read from the whole datagram, not a slice of the data, as compression offsets count from
        // its start.
        const std::optional<QByteArrayList> named = readName(d, target);
        if (!named || named->isEmpty())
            continue;
        const QString name = QString::fromLatin1(named->join('.'));
        if (Acceptable(name))
            return name;
    }
    return std::nullopt;
}

QByteArray LanNames::NodeStatusQuery(quint16 id)
{
    QByteArray d;
    putWord(d, id);
    putWord(d, 0);  // a query, unicast, no recursion
    putWord(d, 1);
    putWord(d, 0);
    putWord(d, 0);
    putWord(d, 0);
    // One label of 32 letters; the whole query is 12 + 34 + 4 = 50 bytes.
    putName(d, {encodedStar()});
    putWord(d, TypeNodeStatus);
    putWord(d, ClassIn);
    return d;
}

// Looks at the first record only, which must be owned by the encoded star the query asked for.
LanNames::Name LanNames::ParseNodeStatus(const QByteArray &d, quint16 id)
{
    if (!answerTo(d, id) || word(d, 6) == 0)
        return std::nullopt;
    int at = afterQuestions(d);
    if (at < 0)
        return std::nullopt;
    const std::optional<QByteArrayList> owner = readName(d, at);
    if (!owner || !sameName(*owner, {encodedStar()}) || at + 10 > d.size())
        return std::nullopt;
    if (word(d, at) != TypeNodeStatus || word(d, at + 2) != ClassIn)
        return std::nullopt;
    const int length = word(d, at + 8);
    const int data = at + 10;
    if (length < 1 || data + length > d.size())
        return std::nullopt;
    const int names = uchar(d[data]);
    // A count byte, then 18 bytes a name: 15 of text, a suffix, two of flags. Three names need 55
    // bytes.
    if (1 + names * 18 > length)
        return std::nullopt;
    for (int i = 0; i < names; ++i) {
        const int entry = data + 1 + i * 18;
        const uchar suffix = uchar(d[entry + 15]);
        const bool group = uchar(d[entry + 16]) & 0x80;
        if (suffix != 0x00 || group)
            continue;
        // The text is padded to 15 bytes: "PC7" and twelve spaces give "PC7".
        QByteArray raw = d.mid(entry, 15);
        while (!raw.isEmpty() && (raw.back() == ' ' || raw.back() == '\0'))
            raw.chop(1);
        const QString name = QString::fromLatin1(raw);
        if (Acceptable(name))
            return name;
    }
    return std::nullopt;
}

bool LanNames::Acceptable(const QString &name)
{
    if (name.isEmpty() || name.size() > 253)
        return false;
    for (const QStringView label : QStringView(name).split(u'.')) {
        // An empty label refuses leading, trailing and doubled dots, as in "pc..lan".
        if (label.isEmpty() || label.size() > 63)
            return false;
        for (const QChar c : label)
            if (!(c.unicode() < 0x80 && (c.isLetterOrNumber() || c == u'-' || c == u'_')))
                return false;
    }
    return true;
}

} // namespace Platform
