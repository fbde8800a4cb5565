// Klient - LAN messenger
#include "network/TUDPSearchForm.h"

#include "network/SearchAnswerer.h"

#include "network/PartnerEntry.h"
#include "platform/gui/MessageDialog.h"
#include "platform/gui/PaintThrottle.h"
#include "platform/gui/TApplication.h"
#include "platform/gui/TRadioGroup.h"
#include "platform/base/Exception.h"
#include "platform/net/NameLookups.h"
#include "platform/net/SearchPlaces.h"
#include "protocol/Datagram.h"

#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QtEndian>

#include <algorithm>

namespace UDP {
std::atomic<quint16> PacketCounter{0};
}

TUDPSearchForm *UDPSearchForm = nullptr;

namespace {
constexpr int entryHeight = 13;
constexpr int heightBesidesEntries = 50;
constexpr int emptySearchHeight = 63;
} // namespace

TUDPSearchForm::TUDPSearchForm()
    : Platform::TForm(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      IdUDPServer1(new Platform::TIdUDPServer(this)),
      OwnAddresses1(new Platform::OwnAddresses(this)),
      FProbeTimer(new QTimer(this)),
      FSweepTimer(new QTimer(this))
{
    setObjectName(QStringLiteral("UDPSearchForm"));
    setWindowTitle(QStringLiteral("Select Partner"));
    setFont(WindowFont());
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    SetFixedBorder(true);
    // Given as a client size; later heights are outer heights.
    move(487, 183);
    setFixedSize(614, 613);

    RadioGroup1 = new Platform::TRadioGroup(QStringLiteral("Dostępni pracownicy"), this);
    RadioGroup1->setObjectName(QStringLiteral("RadioGroup1"));
    RadioGroup1->setGeometry(0, 0, 523, height());
    RadioGroup1->setAccessibleName(QStringLiteral("Lista stacji"));
    RadioGroup1->setAccessibleDescription(QStringLiteral("Stacje, które odpowiedziały na zapytanie; strzałki zmieniają wybór"));

    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(528, 8, 75, 25);
    Button1->setAccessibleName(QStringLiteral("OK"));
    Button1->setAccessibleDescription(QStringLiteral("Czyni zaznaczoną stację partnerem i zamyka okno"));
    connect(Button1, &QPushButton::clicked, this, [this] {
        Platform::TApplication::Guard([this] { Button1Click(Button1); });
    });

    FormCreate();
}

TUDPSearchForm::~TUDPSearchForm()
{
    IdUDPServer1->SetActive(false);
}

void TUDPSearchForm::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        Platform::TApplication::Guard([this] { Button1Click(Button1); });
        return;
    }
    Platform::TForm::keyPressEvent(event);
}

void TUDPSearchForm::resizeEvent(QResizeEvent *event)
{
    Platform::TForm::resizeEvent(event);
    // The station list is aligned to the left edge: full client height.
    RadioGroup1->setGeometry(0, 0, 523, height());
}

void TUDPSearchForm::FormCreate()
{
    // Fixed now when the hosts file tells it, else once the name service has.
    OwnAddresses1->OnLocalAddress = [this](const QString &address) { FLocalAddress = address; };
    OwnAddresses1->OnChanged = [this] {
        if (FOnLocalAddressChanged)
            FOnLocalAddressChanged(this);
    };
    // First needed when the station starts listening, once its window is
    // up; reading the interfaces and the hosts file need not hold that up
    // (Windows takes its time over them).
    QTimer::singleShot(0, OwnAddresses1, [this] { OwnAddresses1->Start(); });
    IdUDPClient1.Port = UDPPort;
    // A send that fails after its click has returned is reported like one
    // that fails at once.
    IdUDPClient1.OnSendError = [](const Platform::Exception &error) { Platform::TApplication::ShowException(error); };
    IdUDPClient1.OnDeparture = [this](const Platform::TIdUDPClient::Departure &departure) { departed(departure); };
    IdUDPClient1.OnUndelivered = [this](const Platform::TIdUDPClient::Undelivered &report) { undelivered(report); };
    FProbeTimer->setSingleShot(true);
    connect(FProbeTimer, &QTimer::timeout, this, [this] { probesDue(); });
    // Restarted after each send, so that a late one is never followed by
    // one sooner than the pace.
    FSweepTimer->setSingleShot(true);
    FSweepTimer->setInterval(Platform::SearchPlaces::Pace);
    connect(FSweepTimer, &QTimer::timeout, this, [this] { sweepNext(); });
    // Opened now so that its port, which peers see, stays the same all run.
    IdUDPClient1.Open();
    IdUDPServer1->DefaultPort = UDPPort;
    m_answerer = std::make_shared<SearchAnswerer>(UDP::PacketCounter);
    IdUDPServer1->OnPartRead = [answerer = m_answerer](std::vector<Platform::TIdUDPServer::Incoming> &part) {
        answerer->Answer(part);
    };
    // A stalled answers' socket given up: the next answers go by its successor.
    IdUDPClient1.OnAnswersSocketReplaced = [this] { handAnswersSocket(); };
}

// The thread that answers searches sends through its own descriptor of
// the answers' socket; none to be had, the window answers them all.
void TUDPSearchForm::handAnswersSocket()
{
    if (const qintptr socket = IdUDPClient1.DuplicateAnswersSocket(); socket != -1)
        m_answerer->Use(socket, IdUDPClient1.SharedPort());
}

bool TUDPSearchForm::IsOwnAddress(const QString &Address) const
{
    return OwnAddresses1->IsOwn(Address);
}

TUDPSearchForm::SearchCopy TUDPSearchForm::JudgeSearchCopy(const QString &Address, int Port, QByteArrayView Datagram)
{
    if (Datagram.size() < 4)
        return {};
    return OwnAddresses1->JudgeSearchCopy(Address, Port, Datagram::Counter(Datagram));
}

void TUDPSearchForm::SetActive(bool Value)
{
    try {
        if (Value)
            OwnAddresses1->Start();  // if the window came up before its turn
        IdUDPServer1->SetActive(Value);
        if (Value)
            handAnswersSocket();
    } catch (const std::exception &error) {
        IdUDPServer1->ClearBindings();
        if (FOnError)
            FOnError(this);
        ShowError(Platform::Exception::MessageOf(error), 0);
        Platform::TApplication::Terminate();
    }
    IdUDPServer1->SetBroadcastEnabled(true);
}

void TUDPSearchForm::SetOnUDPRead(TUDPReadEvent Handler)
{
    IdUDPServer1->OnUDPRead = std::move(Handler);
}

void TUDPSearchForm::SetOnError(TNotifyEvent Handler)
{
    FOnError = std::move(Handler);
}

void TUDPSearchForm::SetTarget(const QString &Host)
{
    IdUDPClient1.Host = Host;
}

void TUDPSearchForm::SendPacket(char *Buffer, int Len, Platform::TIdUDPClient::Order Order,
                                Platform::TIdUDPClient::IfNoRoom IfNoRoom)
{
    Datagram::StampCounter(Buffer, UDP::PacketCounter++);
    SendStamped(Buffer, Len, Order, IfNoRoom);
}

void TUDPSearchForm::SendStamped(const char *Buffer, int Len, Platform::TIdUDPClient::Order Order,
                                 Platform::TIdUDPClient::IfNoRoom IfNoRoom)
{
    IdUDPClient1.SendBuffer(Buffer, Len, Order, IfNoRoom);
}

namespace {
Platform::DeliveryWatch::Time now()
{
    return std::chrono::steady_clock::now();
}
} // namespace

void TUDPSearchForm::Heard(const QString &Address)
{
    FDelivery.Heard(Address, now());
}

// Only the user's messages and the partner's search concern the watch;
// answers to searches, one for every datagram a flood brings, pass by.
void TUDPSearchForm::departed(const Platform::TIdUDPClient::Departure &departure)
{
    using Kind = Platform::TIdUDPClient::IfNoRoom;
    const bool probeLeft = departure.kind == Kind::Queue;
    if (departure.port != UDPPort || (!probeLeft && departure.kind != Kind::Wait))
        return;
    const QString address = Platform::TIdStack::Dotted(qToBigEndian(departure.address));
    if (probeLeft) {
        FDelivery.ProbeLeft(address, now());
        probesDue();
        return;
    }
    if (Datagram::Classify(departure.data) != Datagram::Kind::Message)
        return;
    if (FDelivery.MessageLeft(address, Datagram::Counter(departure.data), now())) {
        if (!mayProbe(qToBigEndian(departure.address), address)) {
            FDelivery.ProbeFailed(address);
            return;
        }
        // After the message, never before it, and not from inside its send.
        QMetaObject::invokeMethod(this, [this, address] { probe(address); }, Qt::QueuedConnection);
    }
}

bool TUDPSearchForm::mayProbe(quint32 address, const QString &dotted)
{
    const quint32 host = qFromBigEndian(address);
    if (host == 0 || host == 0xFFFFFFFFu || (host >> 24) == 127 || host >= 0xE0000000u)
        return false;
    return !IsOwnAddress(dotted) && !Platform::GStack().IsDirectedBroadcast(address);
}

// The four bytes every station answers, to the partner alone.
void TUDPSearchForm::probe(const QString &Address)
{
    const QString previous = IdUDPClient1.Host;
    QByteArray request = Datagram::SearchRequest();
    try {
        SetTarget(Address);
        SendPacket(request.data(), int(request.size()), Platform::TIdUDPClient::Order::InTurn,
                   Platform::TIdUDPClient::IfNoRoom::Queue);
    } catch (const std::exception &) {
        FDelivery.ProbeFailed(Address);
    }
    IdUDPClient1.Host = previous;
}

void TUDPSearchForm::probesDue()
{
    for (const QString &address : FDelivery.Unanswered(now()))
        if (FOnNoAnswer)
            FOnNoAnswer(address);
    if (const std::optional<Platform::DeliveryWatch::Time> next = FDelivery.NextDeadline()) {
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now());
        FProbeTimer->start(std::max(wait, std::chrono::milliseconds(0)));
    }
}

void TUDPSearchForm::undelivered(const Platform::TIdUDPClient::Undelivered &report)
{
    if (report.port != UDPPort)
        return;
    const QString address = Platform::TIdStack::Dotted(qToBigEndian(report.address));
    if (FDelivery.Undelivered(address, report.payload, now()) && FOnUndelivered)
        FOnUndelivered(address, report.reason);
}

void TUDPSearchForm::LookupHostName(const QString &Address, QObject *Context, TLookupDoneEvent Done,
                                    Platform::NameLookups::Priority Priority)
{
    Platform::NameLookups::Instance().LookUpName(Address, Context, std::move(Done), Priority);
}

std::optional<THostName> TUDPSearchForm::KnownHostName(const QString &Address)
{
    return Platform::NameLookups::Instance().KnownName(Address);
}

void TUDPSearchForm::WhenLocalAddressKnown(QObject *Context, std::function<void()> Done)
{
    OwnAddresses1->WhenLocalAddressKnown(Context, std::move(Done));
}

void TUDPSearchForm::ShowError(const QString &Msg, int /*HelpCtx*/)
{
    Platform::MessageDialog::Show(Platform::MessageDialog::Type::Error, QStringLiteral("Error"), Msg);
}

void TUDPSearchForm::StartSearch()
{
    ++FSearchNumber;
    FResizePosted = false;
    RadioGroup1->Clear();
    RadioGroup1->SetItemIndex(-1);
    SetOuterHeight(OuterHeightFor(0));
    show();
    // The replies come within a frame: the list is painted with them, not
    // empty first (a paint the first of them would wait for).
    Platform::PaintThrottle::Changed(this);
    // Keyboard users go on in the list; the main window stays usable.
    raise();
    activateWindow();
    RadioGroup1->setFocus(Qt::OtherFocusReason);

    IdUDPClient1.Host = QString::fromLatin1(BroadcastAddress);
    IdUDPClient1.Open();
    IdUDPClient1.SetBroadcastEnabled(true);
    // Broadcast permission is for this one send only, even if it fails; so
    // the search never waits behind a message still waiting for its name.
    struct BroadcastOff {
        Platform::TIdUDPClient &client;
        ~BroadcastOff() { client.SetBroadcastEnabled(false); }
    } broadcastOff{IdUDPClient1};

    // The LANs and addresses of now, not of the start.
    OwnAddresses1->Refresh();
    QByteArray request = Datagram::SearchRequest();
    IdUDPClient1.Port = UDPPort;
    const quint16 counter = UDP::PacketCounter;
    // A search still waiting for room is this one's elder: the list holds
    // the answers to one search.
    SendPacket(request.data(), int(request.size()), Platform::TIdUDPClient::Order::AtOnce,
               Platform::TIdUDPClient::IfNoRoom::Replace);
    OwnAddresses1->SearchSent(counter, IdUDPClient1.LocalPort());

    // Further places as the same search, the same four bytes; a sweep of
    // the last search still going gives way to this one's.
    const Platform::SearchPlaces &places = Platform::SearchPlaces::Given();
    FSweepRequest = request;
    FSweepNext = 0;
    FSweepTimer->stop();
    for (const quint32 address : places.AtOnce())
        searchThere(address);
    sweepNext();
}

void TUDPSearchForm::searchThere(quint32 address)
{
    IdUDPClient1.Host = Platform::TIdStack::Dotted(qToBigEndian(address));
    IdUDPClient1.Port = UDPPort;
    // With the answers: what waits for room gives way to newer, and no box.
    try {
        IdUDPClient1.SendBuffer(FSweepRequest.constData(), int(FSweepRequest.size()),
                                Platform::TIdUDPClient::Order::AtOnce, Platform::TIdUDPClient::IfNoRoom::GiveWay);
    } catch (const Platform::Exception &) {
    }
}

void TUDPSearchForm::sweepNext()
{
    const std::vector<quint32> &swept = Platform::SearchPlaces::Given().Swept();
    if (FSweepNext >= swept.size())
        return;
    searchThere(swept[FSweepNext++]);
    if (FSweepNext < swept.size())
        FSweepTimer->start();
}

int TUDPSearchForm::OuterHeightFor(int entries, int top, const QRect &available)
{
    const int wanted = entries <= 1 ? emptySearchHeight : entries * entryHeight + heightBesidesEntries;
    // A list whose bottom would leave the screen could not be reached: the
    // window stops at the screen's edge and the list scrolls instead.
    const int room = available.bottom() + 1 - top;
    return qMin(wanted, qMax(emptySearchHeight, room));
}

int TUDPSearchForm::OuterHeightFor(int entries) const
{
    return OuterHeightFor(entries, Top(), screen()->availableGeometry());
}

void TUDPSearchForm::AddPartner(const QString &Address, const QString &Name)
{
    if (RadioGroup1->Count() >= MaxEntries)
        return;
    // A burst that changes what the window shows is painted once it is over,
    // not between its parts; an entry below the view of a long list changes
    // nothing but the scroll bar, and holds nothing back.
    const bool grows = OuterHeightFor(RadioGroup1->Count() + 1) != OuterHeight();
    if (grows || RadioGroup1->Viewport().intersects(RadioGroup1->RowRect(RadioGroup1->Count())))
        Platform::PaintThrottle::Changed(this);
    // Resized once the current burst of replies is handled, not at each:
    // 250 entries in a row are one resize.
    if (!FResizePosted) {
        FResizePosted = true;
        QMetaObject::invokeMethod(this, [this] {
            FResizePosted = false;
            SetOuterHeight(OuterHeightFor(RadioGroup1->Count()));
        }, Qt::QueuedConnection);
    }
    RadioGroup1->AddItem(PartnerEntry::Format(Name, Address));
    if (PartnerEntry::TakesSelection(Name, Address, FPreferredAddress, RadioGroup1->ItemIndex() >= 0))
        RadioGroup1->SetItemIndex(RadioGroup1->Count() - 1);
}

void TUDPSearchForm::Button1Click(QObject * /*Sender*/)
{
    if (RadioGroup1->Count() == 0) {
        hide();
        return;
    }
    const int index = RadioGroup1->ItemIndex();
    if (index < 0)
        return;
    QString address, name;
    if (!PartnerEntry::Parse(RadioGroup1->Item(index), &address, &name))
        return;
    hide();
    if (FOnPartnerSelected)
        FOnPartnerSelected(address, name);
}
