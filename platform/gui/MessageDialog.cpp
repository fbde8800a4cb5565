// Klient - LAN messenger
#include "platform/gui/MessageDialog.h"

#include <QApplication>
#include <QMessageBox>

namespace Platform {

namespace {
MessageDialog::Hook &hook()
{
    static MessageDialog::Hook h;
    return h;
}
} // namespace

void MessageDialog::Show(Type type, const QString &title, const QString &text)
{
    if (hook()) {
        hook()(type, title, text);
        return;
    }
    QMessageBox box(type == Type::Error ? QMessageBox::Critical : QMessageBox::Information,
                    title, text, QMessageBox::Ok, QApplication::activeWindow());
    // Let the user select and copy what went wrong.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box.exec();
}

void MessageDialog::SetHook(Hook h)
{
    hook() = std::move(h);
}

} // namespace Platform
