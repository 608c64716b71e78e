#pragma once
// Preview and conversion JPEGs for an uploaded RAW photo or video: the camera's embedded JPEG, an
// in-process decode of JPEG and PNG, or the decoder programs in the sandbox (dcraw_emu to TIFF then
// FFmpeg, or FFmpeg alone). Every file lies in the process's private temporary folder; the files
// handed back belong to the caller, and a call that fails leaves none behind.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <QString>
#include <QStringList>
#include <QCoroTask>

#include "vorqa_media/upload_category.h"

namespace vorqa {

class MediaProcessRunner;

using JpegBytes = std::vector<std::uint8_t>;

struct PreparedMediaPreview {
    QString preview;                   // always present
    std::optional<QString> conversion; // none for videos and for JPEG originals converted in-process
};

struct MediaPreviewLimits {
    static constexpr int previewSide = 1600;
    static constexpr int conversionSide = 4096;
    static constexpr int previewQuality = 86;
    static constexpr int conversionQuality = 95;
    static constexpr int minimumEmbeddedSide = 720;        // smaller embedded JPEGs are not used
    static constexpr qint64 embeddedSearchLimit = 167'772'160; // 160 MiB: RAW files above are not read
    static constexpr qint64 canonHeadBytes = 65'536;
};

// The process's private folder of temporary files: "vorqa-files-XXXXXX" (0700) under the system
// temporary folder, made on first use (again when it has vanished, say to a /tmp cleaner) and
// removed with its contents at normal exit. Throws FileSystemError.
QString temporaryFilesFolder();
// The folder's path when one has been made and still exists, else empty (tests look into it).
QString existingTemporaryFilesFolder();
// Microseconds since the epoch, strictly increasing within the process (last + 1 when the clock
// stands still or goes back), so no temporary name repeats.
qint64 uniqueMicroseconds();
// "<folder>/<prefix>-<µs>.jpg"; the file is not made.
QString temporaryJpegPath(const QString& prefix);
// "<folder>/vorqa-libraw-<µs>.tiff"; the file is not made.
QString temporaryTiffPath();
// A new file (O_EXCL, no link followed, 0600) with all the bytes, flushed to disk. On failure the
// file is unlinked and FileSystemError raised. Blocks: run it in a worker.
void writeNewFile(const QString& path, std::span<const std::uint8_t> bytes);

// Fault seams for tests; production leaves them empty.
struct MediaPreviewSeams {
    // Called in the worker before each temporary JPEG is written; may throw.
    std::function<void(const QString& path)> beforeWrite;
    // Called at the start of each image worker with its stage name; may throw.
    std::function<void(std::string_view stage)> inWorker;
    // Called on the worker before a source file is read whole.
    std::function<void(const QString& path)> beforeWholeRead;
};

// The pure image steps, each run inside a worker.
// Decodes as a display image of at least 720 x 720.
bool _isUsableEmbeddedPreview(std::span<const std::uint8_t> jpeg);
// Decoded, turned upright, scaled to at most 4096 on the longer side, JPEG quality 95.
std::optional<JpegBytes> _normaliseImageAsJpeg(std::span<const std::uint8_t> image);
// The same at 1600 and quality 86; a Canon source's EXIF orientation becomes 1.
std::optional<JpegBytes> _preparePreviewJpeg(std::span<const std::uint8_t> jpeg, bool canonRaw);

// The largest embedded display JPEG of a file up to 160 MiB, found and copied out in a worker.
QCoro::Task<std::optional<JpegBytes>> _extractLargestEmbeddedJpeg(QString path, MediaPreviewSeams seams = {});

class MediaPreviewMaker {
public:
    // The runner finds the decoders and must outlive every task of this object.
    explicit MediaPreviewMaker(const MediaProcessRunner& runner, MediaPreviewSeams seams = {});

    // Nothing for other categories and when nothing can decode the file; not an error.
    QCoro::Task<std::optional<PreparedMediaPreview>> createMediaPreview(QString file, UploadCategory category) const;

    QCoro::Task<std::optional<QString>> _createVideoThumbnail(QString file) const;
    QCoro::Task<std::optional<QString>> _createPlatformJpeg(QString file) const;
    // True when dcraw_emu and FFmpeg together left a non-empty JPEG at `output`; otherwise false,
    // with nothing left at `output`. Never raises.
    QCoro::Task<bool> _createLibRawJpeg(QString file, QString output) const;
    // Writes a new temporary JPEG in a worker and answers its path.
    QCoro::Task<QString> _writeTemporaryJpeg(JpegBytes bytes, QString prefix) const;

private:
    QCoro::Task<std::optional<QString>> runFfmpegToJpeg(QString ffmpeg, QString input, QString output,
                                                        QStringList arguments) const;

    const MediaProcessRunner& runner_;
    MediaPreviewSeams seams_;
};

} // namespace vorqa
