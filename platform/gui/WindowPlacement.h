// Klient - LAN messenger
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringView>

#include <optional>

namespace Platform {

// Where the user asked the main window to be, with X11's -geometry option
// ([=][WxH][{+-}X{+-}Y]; Qt's -qwindowgeometry takes the same). The option
// is taken out of the command line before Qt sees it, so that one place
// decides the window's geometry: the frame goes where asked, and the outer
// size stays the usual one unless a size is asked too.
class WindowPlacement
{
public:
    // Removes -geometry/--geometry/-qwindowgeometry and its value from argv.
    static WindowPlacement Take(int &argc, char **argv);
    static WindowPlacement Parse(QStringView geometry);

    // The outer top-left for a window of outerSize: the asked position, a
    // negative offset counting from the screen's right or bottom edge, or
    // the usual one when none was asked.
    QPoint OuterTopLeft(QPoint usual, QSize outerSize, const QRect &screen) const;
    // The client size asked for, if one was.
    std::optional<QSize> ClientSize() const { return m_size; }
    // A value given that is no geometry; empty when there was none.
    QString Rejected() const { return m_rejected; }

    bool operator==(const WindowPlacement &) const = default;

private:
    std::optional<QSize> m_size;
    QString m_rejected;
    std::optional<QPoint> m_offset;
    bool m_fromRight = false;
    bool m_fromBottom = false;
};

} // namespace Platform
