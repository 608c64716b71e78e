#pragma once
// Sharing one collection: who has access or a pending invitation, the slots used, sharing with a
// pool contact, reminders, removal, adding a contact, and the invitation code of a new person.

#include <memory>
#include <optional>
#include <vector>

#include <QCoroTask>

#include "platform/ui/guarded_dialog.h"
#include "platform/ui/ui_context.h"
#include "vorqa_connections/connections_gateway.h"
#include "vorqa_uploader/backend/creator_backend.h"
#include "vorqa_uploader/backend/project_client_assignment.h"
#include "vorqa_uploader/backend/uploader_workspace.h"

class QLineEdit;
class QVBoxLayout;

namespace vorqa {

// Shows the dialog over the context's screen; the assignment of a share that closed it, else none.
QCoro::Task<std::optional<ProjectClientAssignment>> showCollectionSharingDialog(
    ui::UiContextPtr context, std::shared_ptr<CreatorBackend> backend, UploaderProject project,
    std::vector<UploaderClient> clients);

// Whether `recipient` (a map of the sharing info) is this pool contact: by linked uid, else by e-mail.
bool _matches(const Json& recipient, const UploaderClient& contact);
// One entry per person of the pool who is not a recipient yet and passes `query` (trimmed, lower-cased).
std::vector<UploaderClient> _recipientChoices(const std::vector<UploaderClient>& clients,
                                              const CollectionSharingInfo& info, const QString& query);

class CollectionSharingDialog : public ui::GuardedDialog {
    Q_OBJECT
public:
    CollectionSharingDialog(std::shared_ptr<CreatorBackend> backend, UploaderProject project,
                            std::vector<UploaderClient> clients, QWidget* parent);
    ~CollectionSharingDialog() override;

    const std::optional<CollectionSharingInfo>& sharingInfo() const { return info_; }
    // Outlives the dialog, which is deleted once it has finished.
    std::shared_ptr<std::optional<ProjectClientAssignment>> result() const { return result_; }
    bool compact() const { return compact_; }

    QCoro::Task<void> _loadSharing();
    QCoro::Task<void> _share(UploaderClient contact);
    QCoro::Task<void> _remove(Json recipient);
    QCoro::Task<void> _addRecipient();
    void _openAddForm();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<bool> _run(std::function<QCoro::Task<void>()> action);
    QCoro::Task<void> _readSharing();
    void _showSharingLimits();
    void rebuild();
    void closeWithResult(ProjectClientAssignment assignment);
    std::optional<UploaderClient> matchingContact(const Json& recipient) const;
    QWidget* _recipientPicker(QWidget* parent);
    QWidget* _sharedRecipient(const Json& recipient, QWidget* parent);
    QWidget* _addForm(QWidget* parent);

    std::shared_ptr<CreatorBackend> backend_;
    UploaderProject project_;
    std::vector<UploaderClient> pool_;
    ui::UiContextPtr context_;
    bool compact_ = false;
    std::optional<CollectionSharingInfo> info_;
    std::optional<UploaderClient> selected_;
    std::optional<ProjectClientAssignment> assignment_;
    std::shared_ptr<std::optional<ProjectClientAssignment>> result_ =
        std::make_shared<std::optional<ProjectClientAssignment>>();
    std::optional<QString> error_;
    bool adding_ = false;
    std::vector<UploaderClient> clients_;
    QString search_;
    QString name_;
    QString email_;
    std::optional<QString> nameError_;
    std::optional<QString> emailError_;
    QVBoxLayout* body_ = nullptr;
    QWidget* scroll_ = nullptr;
};

} // namespace vorqa
