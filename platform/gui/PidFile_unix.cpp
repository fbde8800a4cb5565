// Klient - LAN messenger
#include "platform/gui/PidFile.h"

#include <QFile>

#include <csignal>

namespace Platform {

bool PidFile::Alive(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    bool ok = false;
    const long pid = QString::fromLatin1(file.read(32)).trimmed().toLong(&ok);
    // Signal 0 delivers nothing and only tests the process. Zero and negative numbers would
    // address process groups, so they are refused first.
    return ok && pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

} // namespace Platform
