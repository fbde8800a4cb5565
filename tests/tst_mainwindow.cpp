// Klient - LAN messenger
#include "StationFixture.h"
#include "platform/gui/DesktopNotifications.h"
#include "platform/gui/FirewallReader.h"
#include "platform/gui/TApplication.h"
#include "protocol/AnsiCodec.h"
#include "protocol/Datagram.h"

#include <QAccessible>
#include <QtEndian>
#include <QComboBox>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

class tst_MainWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void layout_data();
    void layout();
    void window();
    void framesLeaveTheControlsRoom_data();
    void framesLeaveTheControlsRoom();
    void cannedMessages_data();
    void cannedMessages();
    void tabLeavesTheLog();
    void placement_data();
    void placement();
    void placementTakenFromCommandLine();
    void firstShowStartsTheStation();
    void formActivateRunsOnce();
    void greetingWithoutName();
    void send_data();
    void send();
    void sendFailureIsReported();
    void partnerSelected();
    void accessibleNames_data();
    void accessibleNames();
    void accessibleWindowsAndPartner();
    void messageAsksForAttention();
    void unseenMessagesCounted();
    void partnerAsked_data();
    void partnerAsked();
    void searchAloneAfterTwoSeconds_data();
    void searchAloneAfterTwoSeconds();

private:
    void activate();
    // Flushed first, so that lines still waiting to be written are in the text. An empty log comes
    // back as a list of one empty string, not as an empty list.
    QStringList log() const
    {
        Form1->FlushLog();
        return Form1->Memo1->toPlainText().split(QLatin1Char('\n'));
    }

    // Owns the station and its windows for one row. Form1 and UDPSearchForm are plain globals, to
    // be used only while it lives.
    std::unique_ptr<StationFixture> station;
};

void tst_MainWindow::init()
{
    station = std::make_unique<StationFixture>(QStringList{"127.0.1.1", "10.99.0.1"});
}

void tst_MainWindow::cleanup()
{
    station.reset();
}

// Hands the form its activation directly, without showing it or waiting for a window manager.
// sendEvent returns after the handler has run, so FActivated can be checked on the next line.
void tst_MainWindow::activate()
{
    QEvent activation(QEvent::WindowActivate);
    QCoreApplication::sendEvent(Form1, &activation);
}

// Positions are relative to the client area. The controls reach 8 + 321 = 329 across and 240 + 33
// = 273 down, which is what the frame tests must leave room for.
void tst_MainWindow::layout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::newRow("Button1") << "Button1" << QRect(8, 8, 97, 25);
    QTest::newRow("Edit1") << "Edit1" << QRect(112, 8, 121, 21);
    QTest::newRow("Label1") << "Label1" << QRect(232, 8, 3, 13);
    QTest::newRow("Memo1") << "Memo1" << QRect(8, 40, 317, 153);
    QTest::newRow("ComboBox1") << "ComboBox1" << QRect(8, 208, 321, 21);
    QTest::newRow("Button2") << "Button2" << QRect(8, 240, 321, 33);
}

void tst_MainWindow::layout()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    auto *widget = Form1->findChild<QWidget *>(name);
    QVERIFY(widget);
    QCOMPARE(widget->geometry(), geometry);
}

void tst_MainWindow::window()
{
    QCOMPARE(Form1->windowTitle(), QStringLiteral("Klient"));
    QCOMPARE(Form1->frameGeometry(), QRect(235, 377, 340, 314));
    QCOMPARE(Form1->Button1->text(), QStringLiteral("Szukaj pracownika"));
    QCOMPARE(Form1->Button2->text(), QStringLiteral("Wyslij"));
    QVERIFY(Form1->Edit1->text().isEmpty());
    QVERIFY(Form1->Label1->text().isEmpty());

    QCOMPARE(Form1->ComboBox1->count(), 11);
    // Nothing is chosen at the start, and the list can't be typed into, so index -1 stands for "no
    // message" until the user picks one; send() covers that case.
    QCOMPARE(Form1->ComboBox1->currentIndex(), -1);
    QVERIFY(!Form1->ComboBox1->isEditable());

    // The user may type in the log; formActivateRunsOnce() relies on such text staying.
    QVERIFY(!Form1->Memo1->isReadOnly());
    QCOMPARE(Form1->Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(Form1->Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(Form1->Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    const QList<QWidget *> tabOrder = {Form1->Button1, Form1->Memo1, Form1->Edit1, Form1->Button2, Form1->ComboBox1};
    for (int i = 0; i + 1 < tabOrder.size(); ++i) {
        QWidget *next = tabOrder[i]->nextInFocusChain();
        // The focus chain also holds widgets that never take the focus, such as labels. They are
        // skipped, so that the order compared is the one Tab follows.
        while (next && next->focusPolicy() == Qt::NoFocus)
            next = next->nextInFocusChain();
        QCOMPARE(next, tabOrder[i + 1]);
    }
}

void tst_MainWindow::framesLeaveTheControlsRoom_data()
{
    QTest::addColumn<QSize>("frame");  // what the frame takes of the width and height, in device-independent pixels
    QTest::addColumn<QSize>("outer");
    QTest::newRow("no frame") << QSize(0, 0) << QSize(340, 314);
    QTest::newRow("Windows 98's sizeable frame") << QSize(8, 27) << QSize(340, 314);
    QTest::newRow("openbox") << QSize(2, 22) << QSize(340, 314);
    // AdjustWindowRectEx for WS_OVERLAPPEDWINDOW: 8/31/8/8 at 96 DPI, and as
    // many device pixels again, over the scale, at 125 % and 150 %.
    QTest::newRow("Windows 10 and 11 at 100 %") << QSize(16, 39) << QSize(348, 315);
    QTest::newRow("Windows 10 and 11 at 125 %") << QSize(16, 38) << QSize(348, 314);
    QTest::newRow("Windows 10 and 11 at 150 %") << QSize(16, 38) << QSize(348, 314);
    QTest::newRow("a thick frame of a window manager's") << QSize(24, 60) << QSize(356, 336);
}

// Every control fits in its window whatever the frame takes; the usual
// outer size stays where the frame leaves them room.
void tst_MainWindow::framesLeaveTheControlsRoom()
{
    QFETCH(QSize, frame);
    QFETCH(QSize, outer);
    // The room the window itself asks for.
    const QSize client = Platform::TForm::ClientSize(QSize(340, 314), frame, Form1->LeastClientSize());
    QCOMPARE(client + frame, outer);
    for (const QWidget *control : Form1->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        QVERIFY2(QRect(QPoint(0, 0), client).contains(control->geometry()), qPrintable(control->objectName()));
}

void tst_MainWindow::cannedMessages_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("wire");  // the text as it travels, Windows-1250
    // In the order of the combo box, since the row number is used as the index. Each letter is one
    // byte on the wire: ń is f1 and ł is b3, though in this source, read as UTF-8, they take two.
    const char *const texts[][2] = {
        {"Elo", "456c6f"},
        {"elo elo 5 2 0", "656c6f20656c6f203520322030"},
        {"siema", "7369656d61"},
        {"ziomq", "7a696f6d71"},
        {"<facepalm>", "3c6661636570616c6d3e"},
        {"hahaha", "686168616861"},
        {"Dzień dobry!", "447a6965f120646f62727921"},
        {"Hello!", "48656c6c6f21"},
        {"kupa masa kał", "6b757061206d617361206b61b3"},
        {"KWARD RLZ", "4b5741524420524c5a"},
        {"dududuuduu", "64756475647575647575"},
    };
    for (int i = 0; i < 11; ++i)
        QTest::newRow(texts[i][0]) << i << QString::fromUtf8(texts[i][0]) << QByteArray::fromHex(texts[i][1]);
}

void tst_MainWindow::cannedMessages()
{
    QFETCH(int, index);
    QFETCH(QString, text);
    QFETCH(QByteArray, wire);
    QCOMPARE(Form1->ComboBox1->itemText(index), text);
    QCOMPARE(AnsiCodec::Encode(Form1->ComboBox1->itemText(index)).toHex(), wire.toHex());
}

// The log does not swallow Tab, so the window works from the keyboard alone.
void tst_MainWindow::tabLeavesTheLog()
{
    Form1->show();
    // A widget has the keyboard focus only in an active window, so without this wait the focus
    // checks below could fail for reasons of timing.
    QVERIFY(QTest::qWaitForWindowActive(Form1));
    Form1->Memo1->setFocus();
    QTRY_VERIFY(Form1->Memo1->hasFocus());
    const QString before = Form1->Memo1->toPlainText();
    QTest::keyClick(Form1->Memo1, Qt::Key_Tab);
    QTRY_VERIFY(Form1->Edit1->hasFocus());
    // Moving the focus is not enough: the log must not have taken a tab character as well.
    QCOMPARE(Form1->Memo1->toPlainText(), before);
}

void tst_MainWindow::placement_data()
{
    QTest::addColumn<QString>("geometry");
    QTest::addColumn<QPoint>("outerTopLeft");  // for the usual 340 x 314 on a 1280 x 1024 screen
    QTest::addColumn<QSize>("clientSize");      // empty: the usual outer size
    QTest::newRow("none") << QString() << QPoint(235, 377) << QSize();
    QTest::newRow("+600+100") << "+600+100" << QPoint(600, 100) << QSize();
    // Negative offsets count from the far edges to the window's own: 1280 - 340 - 10 = 930 and
    // 1024 - 314 - 20 = 690.
    QTest::newRow("from the right and bottom") << "-10-20" << QPoint(930, 690) << QSize();
    // The sign counts even before a zero: -0 is the right edge, 1280 - 340 = 940, where +0 would
    // be the left.
    QTest::newRow("-0+0: top right corner") << "-0+0" << QPoint(940, 0) << QSize();
    QTest::newRow("size and place") << "=400x300+50+60" << QPoint(50, 60) << QSize(400, 300);
    QTest::newRow("size only") << "400X300" << QPoint(235, 377) << QSize(400, 300);
    // From here on the text is refused as a whole: no part of it is used, so "+1+2x" doesn't place
    // the window at 1, 2 either.
    QTest::newRow("not a geometry") << "bogus" << QPoint(235, 377) << QSize();
    QTest::newRow("one offset only") << "+600" << QPoint(235, 377) << QSize();
    QTest::newRow("trailing text") << "+1+2x" << QPoint(235, 377) << QSize();
}

void tst_MainWindow::placement()
{
    QFETCH(QString, geometry);
    QFETCH(QPoint, outerTopLeft);
    QFETCH(QSize, clientSize);
    const auto placement = Platform::WindowPlacement::Parse(geometry);
    QCOMPARE(placement.OuterTopLeft({235, 377}, {340, 314}, QRect(0, 0, 1280, 1024)), outerTopLeft);
    QCOMPARE(placement.ClientSize().value_or(QSize()), clientSize);

    // The main window made with it.
    station.reset();
    // The fixture's window has to be gone before another is made, and the global must not go on
    // pointing to it. cleanup() then finds an empty pointer, on which reset() does nothing.
    Form1 = nullptr;
    TForm1 form(placement);
    // The real screen may be of another size than the 1280 x 1024 of the rows, so the expected
    // corner is worked out again for it.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QCOMPARE(form.frameGeometry().topLeft(), placement.OuterTopLeft({235, 377}, {340, 314}, screen));
    // The form isn't shown and has no frame yet, so its client size is the whole 340 x 314 unless
    // the geometry gave one.
    QCOMPARE(form.size(), clientSize.isEmpty() ? QSize(340, 314) : clientSize);
}

void tst_MainWindow::placementTakenFromCommandLine()
{
    QByteArray words[] = {"klient", "-platform", "offscreen", "-geometry", "+1+2", "-qwindowgeometry", "+3+4", "x"};
    // One more than the words, all null, so that the list ends in a null pointer as main()'s does.
    // The strings stay in words, which must outlive argv.
    char *argv[9] = {};
    for (int i = 0; i < 8; ++i)
        argv[i] = words[i].data();
    int argc = 8;
    const auto placement = Platform::WindowPlacement::Take(argc, argv);
    // Both options go, each with its value: 8 - 4 = 4 words stay, closed up in their order and
    // ended by a null again. Other options, such as -platform, are left for Qt. Where the geometry
    // is given twice, the last one counts.
    QCOMPARE(argc, 4);
    QCOMPARE(QByteArray(argv[1]), QByteArray("-platform"));
    QCOMPARE(QByteArray(argv[3]), QByteArray("x"));
    QVERIFY(argv[4] == nullptr);
    QVERIFY(placement == Platform::WindowPlacement::Parse(u"+3+4"));
}

void tst_MainWindow::firstShowStartsTheStation()
{
    Form1->show();
    // Here the activation comes by way of the event loop, as for a user, so it is waited for.
    QTRY_VERIFY(Form1->FActivated);
    QVERIFY(UDPSearchForm->IdUDPServer1->Active());
    QCOMPARE(log(), QStringList{"I'm (10.99.0.1) PC-1"});
    QVERIFY(UDPSearchForm->isHidden());
}

void tst_MainWindow::formActivateRunsOnce()
{
    // Text from before the first activation must be gone after it; text that comes later must
    // survive further activations.
    Form1->Memo1->setPlainText(QStringLiteral("left over"));
    activate();
    QVERIFY(Form1->FActivated);
    QCOMPARE(log(), QStringList{"I'm (10.99.0.1) PC-1"});
    QCOMPARE(UDPSearchForm->IdUDPServer1->LocalPort(), UDPPort);

    Form1->Memo1->appendPlainText(QStringLiteral("typed by the user"));
    activate();
    activate();
    QCOMPARE(log(), (QStringList{"I'm (10.99.0.1) PC-1", "typed by the user"}));
    QVERIFY(station->boxes.isEmpty());
}

void tst_MainWindow::greetingWithoutName()
{
    // With no names in the stack the look-up of the station's own address fails. That costs the
    // greeting, but the receiver opens all the same and the form counts as activated, so a second
    // activation brings no second box.
    station->stack.byAddress.clear();
    activate();
    QTRY_COMPARE(station->boxes, QStringList{"Host not found: no name for 10.99.0.1."});
    QVERIFY(Form1->Memo1->toPlainText().isEmpty());
    QVERIFY(Form1->FActivated);
    QVERIFY(UDPSearchForm->IdUDPServer1->Active());
    activate();
    QCOMPARE(station->boxes.size(), 1);
}

void tst_MainWindow::send_data()
{
    QTest::addColumn<int>("selected");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("nothing selected") << -1 << QByteArray();
    QTest::newRow("Elo") << 0 << QByteArray("Elo");
    QTest::newRow("<facepalm>") << 4 << QByteArray("<facepalm>");
    // The escape takes in every hex digit that follows it; the space after F1 ends it here.
    QTest::newRow("Dzień dobry!") << 6 << QByteArray("Dzie\xF1 dobry!");
    QTest::newRow("kupa masa kał") << 8 << QByteArray("kupa masa ka\xB3");
    QTest::newRow("dududuuduu") << 10 << QByteArray("dududuuduu");
}

void tst_MainWindow::send()
{
    QFETCH(int, selected);
    QFETCH(QByteArray, text);
    activate();
    // The station sends to itself; take the bytes off its own receiver.
    QList<QByteArray> wire;
    // Takes the place of the station's own handler, so the datagrams are collected raw and don't
    // reach the log. The receiver was opened by activate(), which therefore has to come first.
    UDPSearchForm->SetOnUDPRead([&](QObject *, QIODevice &data, Platform::TIdSocketHandle &) { wire << data.readAll(); });
    Form1->Edit1->setText(QStringLiteral("127.0.0.1"));
    Form1->ComboBox1->setCurrentIndex(selected);
    const QStringList logBefore = log();

    QTest::mouseClick(Form1->Button2, Qt::LeftButton);
    QTest::mouseClick(Form1->Button2, Qt::LeftButton);
    QTRY_COMPARE(wire.size(), 2);
    // Four header bytes, then the text with no terminator; with nothing selected the datagram is
    // the header alone. The header's last byte goes up by one with each send, from 0.
    QCOMPARE(wire[0].toHex(' '), (QByteArray::fromHex("10000000") + text).toHex(' '));
    QCOMPARE(wire[1].toHex(' '), (QByteArray::fromHex("10000001") + text).toHex(' '));
    QCOMPARE(Form1->Edit1->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(Form1->ComboBox1->currentIndex(), selected);
    // Sending leaves the partner and the chosen message as they were, ready for the next click,
    // and writes nothing to the log.
    QCOMPARE(log(), logBefore);
    QVERIFY(station->boxes.isEmpty());
}

void tst_MainWindow::sendFailureIsReported()
{
    activate();
    Form1->ComboBox1->setCurrentIndex(0);
    for (const char *partner : {"no-such-host", ""}) {
        station->boxes.clear();
        Form1->Edit1->setText(QString::fromLatin1(partner));
        QTest::mouseClick(Form1->Button2, Qt::LeftButton);
        // The box is there as soon as the click returns, one for each attempt. It names the
        // partner that failed, which can't be looked for when the address is empty.
        QCOMPARE(station->boxes.size(), 1);
        QVERIFY2(station->boxes[0].contains(QLatin1String(partner)) || !*partner, qPrintable(station->boxes[0]));
    }
    // Both failed attempts used a counter value.
    QCOMPARE(UDP::PacketCounter, quint16(2));
    QVERIFY(Form1->isEnabled());
}

void tst_MainWindow::partnerSelected()
{
    Form1->PartnerSelected(QStringLiteral("10.99.0.7"), QStringLiteral("PC-7"));
    QCOMPARE(Form1->Edit1->text(), QStringLiteral("10.99.0.7"));
    QCOMPARE(Form1->Label1->text(), QStringLiteral("PC-7"));
    // Only the place is checked; the label's size may follow the length of the name.
    QCOMPARE(Form1->Label1->pos(), QPoint(232, 8));
}

void tst_MainWindow::accessibleNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("accessible");
    QTest::newRow("Button1") << "Button1" << "Szukaj pracownika";
    QTest::newRow("Edit1") << "Edit1" << "Adres partnera";
    QTest::newRow("Memo1") << "Memo1" << "Dziennik zdarzeń";
    QTest::newRow("ComboBox1") << "ComboBox1" << "Lista wiadomości";
    QTest::newRow("Button2") << "Button2" << "Wyślij";
    QTest::newRow("RadioGroup1") << "RadioGroup1" << "Lista stacji";
    // Both windows have a Button1; the suffix picks the search window's.
    QTest::newRow("OK") << "Button1@search" << "OK";
}

void tst_MainWindow::accessibleNames()
{
    QFETCH(QString, name);
    QFETCH(QString, accessible);
    QWidget *root = Form1;
    if (name.endsWith(QLatin1String("@search"))) {
        root = UDPSearchForm;
        // Cuts off "@search", 7 characters, to leave the object name.
        name.chop(7);
    } else if (name == QLatin1String("RadioGroup1")) {
        root = UDPSearchForm;
    }
    auto *widget = root->findChild<QWidget *>(name);
    QVERIFY(widget);
    QCOMPARE(widget->accessibleName(), accessible);
    // The wording is free, but there must be a real description, not an empty or token one.
    QVERIFY(widget->accessibleDescription().size() > 10);
}

// A screen reader says who the partner is, and both windows are windows.
void tst_MainWindow::accessibleWindowsAndPartner()
{
    QAccessibleInterface *label = QAccessible::queryAccessibleInterface(Form1->Label1);
    QCOMPARE(label->text(QAccessible::Description), QStringLiteral("Nazwa partnera"));
    // Until a partner is chosen the label has no name, just a description of what it is for. The
    // same interface reads the new name afterwards.
    QCOMPARE(label->text(QAccessible::Name), QString());
    Form1->PartnerSelected(QStringLiteral("10.99.0.7"), QStringLiteral("PC-7"));
    QCOMPARE(label->text(QAccessible::Name), QStringLiteral("PC-7"));

    for (QWidget *window : {static_cast<QWidget *>(Form1), static_cast<QWidget *>(UDPSearchForm)}) {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(window);
        QCOMPARE(iface->role(), QAccessible::Window);
        QCOMPARE(iface->text(QAccessible::Name), window->windowTitle());
    }
}

void tst_MainWindow::messageAsksForAttention()
{
    int alerts = 0;
    Platform::TApplication::SetAlertHook([&](QWidget *w) {
        // In a lambda a failed QCOMPARE returns from the lambda alone: the test is marked failed
        // and goes on, with this alert not counted.
        QCOMPARE(w, Form1);
        ++alerts;
    });
    QStringList notified;
    Platform::DesktopNotifications::SetHook([&](const QString &key, const QString &summary, const QString &body) {
        notified << key + QLatin1Char('|') + summary + QLatin1Char('|') + body;
    });
    const auto deliver = [this](const QByteArray &d) { station->Deliver(d, QStringLiteral("10.99.0.7"), 1); };
    // Of the three datagrams only this one, with the header that send() shows on a text message,
    // may alert and notify. The other two must do neither.
    deliver(QByteArray::fromHex("10000000") + "Elo");
    deliver(QByteArray::fromHex("02000000"));
    deliver(QByteArray::fromHex("01000000"));
    // The hooks belong to the classes, not to the test, and hold references to its local
    // variables, so they are replaced before the checks below can return early.
    Platform::TApplication::SetAlertHook({});
    Platform::DesktopNotifications::SetHook([](const QString &, const QString &, const QString &) {});
    QCOMPARE(alerts, 1);
    // The key and the summary are both the sender's address, and the body is the text without its
    // header.
    QCOMPARE(notified, QStringList{"10.99.0.7|10.99.0.7|Elo"});
}

// Messages that came while the window was not active are counted in its
// title, which its accessible name follows, and where the desktop shows
// counts; activating the window clears it. Other datagrams count nothing.
void tst_MainWindow::unseenMessagesCounted()
{
    QList<int> counts;
    Platform::DesktopNotifications::SetCountHook([&](int count) { counts << count; });
    QAccessibleInterface *window = QAccessible::queryAccessibleInterface(Form1);
    const auto deliver = [this](const QByteArray &d) { station->Deliver(d, QStringLiteral("10.99.0.7"), 1); };
    for (const char *text : {"Elo", "siema", "hahaha"})
        deliver(QByteArray::fromHex("10000000") + text);
    deliver(QByteArray::fromHex("00000000"));
    deliver(QByteArray::fromHex("02000000"));
    QCOMPARE(Form1->windowTitle(), QStringLiteral("Klient (3)"));
    QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Klient (3)"));
    activate();
    QCOMPARE(Form1->windowTitle(), QStringLiteral("Klient"));
    QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Klient"));
    activate();
    Platform::DesktopNotifications::SetCountHook({});
    QCOMPARE(counts, (QList<int>{1, 2, 3, 0}));
}

// A message to a partner nothing came from lately is followed by one
// search to it; an answer within 2 s says nothing, none says it once.
// Never to a broadcast address or to the station itself, nor to a partner
// just heard from.
void tst_MainWindow::partnerAsked_data()
{
    QTest::addColumn<QString>("partner");
    QTest::addColumn<QString>("before");  // a datagram from the partner before the message, hex
    QTest::addColumn<QString>("answer");  // the partner's answer to the search, hex
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QStringList>("lines");
    const QString silent = QStringLiteral("10.99.0.7 nie odpowiada: Klient zamknięty, komputer wyłączony lub UDP 8760 zablokowany");
    QTest::newRow("silent partner") << "10.99.0.7" << "" << ""
        << QStringList{"10.99.0.7 10000000456c6f", "10.99.0.7 00000001"} << QStringList{silent};
    QTest::newRow("partner that answers") << "10.99.0.7" << "" << "01000000"
        << QStringList{"10.99.0.7 10000000456c6f", "10.99.0.7 00000001"}
        << QStringList{"Odp. [PC-7(10.99.0.7) Port klienta: 1]"};
    QTest::newRow("a message from it a moment ago") << "10.99.0.7" << "10000000" << ""
        << QStringList{"10.99.0.7 10000000456c6f"} << QStringList{"10.99.0.7->"};
    QTest::newRow("a search from it a moment ago") << "10.99.0.7" << "00000000" << ""
        << QStringList{"10.99.0.7 01000000", "10.99.0.7 10000001456c6f"} << QStringList{"... [PC-7(10.99.0.7) Port: 1]"};
    QTest::newRow("the broadcast address") << "255.255.255.255" << "" << ""
        << QStringList{"255.255.255.255 10000000456c6f"} << QStringList();
    QTest::newRow("this LAN's broadcast address") << "10.99.0.255" << "" << ""
        << QStringList{"10.99.0.255 10000000456c6f"} << QStringList();
    QTest::newRow("the station itself") << "10.99.0.1" << "" << ""
        << QStringList{"10.99.0.1 10000000456c6f"} << QStringList();
    QTest::newRow("loopback") << "127.0.0.1" << "" << ""
        << QStringList{"127.0.0.1 10000000456c6f"} << QStringList();
}

void tst_MainWindow::partnerAsked()
{
    QFETCH(QString, partner);
    QFETCH(QString, before);
    QFETCH(QString, answer);
    QFETCH(QStringList, sent);
    QFETCH(QStringList, lines);
    station->stack.byAddress.insert(QStringLiteral("10.99.0.7"), QStringLiteral("PC-7"));
    QStringList out;
    Platform::TIdUDPClient::SetTransmitter([&](QByteArrayView data, quint32 address, quint16, unsigned) {
        out << Platform::TIdStack::Dotted(qToBigEndian(address)) + QLatin1Char(' ') + QString::fromLatin1(data.toByteArray().toHex());
        return qint64(data.size());
    });
    activate();
    QTRY_COMPARE(log().size(), 1);
    if (!before.isEmpty())
        station->Deliver(QByteArray::fromHex(before.toLatin1()), partner, 1);
    Form1->Edit1->setText(partner);
    Form1->ComboBox1->setCurrentIndex(0);
    QTest::mouseClick(Form1->Button2, Qt::LeftButton);
    QTest::qWait(100);
    if (!answer.isEmpty())
        station->Deliver(QByteArray::fromHex(answer.toLatin1()), partner, 1);
    QTest::qWait(2300);
    Platform::TIdUDPClient::SetTransmitter({});
    QCOMPARE(out, sent);
    QCOMPARE(log().mid(1), lines);
    QCOMPARE(station->boxes, QStringList());
}

// About two seconds after a search: a line when no other station answered,
// none when one did, named or not; the nameless one has a line of its own.
void tst_MainWindow::searchAloneAfterTwoSeconds_data()
{
    QTest::addColumn<QStringList>("answers");  // addresses whose replies come
    QTest::addColumn<QStringList>("expected");  // lines after the greeting
    const QString general = QStringLiteral("Nikt inny nie odpowiedział: zapora na innych stacjach, inna sieć albo nikt tu nie pracuje");
    QTest::newRow("own answer only") << QStringList{"10.99.0.1"}
                                     << QStringList{"Odp. [PC-1(10.99.0.1) Port klienta: 1]", general};
    QTest::newRow("no answer at all") << QStringList{}
        << QStringList{"Nikt nie odpowiedział, nawet ta stacja: zapora tego komputera blokuje przychodzące UDP 8760"};
    QTest::newRow("another station") << QStringList{"10.99.0.1", "10.99.0.7"}
        << QStringList{"Odp. [PC-1(10.99.0.1) Port klienta: 1]", "Odp. [PC-7(10.99.0.7) Port klienta: 1]"};
    QTest::newRow("a nameless one, twice") << QStringList{"10.99.0.1", "10.99.0.9", "10.99.0.9"}
        << QStringList{"Odp. [PC-1(10.99.0.1) Port klienta: 1]",
                       "Odpowiedział 10.99.0.9, ale ani usługa nazw, ani jego komputer nie podał nazwy: nie ma go na liście"};
}

void tst_MainWindow::searchAloneAfterTwoSeconds()
{
    QFETCH(QStringList, answers);
    QFETCH(QStringList, expected);
    station->stack.byAddress.insert(QStringLiteral("10.99.0.7"), QStringLiteral("PC-7"));
    Platform::FirewallReader::SetReader([] { return Platform::SearchAlone::Firewall{}; });
    StationFixture::SendNowhere();
    activate();
    QTRY_COMPARE(log().size(), 1);
    QTest::mouseClick(Form1->Button1, Qt::LeftButton);
    for (const QString &address : answers)
        station->Deliver(QByteArray::fromHex("01000000"), address, 1);
    QTest::qWait(int(TForm1::SearchAloneAfter.count()) + 300);
    Platform::FirewallReader::SetReader({});
    Platform::TIdUDPClient::SetTransmitter({});
    QCOMPARE(log().mid(1), expected);
}

// Widgets need a QApplication, which this macro makes before the first test runs.
QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
