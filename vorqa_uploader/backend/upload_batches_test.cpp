/*
 * Runs the upload framing calls against the local service and checks both ends: what the backend
 * returns or throws, and the requests the service received. Replies are scripted where a
 * particular shape or error is needed; otherwise the service answers by itself, as in the tests
 * that upload real files and follow their scan.
 */
#include <gtest/gtest.h>

#include "vorqa_uploader/backend/upload_test_backend.h"

namespace vorqa {
namespace {

using local::Reply;
using test::runTask;

class UploadBatches : public test::UploadScenario { };

TEST_F(UploadBatches, BatchIdTravelsToTheCompletion)
{
    const std::optional<QString> batchId = runTask(backend->beginProjectUpload(QStringLiteral("p1")));
    ASSERT_TRUE(batchId);
    EXPECT_FALSE(batchId->isEmpty());
    // The lambda keeps the Heard object to this one upload and passes the batch id along with the
    // file.
    const QString fileId = [&] {
        Heard heard;
        return upload(makeFile(QStringLiteral("a.jpg"), 1000), heard, UploadCategory::rawPhotos, batchId);
    }();
    runTask(backend->completeProjectUpload(QStringLiteral("p1"), batchId, true));

    EXPECT_EQ(sent("beginCreatorProjectUpload").at(0).dump(), R"({"projectId":"p1","scanBatch":true})");
    EXPECT_EQ(sent("createR2UploadUrl").at(0).value("batchId", ""), batchId->toStdString());
    EXPECT_EQ(object(fileId).value("batchId", ""), batchId->toStdString());
    // Comparing the dumped text also fixes the key order: batchId comes last because it is added
    // after the request is built.
    EXPECT_EQ(sent("completeCreatorProjectUpload").at(0).dump(),
        R"({"projectId":"p1","successful":true,"batchId":")" + batchId->toStdString() + R"("})");
}

TEST_F(UploadBatches, WithoutBatchIdTheCompletionCarriesOnlyProjectAndOutcome)
{
    // One reply for each of the two calls below: the first has no batchId, the second a null one,
    // and both must give nullopt.
    service.script("beginCreatorProjectUpload", Reply::result(Json::object()));
    service.script("beginCreatorProjectUpload", Reply::result({{"batchId", nullptr}}));
    EXPECT_EQ(runTask(backend->beginProjectUpload(QStringLiteral("p1"))), std::nullopt);
    EXPECT_EQ(runTask(backend->beginProjectUpload(QStringLiteral("p1"))), std::nullopt);
    runTask(backend->completeProjectUpload(QStringLiteral("p1"), std::nullopt, false));
    EXPECT_EQ(sent("completeCreatorProjectUpload").at(0).dump(), R"({"projectId":"p1","successful":false})");

    // A number is not turned into the text "5"; the wrong type is an error.
    service.script("beginCreatorProjectUpload", Reply::result({{"batchId", 5}}));
    EXPECT_THROW(runTask(backend->beginProjectUpload(QStringLiteral("p1"))), TypeError);
}

TEST_F(UploadBatches, ScanStatusKeepsTheMapsOfTheList)
{
    struct Row {
        const char* what;
        Json result;
        const char* expected; // the items as JSON, or nullptr for a TypeError
    };
    // Only a files value that is not a list is an error; odd entries inside a list are merely
    // skipped. The "items as sent" row has an unknown state and an extra member, which must both
    // survive.
    const Row rows[] = {
        {"mixed list", Json::parse(R"({"files":[1,{"id":"a"},"x"]})"), R"([{"id":"a"}])"},
        {"no files", Json::object(), "[]"},
        {"null files", Json::parse(R"({"files":null})"), "[]"},
        {"items as sent", Json::parse(R"({"files":[{"id":"b","state":"odd","extra":[1]}]})"),
            R"([{"id":"b","state":"odd","extra":[1]}])"},
        {"files a string", Json::parse(R"({"files":"x"})"), nullptr},
    };
    for (const Row& row : rows) {
        // Scripted anew for each row, as each row makes one call.
        service.script("getUploadScanStatus", Reply::result(row.result));
        if (!row.expected) {
            EXPECT_THROW(runTask(backend->uploadScanStatus(QStringLiteral("p1"))), TypeError) << row.what;
            continue;
        }
        const std::vector<Json> items = runTask(backend->uploadScanStatus(QStringLiteral("p1")));
        EXPECT_EQ(Json(items).dump(), row.expected) << row.what;
    }
    EXPECT_EQ(sent("getUploadScanStatus").at(0).dump(), R"({"projectId":"p1"})");
}

TEST_F(UploadBatches, ScanMovesOnAndOnlyFailedItemsAreDismissed)
{
    const QString ready = upload(makeFile(QStringLiteral("ready.jpg"), 2000, 1));
    const QString failed = upload(makeFile(QStringLiteral("failed.jpg"), 3000, 2));
    // Despite its name this is an ordinary upload, so it is listed; the preview is the next one,
    // uploaded with the category and the id of ready.jpg.
    upload(makeFile(QStringLiteral("preview.jpg"), 500, 3));
    Heard heard;
    upload(makeFile(QStringLiteral("p.jpg"), 400, 4), heard, UploadCategory::preview, std::nullopt, ready);
    // Sets the scan result of one file by hand, so it is flagged from the first status on.
    control("/_local/scan",
        {{"fileId", failed.toStdString()}, {"state", "flagged"}, {"reason", "The file failed validation."}});

    // The expected states differ from one call to the next, going from waiting through checking to
    // ready. An extra call between the checks below would therefore upset them.
    const auto states = [&] {
        std::vector<std::string> out;
        for (const Json& item : runTask(backend->uploadScanStatus(QStringLiteral("p1")))) {
            out.push_back(item.value("fileName", "") + ":" + item.value("state", ""));
        }
        return out;
    };
    using Names = std::vector<std::string>;
    EXPECT_EQ(states(), (Names{"ready.jpg:waiting", "failed.jpg:flagged", "preview.jpg:waiting"}))
        << "previews are never listed";
    EXPECT_EQ(states(), (Names{"ready.jpg:checking", "failed.jpg:flagged", "preview.jpg:checking"}));
    EXPECT_EQ(states(), (Names{"ready.jpg:ready", "failed.jpg:flagged", "preview.jpg:ready"}));

    // The scan of ready.jpg has finished well by now, so the service refuses to dismiss it, and
    // the file must still be in the list afterwards.
    EXPECT_THROW(runTask(backend->dismissFailedUpload(QStringLiteral("p1"), ready)), ServerReplyError);
    runTask(backend->dismissFailedUpload(QStringLiteral("p1"), failed));
    EXPECT_EQ(states(), (Names{"ready.jpg:ready", "preview.jpg:ready"}));
    // The last request is the one to look at, since the refused dismissal was sent before it.
    EXPECT_EQ(sent("dismissFailedUpload").back().dump(),
        R"({"projectId":"p1","fileId":")" + failed.toStdString() + R"("})");
}

TEST_F(UploadBatches, InvokerErrorsReachTheCallerUnchanged)
{
    service.script("beginCreatorProjectUpload", Reply::error("Uploads are paused.", "FAILED_PRECONDITION"));
    try {
        runTask(backend->beginProjectUpload(QStringLiteral("p1")));
        // Reached only if the call returns normally, which would otherwise let the test pass
        // without checking the message.
        FAIL() << "no error";
    } catch (const ServerReplyError& error) {
        EXPECT_EQ(error.message(), "Uploads are paused.");
    }
    // Once the account context is invalidated, the call must fail with the session error and not
    // with a server reply error.
    backend->invalidateAccountContext();
    EXPECT_THROW(runTask(backend->uploadScanStatus(QStringLiteral("p1"))), DesktopSessionRevokedException);
}

} // namespace
} // namespace vorqa
