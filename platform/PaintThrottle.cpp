// Klient - LAN messenger
#include "platform/PaintThrottle.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace Platform {

void PaintThrottle::Changed(QWidget *widget)
{
    if (!widget->updatesEnabled())
        return; // a frame is already pending
    widget->setUpdatesEnabled(false);
    QTimer::singleShot(FrameMs, widget, [w = QPointer<QWidget>(widget)] {
        if (!w)
            return;
        w->setUpdatesEnabled(true);
        // A window exposed while it was held has dropped that exposure, and
        // the request to paint it may be taken for one still on its way:
        // paint now, whatever was asked meanwhile.
        if (w->isWindow() && w->isVisible())
            w->repaint();
    });
}

} // namespace Platform
