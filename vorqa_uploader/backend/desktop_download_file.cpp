/*
 * Builds file listings from manifest JSON or from linked photos, and picks the id of the file
 * whose image can stand for a listed one. Both builders start from a default DesktopDownloadFile,
 * so its defaults decide what an absent field becomes. A TypeError in one entry escapes
 * projectContentsFrom, so a listing arrives whole or not at all. The id getters read only the
 * fields and give nullopt when there is nothing to show.
 */
#include "vorqa_uploader/backend/desktop_download_file.h"

#include "vorqa_media/photo_models.h"

namespace vorqa {
namespace {

QString stringOr(const Json& entry, std::string_view key, const QString& fallback)
{
    const std::optional<std::string> value = optString(entry, key);
    return value ? QString::fromStdString(*value) : fallback;
}

} // namespace

QString windowsExtension(const QString& name)
{
    // Either slash ends a folder, so "x.jpg\photo" leaves "photo" and no extension. Without a
    // slash the index is -1 and mid(0) keeps the whole name.
    const qsizetype separator = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    const QString component = name.mid(separator + 1);
    const qsizetype dot = component.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) return {};
    return component.mid(dot);
}

bool DesktopDownloadFile::isOriginal() const
{
    return category == QLatin1String("raw_photos") || category == QLatin1String("raw_videos");
}

bool DesktopDownloadFile::isDisplayableImage() const
{
    if (!contentType.startsWith(QLatin1String("image/"))) return false;
    const QString extension = windowsExtension(name).toLower();
    return extension == QLatin1String(".jpg") || extension == QLatin1String(".jpeg")
           || extension == QLatin1String(".png") || extension == QLatin1String(".webp");
}

std::optional<QString> DesktopDownloadFile::thumbnailFileId() const
{
    if (!previewFileId.isEmpty()) return previewFileId;
    if (isDisplayableImage()) return id;
    return std::nullopt;
}

std::optional<QString> DesktopDownloadFile::previewImageFileId() const
{
    // The reverse of thumbnailFileId: a displayable file wins over its own preview. "a.CR2" with
    // preview P and fallback C gives C here, while a raw video skips C and gives P.
    if (isDisplayableImage()) return id;
    if (category != QLatin1String("raw_videos") && !conversionFallbackFileId.isEmpty()) return conversionFallbackFileId;
    return thumbnailFileId();
}

DesktopDownloadFile desktopDownloadFileFrom(const Json& entry)
{
    DesktopDownloadFile file;
    file.id = QString::fromStdString(requireString(entry, "id"));
    // Passing the field itself as fallback keeps the struct's default when the key is absent or
    // null.
    file.name = stringOr(entry, "name", file.name);
    file.size = optInt64(entry, "size").value_or(0);
    file.category = stringOr(entry, "category", file.category);
    file.contentType = stringOr(entry, "contentType", {});
    file.previewFileId = stringOr(entry, "previewFileId", {});
    file.conversionFallbackFileId = stringOr(entry, "conversionFallbackFileId", {});
    file.sha256 = stringOr(entry, "sha256", {});
    return file;
}

DesktopDownloadFile linkedDownloadFile(const RawPhoto& photo, const std::optional<QString>& category)
{
    DesktopDownloadFile file;
    file.id = photo.id;
    file.name = photo.name;
    file.size = photo.size;
    file.category = category.value_or(QStringLiteral("raw_photos"));
    // Every photo that is not a video is labelled JPEG, even "a.CR2", so for these files
    // isDisplayableImage is decided by the extension in the name.
    file.contentType = photo.isVideo() ? QStringLiteral("video/mp4") : QStringLiteral("image/jpeg");
    file.previewFileId.clear();
    file.conversionFallbackFileId.clear();
    file.sha256.clear();
    return file;
}

DesktopProjectContents projectContentsFrom(const Json& reply)
{
    DesktopProjectContents contents;
    if (const std::optional<Json> files = optArray(reply, "files")) {
        for (const Json& entry : *files) {
            if (entry.is_object()) contents.files.push_back(desktopDownloadFileFrom(entry));
        }
    }
    // Counts come only from a map; anything else under "project" gives none.
    if (const Json* project = member(reply, "project"); project && project->is_object()) {
        contents.signatureEditCount = optInt64(*project, "signatureEditCount");
        contents.rawPhotoCount = optInt64(*project, "rawPhotoCount");
        contents.rawVideoCount = optInt64(*project, "rawVideoCount");
    }
    return contents;
}

} // namespace vorqa
