// Klient - LAN messenger
#include "app/CommandLine.h"
#include "app/DesktopSession.h"
#include "app/EndSignals.h"
#include "app/ProgramEnd.h"
#include "main_window/TForm1.h"
#include "network/TUDPSearchForm.h"
#include "platform/gui/DesktopNotifications.h"
#include "platform/gui/LanNameService.h"
#include "platform/gui/TApplication.h"
#include "platform/gui/WindowActivation.h"
#include "platform/gui/WindowPlacement.h"

#include <QCoreApplication>
#include <QTimer>

#include <memory>
#include <optional>

int main(int argc, char **argv)
{
    const Platform::WindowPlacement placement = Platform::WindowPlacement::Take(argc, argv);
    QStringList arguments;
    {
        // --help, --version and mistakes need no display.
        QCoreApplication commandLine(argc, argv);
        arguments = commandLine.arguments();
        if (const std::optional<int> status = App::CommandLine::Answer(
                arguments, placement, &App::DesktopSession::AttachOutput, &App::DesktopSession::Write))
            return *status;
    }
    // Before any widget.
    App::DesktopSession::Prepare(arguments);
    Platform::TApplication app(argc, argv);
    // Names from the LAN through the system's service where it runs.
    Platform::LanNameService::Install();
    int status = 0;
    Platform::TApplication::Guard([&] {
        // The main window comes first: closing it ends the program.
        auto form1 = std::make_unique<TForm1>(placement);
        Form1 = form1.get();
        auto searchForm = std::make_unique<TUDPSearchForm>();
        UDPSearchForm = searchForm.get();
        if (Platform::TApplication::Terminated())
            return;
        if (App::CommandLine::Minimized())
            Platform::WindowActivation::ShowIconified(Form1);  // one click on the taskbar button away
        else
            Form1->show();
        // The tray icon, where messages need one, once the window is up.
        QTimer::singleShot(0, &app, [] { Platform::DesktopNotifications::Instance().Present(); });
        // Once the window has gone: what arrives now has nobody to be shown
        // to, and what fails has nobody to be told.
        const auto finish = [&searchForm] {
            Platform::DesktopNotifications::Instance().Withdraw();
            searchForm->hide();
            // Port 8760 is free for a station started again at once; what is
            // still to leave goes by the sending socket.
            searchForm->IdUDPServer1->SetActive(false);
            searchForm->SetOnUDPRead({});
            searchForm->IdUDPClient1.OnSendError = {};
            App::ProgramEnd::Linger(searchForm->IdUDPClient1);
        };
        App::ProgramEnd::Arm();
        App::EndSignals::Install(Form1, [finish] {
            finish();
            App::ProgramEnd::Now(0);
        });
        status = app.exec();
        finish();
    });
    // A station that could not start is a failure, whoever closed its box.
    App::ProgramEnd::Now(Platform::TApplication::Terminated() ? 1 : status);
}
