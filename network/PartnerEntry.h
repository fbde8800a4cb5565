// Klient - LAN messenger
#pragma once

#include <QString>

// An entry of the station list is its text alone: name + "(" + address + ")".
class PartnerEntry
{
public:
    static QString Format(const QString &name, const QString &address);

    // Takes an entry apart at its first "(" and the first ")" after it.
    // False when that gives no name or an address shorter than 3 characters.
    static bool Parse(const QString &entry, QString *address, QString *name);

    // Whether a new entry takes the selection: never the station's own
    // ("<"-prefixed) entry; always the current partner's; otherwise only
    // when nothing is selected yet.
    static bool TakesSelection(const QString &name, const QString &address,
                               const QString &preferredAddress, bool anySelected);
};
