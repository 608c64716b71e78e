// A recipient against the local service: a shared collection saved to Personal Space, and both
// downloaded byte for byte; a new private collection taking a dropped photo through the real broker.
#include "vorqa_uploader/screens/workspace/upload_test_fixture.h"

#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollArea>

#include "local_service/account_documents.h"
#include "local_service/object_store.h"
#include "platform/temp.h"
#include "platform/ui/file_picker.h"
#include "platform/ui/plain_label.h"
#include "testsupport/ui_fakes.h"
#include "testsupport/screenshot.h"

namespace vorqa {
namespace {

using test::collection;
using test::runTask;
using test::waitUntil;
using namespace std::chrono_literals;

// A recipient with a plan that allows storage.
Json recipientAccount()
{
    // A client profile with no collections of its own. The active subscription with a limit of
    // 10,000,000,000 bytes is what lets saving and uploading go ahead without the storage plans.
    return Json{{"profileType", "client"},
                {"projects", Json::array()},
                {"clients", Json::array()},
                {"subscription", {{"active", true}, {"storageLimitBytes", 10'000'000'000LL}}}};
}

// Seeds one shared collection, sh1, with three generated files whose exact bytes are kept in
// `contents`, plus one file of an unrelated collection. The tests compare downloads with
// `contents` and use the unrelated file to check the borders of a saved copy.
class RecipientEndToEnd : public test::WorkspaceFixture {
protected:
    void SetUp() override
    {
        // The base has to run first, because the seeding and the object store below work on the
        // service it sets up.
        WorkspaceFixture::SetUp();
        seed(recipientAccount());
        seed({{"sharedProjects", Json::array({collection("sh1", "Harbour day",
                                                         {{"creatorName", "Ana Lens"}, {"createdAt", 1741176000000LL},
                                                          {"totalBytes", 230000}})})}});
        auto store = service.feature<local::ObjectStore>();
        const std::pair<const char*, const char*> files[] = {
            {"a.cr2", "raw_photos"}, {"b.mp4", "raw_videos"}, {"c.jpg", "signature_full"}};
        unsigned n = 1;
        for (const auto& [name, category] : files) {
            local::StoredObject record;
            record.projectId = "sh1";
            record.name = name;
            record.category = category;
            // Each file gets its own size, 40017, 80017 and 120017 bytes, so a swapped or cut file
            // shows up in the comparison. The sizes are also no round multiples of 1000.
            std::string bytes(40000 * n + 17, '\0');
            // The bytes are generated with the same n and size that seedGenerated() gets below.
            // That is what makes `contents` the reference for what the store serves.
            local::ObjectStore::generatedBytes(n, 0, bytes.data(), bytes.size());
            contents[name] = bytes;
            store->seedGenerated(record, n, static_cast<std::int64_t>(bytes.size()));
            ++n;
        }
        // A file of another collection, which no copy of sh1 may reach.
        local::StoredObject other;
        other.projectId = "elsewhere";
        other.name = "private.jpg";
        // The id is the one thing the foreign download test needs, and the store assigns it, so it
        // is kept here.
        otherFileId = store->seedBytes(other, "not yours").fileId;
        picker = std::make_shared<test::FakeFilePicker>();
        // The picker is set for the whole process and not for this window, so TearDown has to take
        // it out again or later tests would get this fake.
        ui::setFilePicker(picker);
    }

    void TearDown() override
    {
        // The workspace is torn down while the fake is still installed; the picker is reset after
        // that.
        WorkspaceFixture::TearDown();
        ui::setFilePicker(nullptr);
    }

    // Downloads a collection from its card into `folder` and waits for the card's outcome.
    void downloadFromCard(const QString& id, const QString& folder)
    {
        // The answer is set before the click, because the click starts the flow that asks for a
        // folder.
        picker->answerFolder(folder);
        QPushButton* download = find<QPushButton>(QStringLiteral("download-project-") + id);
        ASSERT_NE(download, nullptr);
        download->click();
        // No entry in _downloads means the run is over, and the message carries its outcome. Any
        // message ends the wait, so the text is checked afterwards.
        ASSERT_TRUE(waitUntil(
            [&] {
                return state()->_downloads.count(id) == 0 && state()->_projectMessages.count(id) == 1;
            },
            60s));
        state()->refreshNow();
        EXPECT_EQ(state()->_projectMessages[id], "Download complete");
        QWidget* card = find<QWidget>(QStringLiteral("client-project-") + id);
        ASSERT_NE(card, nullptr);
        auto* status = card->findChild<ui::PlainLabel*>(QStringLiteral("project-status"));
        ASSERT_NE(status, nullptr);
        // The state and the label are checked separately: the message may be right in the state
        // and still not reach the card.
        EXPECT_EQ(status->text(), "Download complete");
        EXPECT_TRUE(status->isVisible());
    }

    // Every file under `root` by name, with its bytes.
    static std::map<std::string, std::string> filesUnder(const QString& root)
    {
        // Keyed by bare file name, so subfolders do not matter to the comparison, but two files of
        // the same name in different folders would count as one.
        std::map<std::string, std::string> found;
        QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            // A file that cannot be opened is left out and then shows up as a missing entry when
            // the maps are compared.
            if (!file.open(QIODevice::ReadOnly)) continue;
            found[it.fileName().toStdString()] = file.readAll().toStdString();
        }
        return found;
    }

    // Expected bytes by file name, in the form filesUnder() returns, so a whole folder is compared
    // with one EXPECT_EQ.
    std::map<std::string, std::string> contents;
    std::string otherFileId;
    std::shared_ptr<test::FakeFilePicker> picker;
};

TEST_F(RecipientEndToEnd, ASavedCopyListsAndDownloadsItsSourcesFilesExactly)
{
    open();
    QPushButton* save = find<QPushButton>(QStringLiteral("save-project-sh1"));
    ASSERT_NE(save, nullptr);
    save->click();
    // The saving mark is removed after the reload, so both conditions together mean that the copy
    // is in the snapshot and the card is idle again.
    ASSERT_TRUE(waitUntil([&] {
        return state()->_savingProjectIds.isEmpty() && state()->_workspace->personalProjects->size() == 1;
    }));
    state()->refreshNow();
    // Taken by value, because later reloads may replace the snapshot it comes from.
    const UploaderProject copy = state()->_workspace->personalProjects->front();
    EXPECT_EQ(copy.spaceType, "personal");
    EXPECT_FALSE(copy.privateCollection);
    EXPECT_EQ(copy.photographerName(), "Ana Lens") << "the sharer's name, not the saver's";
    ASSERT_NE(find<QWidget>(QStringLiteral("client-project-") + copy.id), nullptr);
    EXPECT_NE(find<QWidget>(QStringLiteral("client-project-") + copy.id)->findChild<QWidget*>(
                  QStringLiteral("project-saved-copy")),
              nullptr);
    // The message is kept under the source's id, so it appears on the shared card that was clicked
    // and not on the new copy.
    EXPECT_EQ(state()->_projectMessages[QStringLiteral("sh1")], "Harbour day is saved in Personal Space.");
    test::saveScreenshot(window.get(), QStringLiteral("recipient_e2e_saved_copy"), QSize(1280, 720));

    // The copy lists the source's files; they stay the source's objects.
    const std::vector<DesktopDownloadFile> listed = runTask(backend->projectFiles(copy.id));
    // Three files are listed for the copy while the store holds none under its id: the backend
    // resolves the copy to sh1.
    EXPECT_EQ(listed.size(), 3u);
    auto store = service.feature<local::ObjectStore>();
    EXPECT_EQ(store->projectObjects(copy.id.toStdString()).size(), 0u);
    EXPECT_EQ(store->projectObjects("sh1").size(), 3u);

    // Both download from their cards, byte for byte.
    const PrivateFolder shared = PrivateFolder::create(QStringLiteral("vorqa-recipient-shared-"));
    downloadFromCard(QStringLiteral("sh1"), shared.path());
    EXPECT_EQ(filesUnder(shared.path()), contents);
    // A second folder, so files left by the first download cannot make this comparison pass.
    const PrivateFolder saved = PrivateFolder::create(QStringLiteral("vorqa-recipient-saved-"));
    downloadFromCard(copy.id, saved.path());
    EXPECT_EQ(filesUnder(saved.path()), contents);
    // Lets the layout catch up after the downloads; scrolling to the card depends on its final
    // position.
    test::processEvents(std::chrono::milliseconds(30));
    find<QScrollArea>(QStringLiteral("client-collections"))
        ->ensureWidgetVisible(find<QWidget>(QStringLiteral("client-project-sh1")), 0, 0);
    test::saveScreenshot(window.get(), QStringLiteral("recipient_e2e_downloaded"), QSize(1280, 720));
}

TEST_F(RecipientEndToEnd, TheCopysIdReachesOnlyItsSourcesFiles)
{
    // Goes through the backend without a window, since the stored document and the access rule are
    // under test, not the cards.
    runTask(backend->saveSharedProjectToPersonalSpace(QStringLiteral("sh1")));
    const UploaderWorkspacePtr workspace = runTask(backend->loadWorkspace());
    ASSERT_EQ(workspace->personalProjects->size(), 1u);
    const QString copyId = workspace->personalProjects->front().id;

    // The copy's members are the source's but for id, space, flag and date: the block preview's test.
    const Json document = service.feature<local::AccountDocuments>()->read(uid);
    Json source = document["sharedProjects"][0];
    Json copied = document["personalProjects"][0];
    // Checked before the loop below erases it, as the source has no such member to compare it
    // with.
    EXPECT_EQ(copied.value("sourceCreatorName", ""), "Ana Lens");
    // These members may differ between source and copy. Everything left after erasing them must be
    // equal, so a new member that differs has to be added here on purpose.
    for (const char* key : {"id", "spaceType", "privateCollection", "createdAt", "sourceCreatorName"}) {
        source.erase(key);
        copied.erase(key);
    }
    EXPECT_TRUE(test::sameMembers(source, copied)) << copied.dump();

    // A file of some other collection stays out of reach through the copy.
    DesktopDownloadFile foreign;
    // The request pairs a valid copy id with a file id that exists but belongs to another
    // collection, so it cannot fail merely because the file is unknown.
    foreign.id = QString::fromStdString(otherFileId);
    foreign.name = QStringLiteral("private.jpg");
    foreign.category = QStringLiteral("raw_photos");
    const PrivateFolder target = PrivateFolder::create(QStringLiteral("vorqa-recipient-foreign-"));
    EXPECT_ANY_THROW(runTask(backend->downloadProjectFile(copyId, foreign, target.path() + QStringLiteral("/x.jpg"),
                                                          false, [](double) {})));
    // An error alone is not enough: nothing may have been written under the target name either.
    EXPECT_FALSE(QFile::exists(target.path() + QStringLiteral("/x.jpg")));
}

// Uses the upload fixture with the same recipient account, but without the shared collection, as
// this test makes its own.
class RecipientUpload : public test::UploadFixture {
protected:
    void SetUp() override
    {
        UploadFixture::SetUp();
        seed(recipientAccount());
    }

    // The subtitles of the upload list's entries.
    QStringList subtitles() const
    {
        QStringList out;
        auto* list = window->findChild<QListView*>(QStringLiteral("upload-list"));
        // Before the list or its model exists the result is empty, which a polling caller reads as
        // not there yet.
        if (!list || !list->model()) return out;
        for (int row = 0; row < list->model()->rowCount(); ++row) {
            // The role number has to match the one under which the list's model gives the
            // subtitle.
            out << list->model()->index(row, 0).data(Qt::UserRole + 12).toString();
        }
        return out;
    }
};

TEST_F(RecipientUpload, ANewPrivateCollectionTakesADroppedPhoto)
{
    VORQA_SKIP_WITHOUT_PREVIEW_SANDBOX();
    timings().scanPoll = 300ms;
    open();
    find<QPushButton>(QStringLiteral("create-private-collection-button"))->click();
    QDialog* dialog = waitForDialog(QStringLiteral("create-private-collection-dialog"));
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QLineEdit*>(QStringLiteral("collection-name-field"))->setText(QStringLiteral("Trip"));
    dialog->findChild<QPushButton*>(QStringLiteral("create-collection-confirm"))->click();
    // Creating ends in a reload and a selection, so the test waits for the selected collection and
    // not just for the dialog to close.
    ASSERT_TRUE(waitUntil([&] { return !state()->_savingProject && state()->_selectedProject.has_value(); }));
    state()->refreshNow();
    EXPECT_TRUE(state()->_selectedProject->privateCollection);
    auto* page = find<QWidget>(QStringLiteral("private-collection-page"));
    ASSERT_TRUE(page && page->isVisible());
    auto* drop = find<QWidget>(QStringLiteral("upload-drop-area"));
    ASSERT_NE(drop, nullptr);
    // Visible is not enough: the drop area must sit inside the private page, where the view places
    // the upload panel.
    EXPECT_TRUE(page->isAncestorOf(drop));

    const QString photo = copyFixture("photo.jpg", "trip.jpg");
    // Built from the real file size with the same formatter, so the subtitle must match exactly
    // and a partial upload's text does not count.
    const QString expected = QStringLiteral("Uploaded \u00b7 ") + _formatBytes(QFileInfo(photo).size());
    // Detached, since the upload needs the event loop that waitUntil() runs. The wait redraws on
    // each round because the subtitles are read from the widget's model.
    startDetached(state()->_handleDrop({photo}));
    ASSERT_TRUE(waitUntil(
        [&] {
            state()->refreshNow();
            return !state()->_uploading && !state()->_checking && subtitles().contains(expected);
        },
        120s))
        << subtitles().join(QStringLiteral(" | ")).toStdString();
    // One dropped photo must lead to exactly one completed upload, begun for the collection that
    // was just created.
    ASSERT_EQ(sent("completeCreatorProjectUpload").size(), 1u);
    EXPECT_EQ(sent("beginCreatorProjectUpload").at(0).value("projectId", ""),
              state()->_selectedProject->id.toStdString());
    test::saveScreenshot(window.get(), QStringLiteral("recipient_e2e_private_upload"), QSize(1280, 720));
}

} // namespace
} // namespace vorqa
