/*
 * Maps each upload category to a list of extensions and tests paths against it. A path is cut to
 * its last component, then to the text from its last dot, then lowered and compared whole with the
 * list. The lists are constant tables, so the spans handed out stay valid for the whole run. The
 * help texts are written by hand and must be changed together with the tables.
 */
#include "vorqa_uploader/media/media_formats.h"

#include <array>

namespace vorqa {

namespace {

// Order matters: cameraRawExtensions() returns the first cameraRawCount entries. A new camera
// extension goes before ".jpg" and raises both that count and the array size.
constexpr std::array<std::string_view, 36> rawPhotoExtensions{
    ".cr2", ".cr3", ".crw", ".crn", ".nef", ".nefx", ".nrw", ".arw", ".axr", ".srf", ".sr2", ".raf",
    ".orf", ".rw2", ".rwl", ".pef", ".dng", ".raw", ".x3f", ".3fr", ".fff", ".iiq", ".mos", ".mrw",
    ".erf", ".kdc", ".dcr", ".srw",
    ".jpg", ".jpeg", ".png", ".webp", ".heic", ".heif", ".tif", ".tiff"};

// The camera RAW extensions lead the RAW-photos list.
constexpr std::size_t cameraRawCount = 28;

constexpr std::array<std::string_view, 9> videoExtensions{
    ".mp4", ".mov", ".m4v", ".avi", ".mkv", ".webm", ".mts", ".m2ts", ".3gp"};

constexpr std::array<std::string_view, 3> finishedPhotoExtensions{".jpg", ".jpeg", ".png"};

} // namespace

std::span<const std::string_view> extensionsFor(UploadCategory category)
{
    switch (category) {
    case UploadCategory::rawPhotos: return rawPhotoExtensions;
    case UploadCategory::rawVideos: return videoExtensions;
    default: return finishedPhotoExtensions;
    }
}

std::span<const std::string_view> cameraRawExtensions()
{
    return std::span<const std::string_view>(rawPhotoExtensions).first(cameraRawCount);
}

bool isCameraRawExtension(QStringView extension)
{
    const QString lower = extension.toString().toLower();
    for (auto candidate : cameraRawExtensions()) {
        if (lower == QLatin1String(candidate.data(), qsizetype(candidate.size()))) return true;
    }
    return false;
}

QStringView localFileName(QStringView path)
{
    // Without a slash lastIndexOf gives -1, so the cut starts at 0 and the whole path is the name.
    // The result points into the caller's text and must not outlive it.
    return path.sliced(path.lastIndexOf(u'/') + 1);
}

QStringView mediaPathExtension(QStringView path)
{
    QStringView name = localFileName(path);
    qsizetype dot = name.lastIndexOf(u'.');
    // Greater than 0 rules out both no dot (-1) and a leading dot (0). "..jpg" has its last dot at
    // 1 and gives ".jpg"; "a.jpg." gives just ".", which no list holds.
    return dot > 0 ? name.sliced(dot) : QStringView();
}

bool supportsMediaPath(QStringView path, UploadCategory category)
{
    QString extension = mediaPathExtension(path).toString().toLower();
    if (extension.isEmpty()) return false;
    for (auto candidate : extensionsFor(category)) {
        if (extension == QLatin1String(candidate.data(), qsizetype(candidate.size()))) return true;
    }
    return false;
}

QString supportedFormatsFor(UploadCategory category)
{
    switch (category) {
    case UploadCategory::rawPhotos:
        return QStringLiteral("Camera RAW: CR2, CR3, CRW, CRN, NEF, NEFX, NRW, ARW, AXR, SRF, SR2, RAF, ORF, RW2, "
                              "RWL, PEF, DNG, RAW, X3F, 3FR, FFF, IIQ, MOS, MRW, ERF, KDC, DCR, SRW. Photos: JPG, "
                              "JPEG, PNG, WebP, HEIC, HEIF, TIFF.");
    case UploadCategory::rawVideos:
        return QStringLiteral("Videos: MP4, MOV, M4V, AVI, MKV, WebM, MTS, M2TS and 3GP.");
    case UploadCategory::instagram:
    case UploadCategory::facebook:
    case UploadCategory::status:
    case UploadCategory::fullQuality:
        return QStringLiteral("Finished photos: JPG, JPEG and PNG.");
    case UploadCategory::preview:
    case UploadCategory::conversionPreview:
        return QStringLiteral("Internal previews: JPG, JPEG and PNG.");
    }
    // Reached only by a value that has no case above.
    return {};
}

} // namespace vorqa
