// Klient - LAN messenger
#include "protocol/AnsiCodec.h"

// Converts between UTF-16 text and single bytes through one shared 256-entry table, built on the
// first call. Decode indexes it by byte, while Encode searches it for each character.
const std::array<char16_t, 256> &AnsiCodec::Table()
{
    static const std::array<char16_t, 256> table = SystemTable();
    return table;
}

QByteArray AnsiCodec::Encode(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    const auto &table = Table();
    for (const QChar c : text) {
        char byte = '?';
        for (int b = 0; b < 256; ++b) {
            // U+FFFD marks bytes that have no character, so it must not match such an entry.
            if (table[size_t(b)] == c.unicode() && c.unicode() != 0xFFFD) {
                byte = char(b);
                break;
            }
        }
        out.append(byte);
    }
    return out;
}

QString AnsiCodec::Decode(QByteArrayView bytes)
{
    const auto &table = Table();
    QString out(bytes.size(), Qt::Uninitialized);
    QChar *dst = out.data();
    for (qsizetype i = 0; i < bytes.size(); ++i)
        dst[i] = QChar(table[quint8(bytes[i])]);
    return out;
}
