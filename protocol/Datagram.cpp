// Klient - LAN messenger
#include "protocol/Datagram.h"

#include "platform/AnsiCodec.h"

#include <algorithm>
#include <cstring>

Datagram::Kind Datagram::Classify(QByteArrayView d)
{
    if (d.size() < 2 || d.size() > MaxPacketSize || d[1] != 0)
        return Kind::Ignored;
    switch (quint8(d[0])) {
    case ptSearch:
        return d.size() == HeaderSize ? Kind::SearchRequest : Kind::Ignored;
    case ptSearchReply:
        return d.size() == HeaderSize ? Kind::SearchReply : Kind::Ignored;
    case ptMessage:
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

int Datagram::BuildMessage(char *buffer, QByteArrayView text)
{
    const int length = int(std::min<qsizetype>(text.size(), MaxTextSize));
    buffer[0] = char(ptMessage);
    buffer[1] = 0;
    if (length > 0)
        std::memcpy(buffer + HeaderSize, text.data(), size_t(length));
    return HeaderSize + length;
}

QString Datagram::DisplayText(QByteArrayView datagram)
{
    if (datagram.size() <= HeaderSize)
        return {};
    QString text = Platform::AnsiCodec::Decode(datagram.sliced(HeaderSize));
    for (QChar &c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029)
            c = QChar(0xFFFD);
    }
    return text;
}
