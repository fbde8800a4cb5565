// Klient - LAN messenger
#include "platform/gui/DesktopNotifications.h"

#include "platform/base/TrayBalloons.h"
#include "platform/gui/ShellBalloon.h"

#include <QApplication>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QWidget>
#include <QPixmap>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>

#include <windows.h>
#include <shobjidl.h>

namespace Platform {

// Windows shows the notifications of a program registered with the Start
// menu (an AppUserModelID and a shortcut), or the balloons of a tray icon;
// the tray icon needs nothing registered, and Windows 10 and 11 show its
// balloons as notifications and keep them in the notification centre.
struct DesktopNotifications::Tray
{
    explicit Tray(NotificationRule &rule) : balloons(rule) {}

    QSystemTrayIcon icon;
    QIcon balloonIcon;
    TrayBalloons balloons;
    QTimer next;
};

namespace {

// The executable's own icon, as Explorer and the taskbar show it, at a
// size of the system's (SM_CXSMICON, SM_CXICON); a test program has none
// and gets the style's.
QIcon programIcon(int metric)
{
    const int size = GetSystemMetrics(metric);
    if (const auto icon = static_cast<HICON>(
            LoadImageW(GetModuleHandleW(nullptr), L"IDI_ICON1", IMAGE_ICON, size, size, LR_DEFAULTCOLOR))) {
        const QImage image = QImage::fromHICON(icon);
        DestroyIcon(icon);
        if (!image.isNull())
            return QIcon(QPixmap::fromImage(image));
    }
    return QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation);
}

} // namespace

// The count on the taskbar button, as the shell draws overlays: a small
// badge over the button's icon, where the shell has a taskbar.
static void setOverlay(QWidget *window, int count)
{
    if (!window)
        return;
    ITaskbarList3 *taskbar = nullptr;
    if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                reinterpret_cast<void **>(&taskbar))) || !taskbar)
        return;
    const auto hwnd = reinterpret_cast<HWND>(window->winId());
    if (SUCCEEDED(taskbar->HrInit())) {
        if (count == 0) {
            taskbar->SetOverlayIcon(hwnd, nullptr, L"");
        } else {
            QImage badge(16, 16, QImage::Format_ARGB32_Premultiplied);
            badge.fill(Qt::transparent);
            QPainter painter(&badge);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0xC4, 0x2B, 0x1C));
            painter.drawEllipse(badge.rect());
            QFont font = painter.font();
            font.setPixelSize(count > 9 ? 8 : 11);
            font.setBold(true);
            painter.setFont(font);
            painter.setPen(Qt::white);
            painter.drawText(badge.rect(), Qt::AlignCenter, count > 99 ? QStringLiteral("99") : QString::number(count));
            painter.end();
            const HICON icon = badge.toHICON();
            const std::wstring description = QStringLiteral("Nieprzeczytane: %1").arg(count).toStdWString();
            taskbar->SetOverlayIcon(hwnd, icon, description.c_str());
            DestroyIcon(icon);
        }
    }
    taskbar->Release();
}

void DesktopNotifications::showCount(QWidget *window)
{
    if (m_tray)
        m_tray->icon.setToolTip(m_unseen ? QStringLiteral("Klient (%1)").arg(m_unseen) : QStringLiteral("Klient"));
    setOverlay(window, m_unseen);
}

void DesktopNotifications::Present()
{
    if (m_tray)
        return;
    m_tray = new Tray(m_rule);
    m_tray->icon.setIcon(programIcon(SM_CXSMICON));
    m_tray->balloonIcon = programIcon(SM_CXICON);
    m_tray->icon.setToolTip(QStringLiteral("Klient"));
    m_tray->next.setSingleShot(true);
    connect(&m_tray->next, &QTimer::timeout, this, [this] { sendNext(); });
    connect(&m_tray->icon, &QSystemTrayIcon::messageClicked, this, [this] {
        if (const std::optional<QString> key = m_tray->balloons.Clicked(); key && OnActivated)
            OnActivated(*key);
    });
    connect(&m_tray->icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if ((reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) && OnActivated)
            OnActivated(QString());
    });
    m_tray->icon.show();
}

// The shell keeps an icon its program left until the mouse passes over it.
void DesktopNotifications::Withdraw()
{
    if (!m_tray)
        return;
    m_tray->next.stop();
    m_tray->icon.hide();
}

void DesktopNotifications::show(const QString &key, const QString &summary, const QString &body)
{
    Present();
    if (!m_tray->icon.isVisible())
        return;  // withdrawn: the program is ending
    m_tray->balloons.Add(key, summary, body, std::chrono::steady_clock::now());
    sendNext();
}

void DesktopNotifications::sendNext()
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point now = Clock::now();
    if (const std::optional<TrayBalloons::Balloon> balloon = m_tray->balloons.Take(now)) {
        // Balloons are plain text: nothing received is read as markup. The
        // program's own icon, not the generic information one, and only
        // when the user's quiet time allows.
        const int msecs = int(TrayBalloons::OnScreen.count());
        if (!ShellBalloon::Show(balloon->title, balloon->text, m_tray->balloonIcon, msecs))
            m_tray->icon.showMessage(balloon->title, balloon->text, m_tray->balloonIcon, msecs);
        QTimer::singleShot(TrayBalloons::OnScreen, this, [this, id = balloon->id] { m_tray->balloons.Expired(id); });
    } else if (const std::optional<Clock::time_point> due = m_tray->balloons.Due(now); due && !m_tray->next.isActive()) {
        m_tray->next.start(std::chrono::ceil<std::chrono::milliseconds>(*due - now));
    }
}

// The bus's signals, which never come without a bus.
void DesktopNotifications::actionInvoked(uint, const QString &, const QDBusMessage &)
{
}

void DesktopNotifications::notificationClosed(uint, uint, const QDBusMessage &)
{
}

void DesktopNotifications::ownerChanged(const QString &, const QString &, const QString &)
{
}

} // namespace Platform
