// Klient - LAN messenger
#include "SocketProbe.h"
#include "StationFixture.h"
#include "network/PartnerEntry.h"
#include "platform/net/SearchPlaces.h"
#include "platform/net/TIdStack.h"
#include "platform/gui/TRadioGroup.h"
#include "protocol/Datagram.h"

#include <QAccessible>
#include <QElapsedTimer>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QWheelEvent>
#include <QLineEdit>
#include <QNetworkDatagram>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QUdpSocket>
#include <QtEndian>

#include <memory>

using Reply = QPair<QString, QString>; // address, name as AddPartner takes them
// Makes a list of replies usable as a test data column. The alias matters here: the macro takes
// one argument, and the comma in a spelled-out QPair would split it in two.
Q_DECLARE_METATYPE(QList<Reply>)

class tst_Search : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init() and cleanup() around each test function, and around each data row too,
    // so every row starts with a station of its own.
    void init();
    void cleanup();

    void usualSize();
    void searchButtonBroadcasts();
    void searchAgainWhileOpen();
    void furtherPlaces();
    void broadcastWithoutDefaultRoute();
    void broadcastFailureIsReported();
    void heights();
    void heightRule_data();
    void heightRule();
    void keyboardReachesEveryEntry();
    void preselectionScrolledIntoView();
    void mouseAndWheel();
    void accessibilityTree();
    void preselection_data();
    void preselection();
    void ok_data();
    void ok();
    void parseEntry_data();
    void parseEntry();
    void hiddenWindowStillCollects();

private:
    // The window's real outer height, once the resizes asked for have run.
    static int settledHeight()
    {
        // Adding entries may leave a resize waiting as a posted event. Delivering those first
        // keeps the height read below from being the one before the last change.
        QCoreApplication::sendPostedEvents();
        return UDPSearchForm->frameGeometry().height();
    }

    std::unique_ptr<StationFixture> station;
};

// The tests lean on the fixture's starting state: Form1 with empty fields, a search window still
// hidden and a packet counter at 0.
void tst_Search::init()
{
    station = std::make_unique<StationFixture>();
}

void tst_Search::cleanup()
{
    // Also after a failed test: what it set up must not reach the next.
    Platform::TIdUDPClient::SetTransmitter({});
    // The transmitter and the places are static and outlive the fixture, so destroying the station
    // would not undo them. A transmitter left behind would also hold references to the locals of a
    // test that has ended.
    Platform::SearchPlaces::Given() = Platform::SearchPlaces();
    station.reset();
}

// The size and position the window has before any search. The height of 613 does not last: the
// first search brings it down to 63.
void tst_Search::usualSize()
{
    QCOMPARE(UDPSearchForm->size(), QSize(614, 613));
    QCOMPARE(UDPSearchForm->pos(), QPoint(487, 183));
    QVERIFY(UDPSearchForm->isHidden());
}

void tst_Search::searchButtonBroadcasts()
{
    QUdpSocket lan;
    // The listener has to be bound before the click, since a datagram that arrives at a port
    // nobody holds is dropped and the wait further down would run out.
    QVERIFY(lan.bind(QHostAddress::AnyIPv4, UDPPort));
    // A leftover entry, there to prove that the search empties the list: the count is expected to
    // be 0 after the click.
    UDPSearchForm->AddPartner(QStringLiteral("10.0.0.9"), QStringLiteral("old"));
    Form1->move(100, 50);
    Form1->Edit1->setText(QStringLiteral("10.99.0.7"));
    // The two bytes differ on purpose, so a swapped byte order would show. The request is two zero
    // bytes and then the counter with its high byte first, 00 00 01 05, and the counter then
    // stands at 0x0106.
    UDP::PacketCounter = 0x0105;

    QTest::mouseClick(Form1->Button1, Qt::LeftButton);

    QVERIFY(UDPSearchForm->isVisible());
    QCOMPARE(UDPSearchForm->windowTitle(), QStringLiteral("Select Partner"));
    // The search window opens with its frame's corner on the main window's corner, wherever that
    // has been moved to.
    QCOMPARE(UDPSearchForm->frameGeometry().topLeft(), QPoint(100, 50));
    QCOMPARE(settledHeight(), 63);
    QCOMPARE(UDPSearchForm->RadioGroup1->Count(), 0);
    QCOMPARE(UDPSearchForm->RadioGroup1->ItemIndex(), -1);
    QCOMPARE(UDPSearchForm->FPreferredAddress, QStringLiteral("10.99.0.7"));
    // The click also installs the callback through which a later OK hands the chosen station to
    // Form1. Form1 stays enabled, so the search window does not block it.
    QVERIFY(UDPSearchForm->FOnPartnerSelected);
    QVERIFY(Form1->isEnabled());

    QVERIFY(lan.waitForReadyRead(3000));
    const QNetworkDatagram request = lan.receiveDatagram();
    QCOMPARE(request.data().toHex(' '), QByteArray("00 00 01 05"));
    // The request must leave from the client's own local port, not from some passing socket,
    // because a station answers to the port it was asked from.
    QCOMPARE(request.senderPort(), int(UDPSearchForm->IdUDPClient1.LocalPort()));
    QCOMPARE(UDP::PacketCounter, quint16(0x0106));
    // Broadcast permission was for that one send.
    QVERIFY(!SocketProbe::Broadcast(UDPSearchForm->IdUDPClient1.Handle()));
    QCOMPARE(UDPSearchForm->IdUDPClient1.Host, QStringLiteral("255.255.255.255"));
    QVERIFY(station->boxes.isEmpty());

    // Layout of the window itself.
    QCOMPARE(UDPSearchForm->RadioGroup1->title(), QStringLiteral("Dostępni pracownicy"));
    QCOMPARE(UDPSearchForm->RadioGroup1->geometry(), QRect(0, 0, 523, UDPSearchForm->height()));
    QCOMPARE(UDPSearchForm->Button1->text(), QStringLiteral("OK"));
    QCOMPARE(UDPSearchForm->Button1->geometry(), QRect(528, 8, 75, 25));
    QCOMPARE(UDPSearchForm->width(), 614);
    const Qt::WindowFlags flags = UDPSearchForm->windowFlags();
    QVERIFY(!(flags & (Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint)));
    // Equal minimum and maximum mean the user cannot resize the window; its height changes only
    // when the code changes it.
    QCOMPARE(UDPSearchForm->minimumSize(), UDPSearchForm->maximumSize());
}

// Places named on the command line get the same search: routed networks'
// broadcasts and stations at once, a network an address at a time at the
// pace; a new search's sweep takes the place of the last one's.
void tst_Search::furtherPlaces()
{
    struct Sent
    {
        QByteArray hex;
        QString to;
        qint64 at;
    };
    QList<Sent> sent;
    QElapsedTimer clock;
    clock.start();
    // Stands in for the real send and returns the full size, so the caller sees success. It
    // records only what goes to the search port and leaves out the limited broadcast, which is the
    // ordinary part of the search; all ones read the same in either byte order.
    Platform::TIdUDPClient::SetTransmitter([&](QByteArrayView data, quint32 address, quint16 port, unsigned) -> qint64 {
        if (port == UDPPort && address != 0xFFFFFFFFu)
            sent.append({data.toByteArray().toHex(), Platform::TIdStack::Dotted(qToBigEndian(address)), clock.elapsed()});
        // A window busy for a while in the middle of the sweep: the next
        // send still waits the whole pace.
        if (sent.size() == 4)
            QThread::msleep(Platform::SearchPlaces::Pace.count() / 2);
        return data.size();
    });
    // Given() returns a reference to the shared places, so what is added here is what the click
    // below uses. Add() gives back something false when it accepts the text.
    Platform::SearchPlaces &places = Platform::SearchPlaces::Given();
    QVERIFY(!places.Add(QStringLiteral("10.1.2.255,10.1.4.7")));
    QVERIFY(!places.Add(QStringLiteral("10.1.3.0/29")));
    UDP::PacketCounter = 0x0200;
    QTest::mouseClick(Form1->Button1, Qt::LeftButton);
    // Two places sent at once plus the sweep of a /29. That network has 8 addresses, and without
    // its first and last there are 6 hosts, .1 to .6, so 2 + 6 = 8.
    QTRY_COMPARE(sent.size(), 8);
    const QStringList to{"10.1.2.255", "10.1.4.7", "10.1.3.1", "10.1.3.2", "10.1.3.3", "10.1.3.4", "10.1.3.5", "10.1.3.6"};
    for (int i = 0; i < sent.size(); ++i) {
        QCOMPARE(sent[i].to, to[i]);
        QCOMPARE(sent[i].hex, QByteArray("00000200"));  // the search's own four bytes
    }
    // Paced: 100 a second, never a burst, however late one left.
    for (int i = 3; i < sent.size(); ++i)
        QVERIFY2(sent[i].at - sent[i - 1].at >= Platform::SearchPlaces::Pace.count() - 2,
                 qPrintable(QString::number(sent[i].at - sent[i - 1].at)));
    // All eight sends and the broadcast carried the same number, so a whole search uses up one
    // count, not one per datagram.
    QCOMPARE(UDP::PacketCounter, quint16(0x0201));

    // Two searches in a row: the second's sweep replaces the first's.
    sent.clear();
    QTest::mouseClick(Form1->Button1, Qt::LeftButton);
    QTest::mouseClick(Form1->Button1, Qt::LeftButton);
    // The first search gets out its 2 direct places and 1 sweep address, then the second sends its
    // 2 and all 6 of its sweep, 11 in all. Had the first sweep lived on, its other 5 would follow.
    QTRY_COMPARE(sent.size(), 2 + 1 + 2 + 6);  // the first sweep had begun
    // Ten times the pace, long enough for a leftover of the first sweep to turn up before the
    // count is checked again.
    QTest::qWait(100);
    QCOMPARE(sent.size(), 11);
    // The counter stood at 0x0201, so the first click used that number and the second 0x0202. The
    // last datagram therefore belongs to the second search.
    QCOMPARE(sent.last().hex, QByteArray("00000202"));
    QVERIFY(station->boxes.isEmpty());
}

// A second click while the window is open starts over: the list and the selection are emptied, and
// another request is counted, from 0 to 2.
void tst_Search::searchAgainWhileOpen()
{
    QTest::mouseClick(Form1->Button1, Qt::LeftButton);
    UDPSearchForm->AddPartner(QStringLiteral("10.99.0.7"), QStringLiteral("PC-7"));
    QCOMPARE(UDPSearchForm->RadioGroup1->ItemIndex(), 0);
    QTest::mouseClick(Form1->Button1, Qt::LeftButton);
    QVERIFY(UDPSearchForm->isVisible());
    QCOMPARE(UDPSearchForm->RadioGroup1->Count(), 0);
    QCOMPARE(UDPSearchForm->RadioGroup1->ItemIndex(), -1);
    QCOMPARE(UDP::PacketCounter, quint16(2));
}

namespace {
// Runs ip(8) in the test's own namespace.
bool ip(const QStringList &args)
{
    // True only for exit code 0. QProcess::execute() gives a negative number when the program
    // cannot be started or crashes, so a missing tool also counts as failure.
    return QProcess::execute(QStringLiteral("ip"), args) == 0;
}
} // namespace

// A LAN without a gateway: the limited broadcast has no route, so it goes
// out of every broadcast-capable interface instead, the same bytes from the
// same port, the counter advanced once.
void tst_Search::broadcastWithoutDefaultRoute()
{
    QUdpSocket lan;
    QVERIFY(lan.bind(QHostAddress::AnyIPv4, UDPPort));
    // A second interface with an address and a broadcast range. A bridge needs no hardware, and
    // with it the expected number of copies is 2, which tells one per interface from a single
    // send.
    QVERIFY(ip({"link", "add", "lan1", "type", "bridge"}));
    QVERIFY(ip({"addr", "add", "10.98.0.1/24", "dev", "lan1"}));
    QVERIFY(ip({"link", "set", "lan1", "up"}));
    QVERIFY(ip({"route", "del", "default"}));
    UDP::PacketCounter = 0x0105;
    QTest::mouseClick(Form1->Button1, Qt::LeftButton);
    // The network is put back before anything is checked, because a failing QCOMPARE returns from
    // the function at once and would leave the following tests without a default route. The result
    // is kept and checked last.
    const bool restored = ip({"route", "add", "default", "dev", "lan0"}) && ip({"link", "del", "lan1"});

    QCOMPARE(station->boxes, QStringList());
    QList<QNetworkDatagram> copies;
    // Both copies may already be queued by the time the first wait ends, so pending datagrams are
    // asked for before waiting again. Each wait has its own limit of 3 seconds.
    while (copies.size() < 2 && (lan.hasPendingDatagrams() || lan.waitForReadyRead(3000)))
        copies << lan.receiveDatagram();
    QCOMPARE(copies.size(), 2);  // one out of lan0, one out of lan1; not out of lo
    // A short extra wait: a third copy, such as one sent out of the loopback interface, would
    // arrive within it and fail the test.
    QVERIFY(!lan.waitForReadyRead(100));
    for (const QNetworkDatagram &d : copies) {
        QCOMPARE(d.data().toHex(' '), QByteArray("00 00 01 05"));
        QCOMPARE(d.destinationAddress(), QHostAddress(QStringLiteral("255.255.255.255")));
        QCOMPARE(d.senderPort(), int(UDPSearchForm->IdUDPClient1.LocalPort()));
    }
    QCOMPARE(UDP::PacketCounter, quint16(0x0106));
    QVERIFY(!SocketProbe::Broadcast(UDPSearchForm->IdUDPClient1.Handle()));
    QVERIFY(restored);
}

void tst_Search::broadcastFailureIsReported()
{
    // No route and no interface to take the broadcast either.
    QVERIFY(ip({"link", "set", "lan0", "down"}));
    // Put in the list beforehand to show that a search clears it even when its request cannot be
    // sent.
    UDPSearchForm->AddPartner(QStringLiteral("10.99.0.7"), QStringLiteral("PC-7"));
    QTest::mouseClick(Form1->Button1, Qt::LeftButton);
    // Linux drops an interface's routes when it goes down, so bringing it up is not enough and the
    // default route is set again. With "replace" this works whether or not one is there.
    const bool restored = ip({"link", "set", "lan0", "up"}) && ip({"route", "replace", "default", "dev", "lan0"});

    // Exactly one message is expected, with the address and the system's reason. The window opens
    // all the same, and the socket's broadcast permission is taken back on this path too.
    QCOMPARE(station->boxes, QStringList{"Could not send to 255.255.255.255: Network is unreachable"});
    QVERIFY(UDPSearchForm->isVisible());
    QCOMPARE(UDPSearchForm->RadioGroup1->Count(), 0);
    QVERIFY(!SocketProbe::Broadcast(UDPSearchForm->IdUDPClient1.Handle()));
    QVERIFY(restored);
}

// The outer height is 13 pixels an entry plus 50, and at least 63. So one entry gives 63, the same
// as none, two give 76 and three give 89.
void tst_Search::heights()
{
    UDPSearchForm->StartSearch();
    QCOMPARE(settledHeight(), 63);
    UDPSearchForm->AddPartner(QStringLiteral("10.99.0.1"), QStringLiteral("<ja>PC-1"));
    QCOMPARE(settledHeight(), 63);
    UDPSearchForm->AddPartner(QStringLiteral("10.99.0.7"), QStringLiteral("PC-7"));
    QCOMPARE(settledHeight(), 76);
    // The same station answering again gets a row of its own; replies are not merged, and the
    // window grows by another 13.
    UDPSearchForm->AddPartner(QStringLiteral("10.99.0.7"), QStringLiteral("PC-7"));
    QCOMPARE(settledHeight(), 89);
    QCOMPARE(UDPSearchForm->RadioGroup1->height(), UDPSearchForm->height());
    QVERIFY(!UDPSearchForm->RadioGroup1->Scrolls());

    // A long list stops at the bottom of the screen and scrolls.
    for (int i = 0; i < 300; ++i)
        UDPSearchForm->AddPartner(QStringLiteral("10.99.1.%1").arg(i % 250), QStringLiteral("S%1").arg(i));
    const QRect available = UDPSearchForm->screen()->availableGeometry();
    // Checks the test's own premise: 303 entries would need 303 * 13 + 50 = 3989 pixels. On a
    // screen taller than that nothing would scroll, and the checks below would mean nothing.
    QVERIFY(303 * 13 + 50 > available.height());
    // QRect::bottom() is the last row inside the rectangle, hence the + 1 to get the edge. The
    // window's top stays where it was and only the height is cut.
    QCOMPARE(settledHeight(), available.bottom() + 1 - UDPSearchForm->frameGeometry().top());
    QVERIFY(UDPSearchForm->RadioGroup1->Scrolls());
    QVERIFY(UDPSearchForm->RadioGroup1->ScrollBar()->isVisible());
    QCOMPARE(UDPSearchForm->RadioGroup1->Items().first(), QStringLiteral("<ja>PC-1(10.99.0.1)"));
    QCOMPARE(UDPSearchForm->RadioGroup1->Items().at(2), QStringLiteral("PC-7(10.99.0.7)"));
    // A new search starts small again.
    UDPSearchForm->StartSearch();
    QCOMPARE(settledHeight(), 63);
    QVERIFY(!UDPSearchForm->RadioGroup1->ScrollBar()->isVisible());
}

// Expected is entries * 13 + 50, cut to the room between the window's top and the screen's lower
// edge, but not below 63.
void tst_Search::heightRule_data()
{
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("top");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<int>("height");
    const QRect fullHd(0, 0, 1920, 1040), small(0, 0, 1280, 1024), second(1920, 100, 1280, 900);
    QTest::newRow("none") << 0 << 377 << fullHd << 63;
    QTest::newRow("one") << 1 << 377 << fullHd << 63;
    QTest::newRow("three") << 3 << 377 << fullHd << 89;
    QTest::newRow("251 on full HD") << 251 << 377 << fullHd << 663;
    // 45 * 13 + 50 = 635 fits into 1024 - 377 = 647. One entry more would need 648, a single pixel
    // too many, so the next row expects 647.
    QTest::newRow("last that fits") << 45 << 377 << small << 635;
    QTest::newRow("first that does not") << 46 << 377 << small << 647;
    QTest::newRow("bottom edge exactly at the screen's") << 45 << 389 << small << 635;
    // This screen starts at y = 100, so its edge is at 100 + 900 = 1000 and the room is 1000 - 183
    // = 817. Using the height alone would give 717.
    QTest::newRow("screen with an offset") << 100 << 183 << second << 817;
    // Only 24 pixels are left below the top, and the minimum of 63 wins over the screen's edge.
    QTest::newRow("top below the edge keeps the start height") << 10 << 1000 << small << 63;
}

void tst_Search::heightRule()
{
    QFETCH(int, entries);
    QFETCH(int, top);
    QFETCH(QRect, available);
    QFETCH(int, height);
    // The rule is a static function that takes the screen as a rectangle, so screens the test
    // machine does not have can be tried without a window.
    QCOMPARE(TUDPSearchForm::OuterHeightFor(entries, top, available), height);
}

void tst_Search::keyboardReachesEveryEntry()
{
    QTest::mouseClick(Form1->Button1, Qt::LeftButton);
    // Keyboard focus is given only in an active window, so without this wait the focus check below
    // could fail for reasons that have nothing to do with the list.
    QVERIFY(QTest::qWaitForWindowActive(UDPSearchForm));
    for (int i = 0; i < 300; ++i)
        UDPSearchForm->AddPartner(QStringLiteral("10.99.2.%1").arg(i % 250), QStringLiteral("S%1").arg(i));
    settledHeight();
    auto *list = UDPSearchForm->RadioGroup1;
    QTRY_VERIFY(list->hasFocus());
    QCOMPARE(list->ItemIndex(), 0);
    // Row rectangles and the viewport share the widget's coordinates, and a row's rectangle moves
    // with scrolling. Containing the whole rectangle means the row is fully visible, not merely
    // touched.
    const auto inView = [list](int index) { return list->Viewport().contains(list->RowRect(index)); };

    QTest::keyClick(list, Qt::Key_End);
    QCOMPARE(list->ItemIndex(), 299);
    QVERIFY(inView(299));
    QVERIFY(!inView(0));
    QTest::keyClick(list, Qt::Key_Up);
    QCOMPARE(list->ItemIndex(), 298);
    QTest::keyClick(list, Qt::Key_Home);
    QCOMPARE(list->ItemIndex(), 0);
    QCOMPARE(list->ScrollBar()->value(), 0);
    QTest::keyClick(list, Qt::Key_PageDown);
    const int page = list->ItemIndex();
    // A page is the number of whole rows that fit, by integer division. Starting from row 0, the
    // index reached is that number itself.
    QCOMPARE(page, list->Viewport().height() / Platform::TRadioGroup::MinimumPitch);
    QVERIFY(inView(page));
    QTest::keyClick(list, Qt::Key_PageUp);
    QCOMPARE(list->ItemIndex(), 0);
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(list->ItemIndex(), 1);

    // Return is OK, as in a short list.
    QTest::keyClick(list, Qt::Key_End);
    QTest::keyClick(list, Qt::Key_Return);
    QVERIFY(UDPSearchForm->isHidden());
    // The last entry's name has reached the main form, so Return went the whole way of OK and did
    // not just hide the window.
    QCOMPARE(Form1->Label1->text(), QStringLiteral("S299"));
}

void tst_Search::preselectionScrolledIntoView()
{
    UDPSearchForm->StartSearch();
    // Set before the first reply, because the selection is decided as each entry is added. Entry 0
    // is chosen first, as any other station would be, and entry 200 takes the selection over when
    // it arrives.
    UDPSearchForm->FPreferredAddress = QStringLiteral("10.99.3.200");
    for (int i = 0; i < 300; ++i)
        UDPSearchForm->AddPartner(QStringLiteral("10.99.3.%1").arg(i), QStringLiteral("S%1").arg(i));
    settledHeight();
    auto *list = UDPSearchForm->RadioGroup1;
    QCOMPARE(list->ItemIndex(), 200);
    QVERIFY(list->Viewport().contains(list->RowRect(200)));
}

void tst_Search::mouseAndWheel()
{
    UDPSearchForm->StartSearch();
    for (int i = 0; i < 300; ++i)
        UDPSearchForm->AddPartner(QStringLiteral("10.99.4.%1").arg(i % 250), QStringLiteral("S%1").arg(i));
    settledHeight();
    auto *list = UDPSearchForm->RadioGroup1;
    QTest::mouseClick(list, Qt::LeftButton, {}, list->RowRect(3).center());
    QCOMPARE(list->ItemIndex(), 3);
    // A click on the caption hits no row and must leave the selection alone, not clear it.
    QTest::mouseClick(list, Qt::LeftButton, {}, QPoint(list->width() / 2, 5));  // the caption
    QCOMPARE(list->ItemIndex(), 3);

    const QPoint at = list->Viewport().center();
    // 120 is one notch of an ordinary wheel, and negative is towards the user. The wheel scrolls
    // the view but does not move the selection, which stays at 3.
    QWheelEvent down(at, list->mapToGlobal(at), {}, QPoint(0, -120), Qt::NoButton, {}, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(list, &down);
    QVERIFY(list->ScrollBar()->value() > 0);
    QCOMPARE(list->ItemIndex(), 3);
    // The same point now lies over a later row. Clicking there has to choose that row, so the hit
    // test must count in the scroll position.
    const int row = list->RowAt(at);
    QVERIFY(row > 3);
    QTest::mouseClick(list, Qt::LeftButton, {}, at);
    QCOMPARE(list->ItemIndex(), row);
}

// What a screen reader is given: one radio button per entry, named by its
// text, the chosen one checked, and a button named OK.
void tst_Search::accessibilityTree()
{
    UDPSearchForm->StartSearch();
    UDPSearchForm->AddPartner(QStringLiteral("10.99.0.1"), QStringLiteral("<ja>PC-1"));
    UDPSearchForm->AddPartner(QStringLiteral("10.99.0.7"), QStringLiteral("PC-7"));
    UDPSearchForm->AddPartner(QStringLiteral("10.99.0.8"), QStringLiteral("PC-8"));
    QAccessibleInterface *group = QAccessible::queryAccessibleInterface(UDPSearchForm->RadioGroup1);
    QVERIFY(group);
    // The name given to a screen reader differs from the visible caption, which is "Dostępni
    // pracownicy".
    QCOMPARE(group->text(QAccessible::Name), QStringLiteral("Lista stacji"));
    QCOMPARE(group->childCount(), 3);
    const QStringList names{"<ja>PC-1(10.99.0.1)", "PC-7(10.99.0.7)", "PC-8(10.99.0.8)"};
    for (int i = 0; i < 3; ++i) {
        QAccessibleInterface *entry = group->child(i);
        QVERIFY(entry && entry->isValid());
        QCOMPARE(entry->role(), QAccessible::RadioButton);
        QCOMPARE(entry->text(QAccessible::Name), names[i]);
        // Entry 0 is the own station, which is not preselected, so the first other one, at index
        // 1, is checked.
        QCOMPARE(bool(entry->state().checked), i == 1);
        QVERIFY(entry->state().checkable);
        QCOMPARE(entry->parent(), group);
        // child() and indexOfChild() must be each other's inverse, and asking twice must yield the
        // same interface, so that a client can recognise an entry it already knows.
        QCOMPARE(group->indexOfChild(entry), i);
        QCOMPARE(group->child(i), entry);
    }
    // "toggle" as AT-SPI asks, "press" as UI Automation's Invoke and Select do.
    for (const auto &[action, index] : {std::pair{QAccessibleActionInterface::toggleAction(), 2},
                                        std::pair{QAccessibleActionInterface::pressAction(), 0}}) {
        QVERIFY(group->child(index)->actionInterface()->actionNames().contains(action));
        group->child(index)->actionInterface()->doAction(action);
        QCOMPARE(UDPSearchForm->RadioGroup1->ItemIndex(), index);
        QVERIFY(group->child(index)->state().checked);
        // Entry 1 was checked at the start; acting on another entry has to uncheck it, as only one
        // can be chosen.
        QVERIFY(!group->child(1)->state().checked);
    }

    QAccessibleInterface *ok = QAccessible::queryAccessibleInterface(UDPSearchForm->Button1);
    QCOMPARE(ok->role(), QAccessible::Button);
    QCOMPARE(ok->text(QAccessible::Name), QStringLiteral("OK"));

    UDPSearchForm->StartSearch();
    // The interface obtained before the search is asked again, so it has to follow the list as it
    // is now and not keep the entries it once had.
    QCOMPARE(group->childCount(), 0);
}

void tst_Search::preselection_data()
{
    QTest::addColumn<QString>("preferred");
    QTest::addColumn<QList<Reply>>("replies");
    QTest::addColumn<int>("selected");

    // The own station is the one whose name begins with the <ja> mark.
    const Reply own{"10.99.0.1", "<ja>PC-1"}, a{"10.99.0.7", "PC-7"}, b{"10.99.0.8", "PC-8"};
    QTest::newRow("own station alone") << "" << QList<Reply>{own} << -1;
    QTest::newRow("own first, then another") << "" << QList<Reply>{own, a} << 1;
    QTest::newRow("first other station wins") << "" << QList<Reply>{a, own, b} << 0;
    QTest::newRow("partner answers after another") << "10.99.0.8" << QList<Reply>{own, a, b} << 2;
    QTest::newRow("partner answers first") << "10.99.0.8" << QList<Reply>{b, a} << 0;
    // The latest answer of the partner wins: index 0 is selected first, the other station at 1
    // changes nothing, and the partner's second entry moves the selection to 2.
    QTest::newRow("partner answers twice") << "10.99.0.8" << QList<Reply>{b, a, b} << 2;
    // The preferred text is compared with addresses, not names, so a host name matches nothing and
    // the first other station, at 1, is taken.
    QTest::newRow("partner field holds a host name") << "PC-8" << QList<Reply>{own, a, b} << 1;
    // Even when its address is the preferred one, the own station is passed over for the next to
    // answer.
    QTest::newRow("own station is the partner") << "10.99.0.1" << QList<Reply>{own, a} << 1;
}

void tst_Search::preselection()
{
    QFETCH(QString, preferred);
    QFETCH(QList<Reply>, replies);
    QFETCH(int, selected);
    UDPSearchForm->StartSearch();
    UDPSearchForm->FPreferredAddress = preferred;
    for (const Reply &r : replies)
        UDPSearchForm->AddPartner(r.first, r.second);
    QCOMPARE(UDPSearchForm->RadioGroup1->ItemIndex(), selected);
}

// In the select column -1 clears the selection, -2 keeps the one AddPartner() made, and a number
// from 0 up picks that row.
void tst_Search::ok_data()
{
    QTest::addColumn<QList<Reply>>("replies");
    QTest::addColumn<int>("select");
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("name");

    const QList<Reply> own{{"10.99.0.1", "<ja>PC-1"}};
    QTest::newRow("empty list hides") << QList<Reply>{} << -1 << true << "" << "";
    QTest::newRow("no selection does nothing") << own << -1 << false << "" << "";
    QTest::newRow("own entry") << own << 0 << true << "10.99.0.1" << "<ja>PC-1";
    QTest::newRow("preselected partner") << QList<Reply>{{"10.99.0.7", "PC-7"}} << -2 << true << "10.99.0.7" << "PC-7";
    QTest::newRow("one-character name") << QList<Reply>{{"10.99.0.7", "x"}} << 0 << true << "10.99.0.7" << "x";
    // The entry's text is then just an address in parentheses, which cannot be split into name and
    // address, so OK changes nothing and the window stays open.
    QTest::newRow("empty name") << QList<Reply>{{"10.99.0.7", ""}} << 0 << false << "" << "";
    QTest::newRow("short address") << QList<Reply>{{"ab", "PC-7"}} << 0 << false << "" << "";
}

void tst_Search::ok()
{
    QFETCH(QList<Reply>, replies);
    QFETCH(int, select);
    QFETCH(bool, hidden);
    QFETCH(QString, address);
    QFETCH(QString, name);

    // The search is started by the button and not by StartSearch(), since the click installs the
    // callback that fills in Form1.
    QTest::mouseClick(Form1->Button1, Qt::LeftButton);
    for (const Reply &r : replies)
        UDPSearchForm->AddPartner(r.first, r.second);
    if (select == -1)
        UDPSearchForm->RadioGroup1->SetItemIndex(-1);
    else if (select >= 0)
        UDPSearchForm->RadioGroup1->SetItemIndex(select);

    QTest::mouseClick(UDPSearchForm->Button1, Qt::LeftButton);
    QCOMPARE(UDPSearchForm->isHidden(), hidden);
    // Where OK is refused, the expected texts are empty: Form1's fields must be as the fixture
    // left them.
    QCOMPARE(Form1->Edit1->text(), address);
    QCOMPARE(Form1->Label1->text(), name);
}

void tst_Search::parseEntry_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("name");
    QTest::newRow("ordinary") << "PC-7(192.168.1.20)" << true << "192.168.1.20" << "PC-7";
    QTest::newRow("own entry") << "<ja>PC-1(192.168.1.10)" << true << "192.168.1.10" << "<ja>PC-1";
    QTest::newRow("one-character name") << "x(10.0.0.1)" << true << "10.0.0.1" << "x";
    QTest::newRow("three-character address") << "a(abc)" << true << "abc" << "a";
    // The split is at the first opening parenthesis, so the address would be "b". That is shorter
    // than the three characters needed, and the longer one behind it is not tried.
    QTest::newRow("first parenthesis splits") << "a(b)(10.0.0.1)" << false << "" << "";
    QTest::newRow("name with parenthesis later") << "a(10.0.0.1)(x)" << true << "10.0.0.1" << "a";
    QTest::newRow("no name") << "(10.0.0.1)" << false << "" << "";
    QTest::newRow("short address") << "a(ab)" << false << "" << "";
    QTest::newRow("no opening") << "PC-7 10.0.0.1" << false << "" << "";
    QTest::newRow("no closing") << "PC-7(10.0.0.1" << false << "" << "";
}

void tst_Search::parseEntry()
{
    QFETCH(QString, entry);
    QFETCH(bool, ok);
    QFETCH(QString, address);
    QFETCH(QString, name);
    QString a, n;
    QCOMPARE(PartnerEntry::Parse(entry, &a, &n), ok);
    if (ok) {
        QCOMPARE(a, address);
        QCOMPARE(n, name);
        QCOMPARE(PartnerEntry::Format(n, a), entry.left(n.size() + a.size() + 2));
    }
}

// Replies can still come in after OK has closed the window. They join the list and change its
// height, but neither show the window again nor move the selection.
void tst_Search::hiddenWindowStillCollects()
{
    QTest::mouseClick(Form1->Button1, Qt::LeftButton);
    UDPSearchForm->AddPartner(QStringLiteral("10.99.0.7"), QStringLiteral("PC-7"));
    QTest::mouseClick(UDPSearchForm->Button1, Qt::LeftButton);
    QVERIFY(UDPSearchForm->isHidden());
    UDPSearchForm->AddPartner(QStringLiteral("10.99.0.8"), QStringLiteral("PC-8"));
    UDPSearchForm->AddPartner(QStringLiteral("10.99.0.9"), QStringLiteral("PC-9"));
    QVERIFY(UDPSearchForm->isHidden());
    QCOMPARE(UDPSearchForm->RadioGroup1->Count(), 3);
    QCOMPARE(settledHeight(), 89);
    QCOMPARE(UDPSearchForm->RadioGroup1->ItemIndex(), 0);
    // Hidden, it still stops at the screen's edge.
    for (int i = 0; i < 300; ++i)
        UDPSearchForm->AddPartner(QStringLiteral("10.99.1.%1").arg(i % 250), QStringLiteral("S%1").arg(i));
    QVERIFY(UDPSearchForm->isHidden());
    QCOMPARE(settledHeight(), UDPSearchForm->screen()->availableGeometry().bottom() + 1 - UDPSearchForm->frameGeometry().top());
}

QTEST_MAIN(tst_Search)
#include "tst_search.moc"
