// Klient - LAN messenger
#include "platform/base/Exception.h"

namespace Platform {

// Keeps the message as UTF-8 bytes too, because what() returns a pointer that must stay valid
// after the call.
Exception::Exception(const QString &message)
    : m_message(message), m_utf8(message.toUtf8())
{
}

QString Exception::MessageOf(const std::exception &error)
{
    if (const auto *own = dynamic_cast<const Exception *>(&error))
        return own->Message();
    return QString::fromUtf8(error.what());
}

} // namespace Platform
