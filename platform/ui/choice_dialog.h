#pragma once
// The confirmations of the screens: a title (with an optional icon), paragraphs, an optional body of
// the caller's, and buttons that each close the dialog with their own result. Every other way of
// closing gives QDialog::Rejected.

#include <vector>

#include <QColor>
#include <QString>
#include <QStringList>
#include <QCoroTask>

#include "platform/ui/guarded_dialog.h"

class QVBoxLayout;

namespace vorqa {

struct ChoiceButton {
    QString label;
    int result;
    QString objectName;
    bool filled = false;
    bool danger = false;
};

class ChoiceDialog : public ui::GuardedDialog {
    Q_OBJECT
public:
    ChoiceDialog(QWidget* parent, const QString& objectName, const QString& title, const QStringList& paragraphs,
                 const std::vector<ChoiceButton>& buttons, const QString& icon = {}, QColor iconColor = {});
    // Adds the caller's widget below the paragraphs.
    void addBody(QWidget* body);

private:
    QVBoxLayout* body_;
};

// Shows the dialog window-modally and gives the result of the button pressed, else Rejected.
QCoro::Task<int> showChoice(ChoiceDialog* dialog);

} // namespace vorqa
