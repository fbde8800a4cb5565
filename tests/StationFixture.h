// Klient - LAN messenger
#pragma once

#include "FakeStack.h"
#include "main_window/TForm1.h"
#include "network/TUDPSearchForm.h"
#include "platform/MessageDialog.h"
#include "platform/TIdUDPClient.h"

#include <QCoreApplication>

#include <QPlainTextEdit>
#include <QStringList>

#include <memory>

// Both windows of one station as the program entry makes them, with a
// made-up name service that calls this station PC-1 at 10.99.0.1, and the
// texts of the message boxes it would have shown.
struct StationFixture
{
    FakeStack stack;
    QStringList boxes;
    std::unique_ptr<TForm1> form1;
    std::unique_ptr<TUDPSearchForm> searchForm;

    explicit StationFixture(QStringList ownAddresses = {QStringLiteral("10.99.0.1")})
    {
        stack.byName.insert(stack.hostName, ownAddresses);
        stack.byAddress.insert(QStringLiteral("10.99.0.1"), QStringLiteral("PC-1"));
        Platform::MessageDialog::SetHook([this](auto, const QString &, const QString &text) { boxes << text; });
        form1 = std::make_unique<TForm1>();
        Form1 = form1.get();
        searchForm = std::make_unique<TUDPSearchForm>();
        UDPSearchForm = searchForm.get();
        UDP::PacketCounter = 0;
    }

    ~StationFixture()
    {
        searchForm.reset();
        form1.reset();
        UDPSearchForm = nullptr;
        Form1 = nullptr;
        Platform::MessageDialog::SetHook({});
    }

    // Sends go nowhere: for runs that must not touch a network.
    static void SendNowhere()
    {
        Platform::TIdUDPClient::SetTransmitter([](QByteArrayView data, quint32, quint16) { return qint64(data.size()); });
    }

    // A shown station after a busy LAN: PC-7 at 10.99.0.7 named, sends going
    // nowhere, the log and the list full.
    void BusyLan()
    {
        stack.byAddress.insert(QStringLiteral("10.99.0.7"), QStringLiteral("PC-7"));
        SendNowhere();
        form1->show();
        FillLogAndList();
        QCoreApplication::processEvents();
    }

    void FillLogAndList()
    {
        for (int i = 0; i < TForm1::MaxLogLines; ++i)
            form1->Memo1->appendPlainText(QStringLiteral("10.99.0.7->") + QString::number(i));
        for (int i = 0; i < TUDPSearchForm::MaxEntries; ++i)
            searchForm->AddPartner(QStringLiteral("10.99.0.7"), QStringLiteral("PC-7"));
    }
};
