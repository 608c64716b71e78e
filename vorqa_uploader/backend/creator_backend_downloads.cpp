// CreatorBackend's downloads: the file listing and file URLs of a collection, and hosted file
// transfers with byte-range resumption into crash-safe destinations.

#include <algorithm>
#include <cerrno>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/atomic_file.h"
#include "platform/crypto.h"
#include "platform/errors.h"
#include "platform/temp.h"
#include "vorqa_media/filename_rules.h"
#include "vorqa_media/media_http.h"
#include "vorqa_media/photo_models.h"
#include "vorqa_uploader/backend/creator_backend.h"
#include "vorqa_uploader/backend/uploader_workspace.h"

namespace vorqa {
namespace {

constexpr const char* linkedGoneText = "This collection is no longer available. Refresh Collections.";

// The id's prefix alone decides whether a collection is linked. Linked ones are listed from memory
// and fetched by their own functions; the rest go through the service.
bool isLinkedId(const QString& projectId)
{
    return projectId.startsWith(QLatin1String("linked:"));
}

// The path in the file system's encoding, for the POSIX calls. The bytes live only to the end of
// the calling expression, so each caller converts in place and keeps no pointer.
QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// Looks at the entry itself, so a dangling link counts as present. Any failure of lstat reads as
// absent; the name check follows up with createNewEmptyFile, which reports real errors.
bool existsNoFollow(const QString& path)
{
    struct stat info {};
    return ::lstat(native(path).constData(), &info) == 0;
}

// The length of a file, or none when it does not exist.
std::optional<qint64> lengthIfPresent(const QString& path)
{
    struct stat info {};
    if (::stat(native(path).constData(), &info) != 0) {
        // Only a missing file counts as absent. Treating, say, a permission error the same way
        // would make a transfer start over although a partial is there.
        if (errno == ENOENT) return std::nullopt;
        throw FileSystemError("Could not read the file's length.", path.toStdString(), errno);
    }
    return static_cast<qint64>(info.st_size);
}

// Leaves no file at the path: one that is already gone counts as success, so callers need not
// check first.
void removeIfPresent(const QString& path)
{
    if (::unlink(native(path).constData()) != 0 && errno != ENOENT) {
        throw FileSystemError("Could not delete a download staging file.", path.toStdString(), errno);
    }
}

// mkpath also succeeds when the folder exists, so calling this once per file is fine.
void makeFolders(const QString& path)
{
    if (!QDir().mkpath(path)) throw FileSystemError("Could not create the download folder.", path.toStdString(), errno);
}

// Creates an empty file that must not exist yet; false when something is already there.
bool createNewEmptyFile(const QString& path)
{
    // O_CREAT with O_EXCL makes the check and the creation one step and refuses any existing name,
    // links included. The descriptor is closed at once because only the entry matters.
    const int fd = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EEXIST) return false;
        throw FileSystemError("Could not create a download file.", path.toStdString(), errno);
    }
    ::close(fd);
    return true;
}

// Absolute, normalised, as components.
QStringList components(const QString& path)
{
    // cleanPath works on the text alone: "/a/./b/../c" becomes a, c. It doesn't resolve symbolic
    // links, so _rejectSymlinks can still find them.
    const QString absolute = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::currentPath() + '/' + path);
    return absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// The reverse of components for the first count parts: 2 of a, b, c gives "/a/b", and 0 gives "/".
QString fromComponents(const QStringList& parts, qsizetype count)
{
    return QLatin1Char('/') + parts.mid(0, count).join(QLatin1Char('/'));
}

// Used both to create the scratch folder and to find old ones; the two must stay the same or
// leftovers would no longer be recognised.
constexpr const char* nameCheckPrefix = ".vorqa-name-check-";

// Scratch folders of earlier name checks: mkdtemp's six characters after the prefix, real folders
// of our own uid (never a link, never someone else's).
void removeNameCheckLeftovers(const QString& collection)
{
    const QDir folder(collection);
    // The prefix starts with a dot, so without QDir::Hidden the leftovers would not be listed.
    const QStringList names = folder.entryList({QString::fromLatin1(nameCheckPrefix) + QStringLiteral("??????")},
                                               QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
    for (const QString& name : names) {
        const QString path = folder.filePath(name);
        struct stat info {};
        // The listing's folder filter also lets links to folders through, so each entry is looked
        // at again without following it.
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
            continue;
        }
        removeTreeForcibly(path);
    }
}

bool isSymlink(const QString& path)
{
    struct stat info {};
    return ::lstat(native(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

// A total of zero or less counts as finished, which avoids a division by zero. Other results are
// held within 0 and 1: 150 of 100 gives 1.
double clampedFraction(double numerator, double denominator)
{
    if (denominator <= 0) return 1.0;
    return std::clamp(numerator / denominator, 0.0, 1.0);
}

QString namedProblem(const QString& problem)
{
    return problem
           + QStringLiteral(" The existing collection/file has not been renamed. Download it individually with a "
                            "compatible Save As name.");
}

} // namespace

QCoro::Task<DesktopProjectContents> CreatorBackend::projectContents(QString projectId)
{
    const Json reply = co_await _call(QStringLiteral("getR2ProjectManifest"), Json{{"projectId", projectId.toStdString()}});
    co_return projectContentsFrom(reply);
}

// Linked collections are listed from the photos held in memory, without a call; the others are
// fetched from the service each time.
QCoro::Task<std::vector<DesktopDownloadFile>> CreatorBackend::projectFiles(QString projectId)
{
    if (!isLinkedId(projectId)) {
        DesktopProjectContents contents = co_await projectContents(projectId);
        co_return std::move(contents.files);
    }
    auto photos = _linkedPhotos.find(projectId);
    // A linked id that the workspace no longer holds can't be looked up anywhere else, so the user
    // is asked to refresh.
    if (photos == _linkedPhotos.end()) throw StateError(linkedGoneText);
    const auto categories = _linkedCategories.find(projectId);
    std::vector<DesktopDownloadFile> files;
    for (const auto& [photoId, photo] : photos->second) {
        // Stays empty when the collection or the photo has no recorded category; the photo is
        // listed all the same.
        std::optional<QString> category;
        if (categories != _linkedCategories.end()) {
            auto entry = categories->second.find(photoId);
            if (entry != categories->second.end()) category = entry->second;
        }
        files.push_back(linkedDownloadFile(*photo, category));
    }
    co_return files;
}

namespace {

// The reply's "url" as an allow-listed address, or none.
std::optional<QUrl> usableImageUrl(const Json& reply, const ServiceConfig& config)
{
    const std::optional<std::string> text = optString(reply, "url");
    if (!text || text->empty()) return std::nullopt;
    // Strict mode refuses a malformed address where the default mode would try to repair it.
    const QUrl url(QString::fromStdString(*text), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) return std::nullopt;
    // An address that is not allowed means no image, not a failed call. Only FormatError is taken
    // this way; other errors reach the caller.
    try {
        return checkedMediaUri(url, config);
    } catch (const FormatError&) {
        return std::nullopt;
    }
}

} // namespace

QCoro::Task<std::optional<QUrl>> CreatorBackend::projectFileThumbnailUrl(DesktopDownloadFile file, QString projectId)
{
    // The address is checked against this backend's settings after the call, when the caller may
    // already have let the backend go.
    const std::shared_ptr<CreatorBackend> self = shared_from_this();
    if (isLinkedId(projectId)) co_return co_await _linkedImage(projectId, file, /*preview=*/false);
    const std::optional<QString> imageId = file.thumbnailFileId();
    // A file without a thumbnail id gives no address, and no request is spent on it.
    if (!imageId) co_return std::nullopt;
    const Json reply = co_await _call(QStringLiteral("getR2FileUrl"),
                                      Json{{"projectId", projectId.toStdString()}, {"fileId", imageId->toStdString()}});
    co_return usableImageUrl(reply, config_);
}

QCoro::Task<std::optional<QUrl>> CreatorBackend::projectFilePreviewUrl(DesktopDownloadFile file, QString projectId)
{
    // The address is checked against this backend's settings after the call, when the caller may
    // already have let the backend go.
    const std::shared_ptr<CreatorBackend> self = shared_from_this();
    // Takes the same path as the thumbnail, but with the preview flag for linked photos and the
    // preview image's id for hosted files.
    if (isLinkedId(projectId)) co_return co_await _linkedImage(projectId, file, /*preview=*/true);
    const std::optional<QString> imageId = file.previewImageFileId();
    if (!imageId) co_return std::nullopt;
    const Json reply = co_await _call(QStringLiteral("getR2FileUrl"),
                                      Json{{"projectId", projectId.toStdString()}, {"fileId", imageId->toStdString()}});
    co_return usableImageUrl(reply, config_);
}

// Returns the name unchanged or throws. A name is never altered to fit, so the local file is
// called exactly what the collection calls it.
QString CreatorBackend::_downloadName(const QString& name)
{
    if (const std::optional<QString> problem = filenameProblem(name, 255)) {
        throw FormatError(namedProblem(*problem).toStdString());
    }
    return name;
}

// Gives the folder below the collection, for example raw_photos becomes "Originals/Photos". Any
// other category, an empty one included, goes to "Files". The name check and the real download
// both use this, so they see the same layout.
QString CreatorBackend::_downloadCategoryPath(const QString& category)
{
    const QChar separator = QLatin1Char('/');
    if (category == QLatin1String("raw_photos")) return QStringLiteral("Originals") + separator + QStringLiteral("Photos");
    if (category == QLatin1String("raw_videos")) return QStringLiteral("Originals") + separator + QStringLiteral("Videos");
    if (category == QLatin1String("signature_fb")) {
        return QStringLiteral("Signature Edits") + separator + QStringLiteral("Facebook & Status");
    }
    if (category == QLatin1String("signature_insta")) {
        return QStringLiteral("Signature Edits") + separator + QStringLiteral("Instagram");
    }
    if (category == QLatin1String("signature_full")) {
        return QStringLiteral("Signature Edits") + separator + QStringLiteral("Full Quality");
    }
    return QStringLiteral("Files");
}

// Requires the path to lie strictly below the root and then checks each level from the path up to
// and including the root. For root "/d" and path "/d/x/y" these are "/d/x/y", "/d/x" and "/d";
// levels above the root are not looked at. Parts that don't exist yet pass, so this can run before
// the folders are made.
void CreatorBackend::_rejectSymlinks(const QString& path, const QString& root)
{
    const QStringList pathParts = components(path);
    const QStringList rootParts = components(root);
    // Component by component: "/a/bc" is not inside "/a/b".
    const bool inside = pathParts.size() > rootParts.size()
                        && std::equal(rootParts.begin(), rootParts.end(), pathParts.begin());
    if (!inside) throw StateError("The download destination is outside the selected folder.");
    for (qsizetype count = pathParts.size(); count >= rootParts.size(); --count) {
        if (isSymlink(fromComponents(pathParts, count))) {
            throw StateError("Choose a download folder without symbolic links.");
        }
    }
}

// Builds the identity from the account, collection, file id, size and content tag, for example
// "u1:p1:f1:2048:" followed by the tag. A change in any of them gives another identity. Without a
// signed-in user the first part is the text "null".
DownloadDestination CreatorBackend::_destinationFor(const QString& projectId, const DesktopDownloadFile& file,
                                                    const QString& target, bool overwrite) const
{
    const std::optional<QString> uid = currentUid();
    QString contentTag = file.sha256;
    bool linked = false;
    if (auto photos = _linkedPhotos.find(projectId); photos != _linkedPhotos.end()) {
        if (auto photo = photos->second.find(file.id); photo != photos->second.end() && photo->second) {
            // A linked photo is tagged with a hash of its key instead of the file's sha256. That
            // tag goes only into the identity; the destination gets an empty checksum for such a
            // photo.
            contentTag = sha256Hex(photo->second->key);
            linked = true;
        }
    }
    const QString identity = uid.value_or(QStringLiteral("null")) + QLatin1Char(':') + projectId + QLatin1Char(':')
                             + file.id + QLatin1Char(':') + QString::number(file.size) + QLatin1Char(':') + contentTag;
    return DownloadDestination(target, identity, file.size, linked ? QString() : file.sha256, overwrite);
}

QCoro::Task<void> CreatorBackend::downloadProjectFile(QString projectId, DesktopDownloadFile file, QString target,
                                                      bool overwrite, std::function<void(double)> progress)
{
    // Keeps the backend alive until the transfer ends, even if the caller drops its own reference
    // while the coroutine is suspended.
    const std::shared_ptr<CreatorBackend> self = shared_from_this();
    auto report = [progress](double value) {
        if (progress) progress(value);
    };
    if (isLinkedId(projectId)) {
        co_await _downloadLinkedFile(projectId, file, target, report, overwrite);
    } else {
        const qint64 size = file.size;
        // The resumable transfer counts bytes, while the caller expects a fraction, so the count
        // is divided by the file's size.
        co_await _downloadFileResumable(
            [report, size](qint64 bytes) { report(clampedFraction(static_cast<double>(bytes), static_cast<double>(size))); },
            projectId, file, target, overwrite);
    }
    // Reached only on success. A hosted file has then usually reported 1.0 already, so the
    // receiver must accept it twice.
    report(1.0);
}

// Works in three passes: all names are tried in a scratch folder, then each destination is checked
// and prepared, and only then are files fetched one after another. A bad name or a clash is thus
// found before the first transfer. An error stops the run, and files already finished stay in
// place.
QCoro::Task<void> CreatorBackend::downloadProject(QString root, std::function<void(QString, double)> progress,
                                                  UploaderProject project)
{
    const std::shared_ptr<CreatorBackend> self = shared_from_this();
    auto report = [progress](const QString& name, double value) {
        if (progress) progress(name, value);
    };
    const std::vector<DesktopDownloadFile> files = co_await projectFiles(project.id);
    // The session may have ended while the listing was awaited, so this is checked before anything
    // is written to disk.
    if (_invalidated) throw DesktopSessionRevokedException();
    if (files.empty()) throw StateError("This project has no downloadable files.");

    qint64 total = 0;
    for (const DesktopDownloadFile& file : files) total += std::max<qint64>(0, file.size);
    qint64 done = 0;

    const QString rootPath = QDir::cleanPath(QFileInfo(root).absoluteFilePath());
    const QString collection = rootPath + QLatin1Char('/') + _downloadName(project.name);
    // Checked before the folder is made, so that nothing is created through a link.
    _rejectSymlinks(collection, rootPath);
    makeFolders(collection);

    // Names the file system folds together (case, equivalent characters) collide here, in a scratch
    // folder that goes away whatever happens; one left by a killed run goes first.
    removeNameCheckLeftovers(collection);
    {
        // The scratch folder lies inside the collection's folder so that the trial names meet the
        // same file system rules as the real ones.
        PrivateFolder nameCheck = PrivateFolder::create(QString::fromLatin1(nameCheckPrefix), collection);
        DownloadDestination::_step("project:name-check-made");
        for (const DesktopDownloadFile& file : files) {
            const QString name = _downloadName(file.name);
            const QString trial = nameCheck.path() + QLatin1Char('/') + _downloadCategoryPath(file.category)
                                  + QLatin1Char('/') + name;
            makeFolders(QFileInfo(trial).path());
            // Where case is ignored, the trial for "a.jpg" finds the entry made for "A.jpg".
            // Either test failing means that two files would share one local name.
            if (existsNoFollow(trial) || !createNewEmptyFile(trial)) {
                throw StateError("Two filenames refer to the same local file. Download them individually using Save As.");
            }
        }
        nameCheck.remove();
    }

    // A private collection is stored flat; the others get one folder per category.
    auto folderFor = [&](const DesktopDownloadFile& file) {
        return project.privateCollection ? collection
                                         : collection + QLatin1Char('/') + _downloadCategoryPath(file.category);
    };

    std::set<QString> seen;
    for (const DesktopDownloadFile& file : files) {
        const QString target = folderFor(file) + QLatin1Char('/') + _downloadName(file.name);
        // Compares whole targets in lower case, so "A.jpg" and "a.jpg" clash even where the file
        // system keeps them apart. It also catches equal names from two categories of a private
        // collection, which the scratch check puts in different folders.
        if (!seen.insert(target.toLower()).second) {
            throw StateError("Two files have equivalent download names. Download them individually using Save As.");
        }
        DownloadDestination destination = _destinationFor(project.id, file, target);
        {
            // prepare may finish or clear a partial another transfer is writing.
            const DestinationLocks::Holder held = co_await DestinationLocks::instance().lock(destination._key());
            // The answer is not used here: a hosted file's transfer prepares again under its own
            // lock and then finds out whether it is complete.
            co_await destination.prepare();
        }
        if (_invalidated) throw DesktopSessionRevokedException();
    }

    for (const DesktopDownloadFile& file : files) {
        const QString folder = folderFor(file);
        // Checked again for each file because earlier transfers may have taken long, and the
        // folders can have changed since the first pass.
        _rejectSymlinks(folder, rootPath);
        makeFolders(folder);
        const QString target = folder + QLatin1Char('/') + _downloadName(file.name);
        _rejectSymlinks(target, rootPath);
        const QString name = file.name;
        // The bytes of earlier files are copied into the progress function, so each file reports
        // its share of the whole. With 300 bytes in all, 100 done and 50 of the current file
        // received, the fraction is 0.5.
        const double before = static_cast<double>(done);
        const double all = static_cast<double>(total);
        // Here the project's source selects the transfer, while projectFiles goes by the id's
        // prefix, so a linked collection needs both to agree.
        if (project.source == QLatin1String("mega")) {
            const double size = static_cast<double>(file.size);
            co_await _downloadLinkedFile(
                project.id, file, target,
                [report, name, before, size, all](double fraction) {
                    report(name, clampedFraction(before + size * fraction, all));
                },
                false);
        } else {
            co_await _downloadFileResumable(
                [report, name, before, all](qint64 bytes) {
                    report(name, clampedFraction(before + static_cast<double>(bytes), all));
                },
                project.id, file, target);
        }
        if (_invalidated) throw DesktopSessionRevokedException();
        done += file.size;
    }
    report(QStringLiteral("Download complete"), 1.0);
}

namespace {

// The shared pointer is a parameter by value and so lives in the coroutine's frame, which keeps
// the backend alive until the reply is there.
QCoro::Task<Json> fileUrlReply(std::shared_ptr<CreatorBackend> backend, Json request)
{
    co_return co_await backend->_call(QStringLiteral("getR2FileUrl"), std::move(request));
}

} // namespace

// Makes up to three attempts. Each one measures the partial file, asks only for what is missing,
// appends it and commits once the size is right. Progress is reported as the file's total bytes so
// far, resumed bytes included.
QCoro::Task<void> CreatorBackend::_downloadFileResumable(std::function<void(qint64)> progress, QString projectId,
                                                         DesktopDownloadFile file, QString target, bool overwrite)
{
    const std::shared_ptr<CreatorBackend> self = shared_from_this();
    auto report = [progress](qint64 bytes) {
        if (progress) progress(bytes);
    };
    // The session can end during any wait, so this follows the awaits below before their results
    // are used or more is written.
    auto stillValid = [this] {
        if (_invalidated) throw DesktopSessionRevokedException();
    };
    DownloadDestination destination = _destinationFor(projectId, file, target, overwrite);
    const qint64 size = file.size;
    // The export name is that of the chosen target, which under Save As can differ from the file's
    // name in the collection.
    const Json urlRequest{{"projectId", projectId.toStdString()},
                          {"fileId", file.id.toStdString()},
                          {"exportFileName", QFileInfo(target).fileName().toStdString()}};

    // Held to the commit: a second transfer to this target then finds the file complete.
    const DestinationLocks::Holder held = co_await DestinationLocks::instance().lock(destination._key());
    stillValid();
    // The first address is asked for before anything else, also for a file that turns out complete.
    Json urlReply = co_await fileUrlReply(self, urlRequest);
    stillValid();
    if (co_await destination.prepare()) {
        stillValid();
        report(size);
        co_return;
    }
    stillValid();

    const QString partial = destination.partial();
    std::string lastError;
    for (int attempt = 0; attempt < 3; ++attempt) {
        try {
            // Measured on disk in each round, so whatever a failed attempt managed to write is
            // kept and counted.
            std::optional<qint64> present = lengthIfPresent(partial);
            // A partial longer than the file can't be a beginning of it, for example 1200 bytes
            // for a file of 1000, so it is dropped and the transfer starts at zero.
            if (present && *present > size) {
                removeIfPresent(partial);
                present.reset();
            }
            // An empty file has no bytes to fetch: its empty partial is committed as it stands.
            if (size == 0 && !present) {
                createNewEmptyFile(partial);
                present = 0;
            }
            const qint64 have = present.value_or(0);
            // All bytes are there but were not committed, as when an earlier attempt failed at the
            // commit. No request is needed, and no hash is passed because the writer did not see
            // these bytes.
            if (have == size) {
                co_await destination.commit();
                stillValid();
                report(size);
                co_return;
            }
            // The first attempt uses the address fetched before prepare; each retry asks for a new
            // one and does not depend on the old.
            if (attempt > 0) {
                urlReply = co_await fileUrlReply(self, urlRequest);
                stillValid();
            }
            const Json* urlValue = member(urlReply, "url");
            if (!urlValue || !urlValue->is_string()) throw TypeError("The download address \"url\" is not a string.");
            const QUrl url(QString::fromStdString(urlValue->get<std::string>()), QUrl::StrictMode);

            HttpHeaders headers;
            // With 400 bytes present this asks for "bytes=400-". A fresh start sends no Range
            // header.
            if (have > 0) headers.append({QByteArray("Range"), "bytes=" + QByteArray::number(have) + "-"});
            MediaStreamLimits limits;
            limits.head = downloadInactivityLimit;
            limits.idle = downloadInactivityLimit;
            std::unique_ptr<MediaStream> stream = co_await MediaStream::open(_client, url, headers, limits, config_);
            stillValid();
            const int status = stream->status();
            if (status == 206) {
                // The range must match exactly: with 400 of 1000 bytes present it is "bytes
                // 400-999/1000". A missing header fails too, since appending bytes from another
                // offset would spoil the file without changing its length.
                const QByteArray expected = "bytes " + QByteArray::number(have) + "-" + QByteArray::number(size - 1) + "/"
                                            + QByteArray::number(size);
                if (stream->header("Content-Range").value_or(QByteArray()) != expected) {
                    stream->abort();
                    throw StateError("The server returned an unexpected download range.");
                }
            }
            if (status != 200 && status != 206) {
                stream->abort();
                throw StateError("Download failed with status " + std::to_string(status) + ".");
            }
            // A 200 answer to a range request carries the whole file, so the partial is then
            // written from the start and the count begins at 0. Only a 206 continues after the
            // bytes already there.
            const bool append = have >= 1 && status == 206;
            qint64 count = append ? have : 0;
            QString partialHash;
            {
                // The writer lives in this block so that it is gone before the length is read and
                // the file is committed.
                std::unique_ptr<PartialWriter> writer = co_await PartialWriter::open(partial, append);
                stillValid();
                for (;;) {
                    const QByteArray chunk = co_await stream->read();
                    stillValid();
                    if (chunk.isEmpty()) break;
                    // Written first, then counted: an over-long body leaves a partial longer than the
                    // file, which the next attempt discards, never one of exactly its size.
                    co_await writer->write(chunk);
                    count += chunk.size();
                    if (count > size) {
                        stream->abort();
                        throw StateError("The download exceeded its expected size.");
                    }
                    report(count);
                }
                // finish supplies the hash only for a complete file. After a body that ended early
                // it is skipped, and the bytes stay for the next attempt.
                if (count == size) {
                    partialHash = co_await writer->finish();
                    stillValid();
                }
            }
            // Goes by the length on disk and not by the counter. A short file throws here, which
            // leads to another attempt that resumes from the partial.
            if (lengthIfPresent(partial).value_or(-1) != size) {
                throw StateError("The download was interrupted before the file was complete.");
            }
            co_await destination.commit(partialHash.isEmpty() ? std::nullopt : std::optional<QString>(partialHash));
            stillValid();
            report(size);
            co_return;
        } catch (const DesktopSessionRevokedException&) {
            // A revoked session is not retried. This handler has to stay ahead of the broader
            // ones, which would otherwise record the error and go on.
            throw;
        } catch (const HttpTransportError& error) {
            // Invalidation closes the client; the caller hears of the invalidation.
            if (_invalidated) throw DesktopSessionRevokedException();
            lastError = error.toString();
        } catch (const Error& error) {
            lastError = error.toString();
        } catch (const std::exception& error) {
            lastError = error.what();
        }
        // Waits one second after the first failure and two after the second; after the third there
        // is nothing left to wait for. The wait stands outside the handlers because co_await is
        // not allowed inside a catch block.
        if (attempt < 2) {
            co_await sleep(std::chrono::milliseconds(attempt == 0 ? 1000 : 2000));
            stillValid();
        }
    }
    // Only the last attempt's error is passed on. The partial is not deleted here, so a later
    // download of the same file can continue from it.
    throw StateError("Download paused after repeated connection errors. " + lastError);
}

} // namespace vorqa
