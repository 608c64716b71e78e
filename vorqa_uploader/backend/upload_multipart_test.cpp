/*
 * Drives multipart uploads through the backend against a scriptable local service and judges them
 * by the requests that arrive, the waits between attempts, the reported progress and the
 * checkpoints left behind. A typical test sets a part size or plants a fault, uploads a generated
 * file, then compares part numbers and the stored hash. Several tests upload the same file twice,
 * where the checkpoint kept by the first failure decides how the second begins. The last ones call
 * backend functions directly to reach states that a whole upload would not stop in.
 */
#include <gtest/gtest.h>

#include <QTcpServer>

#include "vorqa_uploader/backend/upload_test_backend.h"

namespace vorqa {
namespace {

using local::Reply;
using test::MiB;
using test::runTask;

class UploadMultipart : public test::UploadScenario {
protected:
    void partSize(qint64 bytes) { control("/_local/config", {{"partSizeBytes", bytes}}); }

    // The part numbers of the storage PUTs, in order.
    std::vector<int> putParts() const
    {
        std::vector<int> out;
        // The part number is what follows the last slash of the path, so ".../5" gives 5. A part
        // that is retried appears once for each attempt.
        for (const auto& request : puts())
            out.push_back(std::stoi(request.path.substr(request.path.rfind('/') + 1)));
        return out;
    }

    // Gives one array of part numbers for each call, so a test can check how the parts were split
    // into calls as well as which were asked for.
    std::vector<Json> urlRequests() const
    {
        std::vector<Json> out;
        for (const Json& data : sent("getR2MultipartUploadPartUrls"))
            out.push_back(data.value("partNumbers", Json()));
        return out;
    }
};

TEST_F(UploadMultipart, PartsFollowThePlanAndTheLastEndsAtTheFile)
{
    struct Row {
        qint64 size;
        qint64 partSize;
        std::vector<std::string> lengths;
        std::vector<Json> urlRequests;
    };
    // 40 MiB in parts of 16 MiB leaves a last part of 8 MiB, or 8388608 bytes. 48 MiB in parts of
    // 4 MiB makes 12 equal parts, whose URLs are asked for in calls of five, five and two.
    const Row rows[] = {
        {40 * MiB, 16 * MiB, {"16777216", "16777216", "8388608"}, {Json::parse("[1,2,3]")}},
        {48 * MiB, 4 * MiB, std::vector<std::string>(12, "4194304"),
            {Json::parse("[1,2,3,4,5]"), Json::parse("[6,7,8,9,10]"), Json::parse("[11,12]")}},
    };
    std::uint64_t seed = 40;
    for (const Row& row : rows) {
        partSize(row.partSize);
        // Drops the requests of the row before, since the helpers below read everything recorded
        // so far.
        service.clearRequests();
        const QString path = makeFile(QStringLiteral("plan-%1.mov").arg(seed), row.size, seed);
        // The seed is also part of the file name, so each row uploads a file of its own:
        // plan-40.mov, then plan-41.mov.
        ++seed;
        Heard heard;
        const QString fileId = upload(path, heard, UploadCategory::rawVideos);
        std::vector<std::string> lengths;
        for (const auto& request : puts()) {
            lengths.push_back(request.header("Content-Length").value_or(""));
            EXPECT_EQ(request.header("Content-Type"), "video/quicktime");
        }
        EXPECT_EQ(lengths, row.lengths);
        EXPECT_EQ(urlRequests(), row.urlRequests);
        EXPECT_EQ(object(fileId).value("sha256", ""), fileSha256(path));
        EXPECT_EQ(heard.progress.back(), 1.0);
        EXPECT_TRUE(std::is_sorted(heard.progress.begin(), heard.progress.end())) << "no retry, no step back";
        // A finished upload takes its checkpoint away, which leaves the map empty for the next
        // row.
        EXPECT_EQ(checkpoints(), Json::object());
    }
}

TEST_F(UploadMultipart, CutAtAThirdResumesWithTheMissingParts)
{
    partSize(4 * MiB);
    const QString path = makeFile(QStringLiteral("third.mp4"), 48 * MiB, 3);
    // Part 5 is cut off after 1 MiB on three attempts, which is as many as the upload makes, so it
    // pauses with parts 1 to 4 stored.
    storageFault({{"partNumber", 5}, {"cutAfter", MiB}, {"count", 3}});
    Heard first;
    const std::string text = failure(path, first);
    EXPECT_EQ(text.rfind("Bad state: Upload paused after repeated connection errors. ", 0), 0u) << text;
    // Three attempts have two waits between them; there is none after the last failure.
    EXPECT_EQ(sleeps, (std::vector<long long>{1000, 2000}));
    EXPECT_EQ(putParts(), (std::vector<int>{1, 2, 3, 4, 5, 5, 5}));
    const Json entry = checkpoints().begin().value();
    EXPECT_EQ(entry.value("size", 0LL), 48 * MiB);
    // Compares the names as a list, so the order in which the entry's fields are written counts
    // too.
    EXPECT_EQ(std::vector<std::string>({"fileId", "size", "modified", "projectId", "category"}), [&] {
        std::vector<std::string> keys;
        for (const auto& [key, value] : entry.items())
            keys.push_back(key);
        return keys;
    }());

    restarted();
    // Requests from before the restart would otherwise mix with those of the resume.
    service.clearRequests();
    Heard second;
    const QString fileId = upload(path, second);
    // The same id shows that the reserved upload was continued and not replaced by a new one.
    EXPECT_EQ(fileId, first.reserved.at(0));
    ASSERT_FALSE(second.progress.empty());
    // Four stored parts of 4 MiB are 16 of 48 MiB, and this must be the first value reported,
    // before another part is sent.
    EXPECT_DOUBLE_EQ(second.progress.front(), 1.0 / 3.0) << "the stored parts count at once";
    // The planted fault was used up by the first run, so part 5 now passes at its first attempt.
    EXPECT_EQ(putParts(), (std::vector<int>{5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(object(fileId).value("sha256", ""), fileSha256(path));
}

TEST_F(UploadMultipart, OnlyPartsTheServerLacksAreAskedForAndSent)
{
    partSize(4 * MiB);
    const QString path = makeFile(QStringLiteral("six.mp4"), 24 * MiB, 6);
    // Refusing the completion stops the upload after its parts were sent, which leaves a
    // checkpoint to resume from.
    service.script("completeR2MultipartUpload", Reply::error("Later.", "UNAVAILABLE"));
    Heard first;
    EXPECT_EQ(failure(path, first), "Bad state: Later.");
    // Of the six parts of 4 MiB, the service keeps 1, 2 and 4. That is 12 of 24 MiB, hence the
    // first progress of 0.5 below.
    control("/_local/upload", {{"fileId", first.reserved.at(0).toStdString()}, {"dropParts", {3, 5, 6}}});

    service.clearRequests();
    Heard second;
    const QString fileId = upload(path, second);
    // The missing parts have gaps between them, so a resume that went on from the first gap would
    // also ask for part 4 and fail here.
    EXPECT_EQ(urlRequests(), std::vector<Json>{Json::parse("[3,5,6]")});
    EXPECT_EQ(putParts(), (std::vector<int>{3, 5, 6}));
    EXPECT_DOUBLE_EQ(second.progress.front(), 0.5);
    EXPECT_EQ(object(fileId).value("sha256", ""), fileSha256(path));
}

TEST_F(UploadMultipart, ForgottenUploadIsReservedAnew)
{
    const QString path = makeFile(QStringLiteral("gone.mp4"), 17 * MiB, 9);
    service.script("completeR2MultipartUpload", Reply::error("Later.", "UNAVAILABLE"));
    Heard first;
    failure(path, first);
    // The checkpoint on disk still names this upload after the service has dropped it, so the next
    // run starts from an id that is no longer known.
    control("/_local/upload", {{"fileId", first.reserved.at(0).toStdString()}, {"forget", true}});

    Heard second;
    const QString fileId = upload(path, second);
    EXPECT_NE(fileId, first.reserved.at(0));
    EXPECT_EQ(second.reserved, std::vector<QString>{fileId}) << "the callback hears the new id only";
    // The requests are not cleared in between, so this counts one reservation for each of the two
    // uploads.
    EXPECT_EQ(sent("createR2MultipartUpload").size(), 2u);
    EXPECT_EQ(object(fileId).value("sha256", ""), fileSha256(path));
}

TEST_F(UploadMultipart, StatusCallThatNeverArrivesKeepsTheEntry)
{
    const QString path = makeFile(QStringLiteral("keep.mp4"), 17 * MiB, 10);
    service.script("completeR2MultipartUpload", Reply::error("Later.", "UNAVAILABLE"));
    Heard first;
    failure(path, first);
    // The whole map is kept for comparison, so a changed field would show as well as a lost entry.
    const Json before = checkpoints();

    // A backend whose calls find nobody listening: a transport failure, not the server's word.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    // Listening briefly and closing again yields a port number on which nobody answers, so the
    // calls fail without reaching a server.
    const quint16 closedPort = probe.serverPort();
    probe.close();
    ServiceConfig unreachable = config;
    unreachable.backendBaseUrl = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closedPort));
    backend->invalidateAccountContext();
    backend = CreatorBackend::create(auth.get(), unreachable);
    prepare(backend);
    Heard second;
    EXPECT_FALSE(failure(path, second).empty());
    // No new id may be reserved either: without an answer, the old upload may still be there to
    // resume.
    EXPECT_TRUE(second.reserved.empty());
    EXPECT_EQ(checkpoints(), before);
}

TEST_F(UploadMultipart, OnlyTheServersWordMarksAnUploadForgotten)
{
    struct Row {
        const char* what;
        std::function<void()> raise;
        bool forgotten;
    };
    // Two things must hold together: the error is a ServerReplyError, and its text has one of the
    // known phrases in any letter case. The rows after "server: other" carry such a phrase in
    // another error type, so matching on the text alone would fail them.
    const Row rows[] = {
        {"server: not found", [] { throw ServerReplyError("Upload not found."); }, true},
        {"server: mixed case", [] { throw ServerReplyError("Upload NoT FoUnD"); }, true},
        {"server: expired", [] { throw ServerReplyError("The upload Expired."); }, true},
        {"server: no longer active", [] { throw ServerReplyError("This upload is no longer active."); },
            true},
        {"server: other", [] { throw ServerReplyError("Try again later."); }, false},
        {"DNS failure", [] { throw HttpTransportError("Host storage.example not found"); }, false},
        {"local state error", [] { throw StateError("Part not found."); }, false},
        {"file system", [] { throw FileSystemError("File not found.", "/x", 2); }, false},
        {"type error", [] { throw TypeError("\"fileId\" not found"); }, false},
        {"time-out", [] { throw TimeoutError("Expired.", std::chrono::milliseconds(1)); }, false},
    };
    for (const Row& row : rows) {
        try {
            row.raise();
        } catch (const std::exception& error) {
            // The error arrives as a plain std::exception reference, so its real type has to be
            // found at run time.
            EXPECT_EQ(CreatorBackend::_isInactiveMultipartError(error), row.forgotten) << row.what;
        }
    }
}

TEST_F(UploadMultipart, PartRetriesWaitThenSucceedOrPauseWithTheLastError)
{
    // 17 MiB in parts of 8 MiB makes three parts, the last of 1 MiB.
    partSize(8 * MiB);
    const QString path = makeFile(QStringLiteral("retry.mp4"), 17 * MiB, 11);
    storageFault({{"partNumber", 2}, {"status", 500}, {"count", 2}});
    const QString fileId = upload(path);
    EXPECT_EQ(sleeps, (std::vector<long long>{1000, 2000}));
    // Part 2 fails twice and passes at the third attempt, and part 3 comes after it.
    EXPECT_EQ(putParts(), (std::vector<int>{1, 2, 2, 2, 3}));
    EXPECT_EQ(object(fileId).value("sha256", ""), fileSha256(path));

    // The waits add up over the whole test, so those of the first upload are dropped before the
    // second is measured.
    sleeps.clear();
    const QString other = makeFile(QStringLiteral("refused.mp4"), 17 * MiB, 12);
    // A 403 is tried again just like the 500 above, and three of them use up the attempts.
    storageFault({{"partNumber", 1}, {"status", 403}, {"count", 3}});
    Heard heard;
    EXPECT_EQ(failure(other, heard),
        "Bad state: Upload paused after repeated connection errors. Bad state: Upload part failed with "
        "status 403.");
    EXPECT_EQ(sleeps, (std::vector<long long>{1000, 2000}));
    // The first upload finished and removed its entry, so the one left belongs to the refused
    // file.
    EXPECT_EQ(checkpoints().size(), 1u) << "the entry is kept for the resume";
}

TEST_F(UploadMultipart, InvalidPlansSendNothing)
{
    const QString path = makeFile(QStringLiteral("plan.mp4"), 16 * MiB, 13);
    // Against a file of 16 MiB, two parts of 4 MiB cover just 8, and with five the last would
    // start at the end of the file. The negative pair multiplies to exactly 16 MiB, so comparing
    // the product with the size is not enough to reject it.
    const Json plans[] = {
        {{"fileId", "bad-zero"}, {"partSize", 0}, {"partCount", 3}},
        {{"fileId", "bad-short"}, {"partSize", 4 * MiB}, {"partCount", 2}},
        {{"fileId", "bad-huge"}, {"partSize", 4 * MiB}, {"partCount", 1'000'000'000'000LL}},
        {{"fileId", "bad-extra"}, {"partSize", 4 * MiB}, {"partCount", 5}},
        {{"fileId", "bad-negative"}, {"partSize", -4 * MiB}, {"partCount", -4}},
    };
    for (const Json& plan : plans) {
        // An entry left by the plan before would be resumed, and the scripted reservation would
        // not be asked for. Clearing also makes the first entry below the one of this plan.
        UploadCheckpointStore::write(Json::object());
        service.script("createR2MultipartUpload", Reply::result(plan));
        Heard heard;
        EXPECT_EQ(failure(path, heard), "Bad state: The secure upload plan was not valid.") << plan.dump();
        EXPECT_EQ(checkpoints().begin().value().value("fileId", ""), plan["fileId"]) << "entry kept";
    }
    // Nothing was cleared in the loop, so these two checks cover all five plans.
    EXPECT_TRUE(puts().empty());
    EXPECT_TRUE(sent("getR2MultipartUploadPartUrls").empty());
}

TEST_F(UploadMultipart, MissingPartUrlOrForeignHostStopsBeforeTheBytes)
{
    const QString path = makeFile(QStringLiteral("urls.mp4"), 17 * MiB, 14);
    // The call succeeds but lists no part at all, which must be reported as a missing URL.
    service.script("getR2MultipartUploadPartUrls", Reply::result({{"urls", Json::array()}}));
    Heard heard;
    EXPECT_EQ(failure(path, heard), "Bad state: A secure upload part URL was not returned.");
    service.script("getR2MultipartUploadPartUrls",
        Reply::result({{"urls", {{{"partNumber", 1}, {"url", "https://elsewhere.example/part"}}}}}));
    EXPECT_EQ(failure(path, heard),
        "FormatException: The media download address is not an approved secure storage provider.");
    // Holds for both attempts together: neither the missing URL nor the foreign host let a byte go
    // out.
    EXPECT_TRUE(puts().empty());
}

TEST_F(UploadMultipart, FileThatEndsEarlyFailsThePartWithoutHanging)
{
    partSize(16 * MiB);
    const QString path = makeFile(QStringLiteral("short.mp4"), 20 * MiB, 15);
    const Json reserved = runTask(backend->_call("createR2MultipartUpload",
        {{"projectId", "p1"}, {"fileName", "short.mp4"}, {"contentType", "video/mp4"}, {"size", 20 * MiB},
            {"category", "raw_videos"}}));
    // Part 2 alone is requested, so its URL is the first in the reply. With parts of 16 MiB it
    // covers the bytes from 16 to 20 MiB.
    const Json urls = runTask(backend->_call(
        "getR2MultipartUploadPartUrls", {{"fileId", reserved["fileId"]}, {"partNumbers", {2}}}));
    // Part 2 now finds 2 MiB where its plan promises 4.
    ASSERT_TRUE(QFile::resize(path, 18 * MiB)) << "the file shrinks after its plan was made";
    try {
        // Calls the part upload directly, so the file can shrink between plan and sending. The
        // limit of 30 seconds turns an upload that waits for the lacking bytes into a failed test.
        runTask(backend->_uploadPartWithRetry(
                    16 * MiB, QStringLiteral("video/mp4"), 20 * MiB, path, [](double) {}, 16 * MiB, 20 * MiB,
                    QUrl(QString::fromStdString(urls["urls"][0]["url"].get<std::string>()))),
            std::chrono::milliseconds(30000));
        FAIL() << "a short part went through";
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(),
            "Upload paused after repeated connection errors. "
            "The file changed while it was being uploaded.");
    }
    EXPECT_EQ(object(QString::fromStdString(reserved["fileId"].get<std::string>()))["completed"], false);
}

} // namespace
} // namespace vorqa

namespace vorqa {
namespace {

TEST_F(UploadMultipart, CompletionNeedsEveryReservedByte)
{
    // Reserves an upload and sends none of its bytes, so each id stands for an upload that cannot
    // be completed yet.
    const auto reserve = [&](const char* function, qint64 size) {
        return runTask(backend->_call(function,
            {{"projectId", "p1"}, {"fileName", "x.mp4"}, {"contentType", "video/mp4"}, {"size", size},
                {"category", "raw_videos"}}))["fileId"];
    };
    const auto completionError = [&](const char* function, const Json& fileId) -> std::string {
        try {
            runTask(backend->_call(function, {{"fileId", fileId}}));
        } catch (const ServerReplyError& error) {
            return error.message();
        }
        // An empty text means the call went through, which then fails the comparison with the
        // expected message.
        return {};
    };
    const Json multipart = reserve("createR2MultipartUpload", 20 * MiB);
    const Json single = reserve("createR2UploadUrl", 1000);
    EXPECT_EQ(completionError("completeR2MultipartUpload", multipart), "The upload is missing parts.");
    EXPECT_EQ(
        completionError("completeR2Upload", single), "The uploaded object does not have the reserved size.");
    // The id exists but was reserved as multipart, so the answer must be about the kind of upload
    // and not about its size.
    EXPECT_EQ(completionError("completeR2Upload", multipart), "The upload was made the other way.");
    EXPECT_EQ(completionError("getR2MultipartUploadStatus", Json("nobody")), "Upload not found.");
    // The refused completions must leave the upload open.
    EXPECT_EQ(object(QString::fromStdString(multipart.get<std::string>()))["completed"], false);
}

} // namespace
} // namespace vorqa
