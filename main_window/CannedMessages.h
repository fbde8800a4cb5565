// Klient - LAN messenger
#pragma once

#include <QStringList>

// The fixed texts a user can send, in the order the list shows them.
class CannedMessages
{
public:
    static const QStringList &All();
};
