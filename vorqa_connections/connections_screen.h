#pragma once
// The sharing pool, a page: the "Recipient Pool" of a creator, the "Professional Pool" of a
// recipient. Search, block (through the block dialog), unblock, report and, for a creator, add.

#include <functional>
#include <optional>
#include <vector>

#include <QPointer>
#include <QWidget>
#include <QCoroTask>

#include "platform/ui/guarded_dialog.h"
#include "platform/ui/ui_context.h"
#include "vorqa_connections/connections_gateway.h"

class QButtonGroup;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace vorqa {

namespace ui {
class PlainLabel;
}

class ConnectionsScreen : public QWidget {
    Q_OBJECT
public:
    ConnectionsScreen(ConnectionsGateway gateway, bool isCreator, std::function<QCoro::Task<void>()> showStoragePlans,
                      std::function<QCoro::Task<void>(SharedCollectionRef)> openCollection,
                      std::function<QCoro::Task<void>()> onChanged, QWidget* parent = nullptr);
    ~ConnectionsScreen() override;

    QString title() const;
    // "Refresh", and "Add" for a creator, for the navigator's push.
    QList<QWidget*> titleActions() const;

    const std::vector<SharingConnection>& connections() const { return connections_; }
    bool loading() const { return loading_; }
    bool busy() const { return busy_; }
    std::optional<QString> errorText() const { return error_; }
    // The connections that pass the filter and the search, in the list's order.
    std::vector<SharingConnection> shown() const;

    QCoro::Task<void> _load();
    QCoro::Task<void> _change(SharingConnection connection);
    QCoro::Task<void> _report(SharingConnection connection);
    QCoro::Task<void> _add();

private:
    void rebuild();
    QWidget* card(const SharingConnection& connection, QWidget* parent);

    ConnectionsGateway gateway_;
    bool isCreator_;
    std::function<QCoro::Task<void>()> showStoragePlans_;
    std::function<QCoro::Task<void>(SharedCollectionRef)> openCollection_;
    std::function<QCoro::Task<void>()> onChanged_;
    ui::UiContextPtr context_;
    std::vector<SharingConnection> connections_;
    bool loading_ = true;
    bool blockedOnly_ = false;
    std::optional<QString> error_;
    std::optional<QString> changingId_;
    bool busy_ = false;
    QLineEdit* search_ = nullptr;
    QButtonGroup* chips_ = nullptr;
    QVBoxLayout* list_ = nullptr;
    QPointer<QToolButton> refresh_;
    QPointer<QPushButton> add_;
};

// The report form: a reason and a description of at least 5 characters (after trimming).
class ReportDialog : public ui::GuardedDialog {
    Q_OBJECT
public:
    ReportDialog(const QString& displayName, QWidget* parent);
    // The value sent as "reason".
    QString reason() const;
    QString description() const;

private:
    QComboBox* reasons_;
    QPlainTextEdit* description_;
};

// "Add recipient": sends the trimmed name and address, closes with Accepted when the pool took them.
class AddRecipientDialog : public ui::GuardedDialog {
    Q_OBJECT
public:
    AddRecipientDialog(ConnectionsGateway gateway, QWidget* parent);
    ~AddRecipientDialog() override;

    QCoro::Task<void> _save();
    // Only "Cancel" closes the form: Escape stands for a click beside it, which it ignores.
    void reject() override {}

private:
    void showState();

    ConnectionsGateway gateway_;
    ui::UiContextPtr context_;
    QLineEdit* name_;
    QLineEdit* email_;
    ui::PlainLabel* nameError_;
    ui::PlainLabel* emailError_;
    ui::PlainLabel* error_;
    QWidget* progress_;
    QPushButton* cancel_;
    QPushButton* add_;
    bool saving_ = false;
};

// The e-mail rule of the pool and the sharing dialog: one at sign, a dot after it, no blanks
// (U+00A0 included).
bool isEmailAddress(const QString& trimmed);

} // namespace vorqa
