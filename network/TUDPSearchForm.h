// Klient - LAN messenger
//
// The station's one network endpoint and its "Select Partner" window. The
// endpoint holds the receiving socket on port 8760 and the sending socket
// every datagram leaves through; the window lists the stations that answer
// a search and hands the chosen one back through FOnPartnerSelected.
#pragma once

#include "platform/TForm.h"
#include "platform/TIdUDPClient.h"
#include "platform/TIdUDPServer.h"

#include <functional>

class QPushButton;
namespace Platform { class TRadioGroup; }

using TNotifyEvent = std::function<void(QObject *Sender)>;
using TPartnerSelectedEvent = std::function<void(const QString &Address, const QString &Name)>;
using TUDPReadEvent = Platform::TIdUDPServer::TUDPReadEvent;

namespace UDP {
// Stamped into every datagram this station sends, then incremented.
extern quint16 PacketCounter;
}

class TUDPSearchForm : public Platform::TForm
{
public:
    TUDPSearchForm();
    ~TUDPSearchForm() override;

    // Endpoint
    void SetActive(bool Value);
    void SetOnUDPRead(TUDPReadEvent Handler);
    void SetOnError(TNotifyEvent Handler);
    void SetTarget(const QString &Host);
    void SendPacket(char *Buffer, int Len);
    QString LookupHostName(const QString &Address);
    void ShowError(const QString &Msg, int HelpCtx);

    // Search window
    void StartSearch();
    void AddPartner(const QString &Address, const QString &Name);
    void Button1Click(QObject *Sender);

    QString FLocalAddress;
    TNotifyEvent FOnError;
    QString FPreferredAddress;
    TPartnerSelectedEvent FOnPartnerSelected;

    Platform::TIdUDPServer *IdUDPServer1;
    Platform::TIdUDPClient IdUDPClient1;
    Platform::TRadioGroup *RadioGroup1;
    QPushButton *Button1;

    // Largest list kept; replies beyond it are logged but not listed.
    static constexpr int MaxEntries = 4096;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void FormCreate();
};

extern TUDPSearchForm *UDPSearchForm;
