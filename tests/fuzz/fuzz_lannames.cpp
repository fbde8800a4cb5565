// Klient - LAN messenger
//
// Feeds arbitrary answers to the readers of what a LAN's computers say of
// their names: the first two bytes pick the question's id and the kind
// (multicast DNS or NetBIOS node status), the rest is the datagram. Traps
// when a name comes out that may not be shown.
#include "platform/net/LanNames.h"

#include <QtEndian>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using Platform::LanNames;
    if (size < 2)
        return 0;
    const bool netbios = data[0] & 1;
    const QByteArray datagram(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));
    // The answer's own id, so that the reader goes past the header.
    const quint16 id = datagram.size() >= 2 ? quint16(uchar(datagram[0]) << 8 | uchar(datagram[1])) : 0;
    const LanNames::Name name = netbios ? LanNames::ParseNodeStatus(datagram, id)
                                        : LanNames::ParseMdnsAnswer(datagram, id, qToBigEndian(quint32(0x0A4D0003)));
    if (name && !LanNames::Acceptable(*name))
        __builtin_trap();
    return 0;
}
