// Klient - LAN messenger
#include "main_window/CannedMessages.h"

// The list is built on the first call and shared by all later ones, so the reference stays good
// until the program's static objects are destroyed.
const QStringList &CannedMessages::All()
{
    static const QStringList messages = {
        QStringLiteral("Elo"),
        QStringLiteral("elo elo 5 2 0"),
        QStringLiteral("siema"),
        QStringLiteral("ziomq"),
        QStringLiteral("<facepalm>"),
        QStringLiteral("hahaha"),
        QStringLiteral("Dzień dobry!"),
        QStringLiteral("Hello!"),
        QStringLiteral("kupa masa kał"),
        QStringLiteral("KWARD RLZ"),
        QStringLiteral("dududuuduu"),
    };
    return messages;
}
