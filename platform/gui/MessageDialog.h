// Klient - LAN messenger
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace Platform {

// Modal message boxes. Tests replace the box with a hook so that nothing
// waits for a user who is not there.
class MessageDialog
{
public:
    enum class Type { Error, Information };
    using Hook = std::function<void(Type type, const QString &title, const QString &text)>;

    // Shows the box and returns once the user has closed it.
    static void Show(Type type, const QString &title, const QString &text);
    static void SetHook(Hook hook);
};

} // namespace Platform
