// Klient - LAN messenger
//
// The station's one network endpoint and its "Select Partner" window. The
// endpoint holds the receiving socket on port 8760 and the sending socket
// every datagram leaves through; the window lists the stations that answer
// a search and hands the chosen one back through FOnPartnerSelected.
#pragma once

#include "platform/gui/TForm.h"
#include "platform/base/DeliveryWatch.h"
#include "platform/net/NameLookups.h"
#include "platform/net/OwnAddresses.h"
#include "platform/net/TIdUDPClient.h"
#include "platform/net/TIdUDPServer.h"

#include <QByteArrayView>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QPushButton;
class QTimer;
class SearchAnswerer;
namespace Platform {
class TRadioGroup;
}

using TNotifyEvent = std::function<void(QObject *Sender)>;
using TPartnerSelectedEvent = std::function<void(const QString &Address, const QString &Name)>;
using TUDPReadEvent = Platform::TIdUDPServer::TUDPReadEvent;
// A name look-up's answer: the name, or no value when the address has none.
using THostName = Platform::TIdStack::Name;
using TLookupDoneEvent = std::function<void(const THostName &Name)>;

namespace UDP {
// Stamped into every datagram this station sends, then incremented; the
// listening thread stamps the answers it sends.
extern std::atomic<quint16> PacketCounter;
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
    // Stamps the counter and sends. A destination that must be looked up
    // does not hold the caller: the datagram leaves once it is known, after
    // those handed over before it unless Order is AtOnce.
    void SendPacket(char *Buffer, int Len,
                    Platform::TIdUDPClient::Order Order = Platform::TIdUDPClient::Order::InTurn,
                    Platform::TIdUDPClient::IfNoRoom IfNoRoom = Platform::TIdUDPClient::IfNoRoom::Wait);
    // Sends a datagram stamped already (an answer the listening thread made).
    void SendStamped(const char *Buffer, int Len, Platform::TIdUDPClient::Order Order,
                     Platform::TIdUDPClient::IfNoRoom IfNoRoom);
    // The name of Address, without waiting for the name service: Done runs
    // at once when the answer is known, else in a later event while Context
    // lives. What the user waits for (User) is asked before what only fills
    // the log.
    void LookupHostName(const QString &Address, QObject *Context, TLookupDoneEvent Done,
                        Platform::NameLookups::Priority Priority = Platform::NameLookups::Priority::Log);
    // The answer when it is known at once.
    std::optional<THostName> KnownHostName(const QString &Address);
    // Done runs once FLocalAddress is fixed: at once, or when the name
    // service has told this host's address.
    void WhenLocalAddressKnown(QObject *Context, std::function<void()> Done);
    void ShowError(const QString &Msg, int HelpCtx);

    // Whether Address is one of this station's own (OwnAddresses::IsOwn).
    bool IsOwnAddress(const QString &Address) const;
    // What to do with a search request, which may be a copy of this
    // station's own latest search (OwnAddresses::JudgeSearchCopy).
    using SearchCopy = Platform::OwnAddresses::SearchCopy;
    SearchCopy JudgeSearchCopy(const QString &Address, int Port, QByteArrayView Datagram);
    // Runs when FLocalAddress has changed since the station started.
    TNotifyEvent FOnLocalAddressChanged;

    // What the network says of the user's messages: one that could not
    // arrive, and a partner that did not answer the search it was sent
    // when nothing had come from it for a while. Never for anything else.
    using Unreachable = Platform::TIdUDPClient::Unreachable;
    std::function<void(const QString &Address, Unreachable Reason)> FOnUndelivered;
    std::function<void(const QString &Address)> FOnNoAnswer;
    // Something came from Address.
    void Heard(const QString &Address);

    // Search window
    void StartSearch();
    void AddPartner(const QString &Address, const QString &Name);
    void Button1Click(QObject *Sender);
    // Counts searches, so that an answer that arrives during one search is
    // not listed in the next.
    int SearchNumber() const { return FSearchNumber; }
    // The window is open on a search of the user's.
    bool IsSearching() const { return isVisible(); }

    QString FLocalAddress;
    TNotifyEvent FOnError;
    QString FPreferredAddress;
    TPartnerSelectedEvent FOnPartnerSelected;

    Platform::TIdUDPServer *IdUDPServer1;
    Platform::TIdUDPClient IdUDPClient1;
    Platform::OwnAddresses *OwnAddresses1;
    Platform::TRadioGroup *RadioGroup1;
    QPushButton *Button1;

    // Largest list kept; replies beyond it are logged but not listed.
    static constexpr int MaxEntries = 4096;

    // 63 pixels with one entry or none, 13 more for each further one, but
    // never past the bottom of the screen's available area.
    static int OuterHeightFor(int entries, int top, const QRect &available);
    int OuterHeightFor(int entries) const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    // Answers plain searches on the listening thread.
    std::shared_ptr<SearchAnswerer> m_answerer;
    void handAnswersSocket();
    void FormCreate();
    void departed(const Platform::TIdUDPClient::Departure &departure);
    void undelivered(const Platform::TIdUDPClient::Undelivered &report);
    void probe(const QString &Address);
    void probesDue();
    // A partner that can be asked whether it is there: one other station,
    // not a broadcast, nor this host.
    bool mayProbe(quint32 address, const QString &dotted);

    // The search's four bytes to one further place; failures are the
    // network's, as a lost answer is.
    void searchThere(quint32 address);
    void sweepNext();

    Platform::DeliveryWatch FDelivery;
    QTimer *FProbeTimer;
    // The networks named on the command line, an address at a time.
    QTimer *FSweepTimer;
    QByteArray FSweepRequest;
    size_t FSweepNext = 0;

    int FSearchNumber = 0;
    bool FResizePosted = false;
};

extern TUDPSearchForm *UDPSearchForm;
