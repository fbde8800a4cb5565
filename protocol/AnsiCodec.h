// Klient - LAN messenger
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>

// The station's 8-bit code page: Windows-1250, which carries every Polish
// text of the program. One character is one byte in both directions.
class AnsiCodec
{
public:
    // Characters the code page lacks become '?', keeping one byte each.
    static QByteArray Encode(const QString &text);
    static QString Decode(QByteArrayView bytes);

private:
    // Decoding is then a table look-up per byte, built once.
    static const std::array<char16_t, 256> &Table();
    // Every byte's character as the system's own converter gives it; U+FFFD
    // for one it cannot convert. Raises when the system has no such
    // converter.
    static std::array<char16_t, 256> SystemTable();
};
