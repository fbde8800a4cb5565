// Klient - LAN messenger
#include "protocol/AnsiCodec.h"

#include <windows.h>

#include <stdexcept>

// Builds the table with one MultiByteToWideChar call for each of the 256 byte values.
std::array<char16_t, 256> AnsiCodec::SystemTable()
{
    constexpr UINT codePage = 1250;
    if (!IsValidCodePage(codePage))
        throw std::runtime_error("The windows-1250 code page is not available.");
    std::array<char16_t, 256> table{};
    for (int b = 0; b < 256; ++b) {
        const char byte = char(b);
        wchar_t c = 0;
        const int n = MultiByteToWideChar(codePage, 0, &byte, 1, &c, 1);
        // A failed conversion returns 0 and leaves U+FFFD for that byte.
        table[size_t(b)] = n == 1 ? char16_t(c) : char16_t(0xFFFD);
    }
    return table;
}
