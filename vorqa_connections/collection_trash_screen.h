#pragma once
// The collections in the collection trash, each restorable on its own; a page. Restores run
// side by side and beside a load: only the card under way is disabled.

#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <QPointer>
#include <QWidget>
#include <QCoroTask>

#include "platform/json.h"
#include "platform/ui/navigator.h"
#include "vorqa_connections/connections_gateway.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace vorqa {

namespace ui {
class UiContext;
class PlainLabel;
}

// "1.23 MB · retained in storage": "totalBytes" in MB with two decimals (missing or not a number: 0).
QString trashedCollectionSize(const Json& item);
// The item's "name", or "Collection".
QString trashedCollectionName(const Json& item);

class CollectionTrashScreen final : public QWidget, public ui::PageActions {
    Q_OBJECT
public:
    explicit CollectionTrashScreen(CollectionTrashGateway gateway, QWidget* parent = nullptr);
    ~CollectionTrashScreen() override;

    // The title bar's refresh button ("collection-trash-refresh").
    QList<QWidget*> pageActions() override;

    const std::vector<Json>& _items() const { return items_; }
    bool _loading() const { return loading_; }
    std::optional<QString> _errorText() const { return error_; }
    const std::set<QString>& _restoring() const { return restoring_; }

    QCoro::Task<void> _load();
    QCoro::Task<void> _restore(Json item);

private:
    void redraw();
    void rebuildCards();

    CollectionTrashGateway gateway_;
    std::shared_ptr<ui::UiContext> context_;
    std::vector<Json> items_;
    bool loading_ = true;
    std::optional<QString> error_;
    std::set<QString> restoring_;

    QPointer<QToolButton> refresh_;
    QProgressBar* progress_ = nullptr;
    QWidget* errorRow_ = nullptr;
    ui::PlainLabel* errorLabel_ = nullptr;
    ui::PlainLabel* emptyLabel_ = nullptr;
    QVBoxLayout* cards_ = nullptr;
    std::vector<std::pair<QString, QPushButton*>> restoreButtons_;
};

} // namespace vorqa
