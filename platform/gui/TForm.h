// Klient - LAN messenger
#pragma once

#include <QWidget>

namespace Platform {

// A top-level window that speaks in outer sizes, as window layouts here are
// given with the frame included, and that turns window activation into a
// FormActivate() call guarded by the standard error report.
class TForm : public QWidget
{
public:
    explicit TForm(Qt::WindowFlags flags = Qt::Window);

    // Left and top of the frame.
    int Left() const;
    int Top() const;

    void SetBounds(int left, int top, int outerWidth, int outerHeight);
    void SetOuterHeight(int outerHeight);
    int OuterHeight() const;

    // The first form made is the main one: others hand the focus back to it.
    static TForm *MainForm();

    // The client size for an outer size asked for, given what the frame
    // takes: the outer size is kept where the frame leaves the client at
    // least least (the room the controls need), and grows by what a
    // thicker frame takes where it does not. An empty least keeps it always.
    static QSize ClientSize(QSize outer, QSize frameExtra, QSize least);
    // The room this window's controls need (SetLeastClientSize).
    QSize LeastClientSize() const { return m_leastClient; }

    // "MS Sans Serif" at 11 pixels (8 points), as its TrueType successor
    // where there is one (on Windows "MS Sans Serif" is a bitmap font of
    // fixed sizes without Polish letters), or the nearest narrow sans.
    static QFont WindowFont();

protected:

    virtual void FormActivate() {}

    // Asks for activation as soon as the loop first shows the window, so a
    // window without a window manager (or behind focus-stealing rules)
    // still gets its first FormActivate().
    void SetActivateOnFirstShow(bool on) { m_activateOnFirstShow = on; }
    // The room the controls need, for ClientSize.
    void SetLeastClientSize(QSize least) { m_leastClient = least; }

    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QSize frameExtra() const;
    QSize knownFrameExtra();
    void applyOuterSize(int outerWidth, int outerHeight);

    bool m_activateOnFirstShow = false;
    bool m_shownOnce = false;
    bool m_awaitingFrame = false;
    QSize m_appliedExtra{0, 0};
    QSize m_knownExtra{0, 0};
    bool m_fixedSize = false;
    int m_wantedOuterWidth = -1;
    int m_wantedOuterHeight = -1;
    QSize m_leastClient;

protected:
    // Dialog borders do not let the user resize the window.
    void SetFixedBorder(bool fixed) { m_fixedSize = fixed; }
};

} // namespace Platform
