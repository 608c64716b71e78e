#pragma once
// Before a connection is blocked: the shared collections that would disappear, saving hosted ones
// to Personal Space first, downloading by hand, or blocking without saving.

#include <functional>
#include <optional>
#include <vector>

#include <QSet>
#include <QString>
#include <QCoroTask>

#include "platform/ui/guarded_dialog.h"
#include "platform/ui/ui_context.h"
#include "vorqa_connections/connections_gateway.h"

class QVBoxLayout;

namespace vorqa {

class BlockDialog : public ui::GuardedDialog {
    Q_OBJECT
public:
    // `preview` is the "getBlockPreservationPreview" reply the pool fetched just before.
    BlockDialog(ConnectionsGateway gateway, SharingConnection connection, Json preview,
                std::function<QCoro::Task<void>()> showStoragePlans,
                std::function<QCoro::Task<void>(SharedCollectionRef)> openCollection, QWidget* parent = nullptr);
    ~BlockDialog() override;

    // Read afresh from the preview in force at every use.
    std::vector<SharedCollectionRef> _projects() const;
    const Json& _preview() const { return preview_; }
    bool blockAttempted() const { return blockAttempted_; }
    std::optional<QString> errorText() const { return error_; }
    std::optional<QString> progressText() const { return progress_; }

    QCoro::Task<void> _block(bool preserve = false);
    QCoro::Task<void> _upgrade();

private:
    QCoro::Task<void> _openCollection(SharedCollectionRef collection);
    void rebuild();

    ConnectionsGateway gateway_;
    SharingConnection connection_;
    Json preview_;
    std::function<QCoro::Task<void>()> showStoragePlans_;
    std::function<QCoro::Task<void>(SharedCollectionRef)> openCollection_;
    ui::UiContextPtr context_;
    bool manualShown_ = false;
    bool blockAttempted_ = false;
    std::optional<QString> error_;
    std::optional<QString> progress_;
    // Collections copied by this dialog: a retry with the same preview must not copy them again.
    QSet<QString> copied_;
    QVBoxLayout* body_ = nullptr;
    QWidget* scroll_ = nullptr;
};

} // namespace vorqa
