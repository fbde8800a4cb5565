// Klient - LAN messenger
#include "main_window/TForm1.h"
#include "network/TUDPSearchForm.h"
#include "platform/TApplication.h"
#include "platform/WindowPlacement.h"

#include <memory>

int main(int argc, char **argv)
{
    const Platform::WindowPlacement placement = Platform::WindowPlacement::Take(argc, argv);
    Platform::TApplication app(argc, argv);
    int status = 0;
    Platform::TApplication::Guard([&] {
        // The main window comes first: closing it ends the program.
        auto form1 = std::make_unique<TForm1>(placement);
        Form1 = form1.get();
        auto searchForm = std::make_unique<TUDPSearchForm>();
        UDPSearchForm = searchForm.get();
        if (Platform::TApplication::Terminated())
            return;
        Form1->show();
        status = app.exec();
        // The search window goes first: it still uses the main window's handler.
        searchForm.reset();
        UDPSearchForm = nullptr;
        Form1 = nullptr;
    });
    return status;
}
