// Klient - LAN messenger
#pragma once

#include <QGroupBox>
#include <QStringList>
#include <vector>

class QButtonGroup;
class QRadioButton;

namespace Platform {

// A captioned box of radio buttons in one column, spread evenly over its
// height, with an item index of -1 when nothing is chosen. Buttons are laid
// out once a burst of additions is over.
class TRadioGroup : public QGroupBox
{
public:
    explicit TRadioGroup(const QString &caption, QWidget *parent = nullptr);

    int Count() const { return int(m_items.size()); }
    QString Item(int index) const { return m_items.at(index); }
    const QStringList &Items() const { return m_items; }

    void AddItem(const QString &text);
    void Clear();

    int ItemIndex() const;
    void SetItemIndex(int index);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    void scheduleLayout();
    void layoutButtons();

    QStringList m_items;
    std::vector<QRadioButton *> m_buttons;
    QButtonGroup *m_group;
    bool m_layoutPending = false;
};

} // namespace Platform
