// Klient - LAN messenger
#pragma once

#include "platform/base/SearchAlone.h"

#include <chrono>
#include <functional>

class QObject;
class QThreadPool;

namespace Platform {

// What this host's firewall says of UDP 8760, read off the window's
// thread: on Linux firewalld, when it runs, over the system bus (the zone
// of each LAN interface, and whether it opens the klient service or
// 8760/udp); on Windows the firewall's own account (INetFwPolicy2). Given
// up past Deadline: a bus or a service that does not answer says nothing.
class FirewallReader
{
public:
    static constexpr std::chrono::milliseconds Deadline{1500};

    // done runs on context's thread with what was found, at the latest
    // about Deadline from now; never after context has gone.
    static void Read(QObject *context, std::function<void(const SearchAlone::Firewall &found)> done);

    // Tests give what the reader finds.
    using Reader = std::function<SearchAlone::Firewall()>;
    static void SetReader(Reader reader);

private:
    // The system's own reading; blocks, within Deadline.
    static SearchAlone::Firewall readNow();
    static QThreadPool &thread();
};

} // namespace Platform
