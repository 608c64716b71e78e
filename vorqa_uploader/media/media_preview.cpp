/*
 * Produces the JPEG preview of a photo or video, and for photos that are not JPEG files a larger
 * converted JPEG as well. createMediaPreview leads the way: a video gives one frame through
 * FFmpeg, while a photo is first tried inside this process, from a camera RAW's embedded JPEG or
 * by decoding the file, and goes to external programs only when that yields nothing. Whole-file
 * reads, decoding and writing run in workers. An empty optional means that no preview can be had,
 * whereas exceptions report failures. Temporary files share one process-wide folder and one
 * counter behind a mutex, and are deleted unless handed to the caller.
 */
#include "vorqa_uploader/media/media_preview.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>

#include "codec_guards/image_transform.h"
#include "codec_guards/jpeg_encoder.h"
#include "platform/atomic_file.h"
#include "platform/async.h"
#include "platform/errors.h"
#include "platform/temp.h"
#include "vorqa_media/bounded_decoding.h"
#include "vorqa_media/canon_orientation.h"
#include "vorqa_media/embedded_jpeg.h"
#include "vorqa_uploader/media/local_file.h"
#include "vorqa_uploader/media/decode_check.h"
#include "vorqa_uploader/media/media_formats.h"
#include "vorqa_uploader/media/media_process_runner.h"


namespace vorqa {

namespace {

constexpr const char* writeFailedText = "Could not write a temporary preview file.";
constexpr const char* headReadFailedText = "Could not read the file.";

// The process-wide folder and the last time stamp handed out; workers and the caller share them.
struct TemporaryFiles {
    // Guards both members below. It is not recursive, so code holding it must not call another
    // function that takes it.
    std::mutex mutex;
    PrivateFolder folder; // removed with its contents when the process ends normally
    qint64 lastMicroseconds = 0;
};

TemporaryFiles& temporaryFiles()
{
    // Built on first use, which the language makes safe even when several threads arrive together,
    // and destroyed at normal exit, taking the folder with it.
    static TemporaryFiles files;
    return files;
}

bool isOwnFolder(const QString& path)
{
    // lstat does not follow links, so a link standing at the path is not accepted as the folder,
    // even if it leads to one. A path that has vanished gives false as well.
    struct stat info {};
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode)
           && info.st_uid == ::geteuid();
}

// Errors are ignored on purpose: clean-up often runs for a path at which no file was ever made.
void removeQuietly(const QString& path)
{
    ::unlink(QFile::encodeName(path).constData());
}

// A tool can report success and still leave nothing behind, so its exit code is paired with this
// test. A missing path counts as no file.
bool isNonEmptyFile(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && info.size() > 0;
}

// Every file a call made, deleted on every way out unless ownership passes to the caller.
class MadeFiles {
public:
    // Has to be spelled out, because declaring the copy constructor, even as deleted, suppresses
    // the implicit default one.
    MadeFiles() = default;
    // A copy would delete the same files a second time, or while the other object still needs
    // them.
    MadeFiles(const MadeFiles&) = delete;
    MadeFiles& operator=(const MadeFiles&) = delete;
    // Also runs when an exception ends the coroutine that holds the object, so callers need no
    // clean-up code of their own.
    ~MadeFiles()
    {
        for (const QString& path : paths_) removeQuietly(path);
    }
    // A path may be added before its file exists, since deleting a missing file does no harm.
    void add(const QString& path) { paths_ << path; }
    // All or nothing: every path added so far passes to the caller.
    void release() { paths_.clear(); }

private:
    QStringList paths_;
};

QString ffmpegScale(int side)
{
    // Both sides get the same bound, and the shape of the picture shortens one of them. For a side
    // of 1000, a 4000 x 3000 frame becomes 1000 x 750. Both results are kept even.
    return QStringLiteral("scale=%1:%1:force_original_aspect_ratio=decrease:force_divisible_by=2").arg(side);
}

// FFmpeg turns one frame of `input` into a JPEG at `output`, scaled to fit `side` x `side`.
QStringList ffmpegJpegArguments(const QString& input, const QString& output, int side, int quality,
                                bool seekIntoVideo)
{
    QStringList arguments{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error")};
    // Placed before "-i", the seek applies to the input, so FFmpeg jumps there instead of decoding
    // and discarding the frames up to that point.
    if (seekIntoVideo) arguments << QStringLiteral("-ss") << QStringLiteral("0.2");
    // For "-q:v" a lower number means better quality; the calls below use 3 for thumbnails and 2
    // for conversions. "-y" keeps FFmpeg from asking about an existing output, a question nobody
    // would answer.
    arguments << QStringLiteral("-i") << input << QStringLiteral("-frames:v") << QStringLiteral("1")
              << QStringLiteral("-vf") << ffmpegScale(side) << QStringLiteral("-q:v") << QString::number(quality)
              << QStringLiteral("-y") << output;
    return arguments;
}

// "-Z" takes the argument after it as the output name, so the TIFF must follow it directly, and
// the RAW input comes last.
QStringList dcrawEmuTiffArguments(const QString& tiff, const QString& raw)
{
    // Camera white balance, AHD interpolation, sRGB, a TIFF written to the named file.
    return QStringList{QStringLiteral("-w"), QStringLiteral("-q"), QStringLiteral("3"), QStringLiteral("-o"),
                       QStringLiteral("1"),  QStringLiteral("-T"), QStringLiteral("-Z"), tiff,
                       raw};
}

// Expects the extension in lower case with its dot, as createMediaPreview prepares it.
bool isJpegExtension(const QString& lowerExtension)
{
    return lowerExtension == QLatin1String(".jpg") || lowerExtension == QLatin1String(".jpeg");
}

// The first 64 KiB, where a Canon RAW keeps its orientation; read on the caller's thread.
std::vector<std::uint8_t> readHead(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemError(headReadFailedText, path.toStdString());
    }
    const QByteArray head = file.read(MediaPreviewLimits::canonHeadBytes);
    // An empty result is a failure only when the file also reports an error, so a file of length
    // zero gives an empty vector. A file shorter than the limit simply gives all it has.
    if (head.isEmpty() && file.error() != QFileDevice::NoError) {
        throw FileSystemError(headReadFailedText, path.toStdString());
    }
    return std::vector<std::uint8_t>(head.begin(), head.end());
}

// Upright and at most `side` on its longer side. copyResize folds the orientation into its
// sampling and drops the tag, so only an image kept at its size is baked upright here: the same
// pixels as baking first, without a full-size upright copy.
Image fitUpright(Image image, int side)
{
    // A missing tag counts as 1, which in EXIF means already upright.
    const std::int64_t orientation = image.exif.empty() ? 1 : image.exif.orientation().value_or(1);
    // The sides are compared as displayed, not as stored: a picture stored as 4000 x 3000 that
    // needs a quarter turn counts as 3000 x 4000.
    const std::int64_t width = orientedWidth(image, orientation);
    const std::int64_t height = orientedHeight(image, orientation);
    if (width > side || height > side) {
        // The longer side is fixed and 0 leaves the other to follow from the proportions. For a
        // side of 1000, an upright 3000 x 4000 picture gets height 1000 and width 750; a square
        // takes the width branch.
        return width < height ? copyResize(image, 0, side, Interpolation::average)
                              : copyResize(image, side, 0, Interpolation::average);
    }
    return image.exif.empty() ? std::move(image) : bakeOrientation(image);
}

std::optional<JpegBytes> encodeUpright(std::span<const std::uint8_t> bytes, int side, int quality, bool canonPreview)
{
    std::optional<Image> decoded = decodeBoundedImage(bytes);
    // Bytes that the bounded decoder refuses are no error, only an empty answer, which lets
    // createMediaPreview try another way or give up.
    if (!decoded) return std::nullopt;
    Image image = fitUpright(std::move(*decoded), side);
    // The pixels are upright now; a Canon preview says so explicitly.
    if (canonPreview) image.exif.setOrientation(1);
    return JpegEncoder(quality).encode(image);
}

} // namespace

// Decodes the whole picture instead of trusting its header, so a damaged JPEG is rejected here
// while falling back is still possible. Both sides must reach the minimum.
bool _isUsableEmbeddedPreview(std::span<const std::uint8_t> jpeg)
{
    const std::optional<Image> image = decodeBoundedImage(jpeg);
    return image && image->width() >= MediaPreviewLimits::minimumEmbeddedSide
           && image->height() >= MediaPreviewLimits::minimumEmbeddedSide;
}

std::optional<JpegBytes> _normaliseImageAsJpeg(std::span<const std::uint8_t> image)
{
    return encodeUpright(image, MediaPreviewLimits::conversionSide, MediaPreviewLimits::conversionQuality, false);
}

std::optional<JpegBytes> _preparePreviewJpeg(std::span<const std::uint8_t> jpeg, bool canonRaw)
{
    return encodeUpright(jpeg, MediaPreviewLimits::previewSide, MediaPreviewLimits::previewQuality, canonRaw);
}

QString temporaryFilesFolder()
{
    TemporaryFiles& files = temporaryFiles();
    const std::lock_guard lock(files.mutex);
    // Tested at every call, because the folder can disappear while the program runs, for instance
    // through a clean-up of old temporary files. It is then replaced by a new one.
    if (files.folder.isNull() || !isOwnFolder(files.folder.path())) {
        files.folder = PrivateFolder::create(QStringLiteral("vorqa-files-"));
    }
    // The returned string is built while the lock is held, so another thread that replaces the
    // folder cannot change it halfway.
    return files.folder.path();
}

// Unlike temporaryFilesFolder this never creates anything; an empty string says that there is no
// usable folder at present.
QString existingTemporaryFilesFolder()
{
    TemporaryFiles& files = temporaryFiles();
    const std::lock_guard lock(files.mutex);
    return !files.folder.isNull() && isOwnFolder(files.folder.path()) ? files.folder.path() : QString();
}

qint64 uniqueMicroseconds()
{
    using namespace std::chrono;
    const qint64 now = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    TemporaryFiles& files = temporaryFiles();
    const std::lock_guard lock(files.mutex);
    // Stays strictly increasing even if two calls share a microsecond or the clock is set back.
    // After 1000 was handed out, a clock still at 1000 gives 1001, and one then set back to 900
    // gives 1002. This makes names unique within this process.
    files.lastMicroseconds = std::max(now, files.lastMicroseconds + 1);
    return files.lastMicroseconds;
}

// Only chooses a name; no file is made. The folder and the counter are fetched one after the other
// because each call takes the same mutex.
QString temporaryJpegPath(const QString& prefix)
{
    const QString folder = temporaryFilesFolder();
    return folder + QLatin1Char('/') + prefix + QLatin1Char('-') + QString::number(uniqueMicroseconds())
           + QStringLiteral(".jpg");
}

QString temporaryTiffPath()
{
    const QString folder = temporaryFilesFolder();
    return folder + QStringLiteral("/vorqa-libraw-") + QString::number(uniqueMicroseconds()) + QStringLiteral(".tiff");
}

void writeNewFile(const QString& path, std::span<const std::uint8_t> bytes)
{
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL and O_NOFOLLOW make this fail if anything already stands at the path, a link
    // included, so existing content is never overwritten. Mode 0600 keeps the picture private to
    // the user.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Not ours when it could not be made: never unlink it.
    if (fd < 0) throw FileSystemError(writeFailedText, path.toStdString(), errno);

    // The error number is passed in because close and unlink may change errno before the exception
    // is built.
    auto fail = [&](int error) {
        ::close(fd);
        ::unlink(name.constData());
        throw FileSystemError(writeFailedText, path.toStdString(), error);
    };
    if (const int error = writeFully(
            fd, QByteArrayView(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())))) {
        fail(error);
    }
    // Forces the data out so that a write error the system has delayed, such as a full disk, shows
    // up here and not after the path has been handed on.
    if (::fsync(fd) != 0) fail(errno);
    // Does not go through fail: on Linux the descriptor is gone even when close reports an error,
    // and closing it again could hit one that another thread has just opened.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(name.constData());
        throw FileSystemError(writeFailedText, path.toStdString(), error);
    }
}

MediaPreviewMaker::MediaPreviewMaker(const MediaProcessRunner& runner, MediaPreviewSeams seams)
    : runner_(runner), seams_(std::move(seams))
{
}

// The arguments are taken by value because the coroutine outlives the caller's expression once it
// suspends.
QCoro::Task<QString> MediaPreviewMaker::_writeTemporaryJpeg(JpegBytes bytes, QString prefix) const
{
    const QString path = temporaryJpegPath(prefix);
    // The worker gets copies of the path and the hook and owns the bytes, so it touches no member
    // of this object.
    co_await runInWorker([path, bytes = std::move(bytes), hook = seams_.beforeWrite]() {
        if (hook) hook(path);
        writeNewFile(path, bytes);
    });
    co_return path;
}

QCoro::Task<std::optional<QString>> MediaPreviewMaker::runFfmpegToJpeg(QString ffmpeg, QString input, QString output,
                                                                       QStringList arguments) const
{
    MadeFiles made;
    // The broker makes the output itself (O_EXCL) and only after the decoder exited with 0.
    made.add(output);
    const MediaProcessResult result =
        co_await runner_.runMediaProcess(ffmpeg, arguments, QStringList(input), QStringList(output));
    // Exit code 0 with a missing or empty output counts as failure too. Returning here lets the
    // guard delete whatever was left.
    if (result.exitCode != 0 || !isNonEmptyFile(output)) co_return std::nullopt;
    made.release();
    co_return output;
}

QCoro::Task<std::optional<QString>> MediaPreviewMaker::_createVideoThumbnail(QString file) const
{
    // FFmpeg's answer costs a sandboxed run of its own: the frame is taken beside it, and counts,
    // with whatever it raised, only when FFmpeg answered.
    const QString candidate = runner_.ffmpegPath();
    // Without a file at that path there is nothing to run, so neither the probe nor the frame is
    // started.
    if (!QFileInfo(candidate).isFile()) co_return std::nullopt;
    // A QCoro task starts running when it is created, not when it is awaited, so the probe is
    // under way while the frame is being taken.
    QCoro::Task<std::optional<QString>> ffmpegProbe = findFfmpeg(runner_);
    const QString output = temporaryJpegPath(QStringLiteral("vorqa-video-preview"));
    std::optional<QString> frame;
    std::exception_ptr frameError;
    try {
        frame = co_await runFfmpegToJpeg(candidate, file, output,
                                         ffmpegJpegArguments(file, output, MediaPreviewLimits::previewSide, 3, true));
    } catch (...) {
        // Kept rather than thrown at once, because the probe must be awaited first: its answer
        // decides whether this error counts at all.
        frameError = std::current_exception();
    }
    // From here the order matters. A negative probe gives an empty answer even if the frame failed
    // with an exception, and a frame that was made has to be deleted, since runFfmpegToJpeg had
    // already given up ownership of it.
    if (!co_await std::move(ffmpegProbe)) {
        removeQuietly(output);
        co_return std::nullopt;
    }
    if (frameError) std::rethrow_exception(frameError);
    co_return frame;
}

QCoro::Task<std::optional<QString>> MediaPreviewMaker::_createPlatformJpeg(QString file) const
{
    // Both attempts use this one path. That works because _createLibRawJpeg removes the output
    // whenever it answers false.
    const QString output = temporaryJpegPath(QStringLiteral("vorqa-conversion"));
    if (co_await _createLibRawJpeg(file, output)) co_return output;
    const std::optional<QString> ffmpeg = co_await findFfmpeg(runner_);
    if (!ffmpeg) co_return std::nullopt;
    co_return co_await runFfmpegToJpeg(
        *ffmpeg, file, output, ffmpegJpegArguments(file, output, MediaPreviewLimits::conversionSide, 2, false));
}

QCoro::Task<bool> MediaPreviewMaker::_createLibRawJpeg(QString file, QString output) const
{
    // Both are asked, in this order, whatever the first answers. FFmpeg's answer costs a sandboxed
    // run of its own; it runs beside dcraw_emu's instead of before it, and is awaited before
    // anything depends on it.
    const std::optional<QString> dcrawEmu = findDcrawEmu(runner_);
    QCoro::Task<std::optional<QString>> ffmpegProbe = findFfmpeg(runner_);

    // Stays empty when dcraw_emu was not found or no path could be chosen, which tells the
    // clean-up below that there is nothing to delete.
    QString tiff;
    bool developed = false;
    if (dcrawEmu) {
        try {
            // Inside the try because choosing the path may have to create the folder, and that can
            // fail as well.
            tiff = temporaryTiffPath();
            const MediaProcessResult run = co_await runner_.runMediaProcess(
                *dcrawEmu, dcrawEmuTiffArguments(tiff, file), QStringList(file), QStringList(tiff));
            developed = run.exitCode == 0 && isNonEmptyFile(tiff);
        } catch (...) {
            // This stage only ever answers: FFmpeg alone may still convert the file.
        }
    }
    const std::optional<QString> ffmpeg = co_await std::move(ffmpegProbe);

    bool made = false;
    // Developing alone is not enough: the TIFF still has to become a JPEG, and that takes FFmpeg.
    if (developed && ffmpeg) {
        try {
            // The input is now the developed TIFF, so FFmpeg does not have to understand the RAW
            // format in this step.
            const MediaProcessResult converted = co_await runner_.runMediaProcess(
                *ffmpeg, ffmpegJpegArguments(tiff, output, MediaPreviewLimits::conversionSide, 2, false),
                QStringList(tiff), QStringList(output));
            made = converted.exitCode == 0 && isNonEmptyFile(output);
        } catch (...) {
            made = false;
        }
    }
    // The TIFF is only a stage on the way and goes whether the conversion worked, failed or threw.
    if (!tiff.isEmpty()) removeQuietly(tiff);
    // A file left at the output would make the broker refuse the same path for FFmpeg alone.
    if (!made) removeQuietly(output);
    co_return made;
}

QCoro::Task<std::optional<JpegBytes>> _extractLargestEmbeddedJpeg(QString path, MediaPreviewSeams seams)
{
    // Answers for an oversized file before a worker is started. The read below carries the same
    // limit again, since the file can grow in between.
    if (localFileLength(path) > MediaPreviewLimits::embeddedSearchLimit) co_return std::nullopt;
    co_return co_await runInWorker(
        [path, inWorker = seams.inWorker, beforeRead = seams.beforeWholeRead]() -> std::optional<JpegBytes> {
            if (inWorker) inWorker("embedded");
            if (beforeRead) beforeRead(path);
            const auto bytes = readBoundedLocalFile(path, MediaPreviewLimits::embeddedSearchLimit);
            if (!bytes) return std::nullopt;
            // A view into `bytes`, which dies with this worker: copy it out.
            const auto embedded = largestDisplayJpeg(*bytes);
            if (!embedded) return std::nullopt;
            return JpegBytes(embedded->begin(), embedded->end());
        });
}

QCoro::Task<std::optional<PreparedMediaPreview>> MediaPreviewMaker::createMediaPreview(QString file,
                                                                                       UploadCategory category) const
{
    // A video has no converted file, so the second part of its answer stays empty.
    if (category == UploadCategory::rawVideos) {
        const std::optional<QString> video = co_await _createVideoThumbnail(file);
        if (!video) co_return std::nullopt;
        co_return PreparedMediaPreview{*video, std::nullopt};
    }
    // The remaining categories get no preview from here, and nothing is made for them.
    if (category != UploadCategory::rawPhotos) co_return std::nullopt;

    // Every file made below is deleted on every way out but the answer.
    MadeFiles made;
    const QString extension = mediaPathExtension(file).toString().toLower();
    // The Canon test wants the extension in upper case without its dot: ".cr2" becomes "CR2". The
    // emptiness test comes first, so a file without an extension is never asked about.
    const bool canonRaw = !extension.isEmpty() && isCanonRawExtension(extension.mid(1).toUpper().toStdString());

    // The JPEG from which the preview is made, whichever way it came about. conversionFile is set
    // only if that JPEG also lies on disk as a temporary file.
    std::optional<JpegBytes> conversionBytes;
    std::optional<QString> conversionFile;
    if (isCameraRawExtension(extension)) {
        std::optional<JpegBytes> embedded = co_await _extractLargestEmbeddedJpeg(file, seams_);
        if (embedded) {
            std::optional<int> orientation;
            // Read from the RAW itself, as its embedded JPEG may not carry the orientation. If the
            // head cannot be read, the exception ends the whole call instead of falling back.
            if (canonRaw) orientation = canonRawOrientation(readHead(file));
            conversionBytes = co_await runInWorker(
                [jpeg = std::move(*embedded), orientation, inWorker = seams_.inWorker]() -> std::optional<JpegBytes> {
                    if (inWorker) inWorker("usability");
                    // Too small or undecodable: the empty answer leaves conversionBytes empty, and
                    // the RAW goes to the external programs below.
                    if (!_isUsableEmbeddedPreview(jpeg)) return std::nullopt;
                    return withCanonRawJpegOrientation(jpeg, orientation);
                });
        }
    } else if (localFileLength(file) <= static_cast<qint64>(ImageBounds::maxInputBytes)) {
        // The bounded decoder refuses larger input unread: never hold it in memory for that.
        conversionBytes = co_await runInWorker(
            [file, inWorker = seams_.inWorker, beforeRead = seams_.beforeWholeRead]() -> std::optional<JpegBytes> {
                if (inWorker) inWorker("conversion");
                if (beforeRead) beforeRead(file);
                const auto bytes = readBoundedLocalFile(file, static_cast<qint64>(ImageBounds::maxInputBytes));
                if (!bytes) return std::nullopt;
                return _normaliseImageAsJpeg(*bytes);
            });
    }

    // Reached by a RAW without a usable embedded JPEG, by a file too large for the in-process
    // decoder, and by one that decoder refused.
    if (!conversionBytes) {
        conversionFile = co_await _createPlatformJpeg(file);
        if (!conversionFile) co_return std::nullopt;
        // Registered only now, since until it returned the path the called method did its own
        // cleaning up.
        made.add(*conversionFile);
        conversionBytes = co_await runInWorker([path = *conversionFile, inWorker = seams_.inWorker]() {
            if (inWorker) inWorker("read-back");
            return readBoundedLocalFile(path, static_cast<qint64>(ImageBounds::maxInputBytes));
        });
        // The converted file could not be taken in within the input limit. The guard deletes it on
        // the way out.
        if (!conversionBytes) co_return std::nullopt;
    } else if (!isJpegExtension(extension)) {
        // The bytes are copied and not moved, because the preview is still to be made from them. A
        // source that is itself a JPEG skips this step and is answered without a conversion file.
        const QString path = co_await _writeTemporaryJpeg(*conversionBytes, QStringLiteral("vorqa-conversion"));
        made.add(path);
        conversionFile = path;
    }

    // Nothing needs the conversion bytes after this, so they move into the worker.
    std::optional<JpegBytes> previewBytes = co_await runInWorker(
        [jpeg = std::move(*conversionBytes), canonRaw, inWorker = seams_.inWorker]() -> std::optional<JpegBytes> {
            if (inWorker) inWorker("preview");
            return _preparePreviewJpeg(jpeg, canonRaw);
        });
    if (!previewBytes) co_return std::nullopt;

    // Should this write throw, the guard still holds the conversion file and removes it, so a
    // failed call leaves neither file behind.
    const QString preview = co_await _writeTemporaryJpeg(std::move(*previewBytes), QStringLiteral("vorqa-preview"));
    made.release(); // both files are the caller's now
    co_return PreparedMediaPreview{preview, conversionFile};
}

} // namespace vorqa
