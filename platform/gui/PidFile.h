// Klient - LAN messenger
#pragma once

#include <QString>

namespace Platform {

// Linux only: a system service says where it runs by its pid file, so that
// nothing is asked of the system bus for one that does not run.
class PidFile
{
public:
    // Whether the process the file at path names is alive.
    static bool Alive(const QString &path);
};

} // namespace Platform
