// Resumable uploads: single-part below 16 MiB, multipart from there on, every reservation written
// down in the checkpoint store so that a cut-off upload resumes where it stopped.

#include "vorqa_uploader/backend/creator_backend.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <sys/stat.h>

#include <QFile>

#include "platform/errors.h"
#include "vorqa_media/filename_rules.h"
#include "vorqa_media/media_http.h"
#include "vorqa_auth/backend_functions.h"
#include "vorqa_uploader/backend/file_range_source.h"
#include "vorqa_uploader/backend/upload_checkpoints.h"
#include "vorqa_uploader/media/media_formats.h"

namespace vorqa {

namespace {

namespace fn = backend_functions;

// A resume with 12 missing parts makes three URL requests, for 5, 5 and 2 parts, and each batch is
// sent before the next one is asked for.
constexpr std::size_t partUrlBatch = 5;

// Size in bytes and modification time in whole milliseconds since the epoch, both taken from one
// stat call so that they describe the same moment.
struct FileFacts {
    qint64 length = 0;
    qint64 modifiedMs = 0;
};

FileFacts fileFacts(const QString& path)
{
    struct stat info { };
    // stat follows symbolic links, so the facts are those of the target file.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        throw FileSystemError("Could not read the file's details.", path.toStdString(), errno);
    }
    // Nanoseconds are cut down to milliseconds, not rounded: 12 s and 345678900 ns give 12345.
    return {static_cast<qint64>(info.st_size),
        static_cast<qint64>(info.st_mtim.tv_sec) * 1000
            + static_cast<qint64>(info.st_mtim.tv_nsec / 1000000)};
}

// The length check keeps an empty file from dividing zero by zero. The clamp matters because the
// multipart road counts part sizes as the server reports them, and their sum need not match the
// file.
void report(const CreatorBackend::UploadProgress& onProgress, qint64 done, qint64 length)
{
    if (length > 0) onProgress(std::clamp(static_cast<double>(done) / static_cast<double>(length), 0.0, 1.0));
}

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

// The entry's file id when it has one as a string.
std::optional<QString> entryFileId(const Json* entry)
{
    // A null entry, an entry that is not an object and a missing or non-string id all end as
    // nullopt, which both upload roads take as nothing to resume.
    if (!entry || !entry->is_object()) return std::nullopt;
    const Json* id = member(*entry, "fileId");
    if (!id || !id->is_string()) return std::nullopt;
    return QString::fromStdString(id->get<std::string>());
}

// Builds the one request body that the single and the multipart reservation share, so a field
// added here reaches both server functions.
Json reservationRequest(const QString& projectId, const QString& fileName, const QString& contentType,
    qint64 size, UploadCategory category, const std::optional<QString>& parentFileId,
    const std::optional<QString>& batchId)
{
    Json request{{"projectId", projectId.toStdString()}, {"fileName", fileName.toStdString()},
        {"contentType", contentType.toStdString()}, {"size", size},
        {"category", uploadCategoryWireName(category).toStdString()}};
    // The optional ids are left out when unset instead of being sent as null.
    if (parentFileId) request["parentFileId"] = parentFileId->toStdString();
    if (batchId) request["batchId"] = batchId->toStdString();
    return request;
}

// Part number -> size of the parts the status lists; a later duplicate replaces an earlier one.
std::map<qint64, qint64> uploadedParts(const Json& status)
{
    std::map<qint64, qint64> parts;
    // Without a parts list the loop runs over an empty array and the map stays empty, which
    // callers read as nothing uploaded yet.
    for (const Json& part : optArray(status, "parts").value_or(Json::array())) {
        if (!part.is_object()) continue;
        const std::optional<std::int64_t> number = optInt64(part, "partNumber");
        if (!number) continue;
        // A part without a size still counts as present, with 0 bytes. The multipart road then
        // skips sending it, and it adds nothing to the starting progress.
        parts[*number] = optInt64(part, "size").value_or(0);
    }
    return parts;
}

// The plan must cover the file exactly: a short or empty plan would upload less than the file and
// report success, an absurd part count would loop for ages.
bool isValidPlan(std::int64_t partSize, std::int64_t partCount, qint64 length)
{
    // These checks must come before the division: a part size of 0 would divide by zero.
    if (partSize < 1 || partCount < 1 || length < 1) return false;
    // Rounds up without adding the part size to the length, a sum that could overflow. With parts
    // of 8 bytes, a length of 20 gives 19 / 8 + 1 = 3 and a length of 16 gives 15 / 8 + 1 = 2.
    return partCount == (length - 1) / partSize + 1;
}

QUrl mediaUrl(const std::string& text, const ServiceConfig& config)
{
    return checkedMediaUri(QUrl(QString::fromStdString(text), QUrl::StrictMode), config);
}

// PUTs bytes [start, end) of the file, streamed; the status. The response body is read and dropped.
QCoro::Task<int> putFileRange(std::shared_ptr<HttpClient> client, QUrl url, QByteArray contentType,
    QString path, qint64 start, qint64 end, std::function<void(qint64)> onHanded)
{
    // Kept in a local pointer as well as in the request, because the request is moved away and the
    // source is still asked afterwards whether it ran short.
    auto source = std::make_shared<FileRangeSource>(path, start, end);
    HttpRequest request;
    request.method = "PUT";
    request.url = std::move(url);
    request.headers = {{"Content-Type", std::move(contentType)}};
    request.bodySource = source;
    request.bodyLength = source->size();
    request.byteBudget = 0;
    // The count handed on starts at 0 for this range, not for the file. A caller that sends a
    // later range has to add its own offset.
    request.onUploadProgress = [onHanded = std::move(onHanded)](qint64 sent, qint64) { onHanded(sent); };
    bool brokeOff = false;
    int status = 0;
    try {
        status = (co_await client->send(std::move(request))).status;
    } catch (const HttpTransportError&) {
        // A source that runs short can surface as a transport error. Only then is the error
        // replaced by the file error below; a real connection failure goes on to the caller
        // unchanged.
        if (!source->endedEarly()) throw;
        brokeOff = true;
    }
    // The source is asked again even after a normal reply, since a server answer does not prove
    // that the whole range was read from disk.
    if (brokeOff || source->endedEarly()) {
        throw FileSystemError("The file changed while it was being uploaded.", path.toStdString());
    }
    co_return status;
}

} // namespace

// ---- The checkpoint store --------------------------------------------------------------------

QString CreatorBackend::_uploadCheckpointFile()
{
    return UploadCheckpointStore::checkpointFile();
}

// Gives the key under which a file's checkpoint lives. Both upload roads use it, so a file has one
// entry per account, project and category, whichever road wrote it.
QString CreatorBackend::_uploadCheckpointKey(
    UploadCategory category, const QString& file, const UploaderProject& project) const
{
    const std::optional<QString> uid = currentUid();
    const QString wireName = uploadCategoryWireName(category);
    if (!uid) {
        // The file's details are read first, so an unreadable file reports itself before the sign-in.
        fileFacts(file);
        throw StateError(signInFirstText);
    }
    return UploadCheckpointStore::key(*uid, project.id, wireName, file);
}

Json CreatorBackend::_readUploadCheckpoints()
{
    return UploadCheckpointStore::read();
}

void CreatorBackend::_writeUploadCheckpoints(const Json& checkpoints)
{
    UploadCheckpointStore::write(checkpoints);
}

// ---- Content types and forgotten uploads --------------------------------------------------------

QString CreatorBackend::_contentType(const QString& path)
{
    const QStringView name = localFileName(path);
    // The last dot decides and the dot stays in the extension, so "a.b.JPG" becomes ".jpg". A name
    // without a dot gives an empty extension, which matches no row of the table.
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString extension = dot < 0 ? QString() : name.sliced(dot).toString().toLower();
    static const std::pair<const char*, const char*> table[] = {
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".png", "image/png"},
        {".webp", "image/webp"},
        {".heic", "image/heic"},
        {".heif", "image/heic"},
        {".tif", "image/tiff"},
        {".tiff", "image/tiff"},
        {".mp4", "video/mp4"},
        {".mov", "video/quicktime"},
        {".m4v", "video/x-m4v"},
        {".avi", "video/x-msvideo"},
        {".mkv", "video/x-matroska"},
        {".webm", "video/webm"},
        {".mts", "video/mp2t"},
        {".m2ts", "video/mp2t"},
        {".3gp", "video/3gpp"},
    };
    for (const auto& [candidate, type] : table) {
        if (extension == QLatin1String(candidate)) return QString::fromLatin1(type);
    }
    // Compared with the dot included and in lower case, so entries of the camera raw list must be
    // written that way to match.
    for (std::string_view raw : cameraRawExtensions()) {
        if (extension == QLatin1String(raw.data(), static_cast<qsizetype>(raw.size()))) {
            return QStringLiteral("image/x-raw");
        }
    }
    return QStringLiteral("application/octet-stream");
}

// Tells whether the server has given up a reservation. On true the callers drop the checkpoint and
// reserve anew; on false they rethrow and the entry stays for a later try.
bool CreatorBackend::_isInactiveMultipartError(const std::exception& error)
{
    // A transport failure ("Host ... not found") or a local one must not drop the checkpoint: that
    // would restart a transferred upload and orphan its reservation.
    if (!dynamic_cast<const ServerReplyError*>(&error)) return false;
    // The decision rests on the wording of the server's message, compared in lower case. If that
    // wording changes, a dead reservation is no longer recognised and its checkpoint keeps failing
    // on resume.
    const QString text = QString::fromUtf8(error.what()).toLower();
    return text.contains(QLatin1String("not found")) || text.contains(QLatin1String("expired"))
        || text.contains(QLatin1String("no longer active"));
}

// ---- uploadFile ------------------------------------------------------------------------------

QCoro::Task<QString> CreatorBackend::uploadFile(std::optional<QString> batchId, UploadCategory category,
    QString file, UploadProgress onProgress, UploaderProject project, UploadReserved onReserved,
    UploadValidating onValidating, std::optional<QString> parentFileId)
{
    // Holds a reference in the coroutine frame, so the backend outlives the suspensions even if
    // the caller lets go of it.
    const std::shared_ptr<CreatorBackend> self = shared_from_this();
    originalFileName(localFileName(file).toString());
    // Measured once and passed down, so the reservation, the byte ranges and the progress all work
    // from the same size.
    const qint64 size = fileFacts(file).length;
    const QString contentType = _contentType(file);
    if (size > maximumUploadBytes) throw StateError(tooLargeText);

    // Empty callbacks become no-ops here, which lets both upload roads call them without checking.
    if (!onProgress) onProgress = [](double) {};
    if (!onReserved) onReserved = [](const QString&) {};
    if (!onValidating) onValidating = [] {};
    if (size >= multipartThresholdBytes) {
        co_return co_await _uploadMultipart(std::move(batchId), category, contentType, std::move(file),
            std::move(onProgress), std::move(onReserved), std::move(onValidating), std::move(parentFileId),
            std::move(project), size);
    }
    co_return co_await uploadSingle(std::move(batchId), category, contentType, std::move(file),
        std::move(onProgress), std::move(onReserved), std::move(onValidating), std::move(parentFileId),
        std::move(project), size);
}

// Sends the file in one PUT. The checkpoint and the server's status pick a starting step, then the
// loop runs reserve, send and complete from there. The entry moves from transferred false to true
// and is dropped once the server has completed the upload, so an interruption at any of these
// steps can be picked up later.
QCoro::Task<QString> CreatorBackend::uploadSingle(std::optional<QString> batchId, UploadCategory category,
    QString contentType, QString file, UploadProgress onProgress, UploadReserved onReserved,
    UploadValidating onValidating, std::optional<QString> parentFileId, UploaderProject project, qint64 size)
{
    const std::shared_ptr<CreatorBackend> self = shared_from_this();
    const std::string key = _uploadCheckpointKey(category, file, project).toStdString();
    const Json checkpoints = _readUploadCheckpoints();
    const std::string wireName = uploadCategoryWireName(category).toStdString();
    // Each change re-reads the file, so another upload's entries written meanwhile stay.
    const auto storeEntry = [&](const QString& fileId, bool transferred) {
        UploadCheckpointStore::update(QString::fromStdString(key),
            Json{{"fileId", fileId.toStdString()}, {"transport", "single"}, {"transferred", transferred},
                {"projectId", project.id.toStdString()}, {"category", wireName}});
    };
    const auto dropEntry = [&] { UploadCheckpointStore::update(QString::fromStdString(key), std::nullopt); };

    // The resume road: what the entry and the server say decides where to go on.
    enum class Next { Reserve, Send, Complete };
    Next next = Next::Reserve;
    QString fileId;
    QUrl uploadUrl;
    QByteArray putContentType = contentType.toUtf8();

    const Json* entry = member(checkpoints, key);
    const std::optional<QString> resumeId = entryFileId(entry);
    // Entries written by the multipart road carry no transport field. If a file has since shrunk
    // below the threshold, its old multipart entry is passed over here and a new reservation is
    // made.
    if (resumeId && entry->value("transport", Json()) == "single") {
        fileId = *resumeId;
        // The bytes had arrived and only the completion was outstanding, so the status call is
        // skipped.
        if (isTrue(*entry, "transferred")) {
            next = Next::Complete;
        } else {
            bool forgotten = false;
            try {
                const Json status
                    = co_await _call(fn::getR2MultipartUploadStatus, Json{{"fileId", fileId.toStdString()}});
                // The server finished but the entry was still there, as happens when the app stops
                // between the completion call and the removal of the entry. Only the cleanup is
                // left.
                if (isTrue(status, "completed")) {
                    onReserved(fileId);
                    dropEntry();
                    onProgress(1.0);
                    co_return fileId;
                }
                const std::map<qint64, qint64> parts = uploadedParts(status);
                const auto partOne = parts.find(1);
                // A single upload is looked up as part 1. For a file of 10000 bytes, a part 1 of
                // 10000 means the PUT arrived although the entry does not say so; a part 1 of
                // 4000, or none, means the file is sent again.
                if (isTrue(status, "processing") || (partOne != parts.end() && partOne->second == size)) {
                    // Written down at once, so if the completion fails the next run goes straight
                    // to it.
                    storeEntry(fileId, true);
                    next = Next::Complete;
                } else {
                    // The upload URL is not kept in the checkpoint, so a resumed send needs a new
                    // one for the same reservation.
                    const Json reply = co_await _call(fn::getR2MultipartUploadPartUrls,
                        Json{{"fileId", fileId.toStdString()}, {"partNumbers", {1}}});
                    const Json urls = requireArray(reply, "urls");
                    // Calling front() on an empty array is undefined, so this check has to come
                    // first.
                    if (urls.empty()) throw StateError(partUrlMissingText);
                    if (!urls.front().is_object()) throw TypeError("The part URL entry is not an object.");
                    uploadUrl
                        = QUrl(QString::fromStdString(requireString(urls.front(), "url")), QUrl::StrictMode);
                    next = Next::Send;
                }
            } catch (const std::exception& error) {
                // Other failures leave the entry untouched, so the next call can still resume this
                // reservation.
                if (!_isInactiveMultipartError(error)) throw;
                forgotten = true;
            }
            if (forgotten) {
                dropEntry();
                next = Next::Reserve;
            }
        }
    }

    // Runs at most twice: a forgotten completion falls back to a new reservation, and that pass
    // ends in a return or an exception.
    for (;;) {
        if (next == Next::Complete) {
            // Transferred earlier: nothing is sent again, only the completion.
            onReserved(fileId);
            onProgress(1.0);
            onValidating();
            bool forgotten = false;
            try {
                // If the server no longer knows the reservation, the file is sent again from the
                // start. The caller then sees onReserved a second time with another id, and
                // progress that drops back from 1.0.
                co_await _call(fn::completeR2Upload, Json{{"fileId", fileId.toStdString()}});
            } catch (const std::exception& error) {
                if (!_isInactiveMultipartError(error)) throw;
                forgotten = true;
            }
            if (!forgotten) {
                dropEntry();
                co_return fileId;
            }
            dropEntry();
            next = Next::Reserve;
            continue;
        }

        if (next == Next::Reserve) {
            const Json reply = co_await _call(fn::createR2UploadUrl,
                reservationRequest(project.id, localFileName(file).toString(), contentType, size, category,
                    parentFileId, batchId));
            fileId = QString::fromStdString(requireString(reply, "fileId"));
            uploadUrl = QUrl(QString::fromStdString(requireString(reply, "uploadUrl")), QUrl::StrictMode);
            // The server may name the content type that the PUT has to carry; without one, the
            // type derived from the file name is used.
            putContentType = QByteArray::fromStdString(
                optString(reply, "contentType").value_or(contentType.toStdString()));
        } else {
            // The checkpoint holds no content type, so a resumed send takes the one derived from
            // the file name.
            putContentType = contentType.toUtf8();
        }

        onReserved(fileId);
        // Stored before the first byte goes out. An upload cut off during the PUT then finds its
        // reservation again instead of making a second one.
        storeEntry(fileId, false);
        // Private originals never go out in clear or to a host of someone else's choosing.
        uploadUrl = checkedMediaUri(uploadUrl, config_);
        const int status = co_await putFileRange(_client, uploadUrl, putContentType, file, 0, size,
            [onProgress, size](qint64 handed) { report(onProgress, handed, size); });
        // Leaves the entry with transferred false, so the next call asks the server for the status
        // and tries the same reservation again.
        if (!isSuccess(status)) throw StateError("Upload failed with status " + std::to_string(status) + ".");
        // Must come before the completion call: if that call fails, the next run only repeats the
        // completion and does not send the file again.
        storeEntry(fileId, true);
        onValidating();
        co_await _call(fn::completeR2Upload, Json{{"fileId", fileId.toStdString()}});
        // Dropped only after the completion has succeeded; any earlier and a failed completion
        // would have nothing to resume from.
        dropEntry();
        onProgress(1.0);
        co_return fileId;
    }
}

// ---- Multipart -------------------------------------------------------------------------------

QCoro::Task<QString> CreatorBackend::_uploadMultipart(std::optional<QString> batchId, UploadCategory category,
    QString contentType, QString file, UploadProgress onProgress, UploadReserved onReserved,
    UploadValidating onValidating, std::optional<QString> parentFileId, UploaderProject project, qint64 size)
{
    const std::shared_ptr<CreatorBackend> self = shared_from_this();
    const std::string key = _uploadCheckpointKey(category, file, project).toStdString();
    // This copy serves only to find the entry. Later changes go through update, not by writing the
    // copy back.
    const Json checkpoints = _readUploadCheckpoints();
    const auto dropEntry = [&] { UploadCheckpointStore::update(QString::fromStdString(key), std::nullopt); };

    std::optional<QString> fileId = entryFileId(member(checkpoints, key));
    Json status;
    if (fileId) {
        bool forgotten = false;
        try {
            // For a resumed upload this reply supplies both the part plan and the list of parts
            // that already arrived.
            status = co_await _call(fn::getR2MultipartUploadStatus, Json{{"fileId", fileId->toStdString()}});
        } catch (const std::exception& error) {
            if (!_isInactiveMultipartError(error)) throw;
            forgotten = true;
        }
        if (forgotten) {
            dropEntry();
            fileId.reset();
        } else if (isTrue(status, "completed")) {
            onReserved(*fileId);
            dropEntry();
            onProgress(1.0);
            co_return *fileId;
        }
    }

    if (!fileId) {
        const Json reply = co_await _call(fn::createR2MultipartUpload,
            reservationRequest(project.id, localFileName(file).toString(), contentType, size, category,
                parentFileId, batchId));
        fileId = QString::fromStdString(requireString(reply, "fileId"));
        // Saved before the plan is checked and before any part is sent, so an interruption from
        // here on can resume this reservation.
        UploadCheckpointStore::update(QString::fromStdString(key),
            Json{{"fileId", fileId->toStdString()}, {"size", size}, {"modified", fileFacts(file).modifiedMs},
                {"projectId", project.id.toStdString()},
                {"category", uploadCategoryWireName(category).toStdString()}});
        // Puts the plan of a new reservation into the shape of a status reply, so the code below
        // handles new and resumed uploads alike. It lists no parts and no processing flag, so
        // every part counts as missing. Absent plan values travel as null as far as the
        // requireInt64 calls.
        status = Json{
            {"partSize", reply.value("partSize", Json())}, {"partCount", reply.value("partCount", Json())}};
    }
    const std::string id = fileId->toStdString();

    onReserved(*fileId);

    // The server is already past the transfer, so no parts are planned or sent and only the
    // completion call is repeated.
    if (isTrue(status, "processing")) {
        onProgress(1.0);
        onValidating();
        co_await _call(fn::completeR2MultipartUpload, Json{{"fileId", id}});
        dropEntry();
        co_return *fileId;
    }

    const std::int64_t partSize = requireInt64(status, "partSize");
    const std::int64_t partCount = requireInt64(status, "partCount");
    if (!isValidPlan(partSize, partCount, size)) throw StateError(invalidPlanText);

    const std::map<qint64, qint64> uploaded = uploadedParts(status);
    qint64 done = 0;
    // A resumed upload starts its progress at the bytes the server already holds instead of at
    // zero.
    for (const auto& [number, partBytes] : uploaded)
        done += partBytes;
    report(onProgress, done, size);

    std::vector<std::int64_t> missing;
    // Only the part number decides. With 5 parts planned and parts 1 and 3 listed, parts 2, 4 and
    // 5 are sent.
    for (std::int64_t number = 1; number <= partCount; ++number) {
        if (!uploaded.count(number)) missing.push_back(number);
    }

    for (std::size_t first = 0; first < missing.size(); first += partUrlBatch) {
        // The min keeps the last slice inside the vector: with 12 missing parts the slices are 0
        // to 5, 5 to 10 and 10 to 12.
        const std::vector<std::int64_t> batch(missing.begin() + static_cast<std::ptrdiff_t>(first),
            missing.begin() + static_cast<std::ptrdiff_t>(std::min(missing.size(), first + partUrlBatch)));
        const Json reply
            = co_await _call(fn::getR2MultipartUploadPartUrls, Json{{"fileId", id}, {"partNumbers", batch}});
        // Keyed by part number, so the order of the reply does not matter. Malformed elements are
        // skipped and show up below as a missing URL when their part's turn comes.
        std::map<std::int64_t, std::string> urls;
        for (const Json& element : optArray(reply, "urls").value_or(Json::array())) {
            if (!element.is_object()) continue;
            const std::optional<std::int64_t> number = optInt64(element, "partNumber");
            const std::optional<std::string> url = optString(element, "url");
            if (number && url) urls[*number] = *url;
        }
        for (const std::int64_t number : batch) {
            // Part numbers start at 1 and the end is exclusive. With parts of 8 bytes and a file
            // of 20, part 1 covers 0 to 8 and part 3 covers 16 to 20, its end cut from 24 to the
            // file size.
            const qint64 start = (number - 1) * partSize;
            const qint64 end = std::max<qint64>(start, std::min<qint64>(number * partSize, size));
            const auto url = urls.find(number);
            if (url == urls.end()) throw StateError(partUrlMissingText);
            // Checked before the bytes of this part leave, as in the single upload.
            const QUrl partUrl = mediaUrl(url->second, config_);
            co_await _uploadPartWithRetry(done, contentType, end, file, onProgress, start, size, partUrl);
            // Raised only after the part has succeeded, so bytes handed over in a failed attempt
            // are not counted twice.
            done += end - start;
            report(onProgress, done, size);
        }
    }

    onValidating();
    // Reached only when the missing parts have all been sent, since a part that fails for good
    // throws out of the loop.
    co_await _call(fn::completeR2MultipartUpload, Json{{"fileId", id}});
    dropEntry();
    onProgress(1.0);
    co_return *fileId;
}

// Sends one part, up to three times with the same URL. Each attempt goes through putFileRange,
// which opens a new source at the start of the range, so a half-read body is not continued.
QCoro::Task<void> CreatorBackend::_uploadPartWithRetry(qint64 bytesDone, QString contentType, qint64 end,
    QString file, UploadProgress onProgress, qint64 start, qint64 size, QUrl url)
{
    const std::shared_ptr<CreatorBackend> self = shared_from_this();
    constexpr int attempts = 3;
    std::string lastError;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        try {
            // bytesDone stays fixed over the attempts, so a retry takes progress back to the start
            // of the part. With 8 of 20 bytes done and 4 handed over, it reports 0.6.
            const int status = co_await putFileRange(_client, url, contentType.toUtf8(), file, start, end,
                [onProgress, bytesDone, size](
                    qint64 handed) { report(onProgress, bytesDone + handed, size); });
            if (isSuccess(status)) co_return;
            // Thrown inside the try so that the handler just below takes a bad status like other
            // errors and the loop can retry it.
            throw StateError("Upload part failed with status " + std::to_string(status) + ".");
        } catch (const Error& error) {
            // Kept as text beyond the handler, because co_await is not allowed inside a catch
            // block and the wait has to come after it.
            lastError = error.toString();
        }
        // Waits 1 second after the first failure and 2 after the second, with no wait after the
        // last. If no sleep function is set, the retries follow at once.
        if (attempt < attempts && sleep)
            co_await sleep(std::chrono::milliseconds(attempt == 1 ? 1000 : 2000));
    }
    // The checkpoint is still in place when this reaches the caller, so a later uploadFile call
    // can ask for the status and send only the missing parts.
    throw StateError(pausedText + lastError);
}

} // namespace vorqa
