// Klient - LAN messenger
#include "platform/gui/RadioGroupAccessible.h"

#include "platform/gui/TRadioGroup.h"

#include <QPointer>

namespace Platform {

// One item of the group, with no QObject behind it. It holds only the group and a fixed index and
// reads text, position and state afresh on each call, so it follows changes to the items. Once the
// group is gone or has fewer items, isValid() turns false and the entry answers with empty values.
class RadioGroupAccessible::Entry : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    Entry(TRadioGroup *group, int index) : m_group(group), m_index(index) {}

    bool isValid() const override { return m_group && m_index < m_group->Count(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_group ? m_group->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_group); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::RadioButton; }

    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name && isValid() ? m_group->Item(m_index) : QString();
    }
    void setText(QAccessible::Text, const QString &) override {}

    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect row = m_group->RowRect(m_index);
        return QRect(m_group->mapToGlobal(row.topLeft()), row.size());
    }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.checkable = true;
        s.focusable = true;
        // Only the checked entry can have the focus, which matches focusChild(): the keyboard
        // focus belongs to the group as a whole.
        s.checked = m_group->ItemIndex() == m_index;
        s.focused = s.checked && m_group->hasFocus();
        s.invisible = !m_group->isVisible();
        s.offscreen = !m_group->Viewport().intersects(m_group->RowRect(m_index));
        return s;
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast matters: the action interface is the second base class and lies at another
        // address than the object itself, which a void pointer could not correct later.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }

    // Windows' UI Automation bridge turns Invoke and SelectionItem.Select
    // into "press", what Narrator and NVDA use on an entry: it chooses the
    // entry as "toggle" does.
    QStringList actionNames() const override { return {toggleAction(), pressAction()}; }
    void doAction(const QString &name) override
    {
        // An assistive tool may still hold an entry whose item has gone; its action is then
        // ignored.
        if ((name == toggleAction() || name == pressAction()) && isValid())
            m_group->SetItemIndex(m_index);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    QPointer<TRadioGroup> m_group;
    int m_index;
};

namespace {

// Qt offers each object that needs an interface; null for anything but a TRadioGroup lets it try
// other factories.
QAccessibleInterface *factory(const QString &, QObject *object)
{
    if (auto *group = qobject_cast<TRadioGroup *>(object))
        return new RadioGroupAccessible(group);
    return nullptr;
}

} // namespace

void RadioGroupAccessible::Install()
{
    // A static's initialiser runs once, however often Install() is called.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(installed);
}

RadioGroupAccessible::RadioGroupAccessible(TRadioGroup *group)
    : QAccessibleWidget(group, QAccessible::Grouping)
{
}

RadioGroupAccessible::~RadioGroupAccessible()
{
    // The entries have no QObject whose end would remove them from Qt's registry, so they are
    // deleted here by id.
    for (const QAccessible::Id id : m_entries)
        QAccessible::deleteAccessibleInterface(id);
}

TRadioGroup *RadioGroupAccessible::group() const
{
    return static_cast<TRadioGroup *>(widget());
}

int RadioGroupAccessible::childCount() const
{
    return group()->Count();
}

QAccessibleInterface *RadioGroupAccessible::child(int index) const
{
    if (index < 0 || index >= childCount())
        return nullptr;
    // Fills the gap up to index, so that position i in m_entries is the entry for item i: with one
    // entry made, child(3) adds 1, 2 and 3. Entries are not removed when the group shrinks; they
    // turn invalid and serve again if it grows.
    while (m_entries.size() <= size_t(index))
        m_entries.push_back(QAccessible::registerAccessibleInterface(new Entry(group(), int(m_entries.size()))));
    return QAccessible::accessibleInterface(m_entries[size_t(index)]);
}

int RadioGroupAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    // Compares with entries already made and creates none. The childCount() bound leaves out
    // entries beyond the present items, which give -1.
    for (size_t i = 0; i < m_entries.size() && int(i) < childCount(); ++i)
        if (QAccessible::accessibleInterface(m_entries[i]) == child)
            return int(i);
    return -1;
}

QAccessibleInterface *RadioGroupAccessible::childAt(int x, int y) const
{
    // Takes screen coordinates, while RowAt works in the group's own. child() turns an index
    // outside the items into null.
    return child(group()->RowAt(group()->mapFromGlobal(QPoint(x, y))));
}

QAccessibleInterface *RadioGroupAccessible::focusChild() const
{
    return group()->hasFocus() ? child(group()->ItemIndex()) : nullptr;
}

} // namespace Platform
