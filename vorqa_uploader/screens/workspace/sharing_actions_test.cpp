/*
 * Drives the sharing and trash actions of the workspace screen against a local service and checks
 * three things: the dialogs shown, the requests sent and the state left behind. An action that
 * opens a dialog is started detached; the test then waits for the modal dialog, clicks its buttons
 * and waits for a flag the coroutine sets at its end. Replies are either scripted in advance or
 * worked out by the local service from seeded data. Counts of workspace loads are taken after the
 * screen has opened, so a difference shows whether the action itself reloaded.
 */
#include "vorqa_uploader/screens/workspace/workspace_test_fixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "local_service/object_store.h"
#include "platform/async.h"
#include "testsupport/screenshot.h"
#include "vorqa_connections/collection_trash_dialog.h"
#include "vorqa_uploader/backend/creator_backend.h"
#include "vorqa_uploader/backend/project_client_assignment.h"

namespace vorqa {
namespace {

using local::Reply;
using test::collection;
using test::contact;
using test::processEvents;
using test::runTask;
using test::waitUntil;
using namespace std::chrono_literals;

// Builds a service reply for an assignment. An empty code gives a null invitation rather than an
// object with empty fields, so callers must not read invitation.code from such a reply.
Json assignment(bool linked, const std::string& code, bool uploading = false)
{
    Json invitation = code.empty() ? Json(nullptr) : Json{{"code", code}, {"url", "https://vorqaworld.com/invite/" + code}};
    return Json{{"uploadInProgress", uploading},
                {"clientLinked", linked},
                {"invitation", invitation},
                {"notification", {{"pushSent", linked ? 1 : 0}, {"emailQueued", true}}}};
}

class SharingActionsTest : public test::WorkspaceFixture {
protected:
    // The base set-up must run before seeding. Contact k2 has an empty address on purpose, which
    // gives the invitation tests a known contact that cannot be named by email.
    void SetUp() override
    {
        WorkspaceFixture::SetUp();
        seed({{"profileType", "photographer"},
              {"projects", Json::array({collection("c1", "Wedding at the lake"), collection("c2", "Studio portraits")})},
              {"clients", Json::array({contact("k1", "Mira Stone", "mira@example.test"), contact("k2", "Noor", "")})}});
    }
    // findChildren searches the whole widget tree, so labels nested in layouts and containers are
    // included, and a text can be checked without knowing where it sits.
    QStringList dialogTexts(QDialog* dialog) const
    {
        QStringList texts;
        for (QLabel* label : dialog->findChildren<QLabel*>()) texts << label->text();
        return texts;
    }
    // Returns the modal dialog with this object name once it is visible, or null if the wait ends
    // without it. The name is checked again after the wait because found may then hold a different
    // dialog from the last poll.
    QDialog* waitModal(const QString& name) const
    {
        QDialog* found = nullptr;
        waitUntil([&] { return (found = modal()) && found->isVisible() && found->objectName() == name; });
        return found && found->objectName() == name ? found : nullptr;
    }
};

// One reply and what it should lead to. When dialog is false, the sentence fields are not read.
struct ShareRow {
    const char* name;
    const char* clientId;
    Json reply;
    bool dialog;
    const char* firstSentence;
    bool uploadSentence;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failure messages
// instead of its raw bytes.
void PrintTo(const ShareRow& row, std::ostream* out)
{
    *out << row.name;
}

class ShareVariants : public SharingActionsTest, public ::testing::WithParamInterface<ShareRow> {};

// Checks that the reply alone decides whether the invitation opens, while the status message, the
// single request and the single reload are the same for all rows.
TEST_P(ShareVariants, TheAssignmentDecidesTheDialogAndTheHeaderLine)
{
    const ShareRow row = GetParam();
    open();
    service.script("assignCreatorProjectClient", Reply::result(row.reply));
    const std::size_t loadsBefore = calls("getDesktopWorkspace");
    bool done = false;
    // The lambda captures nothing and takes its data as parameters. Parameters are copied into the
    // coroutine frame, but captures would live in the temporary lambda object, which is gone once
    // this statement ends.
    startDetached([](UploaderWorkspaceScreenState* s, QString client, bool* d) -> QCoro::Task<void> {
        co_await s->_shareProjectWithClient(u"c1"_qs, client);
        *d = true;
    }(state(), QString::fromUtf8(row.clientId), &done));
    if (row.dialog) {
        QDialog* dialog = waitModal(u"invitation-dialog"_qs);
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->windowTitle(), u"Invitation email queued"_qs);
        const QStringList texts = dialogTexts(dialog);
        EXPECT_TRUE(texts.contains(QString::fromUtf8(row.firstSentence))) << texts.join(u" | "_qs).toStdString();
        // Reading the code from the reply is possible only in this branch: the rows that expect a
        // dialog have an invitation object, while others may have null.
        EXPECT_TRUE(texts.contains(QString::fromStdString(row.reply["invitation"]["code"].get<std::string>())));
        EXPECT_EQ(texts.contains(u"The upload is still running. The recipient will be notified automatically after "
                                 u"every file finishes."_qs),
                  row.uploadSentence);
        auto* code = dialog->findChild<QLabel*>(u"invitation-code"_qs);
        ASSERT_TRUE(code);
        EXPECT_EQ(code->font().pixelSize(), 28);
        EXPECT_TRUE(code->textInteractionFlags() & Qt::TextSelectableByMouse);
        // The coroutine is still suspended on the dialog here. Clicking Done below lets it go on
        // to the reload and set the flag.
        EXPECT_FALSE(done) << "the reload waits for the dialog";
        dialog->findChild<QPushButton*>(u"invitation-done"_qs)->click();
    } else {
        // Absence cannot be waited for, so the event loop runs for 50 ms to give an unwanted
        // dialog the chance to appear.
        processEvents(50ms);
        EXPECT_EQ(modal(), nullptr);
    }
    ASSERT_TRUE(waitUntil([&] { return done; }));
    // The expected sentence comes from parsing the same reply, so this checks that the screen
    // adopts it, not how it is worded.
    EXPECT_EQ(state()->_statusMessage, ProjectClientAssignment::fromReply(row.reply).sharingMessage());
    EXPECT_FALSE(state()->_lastError);
    EXPECT_EQ(calls("getDesktopWorkspace"), loadsBefore + 1);
    const std::vector<Json> assigned = sent("assignCreatorProjectClient");
    ASSERT_EQ(assigned.size(), 1u);
    // The id is sent as given, even k9, which is not among the seeded contacts.
    EXPECT_EQ(assigned[0]["clientId"], row.clientId);
    EXPECT_EQ(assigned[0]["projectId"], "c1");
}

// Expected when no address is available: k2 has an empty one and k9 is not found in the workspace
// at all.
const char* const generic = "The invitation email includes the mobile app download link. The recipient can also enter "
                            "this code in Vorqa World:";

// The no-dialog rows cover both halves of the condition. linked_with_code has the code IGNORE but
// a linked account, and empty_code has no linked account but nothing to show. The row
// upload_running differs from no_account_no_email by its code and its upload flag, which adds the
// extra sentence.
INSTANTIATE_TEST_SUITE_P(
    Assignments, ShareVariants,
    ::testing::Values(
        ShareRow{"no_account_no_email", "k2", assignment(false, "ABC123"), true, generic, false},
        ShareRow{"no_account_with_email", "k1", assignment(false, "QWE987"), true,
                 "An invitation with the iPhone and Android download link was sent to mira@example.test. They can also "
                 "enter this code in Vorqa World:",
                 false},
        ShareRow{"unknown_contact", "k9", assignment(false, "ZZZ000"), true, generic, false},
        ShareRow{"linked_account", "k1", assignment(true, ""), false, "", false},
        ShareRow{"linked_with_code", "k1", assignment(true, "IGNORE"), false, "", false},
        ShareRow{"empty_code", "k2", assignment(false, ""), false, "", false},
        ShareRow{"upload_running", "k2", assignment(false, "RUN111", true), true, generic, true}),
    [](const ::testing::TestParamInfo<ShareRow>& info) { return std::string(info.param.name); });

// No reply is scripted here: the local service itself has to report the running upload, because a
// batch was opened for c1 beforehand.
TEST_F(SharingActionsTest, DuringARealOpenBatchTheAssignmentSaysTheUploadIsRunning)
{
    open();
    runTask(backend->_call(u"beginCreatorProjectUpload"_qs, Json{{"projectId", "c1"}}));
    bool done = false;
    startDetached([](UploaderWorkspaceScreenState* s, bool* d) -> QCoro::Task<void> {
        co_await s->_shareProjectWithClient(u"c1"_qs, u"k2"_qs);
        *d = true;
    }(state(), &done));
    QDialog* dialog = waitModal(u"invitation-dialog"_qs);
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialogTexts(dialog).contains(
        u"The upload is still running. The recipient will be notified automatically after every file finishes."_qs));
    // Gives the dialog time to lay out and paint before the picture is taken.
    processEvents(30ms);
    test::saveScreenshot(dialog, u"sharing_invitation_dialog"_qs);
    dialog->findChild<QPushButton*>(u"invitation-done"_qs)->click();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(state()->_statusMessage,
              u"Recipient added. They will be notified automatically when the current upload finishes."_qs);

    // Another collection has no open batch.
    service.clearRequests();
    // The default of true makes the check fail if the field is missing, so c2 has to be reported
    // explicitly as not uploading.
    const Json reply = runTask(backend->_call(u"assignCreatorProjectClient"_qs, Json{{"projectId", "c2"}, {"clientId", "k2"}}));
    EXPECT_FALSE(reply.value("uploadInProgress", true));
}

TEST_F(SharingActionsTest, CopyInvitationLinkFillsTheClipboardAndCloses)
{
    open();
    // Starting from an empty clipboard rules out that text left by an earlier test satisfies the
    // check.
    QGuiApplication::clipboard()->clear();
    service.script("assignCreatorProjectClient", Reply::result(assignment(false, "LINK42")));
    bool done = false;
    startDetached([](UploaderWorkspaceScreenState* s, bool* d) -> QCoro::Task<void> {
        co_await s->_shareProjectWithClient(u"c1"_qs, u"k2"_qs);
        *d = true;
    }(state(), &done));
    QDialog* dialog = waitModal(u"invitation-dialog"_qs);
    ASSERT_TRUE(dialog);
    // The dialog may be deleted once it closes. The QPointer turns null in that case, so the last
    // check accepts either a deleted or a hidden dialog.
    QPointer<QDialog> watched(dialog);
    dialog->findChild<QPushButton*>(u"copy-invitation-link"_qs)->click();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"https://vorqaworld.com/invite/LINK42"_qs);
    EXPECT_TRUE(!watched || !watched->isVisible());
}

// Opens the sharing dialog twice, first closing it without a share and then sharing with k1. Both
// runs must reload once, but only the second may change the message.
TEST_F(SharingActionsTest, ManageSharingReloadsAfterTheDialogAndTakesItsShareMessage)
{
    open();
    // A message from another action serves as a marker: it must survive the first run and be
    // replaced in the second.
    state()->_statusMessage = u"RAW sharing enabled."_qs;
    // Starts the action and returns its dialog. The caller owns the flag, which has to outlive the
    // coroutine because it is written at the very end.
    auto manage = [this](bool* done) {
        startDetached([](UploaderWorkspaceScreenState* s, bool* d) -> QCoro::Task<void> {
            co_await s->_shareWithClient();
            *d = true;
        }(state(), done));
        return waitModal(u"collection-sharing-dialog"_qs);
    };

    // Closed without a share: the message stays, the workspace reloads once.
    std::size_t loadsBefore = calls("getDesktopWorkspace");
    bool closed = false;
    QDialog* dialog = manage(&closed);
    ASSERT_TRUE(dialog);
    QPushButton* done = nullptr;
    // The button is looked up again on each poll and must be visible and enabled, since a click on
    // a disabled button does nothing.
    ASSERT_TRUE(waitUntil([&] {
        done = dialog->findChild<QPushButton*>(u"sharing-done"_qs);
        return done && done->isEnabled() && done->isVisible();
    }));
    done->click();
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    EXPECT_EQ(state()->_statusMessage, std::optional<QString>(u"RAW sharing enabled."_qs));
    EXPECT_EQ(calls("getDesktopWorkspace"), loadsBefore + 1);

    // A share that closes the dialog: its sentence becomes the message, then the reload.
    const Json linked = assignment(true, "");
    service.script("assignCreatorProjectClient", Reply::result(linked));
    loadsBefore = calls("getDesktopWorkspace");
    bool shared = false;
    dialog = manage(&shared);
    ASSERT_TRUE(dialog);
    QRadioButton* choice = nullptr;
    // The contact choices may appear later than the dialog itself, so the radio button is waited
    // for rather than expected at once.
    ASSERT_TRUE(waitUntil([&] { return (choice = dialog->findChild<QRadioButton*>(u"choice-k1"_qs)) != nullptr; }));
    choice->click();
    auto* share = dialog->findChild<QPushButton*>(u"share-collection"_qs);
    ASSERT_TRUE(share);
    // Sharing becomes possible only after a contact is chosen, so the click has to wait until the
    // button is enabled.
    ASSERT_TRUE(waitUntil([&] { return share->isEnabled(); }));
    share->click();
    ASSERT_TRUE(waitUntil([&] { return shared; }));
    EXPECT_EQ(state()->_statusMessage, ProjectClientAssignment::fromReply(linked).sharingMessage());
    EXPECT_EQ(calls("getDesktopWorkspace"), loadsBefore + 1);
    const std::vector<Json> assigned = sent("assignCreatorProjectClient");
    // One request over both runs also shows that closing the dialog the first time assigned
    // nobody.
    ASSERT_EQ(assigned.size(), 1u);
    EXPECT_EQ(assigned[0]["clientId"], "k1");
}

// The error reply makes the assignment throw before the status message is set, so the old message
// stays, the error text is stored and the reload is skipped.
TEST_F(SharingActionsTest, AFailedAssignmentShowsTheErrorAndDoesNotReload)
{
    open();
    state()->_statusMessage = u"RAW sharing enabled."_qs;
    service.script("assignCreatorProjectClient", Reply::error("The recipient limit is reached."));
    const std::size_t loadsBefore = calls("getDesktopWorkspace");
    // The task can be run to its end directly because no dialog opens on this path to wait for an
    // answer.
    runTask(state()->_shareProjectWithClient(u"c1"_qs, u"k1"_qs));
    EXPECT_EQ(state()->_lastError, std::optional<QString>(u"The recipient limit is reached."_qs));
    EXPECT_EQ(state()->_statusMessage, std::optional<QString>(u"RAW sharing enabled."_qs));
    EXPECT_EQ(calls("getDesktopWorkspace"), loadsBefore);
    EXPECT_EQ(modal(), nullptr);
}

// Covers three of the guards at the start of the trash action. They return before the confirmation
// is created, so the task ends without any click.
TEST_F(SharingActionsTest, TrashIsRefusedWhileFilesAreCheckedOrUploaded)
{
    open();
    // One flag is set at a time and cleared again, so that each is shown to block the move by
    // itself.
    for (bool* flag : {&state()->_uploading, &state()->_checking}) {
        *flag = true;
        runTask(state()->_deletePersonalProject(*state()->_selectedProject));
        EXPECT_EQ(modal(), nullptr);
        *flag = false;
    }
    // With both flags cleared, the mark on c1 is what has to stop this call, as it would a second
    // request during a running move.
    state()->_deletingProjectIds.insert(u"c1"_qs);
    runTask(state()->_deletePersonalProject(*state()->_selectedProject));
    EXPECT_EQ(modal(), nullptr);
    EXPECT_EQ(calls("trashCollection"), 0u);
}

TEST_F(SharingActionsTest, ACancelledConfirmationSendsNothingAndMarksNothing)
{
    open();
    // A copy, so the id used in the handler below does not depend on what the screen has selected
    // later.
    const UploaderProject first = *state()->_selectedProject;
    const std::size_t loadsBefore = calls("getDesktopWorkspace");
    bool marked = false;
    // The mark could be set and removed again before the test looks, so it is watched on every
    // change signal instead of being read once at the end.
    QObject::connect(state(), &UploaderWorkspaceScreenState::changed, state(),
                     [&] { marked = marked || state()->_deletingProjectIds.contains(first.id); });
    bool done = false;
    startDetached([](UploaderWorkspaceScreenState* s, UploaderProject p, bool* d) -> QCoro::Task<void> {
        co_await s->_deletePersonalProject(p);
        *d = true;
    }(state(), first, &done));
    auto* dialog = qobject_cast<CollectionTrashDialog*>(waitModal(u"collection-trash-dialog"_qs));
    ASSERT_TRUE(dialog);
    // The confirmation word is filled in first, so the test shows that Cancel wins even when the
    // move could have been confirmed.
    dialog->confirmationField()->setText(u"delete"_qs);
    dialog->cancelButton()->click();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(calls("trashCollection"), 0u);
    EXPECT_FALSE(marked);
    EXPECT_EQ(calls("getDesktopWorkspace"), loadsBefore);
}

// Follows a confirmed move from start to end: c1 is marked, one request is sent, the reload
// selects c2 and the mark is gone.
TEST_F(SharingActionsTest, AfterATrashTheReloadOpensTheFirstRemainingCollection)
{
    open();
    ASSERT_TRUE(state()->_selectedProject);
    EXPECT_EQ(state()->_selectedProject->id, u"c1"_qs);
    bool marked = false;
    // The mark lasts only while the move and the reload run, so it has to be caught from the
    // change signal and cannot be seen after the task is done.
    QObject::connect(state(), &UploaderWorkspaceScreenState::changed, state(),
                     [&] { marked = marked || state()->_deletingProjectIds.contains(u"c1"_qs); });
    bool done = false;
    startDetached([](UploaderWorkspaceScreenState* s, UploaderProject p, bool* d) -> QCoro::Task<void> {
        co_await s->_deletePersonalProject(p);
        *d = true;
    }(state(), *state()->_selectedProject, &done));
    auto* dialog = qobject_cast<CollectionTrashDialog*>(waitModal(u"collection-trash-dialog"_qs));
    ASSERT_TRUE(dialog);
    dialog->confirmationField()->setText(u"delete"_qs);
    dialog->moveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_TRUE(marked) << "the id is marked once confirmed";
    EXPECT_FALSE(state()->_deletingProjectIds.contains(u"c1"_qs));
    EXPECT_EQ(calls("trashCollection"), 1u);
    ASSERT_TRUE(state()->_selectedProject);
    EXPECT_EQ(state()->_selectedProject->id, u"c2"_qs);
}

// One combination of profile and file source. offered says whether the confirmation should open,
// and so also the expected answer, request and reload.
struct PreviewDeleteRow {
    const char* name;
    const char* profileType;
    const char* source;
    bool offered;
};

void PrintTo(const PreviewDeleteRow& row, std::ostream* out)
{
    *out << row.name;
}

class PreviewDelete : public SharingActionsTest, public ::testing::WithParamInterface<PreviewDeleteRow> {};

// Tries the file move as a creator with a hosted file, as a creator with a linked collection and
// as a recipient. Only the first may reach the confirmation.
TEST_P(PreviewDelete, OnlyACreatorsHostedFilesGoToTheFileTrash)
{
    const PreviewDeleteRow row = GetParam();
    // Replaces the photographer profile from SetUp. It must come before open(), since the screen
    // takes the profile from the workspace it loads.
    seed({{"profileType", row.profileType}});
    open();
    local::StoredObject record;
    record.uid = uid;
    record.projectId = "c1";
    record.name = "B002.jpg";
    record.category = "signature_insta";
    record.contentType = "image/jpeg";
    // The file is really stored and its generated id is used below, so the accepted row has an
    // existing object to move.
    const local::StoredObject object = service.feature<local::ObjectStore>()->seedBytes(record, "bytes", true);
    DesktopDownloadFile file;
    file.id = QString::fromStdString(object.fileId);
    file.name = u"B002.jpg"_qs;
    file.category = u"signature_insta"_qs;
    UploaderProject project;
    project.id = u"c1"_qs;
    project.name = u"Wedding at the lake"_qs;
    // The project is built by hand so that its source can vary by row; the refusal is decided from
    // this value and the profile.
    project.source = QString::fromUtf8(row.source);
    const std::size_t loadsBefore = calls("getDesktopWorkspace");
    // An optional separates "not finished yet" from an answer of false, which a plain bool would
    // mix up in the wait below.
    std::optional<bool> answer;
    startDetached([](UploaderWorkspaceScreenState* s, UploaderProject p, DesktopDownloadFile f,
                     std::optional<bool>* out) -> QCoro::Task<void> {
        *out = co_await s->_deletePreviewFile(p, f);
    }(state(), project, file, &answer));
    // The refused rows open no dialog and finish without a click. Waiting for one there would only
    // run into the time limit.
    if (row.offered) {
        QDialog* dialog = waitModal(u"trash-file-dialog"_qs);
        ASSERT_TRUE(dialog);
        dialog->findChild<QPushButton*>(u"confirm-yes"_qs)->click();
    }
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, row.offered);
    EXPECT_EQ(calls("trashCreatorFile"), row.offered ? 1u : 0u);
    // A refused move must not reload either, so the expected difference is 1 for the first row and
    // 0 for the other two.
    EXPECT_EQ(calls("getDesktopWorkspace"), loadsBefore + (row.offered ? 1 : 0));
}

// The two refused rows each break one condition: creator_linked keeps the creator profile but has
// the source mega, and recipient keeps the empty source but has the client profile.
INSTANTIATE_TEST_SUITE_P(Offers, PreviewDelete,
                         ::testing::Values(PreviewDeleteRow{"creator_hosted", "photographer", "", true},
                                           PreviewDeleteRow{"creator_linked", "photographer", "mega", false},
                                           PreviewDeleteRow{"recipient", "client", "", false}),
                         [](const ::testing::TestParamInfo<PreviewDeleteRow>& info) { return std::string(info.param.name); });

} // namespace
} // namespace vorqa
