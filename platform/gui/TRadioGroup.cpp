// Klient - LAN messenger
#include "platform/gui/TRadioGroup.h"

#include "platform/gui/RadioGroupAccessible.h"

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimerEvent>
#include <QWheelEvent>

namespace Platform {

// Draws and runs a column of radio buttons inside one widget. The item list and the item index are
// the state; Scrolls(), pitch() and Viewport() derive the layout from the item count and the box's
// height, and painting, hit testing and scrolling all build on those. Mouse, keyboard and
// accessibility choices meet in SetItemIndex(), which notifies, repaints and scrolls. Whatever
// changes the count, font or size must bring the scroll bar up to date through
// updateScrollRange(), at once or by the range timer. Text layouts and indicator pixmaps are
// cached and rebuilt when painting needs them.
TRadioGroup::TRadioGroup(const QString &caption, QWidget *parent)
    : QGroupBox(caption, parent), m_top(fontMetrics().height() + 2), m_scrollBar(new QScrollBar(Qt::Vertical, this))
{
    RadioGroupAccessible::Install();
    setFocusPolicy(Qt::StrongFocus);
    m_scrollBar->hide();
    // Keys must keep going to the group, which moves the choice, and not to the bar.
    m_scrollBar->setFocusPolicy(Qt::NoFocus);
    // It paints all of itself: a change of its range repaints nothing beneath.
    m_scrollBar->setAttribute(Qt::WA_OpaquePaintEvent);
    connect(m_scrollBar, &QScrollBar::valueChanged, this, [this] { update(Viewport()); });
}

void TRadioGroup::changeEvent(QEvent *event)
{
    QGroupBox::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // The cached layouts hold the old font, and the caption's height decides where the rows
        // begin, so both go before the range is worked out again.
        m_texts.clear();
        m_top = fontMetrics().height() + 2;
        updateScrollRange();
    }
}

QRect TRadioGroup::Viewport() const
{
    const int right = Scrolls() ? m_scrollBar->width() + 2 : 0;
    return QRect(8, top(), qMax(0, width() - 16 - right), usableHeight());
}

// Below the caption, above the frame's bottom edge.
int TRadioGroup::usableHeight() const
{
    return qMax(0, height() - top() - 4);
}

int TRadioGroup::scrollOffset() const
{
    return Scrolls() ? m_scrollBar->value() : 0;
}

bool TRadioGroup::Scrolls() const
{
    // With 130 usable pixels, 10 items get 13 each and fit; 11 would get 11 each, so the column
    // scrolls. This must not ask Viewport(), which itself depends on the answer.
    return Count() > 0 && usableHeight() / Count() < MinimumPitch;
}

// Spread evenly while every row gets MinimumPitch; MinimumPitch and a
// scrolling column after that.
int TRadioGroup::pitch() const
{
    // Avoids dividing by zero in an empty box. The result is at least MinimumPitch, so callers may
    // divide by it.
    if (Count() == 0)
        return MinimumPitch;
    return qMax(MinimumPitch, usableHeight() / Count());
}

int TRadioGroup::rowsInView() const
{
    // At least one, so that the page keys move even in a very low box.
    return qMax(1, Viewport().height() / pitch());
}

QRect TRadioGroup::RowRect(int index) const
{
    const QRect view = Viewport();
    const int offset = scrollOffset();
    // The result may lie partly or wholly outside Viewport() when the column scrolls; callers clip
    // or intersect it.
    return QRect(view.left(), view.top() + index * pitch() - offset, view.width(), pitch());
}

int TRadioGroup::RowAt(const QPoint &point) const
{
    const QRect view = Viewport();
    if (!view.contains(point))
        return -1;
    const int offset = scrollOffset();
    const int row = (point.y() - view.top() + offset) / pitch();
    // Even spreading can leave a few pixels below the last row: 100 pixels for 7 items give a
    // pitch of 14, and the last two pixels would count as row 7.
    return row < Count() ? row : -1;
}

void TRadioGroup::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_rangeTimer.timerId()) {
        QGroupBox::timerEvent(event);
        return;
    }
    m_rangeTimer.stop();
    updateScrollRange();
}

void TRadioGroup::updateScrollRange()
{
    // This call does the work a pending timer was waiting to do.
    m_rangeTimer.stop();
    const bool scrolls = Scrolls();
    const int usable = usableHeight();
    m_scrollBar->setGeometry(width() - 4 - m_scrollBar->sizeHint().width(), top(),
                             m_scrollBar->sizeHint().width(), usable);
    // The largest value puts the last row at the bottom of the view: 20 rows of 13 in 130 pixels
    // give a range of 0 to 130.
    m_scrollBar->setRange(0, scrolls ? qMax(0, Count() * pitch() - usable) : 0);
    m_scrollBar->setSingleStep(pitch());
    m_scrollBar->setPageStep(qMax(1, usable));
    if (scrolls != m_scrollBar->isVisible())
        m_scrollBar->setVisible(scrolls);
}

void TRadioGroup::AddItem(const QString &text)
{
    m_items.append(text);
    // Only what changes the column's shape or what is in view costs a thing:
    // an entry below the view of a scrolling column moves only the scroll
    // bar's thumb, and that once a frame, however many entries came.
    const bool scrolled = m_scrollBar->isVisible();
    if (scrolled && !Viewport().intersects(RowRect(Count() - 1))) {
        // A running timer is left alone: restarting it for each entry would put the update off for
        // as long as the burst lasts.
        if (!m_rangeTimer.isActive())
            m_rangeTimer.start(rangeFrameMs, this);
        notifyCreated();
        return;
    }
    // Covers the item that first makes the column scroll as well as a new row that lands in view
    // of one already scrolling.
    if (Scrolls() || scrolled)
        updateScrollRange();
    // While the rows are spread evenly, one more item can change the pitch and so move them all;
    // the whole column is repainted.
    if (isVisible())
        update(Viewport());
    notifyCreated();
}

void TRadioGroup::notifyCreated()
{
    if (QAccessible::isActive()) {
        QAccessibleEvent created(this, QAccessible::ObjectCreated);
        // The new row is named by the last index, so the item must be in the list before this is
        // called.
        created.setChild(Count() - 1);
        QAccessible::updateAccessibility(&created);
    }
}

void TRadioGroup::Clear()
{
    if (QAccessible::isActive()) {
        // Sent while the items still exist, so that a listener can still read the row it is told
        // about, and from the last row up, so that the indexes still to be announced keep their
        // meaning.
        for (int i = Count() - 1; i >= 0; --i) {
            QAccessibleEvent destroyed(this, QAccessible::ObjectDestroyed);
            destroyed.setChild(i);
            QAccessible::updateAccessibility(&destroyed);
        }
    }
    m_items.clear();
    m_texts.clear();
    m_index = -1;
    m_scrollBar->setValue(0);
    updateScrollRange();
    update();
}

void TRadioGroup::SetItemIndex(int index)
{
    // An index out of range clears the choice: with 5 items, 5 acts like -1.
    if (index < -1 || index >= Count())
        index = -1;
    if (index != m_index) {
        const int old = m_index;
        // Set before either notification, so that a listener asking for a row's state gets the new
        // one.
        m_index = index;
        if (old >= 0)
            notifyChecked(old, false);
        if (index >= 0)
            notifyChecked(index, true);
        update(Viewport());
    }
    // Outside the test above, so that choosing the current row again brings it back into view.
    if (index >= 0)
        scrollTo(index);
}

void TRadioGroup::notifyChecked(int index, bool checked)
{
    if (!QAccessible::isActive())
        return;
    QAccessible::State changed;
    // Marks which state changed, not its new value, so it is true for unchecking as well; the
    // listener reads the value from the row's own state.
    changed.checked = true;
    QAccessibleStateChangeEvent event(this, changed);
    event.setChild(index);
    QAccessible::updateAccessibility(&event);
    // The focus follows the chosen row, so a new choice in a focused group is also a move of the
    // focus.
    if (checked && hasFocus()) {
        QAccessibleEvent focus(this, QAccessible::Focus);
        focus.setChild(index);
        QAccessible::updateAccessibility(&focus);
    }
}

void TRadioGroup::scrollTo(int index)
{
    if (!Scrolls())
        return;
    if (m_rangeTimer.isActive())
        updateScrollRange();  // the range must reach the row first
    // Scrolls no further than needed. With 130 pixels in view and the bar at 0, row 12 spans 156
    // to 169, so the value becomes 39 and the row ends at the bottom edge; a row above the view
    // goes to its top.
    const int rowTop = index * pitch();
    const int usable = Viewport().height();
    if (rowTop < m_scrollBar->value())
        m_scrollBar->setValue(rowTop);
    else if (rowTop + pitch() > m_scrollBar->value() + usable)
        m_scrollBar->setValue(rowTop + pitch() - usable);
}

void TRadioGroup::resizeEvent(QResizeEvent *event)
{
    QGroupBox::resizeEvent(event);
    // The range comes first, as the bar would cut a value off at its old limit; then the chosen
    // row is kept in view.
    updateScrollRange();
    if (m_index >= 0)
        scrollTo(m_index);
}

void TRadioGroup::paintEvent(QPaintEvent *event)
{
    QGroupBox::paintEvent(event);
    if (m_items.isEmpty())
        return;
    const QRect area = Viewport() & event->rect();
    if (area.isEmpty())
        return;  // the caption, the frame or the scroll bar only
    QPainter painter(this);
    // A row scrolled halfway out would otherwise paint over the caption or the frame.
    painter.setClipRect(area);
    const QRect view = Viewport();
    const int offset = scrollOffset();
    // Only rows touching the area to repaint are drawn. With a pitch of 13, an offset of 39 and
    // all 130 pixels to paint, that is row 3 (39 / 13) to row 12 (168 / 13).
    const int first = qMax(0, (area.top() - view.top() + offset) / pitch());
    const int last = qMin(Count() - 1, (area.bottom() - view.top() + offset) / pitch());
    // A radio button per row, as the style draws one, but with the two
    // indicators drawn once and reused: drawing each from scratch costs most
    // of a frame when a long list is in view.
    const Rows &rows = rowGeometry();
    const QColor text = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText);
    painter.setPen(text);
    for (int i = first; i <= last; ++i) {
        const QRect row = RowRect(i);
        const QRect indicator = rows.indicator.translated(row.topLeft());
        const QRect label = rows.label.translated(row.topLeft());
        painter.drawPixmap(indicator.topLeft(), i == m_index ? rows.on : rows.off);
        const QStaticText &caption = staticText(i);
        painter.drawStaticText(QPointF(label.left(), label.top() + (label.height() - caption.size().height()) / 2),
                               caption);
        if (i == m_index && hasFocus()) {
            QStyleOptionFocusRect focus;
            focus.initFrom(this);
            // The focus frame hugs the text with two pixels to spare on each side, but never grows
            // past the label's space.
            focus.rect = painter.boundingRect(label, Qt::AlignLeft | Qt::AlignVCenter, m_items.at(i))
                             .adjusted(-2, 0, 2, 0) & label.adjusted(-2, 0, 2, 0);
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
        }
    }
}

// A row's text laid out once, the first time it is painted.
const QStaticText &TRadioGroup::staticText(int index) const
{
    // Adding items leaves this cache alone; it grows here, with empty slots for rows not painted
    // yet. Growing may move the elements, so a returned reference must not be kept across calls.
    if (m_texts.size() < size_t(Count()))
        m_texts.resize(size_t(Count()));
    std::optional<QStaticText> &text = m_texts[size_t(index)];
    if (!text) {
        text.emplace(m_items.at(index));
        // Item text is shown as it stands, even if it looks like markup.
        text->setTextFormat(Qt::PlainText);
        text->prepare(QTransform(), font());
    }
    return *text;
}

// Where a row's indicator and label go, and the two indicators, for the
// current pitch, width, style and palette.
const TRadioGroup::Rows &TRadioGroup::rowGeometry() const
{
    const QSize row(Viewport().width(), pitch());
    const qint64 palette = this->palette().cacheKey();
    const bool active = isActiveWindow();
    const qreal ratio = devicePixelRatioF();
    // Both the geometry and the pixmaps depend on these values, so a change in one rebuilds the
    // lot. The initial ratio of 0 matches no real screen, which makes the first call build.
    if (m_rows.size == row && m_rows.palette == palette && m_rows.active == active && m_rows.ratio == ratio
        && m_rows.style == style())
        return m_rows;
    m_rows.size = row;
    m_rows.palette = palette;
    m_rows.active = active;
    m_rows.ratio = ratio;
    m_rows.style = style();
    QStyleOptionButton option;
    option.initFrom(this);
    // One pair of pixmaps serves all rows, so focus and hover must not be drawn into it;
    // paintEvent() adds the focus frame itself.
    option.state &= ~(QStyle::State_HasFocus | QStyle::State_MouseOver);
    option.rect = QRect(QPoint(0, 0), row);
    m_rows.indicator = style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, this);
    m_rows.label = style()->subElementRect(QStyle::SE_RadioButtonContents, &option, this);
    for (const bool on : {true, false}) {
        // Sized in device pixels to stay sharp: a 13 by 13 indicator at a ratio of 2 gets 26 by 26
        // pixels, and is still drawn in logical units.
        QPixmap pixmap(m_rows.indicator.size() * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        QStyleOptionButton indicator = option;
        indicator.rect = QRect(QPoint(0, 0), m_rows.indicator.size());
        // Drawn once, for every row: no widget's state goes from one to the
        // other. Named as the group, on then off, Windows' style would take
        // it for a change and paint where the transition starts.
        indicator.styleObject = nullptr;
        indicator.state |= on ? QStyle::State_On : QStyle::State_Off;
        style()->drawPrimitive(QStyle::PE_IndicatorRadioButton, &indicator, &p, this);
        (on ? m_rows.on : m_rows.off) = pixmap;
    }
    return m_rows;
}

void TRadioGroup::mousePressEvent(QMouseEvent *event)
{
    const int row = RowAt(event->position().toPoint());
    if (event->button() != Qt::LeftButton || row < 0) {
        QGroupBox::mousePressEvent(event);
        return;
    }
    // Focus is taken before the choice, so that notifyChecked() finds the group focused and
    // reports the row as the focus too.
    setFocus(Qt::MouseFocusReason);
    SetItemIndex(row);
}

void TRadioGroup::wheelEvent(QWheelEvent *event)
{
    // The bar turns the wheel into a new value, and its valueChanged signal repaints the column.
    if (Scrolls())
        QApplication::sendEvent(m_scrollBar, event);
    else
        QGroupBox::wheelEvent(event);
}

void TRadioGroup::keyPressEvent(QKeyEvent *event)
{
    if (Count() == 0) {
        QGroupBox::keyPressEvent(event);
        return;
    }
    const int last = Count() - 1;
    const int current = m_index;
    int next;
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Left:
        // With nothing chosen, the arrows and Space start at the first row. Otherwise movement
        // stops at the ends and does not wrap.
        next = current < 0 ? 0 : qMax(0, current - 1);
        break;
    case Qt::Key_Down:
    case Qt::Key_Right:
        next = current < 0 ? 0 : qMin(last, current + 1);
        break;
    case Qt::Key_PageUp:
        next = qMax(0, current - rowsInView());
        break;
    case Qt::Key_PageDown:
        // With nothing chosen, current is -1, so a page of 10 rows leads to row 9, the last of the
        // first page.
        next = qMin(last, current + rowsInView());
        break;
    case Qt::Key_Home:
        next = 0;
        break;
    case Qt::Key_End:
        next = last;
        break;
    case Qt::Key_Space:
        next = current < 0 ? 0 : current;
        break;
    default:
        // Return and Escape belong to the window.
        QGroupBox::keyPressEvent(event);
        return;
    }
    SetItemIndex(next);
}

void TRadioGroup::focusInEvent(QFocusEvent *event)
{
    QGroupBox::focusInEvent(event);
    // The focus frame around the chosen row appears with the focus, so the rows need painting.
    update(Viewport());
    // Names the chosen row as the focus, where the group alone would not tell which button is
    // meant.
    if (m_index >= 0 && QAccessible::isActive()) {
        QAccessibleEvent focus(this, QAccessible::Focus);
        focus.setChild(m_index);
        QAccessible::updateAccessibility(&focus);
    }
}

void TRadioGroup::focusOutEvent(QFocusEvent *event)
{
    QGroupBox::focusOutEvent(event);
    // Takes the focus frame away again.
    update(Viewport());
}

} // namespace Platform
