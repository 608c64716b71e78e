#pragma once
// The collection details dialog and its opener. The dialog returns the submitted draft; while the
// submit runs it is busy (every field disabled, no way to close it), and a failed submit shows its
// text and keeps what was typed. Enter in a field never submits.

#include <functional>
#include <memory>
#include <optional>

#include <QDate>
#include <QString>
#include <QStringList>
#include <QCoroTask>

#include "platform/ui/guarded_dialog.h"
#include "platform/ui/ui_context.h"
#include "vorqa_uploader/backend/uploader_workspace.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace vorqa {

namespace ui {
class BusyIndicator;
class PlainLabel;
class UiContext;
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

// The contact preselected for `project`: its clientId when a contact has it; else, with exactly one
// model, the first contact of that name (trimmed, any case); else none (empty).
QString initialProjectClient(const std::vector<UploaderClient>& clients, const std::optional<UploaderProject>& project);
// The date picker's range and where it opens: the chosen date or today, kept inside the range.
inline const QDate firstShootDate{2000, 1, 1};
inline const QDate lastShootDate{2100, 1, 1};
QDate shootDatePickerStart(const std::optional<QDate>& chosen, const QDate& today);

class ProjectDetailsDialog : public ui::GuardedDialog {
    Q_OBJECT
public:
    ProjectDetailsDialog(UploaderWorkspacePtr workspace, std::optional<UploaderProject> project, ProjectSubmit submit,
                         QWidget* parent = nullptr);
    ~ProjectDetailsDialog() override;

    // The main button's step: the name check, then the draft of what the fields hold.
    QCoro::Task<void> _submit();
    // Runs the submit operation busy; closes with the draft when it succeeds.
    QCoro::Task<void> submit(ProjectDraft draft);
    std::optional<ProjectDraft> submitted() const { return submitted_; }
    // The draft of what the fields hold now.
    ProjectDraft draft() const;

    QString _clientId() const { return clientId_; }
    std::optional<QDate> _shootDate() const { return shootDate_; }
    void _setShootDate(std::optional<QDate> date);
    // Opens the date picker; a picked date becomes the shoot date.
    QCoro::Task<void> _pickDate();

private:
    void fillRecipients();
    void redraw();

    UploaderWorkspacePtr workspace_;
    std::optional<UploaderProject> project_;
    ProjectSubmit submit_;
    std::optional<ProjectDraft> submitted_;
    std::shared_ptr<ui::UiContext> context_;
    QString clientId_;
    std::optional<QDate> shootDate_;
    std::optional<QString> nameError_;
    std::optional<QString> error_;

    ui::PlainLabel* errorLabel_ = nullptr;
    QLineEdit* name_ = nullptr;
    ui::PlainLabel* nameErrorLabel_ = nullptr;
    QComboBox* client_ = nullptr;
    QLineEdit* location_ = nullptr;
    QPushButton* date_ = nullptr;
    QToolButton* removeDate_ = nullptr;
    QLineEdit* makeupArtist_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* save_ = nullptr;
    ui::BusyIndicator* ring_ = nullptr;
};

// Shows the details dialog over the context's screen; the submitted draft, or none when it closed
// without a submit.
QCoro::Task<std::optional<ProjectDraft>> _projectDetailsDialog(ui::UiContextPtr context, UploaderWorkspacePtr workspace,
                                                               std::optional<UploaderProject> project,
                                                               std::function<QCoro::Task<void>(ProjectDraft)> submit);

} // namespace vorqa
