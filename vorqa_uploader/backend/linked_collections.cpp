// Collections that live in public folders: read into the workspace, their images served from local
// JPEG files, their files downloaded into the same destinations as hosted ones, and their work
// released on sign-out.
#include "vorqa_uploader/backend/creator_backend.h"

#include <QDir>
#include <QFileInfo>

#include "platform/errors.h"
#include "platform/temp.h"
#include "vorqa_media/mega_service.h"
#include "vorqa_media/photo_models.h"

namespace vorqa {

// The preview folder of one backend, alive until sign-out or until a write into it fails.
struct PreviewCacheCreation {
    PrivateFolder folder;
};

namespace {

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

} // namespace

std::shared_ptr<MegaPublicFolderService> CreatorBackend::_linkedReaderOrNew()
{
    if (!_linkedReader) _linkedReader = MegaPublicFolderService::create(_client, config_);
    return _linkedReader;
}

QCoro::Task<std::vector<UploaderProject>> CreatorBackend::_loadLinkedCollections(Json entries)
{
    const std::shared_ptr<CreatorBackend> self = shared_from_this();
    _linkedWarnings.clear();
    std::vector<UploaderProject> projects;
    std::map<QString, std::map<QString, std::shared_ptr<const RawPhoto>>> photosByProject;

    for (const Json& entry : entries) {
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
            if (_invalidated) throw StateError("Signed out.");

            for (const PhotoCollectionPtr& sub : collectionsInFolder(tree, id == u"vorqa-world")) {
                const QString projectId = QStringLiteral("linked:") + id + QLatin1Char(':') + sub->id.value_or(sub->name);
                std::map<QString, std::shared_ptr<const RawPhoto>> photos;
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
        std::erase_if(_linkedCategories, [this](const auto& entry) { return !_linkedPhotos.contains(entry.first); });
    }
    co_return projects;
}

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
