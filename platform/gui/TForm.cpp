// Klient - LAN messenger
#include "platform/gui/TForm.h"

#include "platform/gui/TApplication.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QHideEvent>
#include <QPointer>
#include <QShowEvent>
#include <QTimer>
#include <QWindow>

namespace Platform {

namespace {

QPointer<TForm> mainForm;

// A form is a window to assistive technology, named by its caption; a bare
// top-level widget would be a nameless filler.
QAccessibleInterface *formAccessible(const QString &, QObject *object)
{
    if (auto *form = dynamic_cast<TForm *>(object))
        return new QAccessibleWidget(form, QAccessible::Window);
    return nullptr;
}

} // namespace

TForm::TForm(Qt::WindowFlags flags)
    : QWidget(nullptr, flags)
{
    static const bool accessible = [] {
        QAccessible::installFactory(formAccessible);
        return true;
    }();
    Q_UNUSED(accessible);
    if (!mainForm)
        mainForm = this;
}

TForm *TForm::MainForm()
{
    return mainForm;
}

void TForm::hideEvent(QHideEvent *e)
{
    QWidget::hideEvent(e);
    // A dialog closed from the keyboard leaves the keyboard with the main window.
    if (mainForm && mainForm != this && mainForm->isVisible() && !e->spontaneous())
        mainForm->activateWindow();
}

QFont TForm::WindowFont()
{
    QFont font;
    // Its metrics are MS Sans Serif's; where neither is there, a narrow
    // sans keeps captions inside controls sized for them.
    font.setFamilies({QStringLiteral("Microsoft Sans Serif"), QStringLiteral("MS Sans Serif"),
                      QStringLiteral("DejaVu Sans Condensed"),
                      QStringLiteral("Liberation Sans Narrow"), QStringLiteral("Sans Serif")});
    font.setPixelSize(11);
    return font;
}

int TForm::Left() const
{
    return frameGeometry().left();
}

int TForm::Top() const
{
    return frameGeometry().top();
}

QSize TForm::knownFrameExtra()
{
    const QSize extra = frameExtra();
    if (!extra.isNull())
        m_knownExtra = extra;
    return m_knownExtra;
}

QSize TForm::frameExtra() const
{
    // Known only once the window has been framed; until then the outer
    // size is the client size.
    const QWindow *window = windowHandle();
    if (!window)
        return QSize(0, 0);
    const QMargins m = window->frameMargins();
    return QSize(qMax(0, m.left() + m.right()), qMax(0, m.top() + m.bottom()));
}

// A width of -1 keeps the client width as it is.
void TForm::applyOuterSize(int outerWidth, int outerHeight)
{
    m_wantedOuterWidth = outerWidth;
    m_wantedOuterHeight = outerHeight;
    // A window shown again may not be framed yet: its last frame is the best guess.
    const QSize extra = knownFrameExtra();
    m_appliedExtra = extra;
    m_awaitingFrame = true;
    QSize client = ClientSize(QSize(outerWidth < 0 ? width() + extra.width() : outerWidth, outerHeight), extra,
                              m_leastClient);
    if (outerWidth < 0)
        client.setWidth(width());
    // A list that has stopped at the screen's edge asks for the same size at
    // every burst; asking the window system again would only repaint it.
    if (client == size() && (!m_fixedSize || (minimumSize() == client && maximumSize() == client)))
        return;
    if (m_fixedSize)
        setFixedSize(client);
    else
        resize(client);
}

QSize TForm::ClientSize(QSize outer, QSize frameExtra, QSize least)
{
    const QSize client((outer - frameExtra).expandedTo(QSize(0, 0)));
    return least.isEmpty() ? client : client.expandedTo(least);
}

void TForm::SetBounds(int left, int top, int outerWidth, int outerHeight)
{
    move(left, top);
    applyOuterSize(outerWidth, outerHeight);
}

void TForm::SetOuterHeight(int outerHeight)
{
    applyOuterSize(-1, outerHeight);
}

int TForm::OuterHeight() const
{
    return frameGeometry().height();
}

bool TForm::event(QEvent *e)
{
    if (e->type() == QEvent::WindowActivate)
        TApplication::Guard([this] { FormActivate(); });
    const bool handled = QWidget::event(e);
    // A window manager frames a window only after it is shown, and says how
    // thick the frame is then; the window moves or activates once it has.
    // When the frame turns out thicker or thinner than the one the size was
    // asked with, ask again, once: a size the user gives the window later
    // is theirs.
    // (Not on Resize: a window growing by a burst of entries would ask the
    // X server about its frame at every step.)
    if (m_awaitingFrame && (e->type() == QEvent::Move || e->type() == QEvent::WindowActivate)) {
        const QSize extra = frameExtra();
        if (!extra.isNull()) {
            m_knownExtra = extra;
            if (extra != m_appliedExtra && m_wantedOuterHeight >= 0)
                applyOuterSize(m_wantedOuterWidth, m_wantedOuterHeight);
            m_awaitingFrame = false;  // the correction above is the only one
        }
    }
    return handled;
}

void TForm::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    // The frame may be known only now: keep the outer size what was asked.
    if (m_wantedOuterHeight >= 0)
        applyOuterSize(m_wantedOuterWidth, m_wantedOuterHeight);

    if (m_activateOnFirstShow && !m_shownOnce && !e->spontaneous()) {
        m_shownOnce = true;
        QTimer::singleShot(0, this, [this] {
            // An iconified start stays iconified: activating would raise it.
            if (!isMinimized())
                activateWindow();
            // Some platforms never report the activation; run it ourselves.
            // FormActivate() must therefore tolerate being called twice.
            TApplication::Guard([this] { FormActivate(); });
        });
    }
}

} // namespace Platform
