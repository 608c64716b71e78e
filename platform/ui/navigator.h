#pragma once
// The main window's page stack. Dialogs are window-modal and opened with open(), never exec(): a
// nested event loop would run other coroutines inside this one's await.

#include <QDialog>
#include <QStackedWidget>
#include <QCoroTask>

namespace vorqa::ui {

class Navigator : public QStackedWidget {
    Q_OBJECT
public:
    using QStackedWidget::QStackedWidget;

    // Opens the dialog and resumes with its result when it finishes, or with QDialog::Rejected when
    // it is destroyed first (a dialog dies with its parent screen and then emits only destroyed).
    // A finished dialog is deleted afterwards (deleteLater). The await resumes from the event loop,
    // never inside the signal: the screen may be in the middle of its destructor.
    static QCoro::Task<int> showDialog(QDialog* dialog);
};

} // namespace vorqa::ui
