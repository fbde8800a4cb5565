// Klient - LAN messenger
#pragma once

#include <QString>

#include <vector>

namespace Platform {

// What a search that no other station answered is told with: the most
// specific reason the station knows, from what came back of the search and
// what the system's firewall says of UDP 8760. Pure: the readers of each
// system fill Firewall.
class SearchAlone
{
public:
    // What a firewall reader found.
    struct Firewall
    {
        enum class Kind {
            Unknown,            // nothing read (no reader, no answer in time, no firewall service)
            Open,               // the firewall lets UDP 8760 in, or is off
            WindowsNoRule,      // on, and no enabled inbound allow rule covers 8760 or the program
            WindowsNotProfile,  // a rule, but not for the network's current profile
            FirewalldClosed,    // firewalld's zone of the LAN's interface opens neither klient nor 8760/udp
        };
        Kind kind = Kind::Unknown;
        QString where;  // the profile ("publicznej", ...) or the zone
    };

    // What Windows' firewall says (INetFwPolicy2), as its reader found it;
    // profiles are NET_FW_PROFILE2_* bits: 1 domain, 2 private, 4 public.
    struct WindowsRule
    {
        bool enabled = true;
        bool inbound = true;
        bool allow = true;
        int protocol = 17;     // 17 UDP, 256 any
        QString localPorts;    // "8760", "8000-9000,8760", "*" or empty for any
        QString application;   // a program's path, empty for any
        int profiles = 0x7FFFFFFF;
    };
    struct WindowsFacts
    {
        int currentProfiles = 0;
        int enabledProfiles = 0;  // where the firewall is on
        QString program;          // this program's path
        std::vector<WindowsRule> rules;
    };
    // The firewall's verdict on UDP 8760 for this program: where it is on
    // in a current profile, an enabled inbound allow rule for UDP (or any
    // protocol) on 8760 (or any port) for this program (or any) must cover
    // that profile.
    static Firewall JudgeWindows(const WindowsFacts &facts);

    // The line, given whether the station's own search came back to it.
    static QString Line(bool ownAnswered, const Firewall &firewall);
    // The line for a station that answered but whose address has no name.
    static QString UnnamedLine(const QString &address);
};

} // namespace Platform
