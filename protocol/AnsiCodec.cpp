// Klient - LAN messenger
#include "protocol/AnsiCodec.h"

#include <QStringDecoder>
#include <array>
#include <stdexcept>

namespace {

constexpr const char *codePage = "windows-1250";

// Byte to character for the whole code page, built once from the system's
// converter; decoding is then a table look-up per byte.
const std::array<char16_t, 256> &decodeTable()
{
    static const std::array<char16_t, 256> table = [] {
        QStringDecoder decoder(codePage, QStringDecoder::Flag::Stateless);
        if (!decoder.isValid())
            throw std::runtime_error("The windows-1250 code page is not available.");
        std::array<char16_t, 256> t{};
        for (int b = 0; b < 256; ++b) {
            const char byte = char(b);
            const QString s = decoder.decode(QByteArrayView(&byte, 1));
            t[size_t(b)] = s.size() == 1 ? s.at(0).unicode() : char16_t(0xFFFD);
        }
        return t;
    }();
    return table;
}

} // namespace

QByteArray AnsiCodec::Encode(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    const auto &table = decodeTable();
    for (const QChar c : text) {
        char byte = '?';
        for (int b = 0; b < 256; ++b) {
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
    const auto &table = decodeTable();
    QString out(bytes.size(), Qt::Uninitialized);
    QChar *dst = out.data();
    for (qsizetype i = 0; i < bytes.size(); ++i)
        dst[i] = QChar(table[quint8(bytes[i])]);
    return out;
}
