#pragma once
// The collection details dialog and its opener. The dialog returns the submitted draft; while the
// submit runs it is busy, and a failed submit shows its text and keeps the dialog open.

#include <functional>
#include <optional>

#include <QString>
#include <QStringList>
#include <QCoroTask>

#include "platform/ui/guarded_dialog.h"
#include "platform/ui/ui_context.h"
#include "vorqa_uploader/backend/uploader_workspace.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace vorqa {

namespace ui {
class PlainLabel;
}

// The details of a collection as the create and edit operations send them.
struct ProjectDraft {
    QString name;         // trimmed, never empty
    QString clientId;     // empty: no contact chosen
    QString location;     // trimmed
    QString shootDate;    // "2031-02-03", or empty
    QStringList models;   // the chosen contact's name, else the edited collection's, else empty
    QString makeupArtist; // trimmed
};

using ProjectSubmit = std::function<QCoro::Task<void>(ProjectDraft)>;

class ProjectDetailsDialog : public ui::GuardedDialog {
    Q_OBJECT
public:
    ProjectDetailsDialog(UploaderWorkspacePtr workspace, std::optional<UploaderProject> project, ProjectSubmit submit,
                         QWidget* parent = nullptr);

    // Runs the submit operation busy; closes with the draft when it succeeds.
    QCoro::Task<void> submit(ProjectDraft draft);
    std::optional<ProjectDraft> submitted() const { return submitted_; }
    // The draft of what the fields hold now.
    ProjectDraft draft() const;

private:
    UploaderWorkspacePtr workspace_;
    std::optional<UploaderProject> project_;
    ProjectSubmit submit_;
    std::optional<ProjectDraft> submitted_;
    QLineEdit* name_ = nullptr;
    QComboBox* client_ = nullptr;
    QPushButton* save_ = nullptr;
    ui::PlainLabel* error_ = nullptr;
};

// Shows the details dialog over the context's screen; the submitted draft, or none when it closed
// without a submit.
QCoro::Task<std::optional<ProjectDraft>> _projectDetailsDialog(ui::UiContextPtr context, UploaderWorkspacePtr workspace,
                                                               std::optional<UploaderProject> project,
                                                               std::function<QCoro::Task<void>(ProjectDraft)> submit);

} // namespace vorqa
