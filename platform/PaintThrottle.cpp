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
        if (w)
            w->setUpdatesEnabled(true);
    });
}

} // namespace Platform
