// Klient - LAN messenger
//
// The main window: the log of everything that happens, the partner field,
// the canned messages and the buttons to search and to send. It reaches the
// network only through UDPSearchForm.
#pragma once

#include "platform/gui/TForm.h"
#include "platform/gui/WindowPlacement.h"
#include "platform/base/ArrivalQueue.h"
#include "platform/base/LogPace.h"
#include "platform/base/SearchAlone.h"
#include "platform/net/NameLookups.h"
#include "platform/net/TIdSocketHandle.h"

#include <QHash>
#include <QSet>
#include <QSize>
#include <QEvent>
#include <QStringList>

#include <chrono>
#include <deque>
#include <functional>

class QComboBox;
class QIODevice;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;

class TForm1 : public Platform::TForm
{
public:
    // The room the controls need: their right and bottom edges, with the
    // 3 px the window had to spare in a classic Windows frame. A frame that
    // leaves less (Windows 10 and 11 take 16 px of the width) makes the
    // window that much larger.
    static constexpr QSize ControlsRoom{332, 276};

    explicit TForm1(const Platform::WindowPlacement &placement = {});

    void Button1Click(QObject *Sender);
    void Button2Click(QObject *Sender);
    void PartnerSelected(const QString &Address, const QString &Name);
    void UDPError(QObject *Sender);
    // Shown, raised and made the active window, as the user would by hand.
    void BringToFront();
    void UDPRead(QObject *Sender, QIODevice &AData, Platform::TIdSocketHandle &ABinding);

    QPushButton *Button1;
    QPlainTextEdit *Memo1;
    QLineEdit *Edit1;
    QPushButton *Button2;
    QLabel *Label1;
    QComboBox *ComboBox1;
    bool FActivated = false;

    // Lines the log keeps; older ones go first.
    static constexpr int MaxLogLines = 10000;

    // Writes the lines logged since the last write.
    void FlushLog();
    // Lines and entries held back behind a name still being looked up. Past
    // as many as the log keeps, the oldest one still waiting for its name is
    // given up, like a line whose name cannot be found; the first greeting
    // never is, and behind it the oldest ready line makes room, as newer
    // lines would push it out of the log anyway. Messages need no name and
    // wait for nothing but the first greeting. The first greeting is held
    // besides MaxHeld.
    static constexpr int MaxHeld = MaxLogLines;
    int Held() const { return FArrivals.Held(); }

    // How long after a search the station says that nobody else answered.
    static constexpr std::chrono::milliseconds SearchAloneAfter{2000};

protected:
    void FormActivate() override;
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void customEvent(QEvent *event) override;

private:
    static QEvent::Type flushLogEvent();
    // Writes "I'm (address) name" as the next line, or shows why it cannot.
    void greet();
    void log(const QString &line);
    void scheduleLogWrite();
    void writeLogTurn();
    void writeLines(const QStringList &lines);
    // Runs apply with Address's name when its turn in the log comes; a
    // sender without a name, or one given up for newer lines, leaves
    // nothing.
    // unnamed, when given, runs in the line's turn instead when the sender has no name.
    void withName(const QString &Address, Platform::NameLookups::Priority Priority,
                  std::function<void(const QString &Name)> apply, std::function<void()> unnamed = {});
    void awaitName(const QString &Address, Platform::ArrivalQueue::Ticket ticket,
                   Platform::NameLookups::Priority Priority, std::function<void(const QString &Name)> apply,
                   std::function<void()> unnamed = {});
    void nameLine(Platform::ArrivalQueue::Ticket ticket, const QString &Address,
                  Platform::NameLookups::Priority Priority, std::function<void(const QString &Name)> apply);
    void answerSearch(const QString &Address, const QByteArray &Stamped = {});
    void judgeCopyLater(Platform::ArrivalQueue::Ticket ticket, const QString &Address, int Port,
                        const QByteArray &datagram, const QString &standing);
    std::function<void(const QString &Name)> searchedLine(const QString &Address, int Port);
    // A line of its own, which needs no name, in its turn.
    void note(const QString &line);
    void inTurn(Platform::ArrivalQueue::Apply apply);
    void setUnseen(int count);
    void searchAlone();

    // Lines waiting for one address's name, oldest first, and whether the
    // user waits for one of them.
    struct NamedLine
    {
        Platform::ArrivalQueue::Ticket ticket;
        std::function<void(const QString &Name)> apply;
        std::function<void()> unnamed;
    };
    struct AwaitedName
    {
        std::deque<NamedLine> lines;
        bool forUser = false;
    };
    QHash<QString, AwaitedName> FAwaitingName;

    Platform::ArrivalQueue FArrivals{MaxHeld};
    bool FGreeted = false;
    Platform::LogPace FLogPace{MaxLogLines};
    bool FFlushPosted = false;
    int FUnseen = 0;  // messages that came while the window was not active

    // The user's latest search, until its answers have been judged: whether
    // this station's own and another's came, what the firewall says, and
    // the answering addresses that had no name (told once a search).
    struct Search
    {
        int number = 0;
        bool own = false;
        bool other = false;
        Platform::SearchAlone::Firewall firewall;
        QSet<QString> unnamed;
    };
    Search FSearch;
    QTimer *FSearchAloneTimer;
};

extern TForm1 *Form1;
