/*
 * Chooses a decoder by the extension in the file's name, runs it and turns the outcome into an
 * answer for the upload. A camera RAW file is settled in its own branch and does not reach FFmpeg.
 * For other files FFmpeg is first probed and then run on the file, which takes two broker runs;
 * the in-process image decode follows only when the probe finds nothing. No state is kept between
 * calls.
 */
#include "vorqa_uploader/media/decode_check.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>

#include "platform/async.h"
#include "platform/errors.h"
#include "vorqa_media/bounded_decoding.h"
#include "vorqa_uploader/media/local_file.h"
#include "vorqa_uploader/media/media_formats.h"
#include "vorqa_uploader/media/media_process_runner.h"
#include "vorqa_uploader/media/raw_admission.h"

namespace vorqa {

namespace {

constexpr const char* lengthFailedText = "Could not read the file's size.";

} // namespace

qint64 localFileLength(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        throw FileSystemError(lengthFailedText, path.toStdString(), errno);
    }
    return static_cast<qint64>(info.st_size);
}

QCoro::Task<std::optional<QString>> findFfmpeg(const MediaProcessRunner& runner)
{
    const QString candidate = runner.ffmpegPath();
    // A missing program is found here without the cost of a broker run.
    if (!QFileInfo(candidate).isFile()) co_return std::nullopt;
    try {
        const MediaProcessResult result = co_await runner.runMediaProcess(candidate, {QStringLiteral("-version")});
        if (result.exitCode == 0) co_return candidate;
    } catch (...) {
        // A broker that is missing or fails means no FFmpeg: the callers fall back.
    }
    co_return std::nullopt;
}

std::optional<QString> findDcrawEmu(const MediaProcessRunner& runner)
{
    const QString candidate = runner.dcrawEmuPath();
    if (!QFileInfo(candidate).isFile()) return std::nullopt;
    return candidate;
}

QStringList ffmpegDecodeCheckArguments(const QString& file)
{
    // "0:v:0" is the first video stream of the first input. A file with sound alone has no match,
    // so FFmpeg fails and the file is blocked.
    return QStringList{QStringLiteral("-v"),       QStringLiteral("error"), QStringLiteral("-i"),
                       file,                       QStringLiteral("-map"),  QStringLiteral("0:v:0"),
                       QStringLiteral("-frames:v"), QStringLiteral("1"),    QStringLiteral("-f"),
                       QStringLiteral("null"),     QStringLiteral("-y"),    QStringLiteral("NUL")};
}

// file is taken by value because the coroutine still needs it after it suspends. runner is a
// reference and must outlive the task.
QCoro::Task<std::optional<QString>> verifyMediaCanBeDecoded(const MediaProcessRunner& runner, QString file,
                                                            UploadCategory category)
{
    // The roads follow the name the user chose; the runner hands the decoders the resolved file.
    if (isCameraRawExtension(mediaPathExtension(file))) {
        const std::optional<QString> dcrawEmu = findDcrawEmu(runner);
        // Without dcraw_emu a RAW file goes unchecked: nothing else may judge it.
        if (!dcrawEmu) co_return std::nullopt;
        if (co_await checkLibRawFile(runner, file, *dcrawEmu)) co_return std::nullopt;
        co_return QString::fromLatin1(rawBlockedText);
    }

    if (const std::optional<QString> ffmpeg = co_await findFfmpeg(runner)) {
        const MediaProcessResult result =
            co_await runner.runMediaProcess(*ffmpeg, ffmpegDecodeCheckArguments(file), QStringList(file));
        if (result.exitCode == 0) co_return std::nullopt;
        co_return QString::fromLatin1(mediaBlockedText);
    }

    // The category is tested first, so a raw video is not measured and cannot raise the length
    // error. A file of exactly 134217728 bytes is still decoded.
    if (category == UploadCategory::rawVideos || localFileLength(file) > inProcessCheckLimit) co_return std::nullopt;
    // Decoding in a worker keeps the calling thread free. A read that fails or throws counts as
    // not decoded, so the file is blocked.
    const bool decoded = co_await runInWorker([file]() {
        try {
            // Swapped for a FIFO or a device since admission, or grown past the limit: not decoded.
            const auto bytes = readBoundedLocalFile(file, inProcessCheckLimit);
            return bytes && decodeBoundedImage(*bytes).has_value();
        } catch (...) {
            return false;
        }
    });
    if (decoded) co_return std::nullopt;
    co_return QString::fromLatin1(imageBlockedText);
}

} // namespace vorqa
