/*
 * Runs whole uploads against the local test service, from files handed to the intake until stored
 * tiles replace their rows. Each stage notes the length of the request log, runs an intake, and
 * then checks the backend calls made since, the tiles and the hash of the stored bytes. A listener
 * on the state's changed signal gathers statuses and progress along the way, so it has to be
 * connected before the first intake. The stages share one workspace and one log, which is why
 * later checks look at the last completion call.
 */
#include "vorqa_uploader/screens/workspace/upload_test_fixture.h"

#include <httplib.h>

#include "platform/crypto.h"
#include "testsupport/dng_builder.h"
#include "testsupport/screenshot.h"

namespace vorqa {
namespace {

using test::processEvents;
using test::waitUntil;
using namespace std::chrono_literals;

// Reads in pieces of 1 << 20 bytes (1 MiB), so the large DNG is not held in memory whole.
std::string sha256Of(const QString& path)
{
    QFile in(path);
    EXPECT_TRUE(in.open(QIODevice::ReadOnly));
    Sha256 hash;
    while (!in.atEnd()) hash.update(in.read(1 << 20));
    return hash.finish().toHex().toStdString();
}

class UploadPipelineTest : public test::UploadFixture {
protected:
    // Asks the service what it holds for a file. A failed request yields an empty object, so the
    // hash lookup gives "" and the comparison fails; the parse is told not to throw on a bad body.
    Json object(const QString& fileId)
    {
        httplib::Client client("127.0.0.1", service.port());
        auto reply = client.Get(("/_local/objects/" + fileId).toStdString().c_str());
        EXPECT_TRUE(reply);
        return reply ? Json::parse(reply->body, nullptr, false) : Json::object();
    }

    // Backend calls and object PUTs after `from`, in order, without token and polling noise.
    std::vector<std::string> roadSince(std::size_t from) const
    {
        std::vector<std::string> road;
        const auto log = service.requests();
        for (std::size_t i = from; i < log.size(); ++i) {
            const std::string& path = log[i].path;
            // Storage paths differ from run to run, so each object transfer is reduced to the word
            // PUT and the sequence can be compared as a whole.
            if (log[i].method == "PUT" && path.rfind("/storage/", 0) == 0) {
                road.push_back("PUT");
                continue;
            }
            const std::string name = path.substr(1);
            // Paths with a further slash or a leading underscore are no backend calls:
            // "/_local/scan" becomes "_local/scan" and is skipped.
            if (name.find('/') != std::string::npos || name.rfind('_', 0) == 0) continue;
            for (const char* step : {"beginCreatorProjectUpload", "createR2UploadUrl", "completeR2Upload",
                                     "createR2MultipartUpload", "getR2MultipartUploadPartUrls",
                                     "completeR2MultipartUpload", "completeCreatorProjectUpload"}) {
                if (name == step) road.push_back(name);
            }
        }
        return road;
    }

    // Follows the rows until every one has given way to a stored tile.
    void waitForStoredTiles(std::size_t stored)
    {
        ASSERT_TRUE(waitUntil(
            [&] {
                return !state()->_uploading && state()->_uploadRows.empty() &&
                       state()->_storedFilesForCategory().size() == stored;
            },
            120s))
            << "rows " << state()->_uploadRows.size() << ", stored " << state()->_storedFilesForCategory().size();
    }

    std::set<QString> statusesSeen;
    std::vector<double> dngProgress;
};

TEST_F(UploadPipelineTest, PhotosRawAndVideoGoFromDropToStoredTiles)
{
    VORQA_SKIP_WITHOUT_PREVIEW_SANDBOX();
    // A short poll interval lets the ready state be noticed quickly within the wait.
    timings().scanPoll = 300ms;
    openCollection();
    // Passing the state as context object ends the connection together with it.
    QObject::connect(state(), &UploaderWorkspaceScreenState::changed, state(), [this] {
        for (const auto& row : state()->_uploadRows) {
            statusesSeen.insert(row->status);
            // The signal also fires for changes other than progress, so repeats are dropped: 0.45,
            // 0.45, 0.9 is kept as 0.45, 0.9.
            if (row->file.endsWith(".dng") && (dngProgress.empty() || dngProgress.back() != row->progress))
                dngProgress.push_back(row->progress);
        }
    });

    // Two JPEGs and a cut one into Instagram: the cut one only reaches the summary.
    const QString first = copyFixture("photo.jpg", "first.jpg");
    const QString second = copyFixture("landscape.jpg", "second.jpg");
    QByteArray cut;
    {
        QFile whole(first);
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        cut = whole.readAll();
        // FF DA is the JPEG start-of-scan marker. Cutting there keeps the headers and loses the
        // image data, so the file still looks like a JPEG at its start.
        cut.truncate(cut.indexOf("\xff\xda"));
    }
    const QString broken = writeFile("cut.jpg", cut);
    std::size_t from = service.requests().size();
    intake({first, second, broken}, true);
    EXPECT_TRUE(summaryTextSeen.contains("cut.jpg: ")) << summaryTextSeen.toStdString();
    const std::vector<std::string> single{"createR2UploadUrl", "PUT", "completeR2Upload"};
    // Two good files give 1 + 2 × 3 + 1 = 8 steps. Exact equality also proves that the second file
    // starts after the first is complete and that the cut one sends nothing.
    std::vector<std::string> expected{"beginCreatorProjectUpload"};
    for (int i = 0; i < 2; ++i) expected.insert(expected.end(), single.begin(), single.end());
    expected.push_back("completeCreatorProjectUpload");
    EXPECT_EQ(roadSince(from), expected);
    EXPECT_TRUE(statusesSeen.count("Waiting for GPU processing"));
    waitForStoredTiles(2);
    for (const DesktopDownloadFile& file : state()->_storedFilesForCategory()) {
        EXPECT_NE(file.name, "cut.jpg");
        EXPECT_EQ(object(file.id).value("sha256", ""), sha256Of(files.filePath(file.name))) << file.name.toStdString();
    }

    // The large DNG into RAW photos: multipart, its progress rising part by part, with its previews.
    state()->_selectProjectArea(ProjectArea::rawFiles);
    state()->refreshNow();
    const QString dng = files.filePath("large.dng");
    test::writeTestDng(dng.toStdString(), {3000, 3000});
    from = service.requests().size();
    intake({dng});
    const std::vector<std::string> road = roadSince(from);
    // Stops the test here if calls are missing, since the next check indexes into the list.
    ASSERT_GE(road.size(), 6u);
    EXPECT_EQ(road[1], "createR2MultipartUpload");
    EXPECT_EQ(std::count(road.begin(), road.end(), "PUT"), 2 + 1 + 1) << "two parts, the preview, the conversion";
    EXPECT_EQ(road.back(), "completeCreatorProjectUpload");
    std::vector<double> transfer;
    // The original fills progress up to 0.90 and the previews take the rest, so values strictly
    // between 0 and 0.90 come from inside the DNG's own transfer.
    for (double value : dngProgress) {
        if (value > 0 && value < 0.90) transfer.push_back(value);
    }
    EXPECT_GE(transfer.size(), 2u) << "progress inside the parts";
    // Covers the preview stages as well: progress must not jump back when a second or third file
    // starts on the same row.
    EXPECT_TRUE(std::is_sorted(dngProgress.begin(), dngProgress.end()));
    // The log also holds the JPEG reservations; the category test leaves them out, as only
    // previews must name a parent.
    for (const Json& reservation : sent("createR2UploadUrl")) {
        const std::string category = reservation.value("category", "");
        if (category == "preview" || category == "conversion_preview") EXPECT_TRUE(reservation.contains("parentFileId"));
    }
    const Json completion = sent("completeCreatorProjectUpload").back();
    EXPECT_EQ(completion.value("successful", false), true);
    waitForStoredTiles(1);
    const DesktopDownloadFile stored = state()->_storedFilesForCategory().front();
    EXPECT_EQ(object(stored.id).value("sha256", ""), sha256Of(dng));
    EXPECT_FALSE(stored.previewFileId.isEmpty());

    // The MP4 into RAW videos, with its preview.
    state()->_selectCategory(UploadCategory::rawVideos);
    const QString clip = copyFixture("clip.mp4");
    intake({clip});
    EXPECT_EQ(sent("completeCreatorProjectUpload").back().value("successful", false), true);
    // One tile again, because the count covers the selected category and not the earlier uploads.
    waitForStoredTiles(1);
    EXPECT_FALSE(state()->_storedFilesForCategory().front().previewFileId.isEmpty());
    EXPECT_EQ(object(state()->_storedFilesForCategory().front().id).value("sha256", ""), sha256Of(clip));
    state()->refreshNow();
    processEvents(100ms);
    test::saveScreenshot(window.get(), QStringLiteral("upload_pipeline_stored"));
    // The preview JPEGs made for the DNG and the clip must be gone from the temporary directory by
    // now.
    EXPECT_TRUE(test::leftovers(*temp).isEmpty()) << test::leftovers(*temp).join(", ").toStdString();
}

} // namespace
} // namespace vorqa
