// Klient - LAN messenger
#include "platform/TForm.h"

#include "platform/TApplication.h"

#include <QEvent>
#include <QShowEvent>
#include <QTimer>

namespace Platform {

TForm::TForm(Qt::WindowFlags flags)
    : QWidget(nullptr, flags)
{
}

QFont TForm::windowFont()
{
    QFont font(QStringLiteral("MS Sans Serif"));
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

QSize TForm::frameExtra() const
{
    // Known only once a window manager has framed the window; before that
    // the outer size is the client size.
    if (!isVisible())
        return {0, 0};
    return frameGeometry().size() - geometry().size();
}

void TForm::applyOuterSize(int outerWidth, int outerHeight)
{
    const QSize extra = frameExtra();
    const QSize client(qMax(0, outerWidth - extra.width()), qMax(0, outerHeight - extra.height()));
    if (m_fixedSize)
        setFixedSize(client);
    else
        resize(client);
}

void TForm::SetBounds(int left, int top, int outerWidth, int outerHeight)
{
    move(left, top);
    applyOuterSize(outerWidth, outerHeight);
}

void TForm::SetOuterHeight(int outerHeight)
{
    applyOuterSize(frameGeometry().width(), outerHeight);
}

int TForm::OuterHeight() const
{
    return frameGeometry().height();
}

bool TForm::event(QEvent *e)
{
    if (e->type() == QEvent::WindowActivate)
        TApplication::Guard([this] { FormActivate(); });
    return QWidget::event(e);
}

void TForm::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    if (m_activateOnFirstShow && !m_shownOnce && !e->spontaneous()) {
        m_shownOnce = true;
        QTimer::singleShot(0, this, [this] {
            activateWindow();
            // Some platforms never report the activation; run it ourselves.
            // FormActivate() must therefore tolerate being called twice.
            TApplication::Guard([this] { FormActivate(); });
        });
    }
}

} // namespace Platform
