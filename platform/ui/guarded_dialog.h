#pragma once
// A dialog that cannot be closed while its operation runs.

#include <QDialog>
#include <QList>
#include <QPointer>

#include <utility>

namespace vorqa::ui {

// Opened through Navigator::showDialog. While busy, Escape, reject() and the window's close button
// do nothing and the dialog's buttons are disabled (each gets back its own state after); the dialog
// disables its own fields where its feature asks for it. closeWith() and forceClose() always work.
// Every QPushButton added to it gets autoDefault(false), so Enter in a field presses nothing.
class GuardedDialog : public QDialog {
    Q_OBJECT
public:
    explicit GuardedDialog(QWidget* parent = nullptr);

    void setBusy(bool busy);
    bool isBusy() const { return busy_; }

    // Ends the dialog with `result`, busy or not.
    void closeWith(int result);
    // Ends the dialog as rejected, busy or not (the navigator's popToFirst).
    void forceClose();

    void reject() override;

signals:
    void busyChanged(bool busy);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    bool busy_ = false;
    QList<std::pair<QPointer<QWidget>, bool>> disabledButtons_;
};

} // namespace vorqa::ui
