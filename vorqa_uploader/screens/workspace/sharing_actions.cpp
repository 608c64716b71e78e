// Who can see a collection: sharing it with one pool contact (with the invitation code when the
// contact has no account yet), the sharing dialog, and the move to the collection trash. Also the
// upload list's move of one stored file to the file trash.
#include "vorqa_uploader/screens/workspace/uploader_workspace_screen.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QPushButton>

#include "platform/ui/icons.h"
#include "platform/ui/messages.h"
#include "platform/ui/palette.h"
#include "platform/ui/plain_label.h"
#include "vorqa_connections/collection_trash_dialog.h"
#include "vorqa_uploader/backend/creator_backend.h"
#include "vorqa_uploader/screens/collection_sharing_dialog.h"
#include "vorqa_uploader/screens/creator_file_manager.h"
#include "vorqa_uploader/screens/workspace/workspace_dialogs.h"

namespace vorqa {
namespace {

// Both values differ from QDialog::Rejected, which is 0, so dismissing the dialog with Escape is
// not taken for the copy answer.
constexpr int answerDone = 1;
constexpr int answerCopy = 2;

// "Invitation email queued": the code, and the link to copy.
QCoro::Task<void> showInvitation(QWidget* parent, ProjectClientAssignment assignment, std::optional<UploaderClient> contact)
{
    // A missing contact and a blank address both end as an empty string, which selects the general
    // sentence below instead of naming an address.
    const QString email = contact ? contact->email.trimmed() : QString();
    QStringList paragraphs{
        !email.isEmpty()
            ? QStringLiteral("An invitation with the iPhone and Android download link was sent to ") + email
                  + QStringLiteral(". They can also enter this code in Vorqa World:")
            : QStringLiteral("The invitation email includes the mobile app download link. The recipient can also enter "
                             "this code in Vorqa World:")};
    auto* dialog = new ChoiceDialog(parent, QStringLiteral("invitation-dialog"), QStringLiteral("Invitation email queued"),
                                    paragraphs,
                                    {{QStringLiteral("Copy invitation link"), answerCopy,
                                      QStringLiteral("copy-invitation-link")},
                                     {QStringLiteral("Done"), answerDone, QStringLiteral("invitation-done"), true}},
                                    QStringLiteral("mark_email_read"));
    auto* code = new ui::PlainLabel(assignment.code);
    code->setObjectName(QStringLiteral("invitation-code"));
    // The code can be selected and copied by hand because the copy button puts just the link on
    // the clipboard.
    code->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont large = code->font();
    large.setPixelSize(28);
    large.setWeight(QFont::Black);
    large.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    code->setFont(large);
    dialog->addBody(code);
    if (assignment.uploadInProgress) {
        auto* running = new ui::PlainLabel(QStringLiteral(
            "The upload is still running. The recipient will be notified automatically after every file finishes."));
        running->setObjectName(QStringLiteral("invitation-upload-running"));
        running->setWordWrap(true);
        dialog->addBody(running);
    }
    // The button is found by the object name given in the choice list above. If the two names
    // drift apart, the icon is silently left off.
    if (auto* copy = dialog->findChild<QPushButton*>(QStringLiteral("copy-invitation-link"))) {
        copy->setIcon(ui::icon(QStringLiteral("content_copy"), 18));
    }
    // The link goes to the clipboard as the dialog closes with "Copy invitation link".
    const QString url = assignment.url;
    // The handler holds its own copy of the link, so it needs nothing from this coroutine's frame
    // when the dialog finishes.
    QObject::connect(dialog, &QDialog::finished, dialog, [url](int result) {
        if (result == answerCopy) QGuiApplication::clipboard()->setText(url);
    });
    co_await showChoice(dialog);
}

} // namespace

// Assigns the contact, shows the resulting sentence, offers the invitation when one is needed,
// then reloads. A failure in these steps becomes _lastError and does not reach the caller.
QCoro::Task<void> UploaderWorkspaceScreenState::_shareProjectWithClient(QString projectId, QString clientId)
{
    // The screen can go away during a co_await. These local copies stay usable then, and members
    // are touched again only after context->mounted() has been checked.
    const ui::UiContextPtr context = context_;
    const std::shared_ptr<CreatorBackend> backend = backend_;
    try {
        std::optional<UploaderClient> contact;
        // The contact is copied out before the first wait. An id that is not in the list leaves it
        // empty, and the assignment is still sent; only the invitation wording changes.
        if (_workspace && _workspace->clients) {
            for (const UploaderClient& client : *_workspace->clients) {
                if (client.id == clientId) {
                    contact = client;
                    break;
                }
            }
        }
        // The client id goes first here, the reverse of this method's own parameters. Both are
        // QString, so the compiler would not notice a swap.
        const ProjectClientAssignment assignment = co_await backend->assignProjectClient(clientId, projectId);
        if (!context->mounted()) co_return;
        _lastError.reset();
        _statusMessage = assignment.sharingMessage();
        // Refreshing before the dialog opens puts the new sentence on the screen behind it.
        refresh();
        // Both conditions matter: a linked account gets no dialog even if a code came along, and
        // an unlinked one without a code has nothing to show.
        if (!assignment.clientLinked && !assignment.code.isEmpty()) {
            // The details dialog may still be open over the screen.
            QWidget* parent = QApplication::activeModalWidget();
            co_await showInvitation(parent ? parent : screen_, assignment, contact);
            if (!context->mounted()) co_return;
        }
        co_await _load(true);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (!context->mounted()) co_return;
        _lastError = _cleanError(failure);
        refresh();
    }
}

// No busy guard: the dialog stays available while files are checked or uploaded.
QCoro::Task<void> UploaderWorkspaceScreenState::_shareWithClient()
{
    const ui::UiContextPtr context = context_;
    if (!_workspace || !_selectedProject) co_return;
    // Holding the pointer keeps this workspace, and the client list passed from it, alive if
    // _workspace is replaced while the dialog is open.
    const UploaderWorkspacePtr workspace = _workspace;
    const std::optional<ProjectClientAssignment> assignment = co_await showCollectionSharingDialog(
        context, backend_, *_selectedProject, *workspace->clients);
    if (!context->mounted()) co_return;
    // Closing without a share leaves the earlier message in place. The reload below runs in both
    // cases.
    if (assignment) {
        _statusMessage = assignment->sharingMessage();
        refresh();
    }
    co_await _load(false);
}

QCoro::Task<void> UploaderWorkspaceScreenState::_deletePersonalProject(UploaderProject project)
{
    const ui::UiContextPtr context = context_;
    const QString id = project.id;
    // The first two checks concern this collection; the upload and check flags block the move for
    // whichever collection is passed.
    if (_deletingProjectIds.contains(id) || _downloads.count(id) || _uploading || _checking) co_return;
    QPointer<UploaderWorkspaceScreenState> self(this);
    std::exception_ptr failure;
    try {
        // The callback marks the collection once the user confirms, so a cancelled dialog leaves
        // no mark.
        const bool moved = co_await trashCollectionWithConfirmation(context, backend_->collectionTrashGateway(), id,
                                                                    project.name, [self, context, id] {
                                                                        if (!self || !context->mounted()) return;
                                                                        self->_deletingProjectIds.insert(id);
                                                                        self->refresh();
                                                                    });
        if (moved && context->mounted()) co_await _load(false);
    } catch (...) {
        // The exception is kept rather than handled here, so that the mark is cleared before the
        // caller sees it.
        failure = std::current_exception();
    }
    // remove() returns true only if the id was marked, so a cancelled move causes no extra
    // refresh. Coming after the reload, it keeps the collection marked until the new list has
    // arrived.
    if (context->mounted() && _deletingProjectIds.remove(id)) refresh();
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<bool> UploaderWorkspaceScreenState::_deletePreviewFile(UploaderProject project, DesktopDownloadFile file)
{
    const ui::UiContextPtr context = context_;
    // Only a creator's own hosted files can go to the file trash.
    if (!_workspace || !_workspace->isCreator() || project.source == QLatin1String("mega")) co_return false;
    // The result is false when the file was not moved. In that case the workspace is not reloaded.
    const bool moved = co_await _confirmAndTrashFile(context, backend_, file, project.id);
    if (moved && context->mounted()) co_await _load(false);
    co_return moved;
}

} // namespace vorqa
