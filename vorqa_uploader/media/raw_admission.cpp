/*
 * Runs dcraw_emu through the media runner with a private folder for its output, and admits the
 * file only if the run exits with 0 and the output opens with a TIFF signature. The folder is
 * removed on the normal and on the error path before the coroutine ends.
 */
#include "vorqa_uploader/media/raw_admission.h"

#include <exception>

#include <QFile>
#include <QFileInfo>

#include "platform/errors.h"
#include "platform/temp.h"
#include "vorqa_uploader/media/media_process_runner.h"

namespace vorqa {

namespace {

// Only the first four bytes are ever read.
bool startsLikeTiff(const QString& path)
{
    const QFileInfo info(path);
    // A missing or tiny output is an ordinary refusal; only one that exists but cannot be opened
    // raises.
    if (!info.exists() || info.size() < 8) return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemError("Could not read the developed RAW preview.", path.toStdString());
    }
    const QByteArray head = file.read(4);
    // The explicit length keeps the zero byte: without it the array would end at the first NUL and
    // never equal four bytes.
    return head == QByteArray("II*\0", 4) || head == QByteArray("MM\0*", 4);
}

// Half size, fastest interpolation, TIFF, written to the named file.
QStringList developArguments(const QString& output, const QString& rawFile)
{
    return QStringList{QStringLiteral("-h"), QStringLiteral("-q"), QStringLiteral("0"), QStringLiteral("-T"),
                       QStringLiteral("-Z"), output, rawFile};
}

} // namespace

QCoro::Task<bool> checkLibRawFile(const MediaProcessRunner& runner, QString rawFile, QString dcrawEmu)
{
    PrivateFolder folder = PrivateFolder::create(QStringLiteral("vorqa-raw-check-"));
    const QString output = folder.filePath(QStringLiteral("check.tiff"));

    bool admitted = false;
    std::exception_ptr error;
    try {
        const MediaProcessResult result = co_await runner.runMediaProcess(
            dcrawEmu, developArguments(output, rawFile), QStringList(rawFile), QStringList(output));
        admitted = result.exitCode == 0 && startsLikeTiff(output);
    } catch (...) {
        error = std::current_exception();
    }

    if (error) {
        // The earlier error is the one that matters; the folder goes anyway.
        try {
            runner.removeFolder(folder);
        } catch (const Error&) {
        }
        std::rethrow_exception(error);
    }
    // Not guarded: after a completed run, a failed deletion reaches the caller instead of the
    // result.
    runner.removeFolder(folder);
    co_return admitted;
}

} // namespace vorqa
