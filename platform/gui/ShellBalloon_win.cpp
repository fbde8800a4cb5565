// Klient - LAN messenger
#include "platform/gui/ShellBalloon.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <algorithm>
#include <cwchar>

namespace Platform {

namespace {

// Qt's tray icons all have id 0 on their own message window.
constexpr UINT QtIconId = 0;

// size counts the whole buffer in UTF-16 units, terminator included, and must be at least 1: a
// buffer of 64 takes 63 units of text.
void copyLimited(const QString &from, wchar_t *to, qsizetype size)
{
    QString text = from.left(size - 1);
    // A surrogate pair is never split at the limit.
    if (!text.isEmpty() && text.back().isHighSurrogate())
        text.chop(1);
    // toWCharArray() writes no terminator. It returns at most size - 1 units here, so the zero
    // below still fits.
    const qsizetype length = text.toWCharArray(to);
    to[length] = L'\0';
}

} // namespace

NOTIFYICONDATAW ShellBalloon::Data(HWND window, const QString &title, const QString &text, HICON icon, int msecs)
{
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = QtIconId;
    // NIM_MODIFY changes only what the flags name, so the icon's picture, tip text and callback
    // message stay as Qt set them.
    data.uFlags = NIF_INFO | NIF_SHOWTIP;
    // The shell shows nothing for an empty text, even with a title.
    copyLimited(text.isEmpty() ? QStringLiteral(" ") : text, data.szInfo, std::size(data.szInfo));
    copyLimited(title, data.szInfoTitle, std::size(data.szInfoTitle));
    // A negative time would wrap to a huge unsigned one: -1 would become 4294967295.
    data.uTimeout = UINT(std::max(msecs, 0));
    data.dwInfoFlags = NIIF_RESPECT_QUIET_TIME;
    if (icon) {
        data.dwInfoFlags |= NIIF_USER;
        data.hBalloonIcon = icon;
        ICONINFO info{};
        if (GetIconInfo(icon, &info)) {
            // A monochrome icon has no colour bitmap, so its mask is measured instead. With
            // SM_CXICON at 32, a 32-pixel icon gets the large flag and a 16-pixel one does not.
            BITMAP bitmap{};
            if (GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap)
                && bitmap.bmWidth >= GetSystemMetrics(SM_CXICON))
                data.dwInfoFlags |= NIIF_LARGE_ICON;
            // GetIconInfo() makes new bitmaps that the caller owns; left undeleted, they would
            // leak GDI objects at every balloon.
            if (info.hbmColor)
                DeleteObject(info.hbmColor);
            if (info.hbmMask)
                DeleteObject(info.hbmMask);
        }
    } else {
        data.dwInfoFlags |= NIIF_INFO;
    }
    return data;
}

HWND ShellBalloon::trayWindow()
{
    HWND found = nullptr;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM result) -> BOOL {
            wchar_t name[256];
            if (!GetClassNameW(window, name, int(std::size(name))))
                return TRUE;
            const size_t length = wcslen(name);
            static constexpr wchar_t suffix[] = L"TrayIconMessageWindowClass";
            const size_t suffixLength = std::size(suffix) - 1;
            // Only the end of the class name is compared, whatever precedes it. The length test
            // comes first, since a shorter name would put the pointer before the buffer.
            if (length >= suffixLength && wcscmp(name + length - suffixLength, suffix) == 0) {
                *reinterpret_cast<HWND *>(result) = window;
                // FALSE ends the enumeration, so the first match is the one returned.
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

bool ShellBalloon::Show(const QString &title, const QString &text, const QIcon &icon, int msecs)
{
    const HWND window = trayWindow();
    if (!window)
        return false;
    const int side = GetSystemMetrics(SM_CXICON);
    const QPixmap pixmap = icon.pixmap(side, side);
    // QIcon may return a pixmap smaller than asked for, so it is scaled to the full side, which
    // Data() needs to choose the large icon. The handle belongs to this function.
    const HICON handle = pixmap.isNull() ? nullptr : pixmap.toImage().scaled(side, side).toHICON();
    NOTIFYICONDATAW data = Data(window, title, text, handle, msecs);
    const bool shown = Shell_NotifyIconW(NIM_MODIFY, &data);
    // The shell keeps a copy.
    if (handle)
        DestroyIcon(handle);
    return shown;
}

} // namespace Platform
