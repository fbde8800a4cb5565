// Klient - LAN messenger
#include "platform/gui/ShellBalloon.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QTest>

using Platform::ShellBalloon;

// What the shell is asked to show for a message, under Wine, which takes
// the same structure (it ignores quiet time; Windows lets Focus Assist hold
// a balloon that respects it).
class tst_ShellBalloon : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void flags_data();
    void flags();
    void textsCutAtTheShellsLimits();
    void noTrayIconNoBalloon();
};

namespace {

HICON iconOf(int side)
{
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(QColor(0x20, 0x60, 0xC0));
    return image.toHICON();
}

} // namespace

void tst_ShellBalloon::flags_data()
{
    QTest::addColumn<int>("side");
    QTest::addColumn<uint>("expected");
    const int large = GetSystemMetrics(SM_CXICON);
    const int small = GetSystemMetrics(SM_CXSMICON);
    QTest::newRow("the program's large icon") << large << uint(NIIF_USER | NIIF_LARGE_ICON | NIIF_RESPECT_QUIET_TIME);
    QTest::newRow("a small icon") << small << uint(NIIF_USER | NIIF_RESPECT_QUIET_TIME);
    QTest::newRow("no icon at all") << 0 << uint(NIIF_INFO | NIIF_RESPECT_QUIET_TIME);
}

void tst_ShellBalloon::flags()
{
    QFETCH(int, side);
    QFETCH(uint, expected);
    const HICON icon = side ? iconOf(side) : nullptr;
    const auto window = reinterpret_cast<HWND>(quintptr(0x1234));
    const NOTIFYICONDATAW data = ShellBalloon::Data(window, QStringLiteral("Od: kasia"), QStringLiteral("Cześć"), icon, 6000);
    QCOMPARE(uint(data.dwInfoFlags), expected);
    QCOMPARE(data.hBalloonIcon, icon);
    QCOMPARE(data.hWnd, window);
    QCOMPARE(data.uID, 0u);  // Qt's own icon, so that its clicks still reach Qt
    QCOMPARE(uint(data.uFlags), uint(NIF_INFO | NIF_SHOWTIP));
    QCOMPARE(data.uTimeout, 6000u);
    QCOMPARE(QString::fromWCharArray(data.szInfo), QStringLiteral("Cześć"));
    QCOMPARE(data.cbSize, DWORD(sizeof data));
    if (icon)
        DestroyIcon(icon);
}

void tst_ShellBalloon::textsCutAtTheShellsLimits()
{
    // 63 characters of a title and 255 of a text, never half an emoji.
    const QString face = QString::fromUtf8("\xF0\x9F\x98\x80");
    const QString title = QString(62, u'a') + face;
    const QString text = QString(300, u'ż');
    const NOTIFYICONDATAW data = ShellBalloon::Data(nullptr, title, text, nullptr, 0);
    QCOMPARE(QString::fromWCharArray(data.szInfoTitle), QString(62, u'a'));
    QCOMPARE(QString::fromWCharArray(data.szInfo), QString(255, u'ż'));
    // An empty text would hide the balloon.
    QCOMPARE(QString::fromWCharArray(ShellBalloon::Data(nullptr, title, QString(), nullptr, 0).szInfo),
             QStringLiteral(" "));
}

void tst_ShellBalloon::noTrayIconNoBalloon()
{
    // Without Qt's icon the caller falls back to Qt's own balloon.
    QVERIFY(!ShellBalloon::Show(QStringLiteral("Od: kasia"), QStringLiteral("Cześć"), QIcon(), 6000));
}

QTEST_MAIN(tst_ShellBalloon)
#include "tst_shellballoon.moc"
