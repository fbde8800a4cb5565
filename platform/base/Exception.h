// Klient - LAN messenger
#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace Platform {

// The one error type of the program. Anything that can fail on a user's
// behalf raises this with a message meant for the user's eyes.
class Exception : public std::exception
{
public:
    explicit Exception(const QString &message);

    const QString &Message() const noexcept { return m_message; }
    // What the user is told of any error: ours carry their own message.
    static QString MessageOf(const std::exception &error);
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

} // namespace Platform
