// Klient - LAN messenger
#include "platform/net/SearchPlaces.h"

#include "platform/net/TIdStack.h"

#include <QStringList>
#include <QtEndian>

#include <algorithm>

namespace Platform {

namespace {

// The usual four numbers only: a name would need the name service at start
// and could change under the station.
std::optional<quint32> address(const QString &text)
{
    quint32 networkOrder = 0;
    if (text.count(QLatin1Char('.')) != 3 || !TIdStack::ParseDotted(text, &networkOrder))
        return std::nullopt;
    return qFromBigEndian(networkOrder);
}

QString notAPlace(const QString &place)
{
    return QStringLiteral("Not an address or a network to search: '%1' (for instance 10.1.2.255, "
                          "10.1.3.0/24 or 10.1.4.7).").arg(place);
}

} // namespace

SearchPlaces &SearchPlaces::Given()
{
    static SearchPlaces given;
    return given;
}

std::optional<QString> SearchPlaces::Add(const QString &places)
{
    std::vector<quint32> atOnce = m_atOnce, swept = m_swept;
    for (const QString &raw : places.split(QLatin1Char(','))) {
        const QString place = raw.trimmed();
        const qsizetype slash = place.indexOf(QLatin1Char('/'));
        if (slash < 0) {
            const std::optional<quint32> a = address(place);
            if (!a || *a == 0 || *a == 0xFFFFFFFFu)
                return notAPlace(place);
            atOnce.push_back(*a);
            continue;
        }
        const std::optional<quint32> base = address(place.left(slash));
        const QString digits = place.mid(slash + 1);
        const int length = digits.toInt();
        const bool onlyDigits = !digits.isEmpty() && digits.size() <= 2
                                && std::all_of(digits.cbegin(), digits.cend(), [](QChar c) {
                                       return c >= QLatin1Char('0') && c <= QLatin1Char('9');
                                   });
        if (!base || !onlyDigits || length > 32)
            return notAPlace(place);
        const quint64 size = quint64(1) << (32 - length);
        const quint32 mask = length == 0 ? 0 : ~quint32(0) << (32 - length);
        const quint32 network = *base & mask;
        // A network's own address and its broadcast are no station's.
        const quint64 first = size > 2 ? 1 : 0, last = size > 2 ? size - 2 : size - 1;
        const quint64 count = last - first + 1;
        if (quint64(swept.size()) + count > quint64(MaxSwept))
            return QStringLiteral("%1 has %2 addresses to search one by one; at most %3 are, all networks "
                                  "together: name its directed broadcast or a smaller network.")
                .arg(place, QString::number(count), QString::number(MaxSwept));
        for (quint64 n = first; n <= last; ++n)
            swept.push_back(network + quint32(n));
    }
    m_atOnce = std::move(atOnce);
    m_swept = std::move(swept);
    return std::nullopt;
}

} // namespace Platform
