#pragma once
// One file of a collection as listed for preview and download, and a collection's listing.

#include <optional>
#include <vector>

#include <QString>

#include "platform/json.h"

namespace vorqa {

class RawPhoto;

struct DesktopDownloadFile {
    QString id;
    QString name = QStringLiteral("File");
    qint64 size = 0;
    QString category = QStringLiteral("raw_photos");
    QString contentType;
    QString previewFileId;
    QString conversionFallbackFileId;
    QString sha256;

    bool isOriginal() const;
    // A content type "image/..." and a name ending ".jpg", ".jpeg", ".png" or ".webp" (any case).
    bool isDisplayableImage() const;
    std::optional<QString> thumbnailFileId() const;
    std::optional<QString> previewImageFileId() const;

    bool operator==(const DesktopDownloadFile&) const = default;
};

// One manifest entry. A missing or non-string "id", or a value of the wrong type, is a TypeError.
DesktopDownloadFile desktopDownloadFileFrom(const Json& entry);

// A linked collection's photo as a listed file.
DesktopDownloadFile linkedDownloadFile(const RawPhoto& photo, const std::optional<QString>& category);

struct DesktopProjectContents {
    std::vector<DesktopDownloadFile> files;
    std::optional<qint64> signatureEditCount;
    std::optional<qint64> rawPhotoCount;
    std::optional<qint64> rawVideoCount;
};

// The reply of "getR2ProjectManifest": entries that are not maps are skipped; an absent list is empty.
DesktopProjectContents projectContentsFrom(const Json& reply);

// The extension the Windows way: from the last dot of the last path component, dot included; empty
// when there is none or the only dot starts the component.
QString windowsExtension(const QString& name);

} // namespace vorqa
