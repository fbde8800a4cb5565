// Klient - LAN messenger
#pragma once

#include <QApplication>
#include <exception>
#include <functional>
#include <utility>

namespace Platform {

// The application object. Qt cannot carry an exception through its event
// loop, so every entry point from Qt into our handlers goes through Guard(),
// which gives the user the standard error report and lets the program go on.
// notify() does the same for anything that still slips out of an event.
class TApplication : public QApplication
{
public:
    TApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;

    // The standard error report: a message box with the error's text.
    static void ShowException(const std::exception &error);

    // Asks for the user's attention to a window, the desktop's usual way.
    // Tests count the calls through the hook.
    static void Alert(QWidget *window);
    static void SetAlertHook(std::function<void(QWidget *)> hook);

    // Ends the main loop once the current event has returned.
    static void Terminate();
    static bool Terminated();

    template<typename F>
    static void Guard(F &&handler)
    {
        try {
            std::forward<F>(handler)();
        } catch (const std::exception &error) {
            ShowException(error);
        }
    }
};

} // namespace Platform
