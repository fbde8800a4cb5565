// Klient - LAN messenger
#include "main_window/TForm1.h"

#include "main_window/CannedMessages.h"
#include "network/TUDPSearchForm.h"
#include "platform/gui/DesktopNotifications.h"
#include "platform/gui/FirewallReader.h"
#include "platform/gui/PaintThrottle.h"
#include "platform/gui/TApplication.h"
#include "platform/gui/WindowActivation.h"
#include "platform/base/Exception.h"
#include "protocol/Datagram.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QIODevice>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStringBuilder>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <array>

TForm1 *Form1 = nullptr;

TForm1::TForm1(const Platform::WindowPlacement &placement)
    : Platform::TForm(Qt::Window)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Klient"));
    setFont(WindowFont());
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    // The usual place and outer size, unless the user asked for others;
    // X11's sizes are the window's own, without its frame.
    const QSize outer(340, 314);
    SetLeastClientSize(ControlsRoom);
    const QPoint at = placement.OuterTopLeft({235, 377}, outer, QGuiApplication::primaryScreen()->geometry());
    if (const std::optional<QSize> client = placement.ClientSize()) {
        move(at);
        resize(*client);
    } else {
        SetBounds(at.x(), at.y(), outer.width(), outer.height());
    }
    SetActivateOnFirstShow(true);

    Button1 = new QPushButton(QStringLiteral("Szukaj pracownika"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(8, 8, 97, 25);
    Button1->setAccessibleName(QStringLiteral("Szukaj pracownika"));
    Button1->setAccessibleDescription(QStringLiteral("Wysyła zapytanie w sieci lokalnej i otwiera listę stacji, które odpowiedzą"));

    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(112, 8, 121, 21);
    Edit1->setAccessibleName(QStringLiteral("Adres partnera"));
    Edit1->setAccessibleDescription(QStringLiteral("Adres IPv4 lub nazwa stacji, do której trafiają wysyłane wiadomości"));

    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(232, 8, 3, 13);
    // Named by its text, the partner's name, as a screen reader should say it.
    Label1->setAccessibleDescription(QStringLiteral("Nazwa partnera"));

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(8, 40, 317, 153);
    Memo1->setAccessibleName(QStringLiteral("Dziennik zdarzeń"));
    Memo1->setAccessibleDescription(QStringLiteral("Jeden wiersz na każde zdarzenie: powitanie, zapytania, odpowiedzi i otrzymane wiadomości"));
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab moves on to the next control, so the window works from the keyboard.
    Memo1->setTabChangesFocus(true);
    // A flood of datagrams must not be able to fill memory through the log.
    Memo1->setMaximumBlockCount(MaxLogLines);

    ComboBox1 = new QComboBox(this);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->setGeometry(8, 208, 321, 21);
    ComboBox1->setAccessibleName(QStringLiteral("Lista wiadomości"));
    ComboBox1->setAccessibleDescription(QStringLiteral("Gotowe wiadomości do wysłania; wybierz jedną"));
    ComboBox1->setEditable(false);
    ComboBox1->addItems(CannedMessages::All());
    ComboBox1->setCurrentIndex(-1);

    Button2 = new QPushButton(QStringLiteral("Wyslij"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(8, 240, 321, 33);
    Button2->setAccessibleName(QStringLiteral("Wyślij"));
    Button2->setAccessibleDescription(QStringLiteral("Wysyła wybraną wiadomość do partnera"));

    setTabOrder(Button1, Memo1);
    setTabOrder(Memo1, Edit1);
    setTabOrder(Edit1, Button2);
    setTabOrder(Button2, ComboBox1);

    connect(Button1, &QPushButton::clicked, this, [this] {
        Platform::TApplication::Guard([this] { Button1Click(Button1); });
    });
    // A click on a message's notification leads back here.
    Platform::DesktopNotifications::Instance().OnActivated = [window = QPointer<TForm1>(this)](const QString &) {
        if (window)
            window->BringToFront();
    };
    connect(Button2, &QPushButton::clicked, this, [this] {
        Platform::TApplication::Guard([this] { Button2Click(Button2); });
    });

    FSearchAloneTimer = new QTimer(this);
    FSearchAloneTimer->setSingleShot(true);
    FSearchAloneTimer->setInterval(SearchAloneAfter);
    connect(FSearchAloneTimer, &QTimer::timeout, this, [this] { searchAlone(); });
}

void TForm1::FormActivate()
{
    if (FActivated)
        return;
    Memo1->clear();
    FActivated = true;
    UDPSearchForm->SetOnUDPRead([this](QObject *Sender, QIODevice &AData, Platform::TIdSocketHandle &ABinding) {
        UDPRead(Sender, AData, ABinding);
    });
    UDPSearchForm->SetOnError([this](QObject *Sender) { UDPError(Sender); });
    UDPSearchForm->SetActive(true);

    // A station whose address changes says so, as it did at the start.
    UDPSearchForm->FOnLocalAddressChanged = [this](QObject *) { greet(); };
    // What the network says of the user's messages is told here, never in a box.
    UDPSearchForm->FOnUndelivered = [this](const QString &Address, TUDPSearchForm::Unreachable Reason) {
        QString why;
        switch (Reason) {
        case TUDPSearchForm::Unreachable::Port:
            why = QStringLiteral("nie działa tam Klient (port 8760 zamknięty)");
            break;
        case TUDPSearchForm::Unreachable::Host:
            why = QStringLiteral("żaden komputer nie odpowiada pod tym adresem");
            break;
        case TUDPSearchForm::Unreachable::Network:
            why = QStringLiteral("sieć nieosiągalna");
            break;
        case TUDPSearchForm::Unreachable::Prohibited:
            why = QStringLiteral("zablokowane przez zaporę po drodze");
            break;
        }
        note(QStringLiteral("Nie dotarło do ") % Address % QStringLiteral(": ") % why);
    };
    UDPSearchForm->FOnNoAnswer = [this](const QString &Address) {
        note(Address % QStringLiteral(" nie odpowiada: Klient zamknięty, komputer wyłączony lub UDP 8760 zablokowany"));
    };
    greet();
}

void TForm1::note(const QString &line)
{
    inTurn([this, line] { log(line); });
}

// At once when nothing waits before it, else in its turn.
void TForm1::inTurn(Platform::ArrivalQueue::Apply apply)
{
    if (FArrivals.Idle())
        apply();
    else
        FArrivals.Ready(std::move(apply));
}

bool TForm1::event(QEvent *event)
{
    if (event->type() == QEvent::WindowActivate)
        setUnseen(0);
    return Platform::TForm::event(event);
}

// Where taskbars and window switchers show it; in memory only.
void TForm1::setUnseen(int count)
{
    if (count == FUnseen)
        return;
    FUnseen = count;
    setWindowTitle(count ? QStringLiteral("Klient (%1)").arg(count) : QStringLiteral("Klient"));
    Platform::DesktopNotifications::Instance().Unseen(count, this);
}

// About two seconds after the user's search: a word when only this station
// answered, or none did, with the most specific reason known.
void TForm1::searchAlone()
{
    if (FSearch.number != UDPSearchForm->SearchNumber() || FSearch.other)
        return;
    note(Platform::SearchAlone::Line(FSearch.own, FSearch.firewall));
}

// The greeting at the start is the first line however long the own name
// takes: what arrives meanwhile waits behind it, messages too, and it is
// never given up for them. A later one, for a new address, waits its turn
// like any line that needs a name, and pops up no box in the middle of the
// run: a new address without a name is still worth a line.
void TForm1::greet()
{
    const bool first = !FGreeted;
    FGreeted = true;
    const Platform::ArrivalQueue::Ticket ticket = first ? FArrivals.WaitBarrier() : FArrivals.Wait();
    UDPSearchForm->WhenLocalAddressKnown(this, [this, ticket, first] {
        const QString address = UDPSearchForm->FLocalAddress;
        UDPSearchForm->LookupHostName(address, this, [this, ticket, address, first](const THostName &Name) {
            if (!Name && first) {
                // The standard error report, in an event of its own so that
                // the lines behind the greeting are not held by the box.
                const Platform::Exception error(QStringLiteral("Host not found: no name for %1.").arg(address));
                QMetaObject::invokeMethod(this, [error] { Platform::TApplication::ShowException(error); },
                                          Qt::QueuedConnection);
                FArrivals.Complete(ticket, {});
                return;
            }
            FArrivals.Complete(ticket, [this, address, name = Name.value_or(QString())] {
                log(QStringLiteral("I'm (") + address + QStringLiteral(") ") + name);
            });
        }, Platform::NameLookups::Priority::User);
    });
}

void TForm1::Button1Click(QObject * /*Sender*/)
{
    UDPSearchForm->FOnPartnerSelected = [this](const QString &Address, const QString &Name) {
        PartnerSelected(Address, Name);
    };
    UDPSearchForm->move(Left(), Top());
    UDPSearchForm->FPreferredAddress = Edit1->text();
    FSearch = Search();
    FSearch.number = UDPSearchForm->SearchNumber() + 1;
    FSearchAloneTimer->start();
    // Ready by the time the answers are judged, or it says nothing.
    Platform::FirewallReader::Read(this, [this, number = FSearch.number](const Platform::SearchAlone::Firewall &found) {
        if (number == FSearch.number)
            FSearch.firewall = found;
    });
    UDPSearchForm->StartSearch();
}

void TForm1::Button2Click(QObject * /*Sender*/)
{
    UDPSearchForm->SetTarget(Edit1->text());
    UDPSearchForm->SetActive(true);
    // Nothing chosen sends a message with no text.
    QByteArray message = Datagram::Message(ComboBox1->currentIndex() >= 0 ? ComboBox1->currentText() : QString());
    UDPSearchForm->SendPacket(message.data(), int(message.size()));
    // Who the user writes to is in a conversation, not a new sender.
    Platform::DesktopNotifications::Instance().Answered(Edit1->text());
}

void TForm1::BringToFront()
{
    Platform::WindowActivation::Activate(this);
}

void TForm1::PartnerSelected(const QString &Address, const QString &Name)
{
    Edit1->setText(Address);
    Label1->setText(Name);
    Label1->adjustSize();
}

void TForm1::UDPError(QObject * /*Sender*/)
{
}

void TForm1::UDPRead(QObject * /*Sender*/, QIODevice &AData, Platform::TIdSocketHandle &ABinding)
{
    const QString Address = ABinding.PeerIP;
    const int Port = ABinding.PeerPort;
    const qint64 N = AData.size();
    if (N > MaxPacketSize)
        return;
    std::array<char, MaxPacketSize> buffer;
    const qint64 got = AData.read(buffer.data(), N);
    if (got != N)
        return;
    const QByteArrayView datagram(buffer.data(), got);

    const Datagram::Kind kind = Datagram::Classify(datagram);
    if (kind != Datagram::Kind::Ignored)
        UDPSearchForm->Heard(Address);
    switch (kind) {
    case Datagram::Kind::SearchRequest: {
        // Judged as it was read: another station's, answered then or its
        // answer made for us to send.
        if (ABinding.Answered || !ABinding.Reply.isEmpty()) {
            if (!ABinding.Answered)
                answerSearch(Address, ABinding.Reply);
            withName(Address, Platform::NameLookups::Priority::Log, searchedLine(Address, Port));
            break;
        }
        const TUDPSearchForm::SearchCopy copy = UDPSearchForm->JudgeSearchCopy(Address, Port, datagram);
        if (copy.verdict == Platform::OwnAddresses::Verdict::AnswerIfUnnamed) {
            judgeCopyLater(FArrivals.Wait(), Address, Port, datagram.toByteArray(), copy.standing);
        } else if (copy.verdict == Platform::OwnAddresses::Verdict::Answer) {
            answerSearch(Address);
            withName(Address, Platform::NameLookups::Priority::Log, searchedLine(Address, Port));
        }
        break;
    }
    case Datagram::Kind::SearchReply: {
        // The user waits for the replies to their own search; those to an
        // older one only fill the log.
        const int search = UDPSearchForm->SearchNumber();
        const auto priority = UDPSearchForm->IsSearching() ? Platform::NameLookups::Priority::User
                                                           : Platform::NameLookups::Priority::Log;
        const bool own = UDPSearchForm->IsOwnAddress(Address);
        const bool judged = search == FSearch.number && FSearchAloneTimer->isActive();
        if (judged)
            (own ? FSearch.own : FSearch.other) = true;
        // A station the list cannot show is still worth a line, once a search.
        std::function<void()> unnamed;
        if (judged && !own)
            unnamed = [this, Address, search] {
                if (search != FSearch.number || FSearch.unnamed.contains(Address))
                    return;
                FSearch.unnamed.insert(Address);
                log(Platform::SearchAlone::UnnamedLine(Address));
            };
        withName(Address, priority, [this, Address, Port, search](const QString &Name) {
            log(QStringLiteral("Odp. [") % Name % QLatin1Char('(') % Address % QStringLiteral(") Port klienta: ")
                % QString::number(Port) % QLatin1Char(']'));
            // A reply to a search the user has since replaced belongs to the old list.
            if (search != UDPSearchForm->SearchNumber())
                return;
            UDPSearchForm->AddPartner(Address, UDPSearchForm->IsOwnAddress(Address) ? QStringLiteral("<ja>") + Name : Name);
        }, std::move(unnamed));
        break;
    }
    case Datagram::Kind::Message: {
        // A message needs no name: it is shown at once, whatever waits for a
        // name before it, but the first greeting.
        // The partner moves on arrival, whatever the line still waits for.
        Edit1->setText(Address);
        const QString text = Datagram::DisplayText(datagram);
        FArrivals.Pass([this, Address, text] {
            log(Address % QStringLiteral("->") % text);
            if (!isActiveWindow()) {
                setUnseen(FUnseen + 1);
                Platform::TApplication::Alert(this);
                // Where people look for a message they missed; one per sender.
                Platform::DesktopNotifications::Instance().Notify(Address, Address, text);
            }
        });
        break;
    }
    case Datagram::Kind::Ignored:
        break;
    }
}

// Answered at once, whoever asks; a failed send ends it here, with no line.
// An answer the listening thread made keeps its counter.
void TForm1::answerSearch(const QString &Address, const QByteArray &Stamped)
{
    UDPSearchForm->SetTarget(Address);
    if (!Stamped.isEmpty()) {
        UDPSearchForm->SendStamped(Stamped.constData(), int(Stamped.size()), Platform::TIdUDPClient::Order::AtOnce,
                                   Platform::TIdUDPClient::IfNoRoom::GiveWay);
        return;
    }
    QByteArray reply = Datagram::SearchReply();
    UDPSearchForm->SendPacket(reply.data(), int(reply.size()), Platform::TIdUDPClient::Order::AtOnce,
                              Platform::TIdUDPClient::IfNoRoom::GiveWay);
}

// A further copy of the station's own search, from another of its LANs,
// stands for the search when the copy answered before it turns out to have
// no name: its reply could never be listed. Judged again once that name is
// known; its line keeps its place meanwhile.
void TForm1::judgeCopyLater(Platform::ArrivalQueue::Ticket ticket, const QString &Address, int Port,
                            const QByteArray &datagram, const QString &standing)
{
    UDPSearchForm->LookupHostName(standing, this, [this, ticket, Address, Port, datagram](const THostName &) {
        const TUDPSearchForm::SearchCopy copy = UDPSearchForm->JudgeSearchCopy(Address, Port, datagram);
        switch (copy.verdict) {
        case Platform::OwnAddresses::Verdict::Repeat:
            FArrivals.Complete(ticket, {});
            return;
        case Platform::OwnAddresses::Verdict::AnswerIfUnnamed:
            judgeCopyLater(ticket, Address, Port, datagram, copy.standing);
            return;
        case Platform::OwnAddresses::Verdict::Answer:
            break;
        }
        try {
            answerSearch(Address);
        } catch (const std::exception &) {
            FArrivals.Complete(ticket, {});
            return;
        }
        nameLine(ticket, Address, Platform::NameLookups::Priority::User, searchedLine(Address, Port));
    }, Platform::NameLookups::Priority::User);
}

std::function<void(const QString &Name)> TForm1::searchedLine(const QString &Address, int Port)
{
    return [this, Address, Port](const QString &Name) {
        log(QStringLiteral("... [") % Name % QLatin1Char('(') % Address % QStringLiteral(") Port: ")
            % QString::number(Port) % QLatin1Char(']'));
    };
}

// The name service's answer may take seconds; meanwhile the window goes
// on, and the line waits for its turn. A sender without a name is answered
// but neither logged nor listed.
void TForm1::withName(const QString &Address, Platform::NameLookups::Priority Priority,
                      std::function<void(const QString &Name)> apply, std::function<void()> unnamed)
{
    if (const std::optional<THostName> known = UDPSearchForm->KnownHostName(Address)) {
        if (!*known) {
            if (unnamed)
                inTurn(std::move(unnamed));
            return;
        }
        if (FArrivals.Idle())
            apply(**known);  // nothing waits before it: no closure on the way of every datagram
        else
            FArrivals.Ready([apply, name = **known] { apply(name); });
        return;
    }
    awaitName(Address, FArrivals.Wait(), Priority, std::move(apply), std::move(unnamed));
}

// The line of ticket, with Address's name when it comes.
void TForm1::nameLine(Platform::ArrivalQueue::Ticket ticket, const QString &Address,
                      Platform::NameLookups::Priority Priority, std::function<void(const QString &Name)> apply)
{
    if (const std::optional<THostName> known = UDPSearchForm->KnownHostName(Address)) {
        Platform::ArrivalQueue::Apply named;
        if (*known)
            named = [apply, name = **known] { apply(name); };
        FArrivals.Complete(ticket, std::move(named));
        return;
    }
    awaitName(Address, ticket, Priority, std::move(apply));
}

// One look-up an address serves all of its lines, however many arrive while
// it runs; a line the queue gives up for newer ones leaves nothing here
// either, so a sender that floods during a look-up that hangs costs no more
// than the lines the log holds.
void TForm1::awaitName(const QString &Address, Platform::ArrivalQueue::Ticket ticket,
                       Platform::NameLookups::Priority Priority, std::function<void(const QString &Name)> apply,
                       std::function<void()> unnamed)
{
    auto found = FAwaitingName.find(Address);
    const bool asking = found == FAwaitingName.end();
    if (asking)
        found = FAwaitingName.insert(Address, {});
    AwaitedName &awaited = *found;
    while (!awaited.lines.empty() && !FArrivals.Waits(awaited.lines.front().ticket))
        awaited.lines.pop_front();
    awaited.lines.push_back({ticket, std::move(apply), std::move(unnamed)});
    const bool promote = Priority == Platform::NameLookups::Priority::User && !awaited.forUser;
    awaited.forUser = awaited.forUser || promote;
    if (!asking) {
        // The user now waits for it: the look-up moves up to their queue.
        if (promote)
            UDPSearchForm->LookupHostName(Address, this, [](const THostName &) {}, Priority);
        return;
    }
    UDPSearchForm->LookupHostName(Address, this, [this, Address](const THostName &Name) {
        const AwaitedName awaited = FAwaitingName.take(Address);
        for (const NamedLine &line : awaited.lines) {
            Platform::ArrivalQueue::Apply named;
            if (Name)
                named = [apply = line.apply, name = *Name] { apply(name); };
            else
                named = line.unnamed;
            FArrivals.Complete(line.ticket, std::move(named));
        }
    }, Priority);
}

void TForm1::closeEvent(QCloseEvent *event)
{
    Platform::TForm::closeEvent(event);
    // The main window ends the program even while the search window is open.
    QCoreApplication::quit();
}

// A burst of datagrams writes its lines in one edit of the log, which costs
// a fraction of one edit per line; the order stays that of the events.
void TForm1::log(const QString &line)
{
    FLogPace.Add(line);
    scheduleLogWrite();
}

// At low priority: the turn's other work (a list resized for a burst of
// entries) is not held up by the log.
void TForm1::scheduleLogWrite()
{
    if (FFlushPosted)
        return;
    FFlushPosted = true;
    const std::chrono::milliseconds delay = FLogPace.Delay();
    if (delay.count() == 0)
        QCoreApplication::postEvent(this, new QEvent(flushLogEvent()), Qt::LowEventPriority);
    else
        QTimer::singleShot(delay, this, [this] { writeLogTurn(); });
}

QEvent::Type TForm1::flushLogEvent()
{
    static const auto type = QEvent::Type(QEvent::registerEventType());
    return type;
}

void TForm1::customEvent(QEvent *event)
{
    if (event->type() == flushLogEvent())
        writeLogTurn();
    else
        Platform::TForm::customEvent(event);
}

void TForm1::writeLogTurn()
{
    FFlushPosted = false;
    writeLines(FLogPace.TakeTurn());
    if (FLogPace.RoundUnderWay()) {
        FFlushPosted = true;
        QCoreApplication::postEvent(this, new QEvent(flushLogEvent()), Qt::LowEventPriority);
    } else if (FLogPace.Pending()) {
        scheduleLogWrite();
    }
}

void TForm1::FlushLog()
{
    writeLines(FLogPace.TakeAll());
}

void TForm1::writeLines(const QStringList &lines)
{
    if (lines.isEmpty())
        return;
    Platform::PaintThrottle::Changed(Memo1);
    // Make room first. Left to the document, the trimming lays out (shapes
    // and wraps) every line it is about to throw away, which costs several
    // times what writing the new ones does.
    QTextDocument *log = Memo1->document();
    const int excess = log->blockCount() + int(lines.size()) - MaxLogLines;
    if (excess > 0) {
        QTextCursor cursor(log);
        cursor.beginEditBlock();
        if (excess >= log->blockCount()) {
            cursor.select(QTextCursor::Document);
        } else {
            cursor.setPosition(log->findBlockByNumber(excess).position(), QTextCursor::KeepAnchor);
        }
        cursor.removeSelectedText();
        cursor.endEditBlock();
    }
    Memo1->appendPlainText(lines.join(QLatin1Char('\n')));
}
