/*
 * Drives signOut on a signed-in backend and checks, through its underscored members, what happens
 * to the linked reader and the preview folder. One test makes the folder's removal fail and
 * expects the error only after the other clean-up is done; the other starts with no reader and a
 * real folder.
 */
#include "vorqa_uploader/backend/linked_test_fixture.h"

namespace vorqa::test {

class LinkedSeams : public LinkedBackend {};



TEST_F(LinkedSeams, ReleaseRunsEveryStepAndRaisesTheFirstError)
{
    // A preview folder that cannot be removed, whoever runs the test (root too): a proc folder.
    const QString stubborn = QStringLiteral("/proc/self/fdinfo");
    ASSERT_TRUE(QFileInfo(stubborn).isDir());
    backend->_previewCacheDirectory = stubborn;

    // A running image load and a registered download id: steps 1 and 2 must still reach them.
    auto reader = backend->_linkedReaderOrNew();
    // With three slots held here, loadThumbnail finds none free, so its load is still waiting when
    // signOut runs.
    for (int i = 0; i < 3; ++i) runTask(reader->_acquireThumbnailSlot());
    auto photo = std::make_shared<RawPhoto>();
    photo->id = u"p1"_qs;
    photo->name = u"a.jpg"_qs;
    auto waiting = reader->loadThumbnail(photo);
    ASSERT_TRUE(waitUntil([&] { return reader->waitingImageLoads() == 1; }));
    backend->_activeLinkedDownloads[u"p1"_qs] = 1;

    bool raised = false;
    try {
        runTask(backend->signOut(/*remotely=*/true));
    } catch (const FileSystemError& e) {
        raised = true;
        EXPECT_EQ(e.message(), "Could not delete the preview folder.");
        EXPECT_EQ(e.path(), stubborn.toStdString());
    }
    EXPECT_TRUE(raised);
    EXPECT_EQ(reader->thumbnailMemo().size(), 0u);
    // The slots go back before the load is awaited; it then ends without an image instead of
    // throwing.
    for (int i = 0; i < 3; ++i) reader->_releaseThumbnailSlot();
    EXPECT_EQ(runTask(std::move(waiting)), std::nullopt);
    // The stored path is cleared although the folder could not be deleted.
    EXPECT_FALSE(backend->_previewCacheDirectory.has_value());
}

TEST_F(LinkedSeams, ReleaseMakesTheReaderAndDeletesThePreviewFolder)
{
    PrivateFolder folder = PrivateFolder::create(QStringLiteral("vorqa-preview-"));
    // Opening for writing creates the file, so the folder to delete is not empty.
    QFile(folder.filePath(u"a.jpg"_qs)).open(QIODevice::WriteOnly);
    backend->_previewCacheDirectory = folder.path();
    ASSERT_FALSE(backend->_linkedReader);
    runTask(backend->signOut(/*remotely=*/true));
    EXPECT_TRUE(backend->_linkedReader);
    EXPECT_FALSE(QFileInfo::exists(folder.path()));
    EXPECT_FALSE(backend->_previewCacheDirectory.has_value());
}

} // namespace vorqa::test
