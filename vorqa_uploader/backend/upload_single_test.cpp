/*
 * Drives real uploads from a signed-in backend into a local HTTP object store and checks what was
 * sent, stored, reported and kept on disk. A typical test breaks one step with a scripted reply or
 * a storage fault, uploads, then uploads the same path again and compares file ids, PUT requests
 * and checkpoint entries. The request log and a `Heard` passed to several uploads accumulate, so
 * counts cover the whole test unless `clearRequests` runs in between. A last group skips the
 * backend's transfer and writes raw PUT requests to a socket, which pins down the rules of the
 * store itself.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "local_service/account_documents.h"

#include "vorqa_uploader/backend/upload_test_backend.h"
#include "vorqa_uploader/media/media_formats.h"

namespace vorqa {
namespace {

using local::Reply;
using test::collapsed;
using test::MiB;
using test::runTask;
using Steps = std::vector<std::string>;

class UploadSingle : public test::UploadScenario {
protected:
    // Sends a request written by hand; the answer's status, 0 for none. With `hangUp` the connection is
    // closed at once, as by a client that dies mid-body.
    int rawRequest(const std::string& text, bool hangUp = false)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(service.port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            // A refused connection gives -1, so it can't be mistaken for the 0 of a hang-up or of
            // an answer that isn't HTTP/1.1.
            return -1;
        }
        ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (hangUp) {
            ::close(fd);
            return 0;
        }
        // Reads until the server closes, which is why `put` asks for "Connection: close"; on a
        // kept-alive connection this loop would sit in `recv` after the answer had come.
        std::string reply;
        char buffer[4096];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            reply.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
        // "HTTP/1.1 " is nine characters long, so the three status digits start at index 9:
        // "HTTP/1.1 403 Forbidden" gives 403.
        return reply.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(reply.substr(9, 3)) : 0;
    }

    // A fresh single-part reservation of `size` bytes; its file id and the PUT target (path and query).
    std::pair<QString, std::string> reserve(qint64 size, const char* type = "image/jpeg")
    {
        const Json reply = runTask(backend->_call("createR2UploadUrl",
            {{"projectId", "p1"}, {"fileName", "a.jpg"}, {"contentType", type}, {"size", size},
                {"category", "raw_photos"}}));
        // Keeps everything from "/storage/" on, including the query, because the signature must
        // travel with the path. An address without that segment makes `substr` throw and fails the
        // test.
        const std::string url = reply["uploadUrl"].get<std::string>();
        return {
            QString::fromStdString(reply["fileId"].get<std::string>()), url.substr(url.find("/storage/"))};
    }

    // `headers` must end each of its lines with CRLF, since the CRLF added after it forms the
    // blank line before the body. No Content-Length is added, so callers can send a wrong one or
    // none.
    static std::string put(const std::string& target, const std::string& headers, const std::string& body)
    {
        return "PUT " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers + "\r\n"
            + body;
    }
};

// The border is 16 * 1,048,576 = 16,777,216 bytes. One byte less goes by a single PUT, and the
// exact figure already takes the multipart road.
TEST_F(UploadSingle, SixteenMiBIsWhereMultipartBegins)
{
    const QString below = makeFile(QStringLiteral("below.mov"), 16'777'215, 1);
    const QString at = makeFile(QStringLiteral("at.mov"), 16'777'216, 2);
    const QString belowId = upload(below);
    EXPECT_EQ(sent("createR2UploadUrl").size(), 1u);
    EXPECT_EQ(sent("createR2MultipartUpload").size(), 0u);
    const QString atId = upload(at);
    // Still one, because the log wasn't cleared: the larger file made no single reservation of its
    // own.
    EXPECT_EQ(sent("createR2UploadUrl").size(), 1u);
    ASSERT_EQ(sent("createR2MultipartUpload").size(), 1u);
    EXPECT_EQ(object(belowId).value("sha256", ""), fileSha256(below));
    EXPECT_EQ(object(atId).value("sha256", ""), fileSha256(at));
    // Comparing the dumped text fixes the order of the members as well as their values.
    EXPECT_EQ(sent("createR2UploadUrl").at(0).dump(),
        R"({"projectId":"p1","fileName":"below.mov","contentType":"video/quicktime","size":16777215,)"
        R"("category":"raw_photos"})");
}

// 1,900 * 1,048,576 = 1,992,294,400 bytes is the last accepted size. Sparse files give these
// lengths without writing the bytes.
TEST_F(UploadSingle, TheLimitIsExactlyNineteenHundredMiB)
{
    // The scripted error ends the accepted upload at its reservation, so the test proves the size
    // passed without sending almost two gigabytes.
    service.script("createR2MultipartUpload", Reply::error("Stop here.", "FAILED_PRECONDITION"));
    Heard heard;
    EXPECT_EQ(
        failure(makeSparse(QStringLiteral("limit.mp4"), 1'992'294'400), heard), "Bad state: Stop here.");
    ASSERT_EQ(sent("createR2MultipartUpload").size(), 1u);
    EXPECT_EQ(sent("createR2MultipartUpload").at(0).value("size", 0LL), 1'992'294'400LL);

    // Without this, the reservation of the accepted file would still be in the log and the
    // emptiness check below would fail.
    service.clearRequests();
    EXPECT_EQ(failure(makeSparse(QStringLiteral("over.mp4"), 1'992'294'401), heard),
        "Bad state: Maximum 1,900 MiB per file (about 2 GB).");
    EXPECT_TRUE(service.requests().empty()) << "nothing is sent";
    // `heard` served both attempts, so this also shows that a failed reservation reports no event.
    EXPECT_TRUE(heard.events.empty());
}

// The rows cover letter case, names with several dots, and names with no usable extension. Only
// the last extension of the file name counts: "a.tar.gz" is judged by "gz", and the dot in the
// folder of "/shots.jpg/raw" is ignored.
TEST_F(UploadSingle, ContentTypeByExtension)
{
    const std::pair<const char*, const char*> rows[] = {
        {"a.jpg", "image/jpeg"},
        {"a.JPEG", "image/jpeg"},
        {"a.png", "image/png"},
        {"a.webp", "image/webp"},
        {"a.heic", "image/heic"},
        {"IMG.HEIF", "image/heic"},
        {"a.tif", "image/tiff"},
        {"a.TIFF", "image/tiff"},
        {"a.mp4", "video/mp4"},
        {"a.mov", "video/quicktime"},
        {"a.m4v", "video/x-m4v"},
        {"a.avi", "video/x-msvideo"},
        {"a.mkv", "video/x-matroska"},
        {"a.webm", "video/webm"},
        {"a.mts", "video/mp2t"},
        {"a.M2TS", "video/mp2t"},
        {"a.3gp", "video/3gpp"},
        {"IMG_1.CR3", "image/x-raw"},
        {"noext", "application/octet-stream"},
        {"a.tar.gz", "application/octet-stream"},
        {"/shots.jpg/raw", "application/octet-stream"},
        {"/x/photo.jpg", "image/jpeg"},
        {"a.gif", "application/octet-stream"},
        {"a.", "application/octet-stream"},
    };
    for (const auto& [path, type] : rows) {
        EXPECT_EQ(CreatorBackend::_contentType(QString::fromUtf8(path)), QString::fromLatin1(type)) << path;
    }
    // Pins the length of the list, so adding or dropping a raw format has to be acknowledged here.
    ASSERT_EQ(cameraRawExtensions().size(), 28u);
    for (std::string_view raw : cameraRawExtensions()) {
        // No dot is added, so the list entry has to bring its own. Upper case is used to show that
        // the lookup ignores case for raw formats too.
        const QString name = QStringLiteral("shot") + QString::fromLatin1(raw.data(), raw.size()).toUpper();
        EXPECT_EQ(CreatorBackend::_contentType(name), QStringLiteral("image/x-raw")) << name.toStdString();
    }
}

// Each road's callbacks, in order; consecutive progress reports shown as their last value.
TEST_F(UploadSingle, CallbackSequencesByRoad)
{
    // With 8 MiB parts a 20 MiB file goes up as three parts of 8, 8 and 4 MiB.
    control("/_local/config", {{"partSizeBytes", 8 * MiB}});
    struct Row {
        const char* road;
        qint64 size;
        std::function<void(const QString& path)> before; // a first, failed attempt and what follows it
        Steps expected;
    };
    // Builds a first attempt whose bytes all arrive but whose completion is refused once. It
    // leaves a checkpoint entry behind, which the measured upload then resumes from.
    const auto completionFailsOnce = [this](const char* function) {
        return [this, function](const QString& path) {
            service.script(function, Reply::error("Later.", "UNAVAILABLE"));
            Heard first;
            EXPECT_EQ(failure(path, first), "Bad state: Later.");
        };
    };
    // A fresh upload reports progress again after validating, and that second report survives
    // collapsing because "validating" stands between the two. Resumed uploads finish without it,
    // and one already completed on the server skips validating as well.
    const Row rows[] = {
        {"fresh single", 300'000, nullptr, {"reserved", "progress 1.00", "validating", "progress 1.00"}},
        {"single, transferred before", 300'000, completionFailsOnce("completeR2Upload"),
            {"reserved", "progress 1.00", "validating"}},
        {"fresh multipart", 20 * MiB, nullptr, {"reserved", "progress 1.00", "validating", "progress 1.00"}},
        {"multipart, processing", 20 * MiB,
            [&](const QString& path) {
                completionFailsOnce("completeR2MultipartUpload")(path);
                // Taking the first checkpoint entry is right only because the store is emptied
                // before each row and holds just this file's entry.
                control("/_local/upload",
                    {{"fileId", checkpoints().begin().value()["fileId"]}, {"processing", true}});
            },
            {"reserved", "progress 1.00", "validating"}},
        {"multipart, completed before", 20 * MiB,
            [&](const QString& path) {
                // Completed on the server, but the answer never came back: the entry is still there.
                completionFailsOnce("completeR2MultipartUpload")(path);
                // Calling the function directly goes past `uploadFile`, so the server finishes the
                // upload while the local entry stays.
                runTask(backend->_call(
                    "completeR2MultipartUpload", {{"fileId", checkpoints().begin().value()["fileId"]}}));
            },
            {"reserved", "progress 1.00"}},
    };
    std::uint64_t seed = 100;
    for (const Row& row : rows) {
        // Starts each row with no entries, both for the `begin()` lookups in `before` and for the
        // final check that nothing is left.
        UploadCheckpointStore::write(Json::object());
        // The seed goes into the name and the content, so no row can resume or match the file of
        // another.
        const QString path = makeFile(QStringLiteral("road-%1.mp4").arg(seed), row.size, seed);
        ++seed;
        if (row.before) row.before(path);
        Heard heard;
        const QString fileId = upload(path, heard);
        EXPECT_EQ(collapsed(heard.events), row.expected) << row.road;
        EXPECT_EQ(object(fileId).value("sha256", ""), fileSha256(path)) << row.road;
        EXPECT_EQ(checkpoints(), Json::object()) << row.road;
    }
}

// A 307 from storage has to end the upload. Following it would send the file to an address that
// the reservation didn't name.
TEST_F(UploadSingle, RedirectIsAFailureAndItsTargetSeesNothing)
{
    const QString path = makeFile(QStringLiteral("r.jpg"), 5000);
    storageFault({{"status", 307}});
    Heard heard;
    EXPECT_EQ(failure(path, heard), "Bad state: Upload failed with status 307.");
    ASSERT_EQ(heard.reserved.size(), 1u);
    // The redirect target contains the file id, so a followed redirect would show up in the log
    // under this path.
    EXPECT_TRUE(service.requestsTo("/redirected/" + heard.reserved[0].toStdString()).empty());
    const Json entries = checkpoints();
    ASSERT_EQ(entries.size(), 1u);
    // The entry stays with `transferred` false, so a later attempt can take up the same
    // reservation and knows the bytes are still owed.
    EXPECT_EQ(entries.begin().value().dump(),
        R"({"fileId":")" + heard.reserved[0].toStdString()
            + R"(","transport":"single","transferred":false,"projectId":"p1",)"
              R"("category":"raw_photos"})");
    EXPECT_EQ(heard.validating, 0);
}

// The reservation succeeds but names a plain http address on another host. The upload must stop
// before any PUT, with the file id still on disk.
TEST_F(UploadSingle, PlainHttpUploadAddressIsRefused)
{
    service.script("createR2UploadUrl",
        Reply::result({{"fileId", "f-clear"}, {"uploadUrl", "http://storage.example.com/put?sig=1"}}));
    Heard heard;
    EXPECT_EQ(failure(makeFile(QStringLiteral("private.jpg"), 4000), heard),
        "FormatException: The media download address is not an approved secure storage provider.");
    EXPECT_TRUE(puts().empty());
    EXPECT_EQ(checkpoints().begin().value().value("fileId", ""), "f-clear")
        << "the reservation stays recorded";
}

// At 12 MiB the file stays on the single road. Such a PUT can't continue from the middle, so the
// resume keeps the file id and sends the body from its first byte.
TEST_F(UploadSingle, CutPutResumesWithTheWholeFileUnderTheSameId)
{
    const QString path = makeFile(QStringLiteral("cut.jpg"), 12 * MiB, 12);
    storageFault({{"cutAfter", 4 * MiB}});
    Heard first;
    // Only the presence of an error is checked, not the wording for a broken connection.
    EXPECT_FALSE(failure(path, first).empty());
    ASSERT_EQ(first.reserved.size(), 1u);
    // The null default makes a missing `size` and a null one compare equal.
    EXPECT_EQ(object(first.reserved[0]).value("size", Json()), Json()) << "a cut body stores nothing";

    // From here the checkpoint file is what links the second attempt to the first.
    restarted();
    service.clearRequests();
    Heard second;
    const QString fileId = upload(path, second);
    EXPECT_EQ(fileId, first.reserved[0]);
    EXPECT_EQ(second.reserved, std::vector<QString>{fileId});
    EXPECT_EQ(sent("createR2UploadUrl").size(), 0u);
    // The resume makes no new reservation: it asks for a new address through the multipart call,
    // treating the whole file as part 1.
    ASSERT_EQ(sent("getR2MultipartUploadPartUrls").size(), 1u);
    EXPECT_EQ(sent("getR2MultipartUploadPartUrls").at(0).dump(),
        R"({"fileId":")" + fileId.toStdString() + R"(","partNumbers":[1]})");
    ASSERT_EQ(puts().size(), 1u);
    // 12,582,912 bytes: the full length, not the 8 MiB that were missing after the cut.
    EXPECT_EQ(puts().at(0).header("Content-Length"), std::to_string(12 * MiB));
    EXPECT_EQ(puts().at(0).header("Content-Type"), "image/jpeg");
    // The account's token is for the service and must not go to storage.
    EXPECT_FALSE(puts().at(0).header("Authorization"));
    EXPECT_EQ(object(fileId).value("sha256", ""), fileSha256(path));
}

// The bytes arrive and only the completion fails. The recorded `transferred` flag then lets the
// retry go straight to completion.
TEST_F(UploadSingle, TransferredFileIsOnlyCompletedAgain)
{
    const QString path = makeFile(QStringLiteral("t.png"), 70'000);
    service.script("completeR2Upload", Reply::error("Later.", "UNAVAILABLE"));
    Heard first;
    EXPECT_EQ(failure(path, first), "Bad state: Later.");
    EXPECT_TRUE(isTrue(checkpoints().begin().value(), "transferred"));

    service.clearRequests();
    const QString fileId = upload(path);
    EXPECT_EQ(fileId, first.reserved.at(0));
    EXPECT_TRUE(puts().empty()) << "no byte is sent again";
    EXPECT_EQ(sent("completeR2Upload").size(), 1u);
    EXPECT_EQ(object(fileId).value("sha256", ""), fileSha256(path));
}

// The failed PUT leaves an entry for a reservation that the server then drops. The retry must
// notice this and reserve afresh, not fail on the stale id.
TEST_F(UploadSingle, ForgottenOnResumeStartsAgainUnderANewId)
{
    const QString path = makeFile(QStringLiteral("f.jpg"), 50'000);
    storageFault({{"status", 500}});
    Heard first;
    EXPECT_EQ(failure(path, first), "Bad state: Upload failed with status 500.");
    control("/_local/upload", {{"fileId", first.reserved.at(0).toStdString()}, {"forget", true}});

    Heard second;
    const QString fileId = upload(path, second);
    EXPECT_NE(fileId, first.reserved.at(0));
    // Exactly one id is reported, so the caller doesn't hear the stale one first.
    EXPECT_EQ(second.reserved, std::vector<QString>{fileId});
    EXPECT_EQ(object(fileId).value("sha256", ""), fileSha256(path));
}

// A bad name and a missing sign-in are both reported without reserving anything. "clock$.png"
// shows that a reserved device name is refused even with an extension.
TEST_F(UploadSingle, EntryChecksComeBeforeAnyRequest)
{
    Heard heard;
    EXPECT_EQ(failure(makeFile(QStringLiteral("clock$.png"), 10), heard),
        "FormatException: Rename this file: this name is reserved by Windows.");
    runTask(auth->signOut());
    EXPECT_EQ(failure(makeFile(QStringLiteral("fine.png"), 10), heard), "Bad state: Sign in first.");
    EXPECT_EQ(sent("createR2UploadUrl").size(), 0u);
}

// The modification time is part of what identifies a file for resuming. The same path with the
// same bytes and a new time must not continue the old upload.
TEST_F(UploadSingle, TouchedFileIsANewUploadAndTheOldEntryStays)
{
    const QString path = makeFile(QStringLiteral("touch.jpg"), 6000);
    service.script("completeR2Upload", Reply::error("Later.", "UNAVAILABLE"));
    Heard first;
    failure(path, first);
    const Json before = checkpoints();
    ASSERT_EQ(before.size(), 1u);

    const QByteArray native = QFile::encodeName(path);
    // The first element is the access time and the second the modification time; size and content
    // stay as they were.
    struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, native.constData(), times, 0), 0);
    const QString fileId = upload(path);
    EXPECT_NE(fileId, first.reserved.at(0));
    EXPECT_EQ(checkpoints(), before) << "the old version's entry is left as it was";
}

} // namespace
} // namespace vorqa

namespace vorqa {
namespace {

// One reservation of 10 bytes serves every row, and each request departs from a valid PUT in one
// respect. After each, the store must still hold nothing for the file.
TEST_F(UploadSingle, StorageRefusesWhatObjectStorageWould)
{
    const auto [fileId, target] = reserve(10);
    const std::string typed = "Content-Type: image/jpeg\r\n";
    std::string forged = target;
    // Changes the last character to one it certainly isn't: '0' becomes '1' and anything else
    // becomes '0'.
    forged.back() = forged.back() == '0' ? '1' : '0';
    struct Row {
        const char* what;
        std::string request;
        int status;
    };
    // The status -2 marks the row that hangs up mid-body. It gets no answer, so only the stored
    // size is checked.
    const Row rows[] = {
        {"forged signature", put(forged, typed + "Content-Length: 10\r\n", "0123456789"), 403},
        {"unsigned", put(target.substr(0, target.find('?')), typed + "Content-Length: 10\r\n", "0123456789"),
            403},
        {"Authorization",
            put(target, typed + "Content-Length: 10\r\nAuthorization: Bearer t\r\n", "0123456789"), 400},
        {"wrong length", put(target, typed + "Content-Length: 9\r\n", "012345678"), 400},
        {"no length", put(target, typed, ""), 400},
        {"chunked", put(target, typed + "Transfer-Encoding: chunked\r\n", "a\r\n0123456789\r\n0\r\n\r\n"),
            400},
        {"unannounced type", put(target, "Content-Type: image/png\r\nContent-Length: 10\r\n", "0123456789"),
            400},
        {"body cut by the client", put(target, typed + "Content-Length: 10\r\n", "01234"), -2},
    };
    for (const Row& row : rows) {
        const int status = rawRequest(row.request, row.status == -2);
        if (row.status != -2) EXPECT_EQ(status, row.status) << row.what;
        EXPECT_EQ(object(fileId)["size"], Json()) << row.what << ": nothing is stored";
    }
    // The server notices the hang-up when it reads; give it the moment.
    test::processEvents(std::chrono::milliseconds(100));
    EXPECT_EQ(object(fileId)["size"], Json());
    // The same address still works, so the refusals above used up neither the reservation nor its
    // signature.
    EXPECT_EQ(rawRequest(put(target, typed + "Content-Length: 10\r\n", "0123456789")), 200);
    EXPECT_EQ(object(fileId)["size"], 10);

    // A negative lifetime issues addresses that have already expired. They are refused with 403,
    // as a forged signature is.
    control("/_local/config", {{"urlLifetimeMs", -1000}});
    const auto [expiredId, expired] = reserve(10);
    EXPECT_EQ(rawRequest(put(expired, typed + "Content-Length: 10\r\n", "0123456789")), 403);
    EXPECT_EQ(object(expiredId)["size"], Json());
}

// The reservation asks for image/x-raw, but the service announces another type. The PUT must carry
// the announced one, because the store refuses any other with 400.
TEST_F(UploadSingle, AnnouncedContentTypeIsTheOneSent)
{
    control("/_local/config", {{"announceContentType", "image/x-canon-cr3"}});
    const QString path = makeFile(QStringLiteral("IMG_2.CR3"), 9000);
    const QString fileId = upload(path);
    EXPECT_EQ(sent("createR2UploadUrl").at(0).value("contentType", ""), "image/x-raw");
    EXPECT_EQ(puts().at(0).header("Content-Type"), "image/x-canon-cr3");
    EXPECT_EQ(object(fileId).value("contentType", ""), "image/x-canon-cr3");
}

// A failed PUT leaves its 700 bytes reserved, while finished uploads move to stored bytes. The
// preview counts as well: 1000 + 300 = 1300, in the usage and in the project's total.
TEST_F(UploadSingle, UsageCountsReservationsAndStoredBytes)
{
    seed({{"projects", Json::array({{{"id", "p1"}, {"name", "C"}, {"totalBytes", 0}}})}});
    auto documents = service.feature<local::AccountDocuments>();
    const auto usage = [&] { return documents->read(uid)["usage"].dump(); };

    storageFault({{"status", 500}});
    Heard heard;
    failure(makeFile(QStringLiteral("held.jpg"), 700), heard);
    EXPECT_EQ(usage(), R"({"storedBytes":0,"reservedBytes":700})");

    const QString parent = upload(makeFile(QStringLiteral("kept.jpg"), 1000));
    const QString preview = upload(makeFile(QStringLiteral("kept-preview.jpg"), 300), heard,
        UploadCategory::preview, std::nullopt, parent);
    EXPECT_EQ(usage(), R"({"storedBytes":1300,"reservedBytes":700})");
    EXPECT_EQ(documents->read(uid)["projects"][0]["totalBytes"], 1300);
    EXPECT_EQ(object(preview).value("parentFileId", ""), parent.toStdString());
    EXPECT_EQ(sent("createR2UploadUrl").back().value("parentFileId", ""), parent.toStdString());

    // `heard` was reused for the preview, so index 0 is still the id of the failed file.
    control("/_local/upload", {{"fileId", heard.reserved.at(0).toStdString()}, {"forget", true}});
    EXPECT_EQ(usage(), R"({"storedBytes":1300,"reservedBytes":0})")
        << "a forgotten upload gives its bytes back";
}

// Entries of another account must survive adding and removing an entry, down to their bytes, so
// the raw file is compared and not its parsed form.
TEST_F(UploadSingle, OtherUsersEntriesStayByteExact)
{
    const QByteArray others
        = R"({"aaa":{"fileId":"theirs","transport":"single","transferred":true,"projectId":"p9","category":"raw_videos"}})";
    // Opening a file for writing doesn't create its folder, and no upload has made it yet.
    QDir().mkpath(home.filePath(QStringLiteral("Vorqa World")));
    QFile file(UploadCheckpointStore::checkpointFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(others);
    file.close();

    storageFault({{"status", 500}});
    Heard heard;
    const QString mine = makeFile(QStringLiteral("mine.jpg"), 800);
    failure(mine, heard);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray during = file.readAll();
    file.close();
    // Dropping the closing brace and adding a comma gives the exact text that must come before the
    // new entry.
    EXPECT_TRUE(during.startsWith(others.left(others.size() - 1) + ",")) << during.toStdString();

    upload(mine);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), others);
}

} // namespace
} // namespace vorqa

namespace vorqa {
namespace {

// Each row first fails a PUT to get a checkpoint entry, then scripts the server's status for the
// retry. The status alone decides whether the bytes go again and whether completion is called.
TEST_F(UploadSingle, ResumeFollowsWhatTheServerHolds)
{
    struct Row {
        const char* what;
        Json status; // "SIZE" in a part's size stands for the file's length
        bool sendsAgain;
        bool completes;
    };
    // A part number of 1.9 counts as part 1, a part of 5 bytes doesn't count as held, and
    // "processing" must be the boolean true. The text "yes" leads to a full resend.
    const Row rows[] = {
        {"part 1 short", Json::parse(R"({"parts":[{"partNumber":1,"size":5}]})"), true, true},
        {"part 1 whole", Json::parse(R"({"parts":[{"partNumber":1.9,"size":"SIZE"}]})"), false, true},
        {"processing", Json::parse(R"({"processing":true,"parts":[]})"), false, true},
        {"completed", Json::parse(R"({"completed":true})"), false, false},
        {"processing not true", Json::parse(R"({"processing":"yes"})"), true, true},
    };
    std::uint64_t seed = 500;
    for (const Row& row : rows) {
        const QString path = makeFile(QStringLiteral("resume-%1.jpg").arg(seed), 20'000, seed);
        ++seed;
        storageFault({{"status", 500}});
        Heard first;
        failure(path, first);

        // The rows are const, so the placeholder is replaced in a copy.
        Json status = row.status;
        if (status.contains("parts")) {
            for (Json& part : status["parts"]) {
                if (part["size"] == "SIZE") part["size"] = 20'000;
            }
        }
        service.script("getR2MultipartUploadStatus", Reply::result(status));
        // The store got no object from the failed PUT, so where the scripted status claims the
        // bytes are there, completion has to be scripted too.
        if (!row.sendsAgain && row.completes)
            service.script("completeR2Upload", Reply::result(Json::object()));
        service.clearRequests();
        Heard second;
        const QString fileId = upload(path, second);
        EXPECT_EQ(fileId, first.reserved.at(0)) << row.what;
        EXPECT_EQ(second.reserved, std::vector<QString>{fileId}) << row.what;
        EXPECT_EQ(puts().size(), row.sendsAgain ? 1u : 0u) << row.what;
        EXPECT_EQ(sent("completeR2Upload").size(), row.completes ? 1u : 0u) << row.what;
        // Progress must end at exactly 1.0 even when no byte was sent.
        EXPECT_EQ(second.progress.back(), 1.0) << row.what;
        EXPECT_EQ(checkpoints(), Json::object()) << row.what;
        // Only a resend puts real bytes into the store, so only then is there a hash to compare.
        if (row.sendsAgain) EXPECT_EQ(object(fileId).value("sha256", ""), fileSha256(path)) << row.what;
    }
}

} // namespace
} // namespace vorqa
