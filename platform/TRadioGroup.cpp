// Klient - LAN messenger
#include "platform/TRadioGroup.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QRadioButton>

namespace Platform {

// Captions, buttons and group ids stay in step, so an entry's position serves as its id. Adding an
// entry or resizing the box only posts a layout request, and the event handler then places every
// button in one pass. Clearing takes effect at once and needs no layout.
TRadioGroup::TRadioGroup(const QString &caption, QWidget *parent)
    : QGroupBox(caption, parent), m_group(new QButtonGroup(this))
{
    m_group->setExclusive(true);
}

void TRadioGroup::AddItem(const QString &text)
{
    // Shown by the next layout, in place: a burst of entries is shown once.
    auto *button = new QRadioButton(text, this);
    // The id is the count before this button joins, so the first gets 0 and ItemIndex() can return
    // the checked id as it is.
    m_group->addButton(button, int(m_buttons.size()));
    m_buttons.push_back(button);
    m_items.append(text);
    scheduleLayout();
}

void TRadioGroup::Clear()
{
    for (QRadioButton *button : m_buttons) {
        m_group->removeButton(button);
        delete button;
    }
    m_buttons.clear();
    m_items.clear();
}

int TRadioGroup::ItemIndex() const
{
    return m_group->checkedId();
}

void TRadioGroup::SetItemIndex(int index)
{
    // Any index out of range, not just -1, clears the choice.
    if (index >= 0 && index < Count()) {
        m_buttons[size_t(index)]->setChecked(true);
        return;
    }
    // An exclusive group refuses to uncheck its last checked button.
    if (QAbstractButton *checked = m_group->checkedButton()) {
        m_group->setExclusive(false);
        checked->setChecked(false);
        m_group->setExclusive(true);
    }
}

void TRadioGroup::resizeEvent(QResizeEvent *event)
{
    QGroupBox::resizeEvent(event);
    scheduleLayout();
}

// Entries arrive in bursts; lay them out once per burst, not once per entry.
void TRadioGroup::scheduleLayout()
{
    if (m_layoutPending)
        return;
    m_layoutPending = true;
    QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
}

bool TRadioGroup::event(QEvent *e)
{
    // A layout request that scheduleLayout() did not ask for goes on to the base class.
    if (e->type() == QEvent::LayoutRequest && m_layoutPending) {
        m_layoutPending = false;
        layoutButtons();
        return true;
    }
    return QGroupBox::event(e);
}

void TRadioGroup::layoutButtons()
{
    // An empty box would divide by zero below; Clear() can leave one with a request still pending.
    if (m_buttons.empty())
        return;
    const int top = fontMetrics().height() + 2;
    const int usable = qMax(0, height() - top - 4);
    const int count = int(m_buttons.size());
    // With a height of 124 and a font height of 16, top is 18 and usable 102; four buttons get 25
    // each and 2 pixels stay free below.
    const int pitch = qMax(1, usable / count);
    for (int i = 0; i < count; ++i) {
        QRadioButton *button = m_buttons[size_t(i)];
        button->setGeometry(8, top + i * pitch, width() - 16, pitch);
        // A button added to a box already on screen stays hidden until shown.
        if (button->isHidden())
            button->show();
    }
}

} // namespace Platform
