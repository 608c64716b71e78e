// Collections that live in public folders: read into the workspace, their images served from local
// JPEG files, their files downloaded into the same destinations as hosted ones, and their work
// released on sign-out.
#include "vorqa_uploader/backend/creator_backend.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCoroFuture>

#include "platform/async.h"
#include "platform/atomic_file.h"
#include "platform/crypto.h"
#include "platform/errors.h"
#include "platform/temp.h"
#include "vorqa_uploader/backend/download_destination.h"
#include "vorqa_media/mega_service.h"
#include "vorqa_media/photo_models.h"

namespace vorqa {

// The preview folder of one backend, alive until sign-out or until a write into it fails.
struct PreviewCacheCreation {
    // Held through a shared pointer, so a request can keep its folder across an await and later
    // compare pointers to learn whether the backend has moved on to another one.
    PrivateFolder folder;
};

namespace {

// The match is exact and case-sensitive, and a name other than the first two falls through to
// signature_fb.
QString categoryOfEdits(const QString& editsName)
{
    if (editsName == u"Instagram") return QStringLiteral("signature_insta");
    if (editsName == u"Full Quality") return QStringLiteral("signature_full");
    return QStringLiteral("signature_fb");
}

// "id" must be text: a number or any other type fails the entry.
QString entryId(const Json& entry)
{
    const Json* id = member(entry, "id");
    if (!id || !id->is_string()) throw TypeError("A linked collection has no id.");
    return QString::fromStdString(id->get<std::string>());
}


// The decrypted file over the staging partial file: truncated, written, flushed to disk.
void copyOverPartial(const QString& source, const QString& partial)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        throw FileSystemError("The download could not be saved.", source.toStdString(), errno);
    }
    const QByteArray name = QFile::encodeName(partial);
    // O_NOFOLLOW makes the open fail if the partial path is a symbolic link, so the data can't
    // land in a file elsewhere. Mode 0600 applies only when the file is created here.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw FileSystemError("The download could not be saved.", partial.toStdString(), errno);
    // The error comes in as an argument, evaluated before close runs, so close can't overwrite the
    // errno being reported.
    const auto fail = [&](int error) {
        ::close(fd);
        throw FileSystemError("The download could not be saved.", partial.toStdString(), error);
    };
    for (;;) {
        // An empty chunk means either the end of the file or a read error, and only in.error()
        // tells them apart. Without that check a broken read would pass for a complete copy.
        const QByteArray chunk = in.read(1 << 20);
        if (chunk.isEmpty()) {
            if (in.error() != QFileDevice::NoError) fail(EIO);
            break;
        }
        if (const int error = writeFully(fd, chunk)) fail(error);
    }
    // Flushed before the caller goes on to commit(), so the target isn't put in place ahead of its
    // data.
    if (::fsync(fd) != 0) fail(errno);
    // A failing close can still report a write error. It throws directly instead of through fail,
    // which would close the descriptor a second time.
    if (::close(fd) != 0) throw FileSystemError("The download could not be saved.", partial.toStdString(), errno);
}

void removeQuietly(const QString& folder)
{
    try {
        if (QFileInfo::exists(folder)) removeTreeForcibly(folder);
    } catch (...) {
        // Best-effort: the folder is forgotten either way.
    }
}

} // namespace

// Made on first use and then shared by loading, images, downloads and sign-out, so cancelDownload
// reaches the same reader that runs the download.
std::shared_ptr<MegaPublicFolderService> CreatorBackend::_linkedReaderOrNew()
{
    if (!_linkedReader) _linkedReader = MegaPublicFolderService::create(_client, config_);
    return _linkedReader;
}

// Turns the entries into projects one at a time and fills two maps by project id: the photos,
// which images and downloads look up later, and the category of each file. A failing entry adds a
// warning and the loop goes on.
QCoro::Task<std::vector<UploaderProject>> CreatorBackend::_loadLinkedCollections(Json entries)
{
    // Keeps the backend alive while the coroutine is suspended, even if its other owners let go.
    const std::shared_ptr<CreatorBackend> self = shared_from_this();
    _linkedWarnings.clear();
    std::vector<UploaderProject> projects;
    // Filled aside, so lookups during the awaits below still find the photos of the previous load.
    std::map<QString, LinkedPhotoMap> photosByProject;

    for (const Json& entry : entries) {
        // An entry that isn't an object is passed over without a warning, unlike one with bad
        // fields.
        if (!entry.is_object()) continue;
        try {
            const QString link = QString::fromStdString(requireString(entry, "collectionUrl"));
            const QString id = entryId(entry);
            const QString creatorName =
                QString::fromStdString(optString(entry, "creatorName").value_or("Vorqa World"));
            const Json* createdValue = member(entry, "createdAt");
            const std::optional<QDateTime> entryCreated = createdValue ? collectionDate(*createdValue) : std::nullopt;

            const std::shared_ptr<MegaPublicFolderService> reader = _linkedReaderOrNew();
            reader->setCacheScope(currentUid());
            const PhotoCollectionPtr tree = co_await reader->openSharedFolder(link);
            // Sign-out can happen during the await. The throw lands in the catch below, so this
            // entry yields a warning and no project.
            if (_invalidated) throw StateError("Signed out.");

            for (const PhotoCollectionPtr& sub : collectionsInFolder(tree, id == u"vorqa-world")) {
                // Entry "L1" with a folder whose handle is "abc" becomes "linked:L1:abc". The
                // entry id keeps the same folder apart when two entries link to it; the name
                // stands in when the folder has no id.
                const QString projectId = QStringLiteral("linked:") + id + QLatin1Char(':') + sub->id.value_or(sub->name);
                LinkedPhotoMap photos;
                std::int64_t totalBytes = 0;
                for (const RawPhotoPtr& photo : sub->downloadablePhotos()) {
                    photos.emplace(photo->id, photo);
                    totalBytes += photo->size;
                }
                photosByProject[projectId] = std::move(photos);

                UploaderProject project;
                project.id = projectId;
                project.name = sub->name;
                project.clientName = QString();
                project.totalBytes = totalBytes;
                // The folder's own date wins, and the date of the entry is used only when the
                // folder has none.
                project.createdAt = sub->date ? sub->date : entryCreated;
                project.source = QStringLiteral("mega");
                project.creatorName = creatorName;
                project.spaceType = QStringLiteral("creator");
                project.privateCollection = false;
                projects.push_back(std::move(project));

                std::map<QString, QString> categories;
                for (const RawPhotoPtr& photo : sub->photos) {
                    categories[photo->id] = photo->isVideo() ? QStringLiteral("raw_videos") : QStringLiteral("raw_photos");
                }
                // Runs after the plain photos, so an id found in both ends up with its signature
                // category.
                for (const PhotoCollectionPtr& edits : sub->signatureEdits) {
                    const QString category = categoryOfEdits(edits->name);
                    for (const RawPhotoPtr& photo : edits->photos) categories[photo->id] = category;
                }
                _linkedCategories[projectId] = std::move(categories);
            }
        } catch (...) {
            _linkedWarnings.append(QString::fromLatin1(linkedWarningText));
        }
    }

    if (!_invalidated) {
        _linkedPhotos = std::move(photosByProject);
        // Needs the new _linkedPhotos in place first, since it drops the categories of projects
        // that this load no longer produced.
        std::erase_if(_linkedCategories, [this](const auto& entry) { return !_linkedPhotos.contains(entry.first); });
    }
    co_return projects;
}

// Gives null for an unknown project as well as an unknown file. The caller shares ownership, so
// its photo outlives a reload that replaces the map.
std::shared_ptr<const RawPhoto> CreatorBackend::_linkedPhoto(const QString& projectId, const QString& fileId) const
{
    const auto photos = _linkedPhotos.find(projectId);
    if (photos == _linkedPhotos.end()) return nullptr;
    const auto photo = photos->second.find(fileId);
    return photo == photos->second.end() ? nullptr : photo->second;
}

void CreatorBackend::_forgetPreviewFolder(const std::shared_ptr<PreviewCacheCreation>& creation)
{
    // A request that failed on folder A must not delete folder B made since by another request.
    // Null skips this check and drops whatever folder is current.
    if (creation && _previewCacheCreation != creation) return; // a newer folder is kept
    if (_previewCacheDirectory) removeQuietly(*_previewCacheDirectory);
    _previewCacheDirectory.reset();
    _previewCacheCreation.reset();
}

// Fetches the bytes through the reader, writes them into the preview folder and returns a local
// URL. Missing images, sign-out and file system errors all give nullopt; other exceptions reach
// the caller.
QCoro::Task<std::optional<QUrl>> CreatorBackend::_linkedImage(QString projectId, DesktopDownloadFile file, bool preview)
{
    const std::shared_ptr<CreatorBackend> self = shared_from_this();
    const std::shared_ptr<const RawPhoto> photo = _linkedPhoto(projectId, file.id);
    if (!photo || _invalidated) co_return std::nullopt;
    const std::shared_ptr<MegaPublicFolderService> reader = _linkedReaderOrNew();
    const std::optional<QByteArray> bytes = preview ? co_await reader->loadPreview(photo) : co_await reader->loadThumbnail(photo);
    if (!bytes || _invalidated) co_return std::nullopt;

    // Made at once, so one folder serves every request that finds none.
    if (!_previewCacheDirectory) {
        try {
            auto creation = std::make_shared<PreviewCacheCreation>();
            creation->folder = PrivateFolder::create(QStringLiteral("vorqa-preview-"));
            // The path and its owner are set with no await between them, so another request sees
            // both or neither.
            _previewCacheDirectory = creation->folder.path();
            _previewCacheCreation = std::move(creation);
        } catch (const FileSystemError&) {
            co_return std::nullopt;
        }
    }
    // Taken before the write suspends, because by the time a failure comes back the member may
    // already point to a newer folder.
    const std::shared_ptr<PreviewCacheCreation> creation = _previewCacheCreation;
    // Hashing gives a fixed-length name without the separators that ids might hold. The last part
    // keeps the thumbnail ("false") and the preview ("true") of one file apart.
    const QString name = sha256Hex((projectId + QLatin1Char(':') + file.id + QLatin1Char(':') +
                                    (preview ? QStringLiteral("true") : QStringLiteral("false")))
                                       .toUtf8()) +
                         QStringLiteral(".jpg");
    const QString path = *_previewCacheDirectory + QLatin1Char('/') + name;
    try {
        const QByteArray content = *bytes;
        // Replaced whole, never cut: the screen may be reading the previous file.
        co_await runInWorker([path, content] { writeFileAtomically(path, content); });
    } catch (const FileSystemError&) {
        _forgetPreviewFolder(creation);
        co_return std::nullopt;
    }
    // Sign-out may have come while the worker was writing, so a folder that is still recorded goes
    // now.
    if (_invalidated) {
        _forgetPreviewFolder(nullptr);
        co_return std::nullopt;
    }
    co_return QUrl::fromLocalFile(path);
}

// Fetches a decrypted copy through the reader, copies it over the destination's partial file and
// commits that. A failure is held back until the copy and the running count are cleaned up, then
// rethrown.
QCoro::Task<void> CreatorBackend::_downloadLinkedFile(QString projectId, DesktopDownloadFile file, QString target,
                                                      std::function<void(double)> progress, bool overwrite)
{
    const std::shared_ptr<CreatorBackend> self = shared_from_this();
    const std::shared_ptr<const RawPhoto> photo = _linkedPhoto(projectId, file.id);
    if (!photo || _invalidated) throw StateError("This collection is no longer available.");
    DownloadDestination destination = _destinationFor(projectId, file, target, overwrite);
    // True means the target needs no download, so progress jumps to 1.0 and nothing is counted as
    // running.
    if (co_await destination.prepare()) {
        if (progress) progress(1.0);
        co_return;
    }

    const QString id = photo->id;
    // A count and not a flag, since one photo can be downloading to two targets at once.
    ++_activeLinkedDownloads[id];
    QString decrypted;
    std::exception_ptr failure;
    try {
        const std::shared_ptr<MegaPublicFolderService> reader = _linkedReaderOrNew();
        decrypted = co_await reader->downloadFile(photo, progress);
        if (_invalidated) throw StateError("Signed out.");
        // Held through copy and commit, so two downloads to one target can't mix their bytes in
        // the partial file. Taken only after the fetch, so the transfers themselves may overlap.
        const DestinationLocks::Holder held = co_await DestinationLocks::instance().lock(destination._key());
        const QString partial = destination.partial();
        const QString source = decrypted;
        co_await runInWorker([source, partial] { copyOverPartial(source, partial); });
        co_await destination.commit();
    } catch (...) {
        failure = std::current_exception();
    }
    // The decrypted copy goes on every outcome, unless it is the target itself.
    if (!decrypted.isEmpty() && QFileInfo(decrypted).absoluteFilePath() != QFileInfo(target).absoluteFilePath()) {
        QFile::remove(decrypted);
    }
    // Looked up afresh, as the map may have changed during the awaits. With two downloads running,
    // the first to finish leaves 1 and the second erases the entry.
    if (const auto running = _activeLinkedDownloads.find(id); running != _activeLinkedDownloads.end()) {
        if (--running->second <= 0) _activeLinkedDownloads.erase(running);
    }
    if (failure) std::rethrow_exception(failure);
}

// Wakes interrupted image requests, cancels the running downloads and deletes the preview folder.
// Each step has its own try, so a failure in one doesn't stop the next; the first error is thrown
// at the end.
void CreatorBackend::_releaseLinkedWork()
{
    std::exception_ptr first;
    const auto keepFirst = [&first] {
        if (!first) first = std::current_exception();
    };
    try {
        _linkedReaderOrNew()->retryInterruptedImageRequests();
    } catch (...) {
        keepFirst();
    }
    try {
        // Each cancelled download removes its own id: work on a copy.
        const std::map<QString, int> running = _activeLinkedDownloads;
        for (const auto& [id, count] : running) {
            if (_linkedReader) _linkedReader->cancelDownload(id);
        }
    } catch (...) {
        keepFirst();
    }
    try {
        if (_previewCacheDirectory) {
            // The member is cleared before the deletion, so even a failed removal leaves no path
            // for a later request to use.
            const QString path = *std::exchange(_previewCacheDirectory, std::nullopt);
            const bool removed = !QFileInfo::exists(path) || QDir(path).removeRecursively();
            // Its owner still removes what is left, best-effort.
            _previewCacheCreation.reset();
            if (!removed) throw FileSystemError("Could not delete the preview folder.", path.toStdString());
        }
    } catch (...) {
        keepFirst();
    }
    if (first) std::rethrow_exception(first);
}

} // namespace vorqa
