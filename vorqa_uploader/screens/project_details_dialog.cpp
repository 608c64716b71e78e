#include "vorqa_uploader/screens/project_details_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/async.h"
#include "platform/ui/messages.h"
#include "platform/ui/navigator.h"
#include "platform/ui/palette.h"
#include "platform/ui/plain_label.h"
#include "vorqa_uploader/screens/text_style.h"

namespace vorqa {

ProjectDetailsDialog::ProjectDetailsDialog(UploaderWorkspacePtr workspace, std::optional<UploaderProject> project,
                                           ProjectSubmit submit, QWidget* parent)
    : ui::GuardedDialog(parent), workspace_(std::move(workspace)), project_(std::move(project)),
      submit_(std::move(submit))
{
    setObjectName(QStringLiteral("project-details-dialog"));
    setWindowTitle(project_ ? QStringLiteral("Edit collection") : QStringLiteral("New collection"));
    setWindowModality(Qt::WindowModal);
    auto* column = new QVBoxLayout(this);
    name_ = new QLineEdit(this);
    name_->setObjectName(QStringLiteral("project-name"));
    name_->setPlaceholderText(QStringLiteral("Collection name"));
    name_->setAccessibleName(QStringLiteral("Collection name"));
    if (project_) name_->setText(project_->name);
    column->addWidget(name_);
    client_ = new QComboBox(this);
    client_->setObjectName(QStringLiteral("project-client"));
    client_->addItem(QStringLiteral("No recipient"), QString());
    if (workspace_) {
        for (const UploaderClient& client : *workspace_->clients) client_->addItem(client.displayName, client.id);
    }
    if (project_) client_->setCurrentIndex(std::max(0, client_->findData(project_->clientId)));
    column->addWidget(client_);
    error_ = new ui::PlainLabel(QString(), this);
    error_->setObjectName(QStringLiteral("project-details-error"));
    error_->setWordWrap(true);
    setTextColor(error_, ui::colors::warning);
    error_->hide();
    column->addWidget(error_);
    auto* buttons = new QDialogButtonBox(this);
    auto* cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("project-details-cancel"));
    save_ = buttons->addButton(project_ ? QStringLiteral("Save") : QStringLiteral("Create"), QDialogButtonBox::AcceptRole);
    save_->setObjectName(QStringLiteral("project-details-save"));
    save_->setEnabled(!name_->text().trimmed().isEmpty());
    connect(name_, &QLineEdit::textChanged, this,
            [this](const QString& text) { save_->setEnabled(!isBusy() && !text.trimmed().isEmpty()); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (!name_->text().trimmed().isEmpty()) startDetached(this->submit(draft()));
    });
    column->addWidget(buttons);
}

ProjectDraft ProjectDetailsDialog::draft() const
{
    ProjectDraft draft;
    draft.name = name_->text().trimmed();
    draft.clientId = client_->currentData().toString();
    if (project_) {
        draft.location = project_->location;
        draft.shootDate = project_->shootDate;
        draft.makeupArtist = project_->makeupArtist;
        draft.models = project_->models;
    }
    if (!draft.clientId.isEmpty()) draft.models = QStringList{client_->currentText()};
    return draft;
}

QCoro::Task<void> ProjectDetailsDialog::submit(ProjectDraft draft)
{
    if (isBusy()) co_return;
    QPointer<ProjectDetailsDialog> self(this);
    setBusy(true);
    error_->hide();
    std::optional<QString> failure;
    try {
        co_await submit_(draft);
    } catch (...) {
        failure = _cleanError(std::current_exception());
    }
    if (!self) co_return;
    setBusy(false);
    if (failure) {
        error_->setText(*failure);
        error_->show();
        co_return;
    }
    submitted_ = std::move(draft);
    closeWith(QDialog::Accepted);
}

QCoro::Task<std::optional<ProjectDraft>> _projectDetailsDialog(ui::UiContextPtr context, UploaderWorkspacePtr workspace,
                                                               std::optional<UploaderProject> project,
                                                               std::function<QCoro::Task<void>(ProjectDraft)> submit)
{
    if (!context->mounted()) co_return std::nullopt;
    QPointer<ProjectDetailsDialog> dialog =
        new ProjectDetailsDialog(std::move(workspace), std::move(project), std::move(submit), context->screen());
    const int result = co_await ui::Navigator::showDialog(dialog);
    if (result != QDialog::Accepted || !dialog) co_return std::nullopt;
    std::optional<ProjectDraft> submitted = dialog->submitted();
    co_return submitted;
}

} // namespace vorqa
