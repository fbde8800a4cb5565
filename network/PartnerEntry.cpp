// Klient - LAN messenger
#include "network/PartnerEntry.h"

// Joins and splits the text of a station list entry, and decides whether a newly added one becomes
// the selection.
QString PartnerEntry::Format(const QString &name, const QString &address)
{
    return name + QLatin1Char('(') + address + QLatin1Char(')');
}

bool PartnerEntry::Parse(const QString &entry, QString *address, QString *name)
{
    const qsizetype open = entry.indexOf(QLatin1Char('('));
    if (open <= 0)
        return false;
    const QString rest = entry.mid(open + 1);
    const qsizetype close = rest.indexOf(QLatin1Char(')'));
    // Also covers a missing bracket, where close is -1. Since rest starts after the "(", close
    // equals the address length.
    if (close < 3)
        return false;
    *name = entry.left(open);
    *address = rest.left(close);
    return true;
}

bool PartnerEntry::TakesSelection(const QString &name, const QString &address,
                                  const QString &preferredAddress, bool anySelected)
{
    if (name.startsWith(QLatin1Char('<')))
        return false;
    if (address == preferredAddress)
        return true;
    return !anySelected;
}
