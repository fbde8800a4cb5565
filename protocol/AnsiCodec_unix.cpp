// Klient - LAN messenger
#include "protocol/AnsiCodec.h"

#include <QStringDecoder>

#include <stdexcept>

// Builds the table by decoding each of the 256 byte values by itself, in byte order.
std::array<char16_t, 256> AnsiCodec::SystemTable()
{
    QStringDecoder decoder("windows-1250", QStringDecoder::Flag::Stateless);
    if (!decoder.isValid())
        throw std::runtime_error("The windows-1250 code page is not available.");
    std::array<char16_t, 256> table{};
    for (int b = 0; b < 256; ++b) {
        const char byte = char(b);
        const QString s = decoder.decode(QByteArrayView(&byte, 1));
        // Anything but exactly one UTF-16 unit counts as not convertible.
        table[size_t(b)] = s.size() == 1 ? s.at(0).unicode() : char16_t(0xFFFD);
    }
    return table;
}
