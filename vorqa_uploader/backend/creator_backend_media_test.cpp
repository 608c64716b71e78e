// CreatorBackend's decode check and preview members over a host folder with the real broker and
// decoders: no signed-in account is needed.
#include <gtest/gtest.h>

#include "testsupport/run_task.h"
#include "vorqa_uploader/backend/creator_backend.h"
#include "vorqa_uploader/media/decode_check.h"
#include "vorqa_uploader/media/media_preview_test_support.h"

namespace vorqa {
namespace {

TEST(CreatorBackendMedia, ChecksAndPreviewsThroughTheHostFolder)
{
    VORQA_SKIP_WITHOUT_PREVIEW_SANDBOX();
    test::TemporaryFolderOverride temp;
    const test::ToolHost host(test::Tools::both);
    std::shared_ptr<CreatorBackend> backend = CreatorBackend::create(nullptr);
    backend->_mediaHostFolder = host.path();

    EXPECT_EQ(test::runTask(backend->_ffmpegExecutable()), host.path() + QStringLiteral("/native_tools/ffmpeg/ffmpeg"));
    EXPECT_EQ(backend->_libRawExecutable(), host.path() + QStringLiteral("/native_tools/libraw/dcraw_emu"));
    EXPECT_EQ(test::runTask(backend->verifyMediaCanBeDecoded(test::fixture("photo.png"), UploadCategory::rawPhotos)),
              std::nullopt);
    EXPECT_EQ(test::runTask(backend->verifyMediaCanBeDecoded(test::fixture("junk.nef"), UploadCategory::rawPhotos)),
              QString::fromLatin1(rawBlockedText));

    // The task keeps the backend alive when its holder lets go.
    auto task = backend->createMediaPreview(test::fixture("photo.png"), UploadCategory::rawPhotos);
    backend.reset();
    const std::optional<PreparedMediaPreview> prepared = test::runTask(std::move(task));
    ASSERT_TRUE(prepared.has_value());
    ASSERT_TRUE(prepared->conversion.has_value());
    EXPECT_EQ(test::jpegSize(prepared->preview), std::make_pair(800, 600));
    QFile::remove(prepared->preview);
    QFile::remove(*prepared->conversion);
    EXPECT_EQ(test::leftovers(temp), QStringList());
}

} // namespace
} // namespace vorqa
