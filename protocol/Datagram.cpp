// Klient - LAN messenger
#include "protocol/Datagram.h"

#include "protocol/AnsiCodec.h"

namespace {

// Builds outgoing datagrams from a zero-filled header and takes received ones apart. StampCounter
// later fills the two counter bytes that the builders leave zero.
QByteArray header(PacketType type)
{
    QByteArray d(HeaderSize, '\0');
    d[0] = char(type);
    return d;
}

} // namespace

QByteArray Datagram::SearchRequest()
{
    return header(ptSearch);
}

QByteArray Datagram::SearchReply()
{
    return header(ptSearchReply);
}

QByteArray Datagram::Message(const QString &text)
{
    QByteArray d = header(ptMessage);
    d.reserve(MessageBufferSize);
    // One character is one byte, so the cut keeps the first 101 - 4 = 97 characters.
    d.append(AnsiCodec::Encode(text).left(MaxTextSize));
    return d;
}

Datagram::Kind Datagram::Classify(QByteArrayView d)
{
    // The size test comes first, as d[1] exists only from two bytes up.
    if (d.size() < 2 || d.size() > MaxPacketSize || d[1] != 0)
        return Kind::Ignored;
    switch (quint8(d[0])) {
    case ptSearch:
        return d.size() == HeaderSize ? Kind::SearchRequest : Kind::Ignored;
    case ptSearchReply:
        return d.size() == HeaderSize ? Kind::SearchReply : Kind::Ignored;
    case ptMessage:
        // This holds from two bytes up, whereas Counter reads four.
        return Kind::Message;
    default:
        return Kind::Ignored;
    }
}

void Datagram::StampCounter(char *buffer, quint16 counter)
{
    buffer[2] = char(counter >> 8);
    buffer[3] = char(counter & 0xFF);
}

quint16 Datagram::Counter(QByteArrayView datagram)
{
    // Without the quint8 casts a byte from 0x80 up could be sign-extended; 0x01 and 0xF4 give 500.
    return quint16(quint8(datagram[2]) << 8 | quint8(datagram[3]));
}

QString Datagram::DisplayText(QByteArrayView datagram)
{
    if (datagram.size() <= HeaderSize)
        return {};
    QString text = AnsiCodec::Decode(datagram.sliced(HeaderSize));
    for (QChar &c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029)
            c = QChar(0xFFFD);
    }
    return text;
}
