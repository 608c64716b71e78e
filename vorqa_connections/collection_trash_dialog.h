#pragma once
// The typed confirmation before a collection moves to the collection trash, and the move itself.

#include <functional>

#include <QDialog>
#include <QCoroTask>

#include "platform/ui/ui_context.h"
#include "vorqa_connections/connections_gateway.h"

class QLineEdit;
class QPushButton;

namespace vorqa {

class CollectionTrashDialog : public QDialog {
    Q_OBJECT
public:
    CollectionTrashDialog(QWidget* parent, const QString& collectionName);

    // What the user has typed; only exactly "delete" enables the move.
    const QString& typedConfirmation() const { return typed_; }
    QLineEdit* confirmationField() const { return field_; }
    QPushButton* moveButton() const { return move_; }
    QPushButton* cancelButton() const { return cancel_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QString typed_;
    QLineEdit* field_ = nullptr;
    QPushButton* move_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

// Shows a new confirmation dialog; true only when the user confirmed.
QCoro::Task<bool> confirmCollectionTrash(ui::UiContextPtr context, QString collectionName);

// Confirms, runs onStart, moves the collection and tells the outcome in a notice. A failed move is
// shown with its full text (prefix included) and gives false.
QCoro::Task<bool> trashCollectionWithConfirmation(ui::UiContextPtr context, CollectionTrashGateway gateway,
                                                  QString projectId, QString collectionName,
                                                  std::function<void()> onStart);

} // namespace vorqa
