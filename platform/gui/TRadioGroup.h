// Klient - LAN messenger
#pragma once

#include <QBasicTimer>
#include <QGroupBox>
#include <QPixmap>
#include <QStaticText>
#include <QStringList>

#include <optional>
#include <vector>

class QScrollBar;

namespace Platform {

// A captioned box of radio buttons in one column, with an item index of -1
// when nothing is chosen. The buttons are spread evenly over the box's
// height; when the box is too low for them all at MinimumPitch, they take
// MinimumPitch each and the column scrolls. The buttons are drawn, not
// made: adding the 4,000th costs what the first did, and only the rows in
// view are painted. Assistive technology still sees one radio button per
// item, named by its text.
class TRadioGroup : public QGroupBox
{
    Q_OBJECT

public:
    explicit TRadioGroup(const QString &caption, QWidget *parent = nullptr);

    static constexpr int MinimumPitch = 13;

    int Count() const { return int(m_items.size()); }
    QString Item(int index) const { return m_items.at(index); }
    const QStringList &Items() const { return m_items; }

    void AddItem(const QString &text);
    void Clear();

    int ItemIndex() const { return m_index; }
    // Chooses an item (or none, with -1) and scrolls it into view.
    void SetItemIndex(int index);

    // The part of the column in view, in the box's coordinates, and where a
    // row is; the row at a point, or -1.
    QRect Viewport() const;
    QRect RowRect(int index) const;
    int RowAt(const QPoint &point) const;
    bool Scrolls() const;
    QScrollBar *ScrollBar() const { return m_scrollBar; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void changeEvent(QEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    int top() const { return m_top; }
    int usableHeight() const;
    int scrollOffset() const;
    int pitch() const;
    int rowsInView() const;
    void updateScrollRange();
    void scrollTo(int index);
    void notifyChecked(int index, bool checked);
    void notifyCreated();

    struct Rows
    {
        QSize size;
        qint64 palette = 0;
        bool active = false;
        qreal ratio = 0;
        const QStyle *style = nullptr;
        QRect indicator, label;  // within a row
        QPixmap on, off;
    };
    const Rows &rowGeometry() const;
    const QStaticText &staticText(int index) const;
    mutable Rows m_rows;
    mutable std::vector<std::optional<QStaticText>> m_texts;
    QBasicTimer m_rangeTimer;
    static constexpr int rangeFrameMs = 16;

    QStringList m_items;
    int m_index = -1;
    int m_top;  // below the caption
    QScrollBar *m_scrollBar;
};

} // namespace Platform
