// Klient - LAN messenger
#pragma once

#include <QAccessibleWidget>

#include <vector>

namespace Platform {

class TRadioGroup;

// What assistive technology sees of a TRadioGroup: a group with one radio
// button per item, named by the item's text, checked when it is the item
// index, and toggled by its action, as if each were a widget of its own.
class RadioGroupAccessible : public QAccessibleWidget
{
public:
    explicit RadioGroupAccessible(TRadioGroup *group);
    ~RadioGroupAccessible() override;

    // Makes TRadioGroup use this interface; once is enough.
    static void Install();

    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *childAt(int x, int y) const override;
    QAccessibleInterface *focusChild() const override;

private:
    class Entry;
    TRadioGroup *group() const;

    mutable std::vector<QAccessible::Id> m_entries;  // made on demand, kept until the group goes
};

} // namespace Platform
