// Klient - LAN messenger
#include "platform/gui/PaintThrottle.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace Platform {

namespace {

// Notes whether the window was exposed while its painting was held: Qt
// drops such an exposure, and the window must then be painted outright.
class ExposureWatch : public QObject
{
public:
    using QObject::QObject;
    bool exposed = false;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Expose)
            exposed = true;
        return false;
    }
};

} // namespace

void PaintThrottle::Changed(QWidget *widget)
{
    if (!widget->updatesEnabled())
        return; // a frame is already pending
    widget->setUpdatesEnabled(false);
    QPointer<ExposureWatch> watch;
    if (widget->isWindow() && widget->windowHandle()) {
        watch = new ExposureWatch(widget);
        widget->windowHandle()->installEventFilter(watch);
    }
    QTimer::singleShot(FrameMs, widget, [w = QPointer<QWidget>(widget), watch] {
        if (!w)
            return;
        w->setUpdatesEnabled(true);
        if (watch) {
            const bool exposed = watch->exposed;
            delete watch.data();
            if (exposed && w->isVisible())
                w->repaint();
        }
    });
}

} // namespace Platform
