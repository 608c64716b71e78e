#pragma once
// A chosen profile photo made into the 512 x 512 JPEG the service stores: read through the
// bounded reader, checked on its header, upright, centre-cropped, without its EXIF (a GPS position
// or camera serial would reach everyone who sees the profile).

#include <QByteArray>
#include <QString>
#include <QCoroTask>

namespace vorqa {

struct ProfilePhotoLimits {
    static constexpr qint64 maxFileBytes = 10'485'760;
    static constexpr qint64 maxPixels = 40'000'000;
    static constexpr int side = 512;
    static constexpr int jpegQuality = 88;
};

inline constexpr const char* photoTooLargeText = "Choose a photo smaller than 10 MB.";
inline constexpr const char* photoFormatText = "Choose a valid JPG, PNG or WebP photo.";
inline constexpr const char* photoStillText = "Choose a still photo up to 40 megapixels.";
inline constexpr const char* photoUnreadableText = "This photo could not be opened.";

// The photo's bytes made into the profile JPEG; FormatError with one of the texts above (any
// thread).
QByteArray prepareProfilePhoto(const QByteArray& bytes);

// Reads `path` (nothing above 10 MiB; FileSystemError for a FIFO, a folder or a failed read), then
// prepares it in a worker.
QCoro::Task<QByteArray> prepareProfilePhotoFile(QString path);

} // namespace vorqa
