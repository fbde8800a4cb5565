// Klient - LAN messenger
#include "platform/Exception.h"

namespace Platform {

Exception::Exception(const QString &message)
    : m_message(message), m_utf8(message.toUtf8())
{
}

} // namespace Platform
