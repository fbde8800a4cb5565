// Klient - LAN messenger
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The station's 8-bit code page: Windows-1250, which carries every Polish
// text of the program. One character is one byte in both directions.
class AnsiCodec
{
public:
    // Characters the code page lacks become '?', keeping one byte each.
    static QByteArray Encode(const QString &text);
    static QString Decode(QByteArrayView bytes);
};
