// Klient - LAN messenger
//
// The wire format. Every datagram starts with four bytes: type, a reserved
// zero, and the sender's packet counter high byte first. Only a text message
// carries more: its text, one Windows-1250 byte per character.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

enum PacketType : quint8 {
    ptSearch = 0,
    ptSearchReply = 1,
    ptMessage = 16,
};

constexpr quint16 UDPPort = 8760;
constexpr int HeaderSize = 4;
constexpr int MessageBufferSize = 101;
constexpr int MaxTextSize = MessageBufferSize - HeaderSize;
constexpr int MaxPacketSize = 2048;
inline constexpr const char *BroadcastAddress = "255.255.255.255";

class Datagram
{
public:
    enum class Kind { SearchRequest, SearchReply, Message, Ignored };

    // The datagrams a station sends, with the counter bytes still zero: the
    // send stamps them as the datagram leaves.
    static QByteArray SearchRequest();
    static QByteArray SearchReply();
    // Type, reserved byte and the text in Windows-1250, at most
    // MessageBufferSize bytes in all: text beyond MaxTextSize is cut off.
    static QByteArray Message(const QString &text);

    // What a receiver makes of a datagram. Searches and replies are exactly
    // four bytes; anything with a non-zero reserved byte, an unknown type or
    // more than MaxPacketSize bytes is ignored, and so is a datagram too
    // short to have a reserved byte at all.
    static Kind Classify(QByteArrayView datagram);

    // Bytes 2 and 3: the counter, high byte first.
    static void StampCounter(char *buffer, quint16 counter);
    // The counter a datagram of at least four bytes carries.
    static quint16 Counter(QByteArrayView datagram);

    // The text of a message as a log shows it: decoded from Windows-1250,
    // with every control character and line or paragraph separator turned
    // into U+FFFD, so one datagram can never write more than one line.
    static QString DisplayText(QByteArrayView datagram);
};
