/*
 * Adds a busy state to QDialog that blocks the user's ways out and leaves the program's open.
 * setBusy() disables the buttons and remembers how each one stood, while reject(), the Escape key
 * and the close event check the same flag. closeWith() and forceClose() call done(), which does
 * not look at it.
 */
#include "platform/ui/guarded_dialog.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPushButton>

namespace vorqa::ui {

GuardedDialog::GuardedDialog(QWidget* parent) : QDialog(parent)
{
    setWindowModality(Qt::WindowModal);
}

void GuardedDialog::setBusy(bool busy)
{
    // A repeated setBusy(true) must stop here: it would record the buttons as disabled, and none
    // would be enabled again afterwards.
    if (busy_ == busy) return;
    busy_ = busy;
    if (busy) {
        disabledButtons_.clear();
        for (QAbstractButton* button : findChildren<QAbstractButton*>()) {
            disabledButtons_.append({button, button->isEnabled()});
            button->setEnabled(false);
        }
    } else {
        for (const auto& [button, enabled] : std::as_const(disabledButtons_)) {
            // A button may have been deleted while the dialog was busy; its QPointer is then null.
            if (button) button->setEnabled(enabled);
        }
        disabledButtons_.clear();
    }
    emit busyChanged(busy);
}

void GuardedDialog::closeWith(int result)
{
    done(result);
}

void GuardedDialog::forceClose()
{
    done(QDialog::Rejected);
}

void GuardedDialog::reject()
{
    if (busy_) return;
    QDialog::reject();
}

void GuardedDialog::keyPressEvent(QKeyEvent* event)
{
    if (busy_ && event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void GuardedDialog::closeEvent(QCloseEvent* event)
{
    if (busy_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

bool GuardedDialog::event(QEvent* event)
{
    // Buttons join the dialog at any time (the dialog builds its layout after this constructor).
    if (event->type() == QEvent::ChildPolished || event->type() == QEvent::Polish || event->type() == QEvent::Show) {
        for (QPushButton* button : findChildren<QPushButton*>()) button->setAutoDefault(false);
    }
    return QDialog::event(event);
}

} // namespace vorqa::ui
