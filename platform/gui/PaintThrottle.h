// Klient - LAN messenger
#pragma once

class QWidget;

namespace Platform {

// Holds back painting of a widget that changes in bursts (a log taking a
// hundred lines, a list taking 250 entries) to one frame per interval, so
// that the burst is handled before it is painted instead of between paints.
class PaintThrottle
{
public:
    static constexpr int FrameMs = 16;
    static void Changed(QWidget *widget);
};

} // namespace Platform
