// Klient - LAN messenger
#include "platform/base/SearchAlone.h"

#include <QStringList>

#include <optional>

namespace Platform {

// Turns what is known of the firewall and of the station's own search into one line for the user.
// JudgeWindows boils the Windows facts down to a kind and, where a profile is left out, its name;
// Line then picks the text, a firewall verdict first, the missing own search next, the general
// guess last. Nothing is kept between calls.
QString SearchAlone::Line(bool ownAnswered, const Firewall &firewall)
{
    const QString none = QStringLiteral("Nikt inny nie odpowiedział: ");
    // What the firewall itself says names the rule or the zone: that comes
    // first, whether or not it also held back the station's own search.
    switch (firewall.kind) {
    case Firewall::Kind::WindowsNoRule:
        return none
            + QStringLiteral("zapora Windows nie ma reguły dla Klienta (zainstaluj klient.msi albo jako administrator: "
                             "netsh advfirewall firewall add rule name=\"Klient\" dir=in action=allow protocol=UDP localport=8760)");
    case Firewall::Kind::WindowsNotProfile:
        return none
            + QStringLiteral("reguła zapory dla Klienta nie obejmuje sieci %1 (ustaw sieć jako \"Sieć prywatna\" albo jako administrator: "
                             "netsh advfirewall firewall set rule name=\"Klient\" new profile=domain,private,public)")
                  .arg(firewall.where);
    // The single arg call fills both %1, so the command names the same zone as the sentence.
    case Firewall::Kind::FirewalldClosed:
        return none
            + QStringLiteral("firewalld blokuje UDP 8760 w strefie %1 (sudo firewall-cmd --zone=%1 --add-service=klient)")
                  .arg(firewall.where);
    case Firewall::Kind::Open:
    case Firewall::Kind::Unknown:
        break;
    }
    // Its own search is delivered back to it like anyone's: when even that
    // is missing, this host drops UDP 8760 on the way in.
    if (!ownAnswered)
        return QStringLiteral("Nikt nie odpowiedział, nawet ta stacja: zapora tego komputera blokuje przychodzące UDP 8760");
    return none + QStringLiteral("zapora na innych stacjach, inna sieć albo nikt tu nie pracuje");
}

namespace {

// Each comma-separated part is a port or a range with both ends included: in "8000-9000,8760" the
// first part already covers 8760. A part that is no number, or has more than one dash, is passed
// over and the rest still count.
bool coversPort(const QString &ports, int port)
{
    if (ports.trimmed().isEmpty() || ports.trimmed() == QLatin1String("*"))
        return true;
    for (const QString &part : ports.split(QLatin1Char(','))) {
        const QStringList range = part.trimmed().split(QLatin1Char('-'));
        bool ok1 = false, ok2 = true;
        const int low = range.value(0).trimmed().toInt(&ok1);
        // A single port is a range whose ends are equal; ok2 then keeps its initial true.
        const int high = range.size() == 2 ? range[1].trimmed().toInt(&ok2) : low;
        if (ok1 && ok2 && range.size() <= 2 && low <= port && port <= high)
            return true;
    }
    return false;
}

// Paths are compared whole, ignoring case.
bool coversProgram(const QString &application, const QString &program)
{
    return application.isEmpty() || application.compare(program, Qt::CaseInsensitive) == 0;
}

QString profileName(int profile)
{
    switch (profile) {
    case 1:
        return QStringLiteral("domenowej");
    case 2:
        return QStringLiteral("prywatnej");
    default:
        return QStringLiteral("publicznej");
    }
}

} // namespace

// A profile counts as uncovered only if it is both current and switched on in the firewall, so
// with no such profile the answer is Open even without rules.
SearchAlone::Firewall SearchAlone::JudgeWindows(const WindowsFacts &facts)
{
    constexpr int port = 8760;
    bool anyRule = false;
    std::optional<int> uncovered;
    for (const int profile : {1, 2, 4}) {
        const bool applies = facts.currentProfiles & profile;
        bool covered = false;
        for (const WindowsRule &rule : facts.rules) {
            if (!rule.enabled || !rule.inbound || !rule.allow || (rule.protocol != 17 && rule.protocol != 256)
                || !coversPort(rule.localPorts, port) || !coversProgram(rule.application, facts.program))
                continue;
            // Set before the profile is looked at: it tells a rule that exists but misses the
            // network from no rule at all.
            anyRule = true;
            covered = covered || (rule.profiles & profile);
        }
        // The first gap is kept, in the order 1, 2, 4. With current profiles 6, all enabled and a
        // rule for 2 only, profile 4 is the gap and "publicznej" is named.
        if (applies && (facts.enabledProfiles & profile) && !covered && !uncovered)
            uncovered = profile;
    }
    if (!uncovered)
        return {Firewall::Kind::Open, {}};
    if (!anyRule)
        return {Firewall::Kind::WindowsNoRule, {}};
    return {Firewall::Kind::WindowsNotProfile, profileName(*uncovered)};
}

QString SearchAlone::UnnamedLine(const QString &address)
{
    return QStringLiteral("Odpowiedział %1, ale ani usługa nazw, ani jego komputer nie podał nazwy: nie ma go na liście").arg(address);
}

} // namespace Platform
