/*
 * Starts outside programs under a time limit and an output budget, and sends the two media
 * decoders through a sandbox broker. runMediaProcess chooses the road by the program's name. The
 * sandboxed road makes a workspace, resolves linked inputs, runs the broker, runs it again to
 * clean up, and then deletes the workspace, whether or not the decoder succeeded. Both roads end
 * in runBoundedMediaProcess, which throws on a limit but returns a non-zero exit code as a result.
 * The runner's fields are set in the constructor and only read afterwards, so separate runs share
 * no changing state.
 */
#include "vorqa_uploader/media/media_process_runner.h"

#include <algorithm>
#include <exception>
#include <memory>

#include <cerrno>

#include <unistd.h>

#include <QDir>
#include <QFileInfo>

#include "platform/errors.h"
#include "platform/process.h"
#include "platform/temp.h"
#include "vorqa_uploader/media/ffmpeg_arguments.h"
#include "vorqa_uploader/media/media_formats.h"

namespace vorqa {

namespace {

constexpr const char* tooLongText = "Media checking took too long. The decoder was stopped.";
constexpr const char* tooMuchOutputText = "The decoder produced too much diagnostic output and was stopped.";
constexpr const char* storageLimitText = "The preview exceeded its temporary storage limit and was stopped.";
constexpr const char* brokerFailedText =
    "Protected media processing could not start. Check available disk space or reinstall Vorqa World.";
constexpr const char* brokerMissingText = "The protected media decoder is missing. Reinstall Vorqa World.";
constexpr const char* stuckText = "The stopped decoder did not exit.";

QStringList withFfmpegLeadingArguments(const QStringList& arguments)
{
    QStringList all;
    all.reserve(static_cast<qsizetype>(ffmpegLeadingArguments.size()) + arguments.size());
    for (std::string_view argument : ffmpegLeadingArguments) {
        // A string_view need not end in a zero byte, so its length is passed along.
        all.append(QString::fromLatin1(argument.data(), static_cast<qsizetype>(argument.size())));
    }
    all.append(arguments);
    return all;
}

// The broker's rule for an input's extension (it stages each input as "media-<n><extension>").
bool brokerAcceptsExtension(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    // A dot in first place starts a hidden name, not an extension: ".jpg" counts as having none
    // and is accepted.
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    // The dot is included, so at most 13 characters may follow it.
    if (extension.size() > 14) return false;
    for (const QChar c : extension) {
        // ASCII ranges on purpose: QChar's own letter test would also let accented letters
        // through.
        if (c != u'.' && !(c >= u'a' && c <= u'z') && !(c >= u'A' && c <= u'Z') && !(c >= u'0' && c <= u'9')) return false;
    }
    return true;
}

// The broker refuses a linked input (it opens without following links): hand it the resolved
// path, in the declared list and among the decoder's arguments alike. A link whose target's name
// the broker would refuse ("odd target.jp~g") is staged under the link's own extension first, so a
// file that passed admission is judged by its content. Returns the staged copies' folder, if any.
PrivateFolder resolveInputs(QStringList& inputFiles, QStringList& arguments)
{
    // Stays null unless a link needs staging, so ordinary inputs cost no extra folder.
    PrivateFolder staged;
    for (qsizetype i = 0; i < inputFiles.size(); ++i) {
        QString& input = inputFiles[i];
        QString resolved = QFileInfo(input).canonicalFilePath();
        // An empty result means the path does not lead to an existing file; it stays as it is, and
        // the broker gets to report it. An input that is already resolved needs no change.
        if (resolved.isEmpty() || resolved == input) continue;
        // Staging helps only when the link's own extension is acceptable. If neither is, the
        // resolved path goes on unchanged.
        if (!brokerAcceptsExtension(resolved) && brokerAcceptsExtension(input)) {
            if (staged.isNull()) staged = PrivateFolder::create(QStringLiteral("vorqa-media-"));
            // The index keeps names apart when several inputs are staged: the first becomes
            // "input-0.jpg", the third "input-2.jpg".
            const QString name = QStringLiteral("input-") + QString::number(i) + mediaPathExtension(input).toString();
            const QString copy = staged.filePath(name);
            // A hard link costs nothing on the same file system; elsewhere the bytes are copied.
            if (::link(QFile::encodeName(resolved).constData(), QFile::encodeName(copy).constData()) != 0
                && !QFile::copy(resolved, copy)) {
                throw FileSystemError("Could not prepare the file for checking.", input.toStdString(), errno);
            }
            resolved = copy;
        }
        for (QString& argument : arguments) {
            // Only an argument equal to the whole path is replaced; a path inside a longer
            // argument would keep the link. This has to come before `input` is overwritten, since
            // `input` refers to the list entry itself.
            if (argument == input) argument = resolved;
        }
        input = resolved;
    }
    // The caller must keep this folder until the broker has finished, because the rewritten paths
    // point into it.
    return staged;
}

// The broker's decode command line; the decoder's arguments follow "--" verbatim.
QStringList brokerCommandLine(const QString& workspace, const QString& tool, std::chrono::milliseconds decoderLimit,
                              const QStringList& inputFiles, const QStringList& outputFiles,
                              const QStringList& arguments)
{
    QStringList line{
        QStringLiteral("--workspace"), workspace,
        QStringLiteral("--tool"), tool,
        QStringLiteral("--timeout-ms"), QString::number(decoderLimit.count()),
    };
    for (const QString& input : inputFiles) line << QStringLiteral("--input") << input;
    for (const QString& output : outputFiles) line << QStringLiteral("--output") << output;
    // Ends the broker's own options, so a decoder argument such as "-i" is not taken for one of
    // them.
    line << QStringLiteral("--");
    line.append(arguments);
    return line;
}

QStringList cleanupCommandLine(const QString& workspace)
{
    return QStringList{QStringLiteral("--cleanup"), workspace};
}

} // namespace

QString mediaToolName(const QString& executable)
{
    // Without a separator both searches give -1, so the whole name is kept. "C:\Tools\FFMPEG.EXE"
    // becomes "ffmpeg.exe".
    const qsizetype cut = std::max(executable.lastIndexOf(QLatin1Char('/')), executable.lastIndexOf(QLatin1Char('\\')));
    return executable.mid(cut + 1).toLower();
}

MediaProcessRunner::MediaProcessRunner(const QString& hostFolder, MediaProcessLimits limits,
                                       FolderRemover removeFolder)
    : limits_(limits), removeFolder_(std::move(removeFolder))
{
    const QString canonical = QFileInfo(hostFolder).canonicalFilePath();
    // A folder that does not exist has no canonical path. The cleaned one is kept so that
    // construction succeeds and a later run reports the missing broker.
    hostFolder_ = canonical.isEmpty() ? QDir::cleanPath(hostFolder) : canonical;
    // Filled in here so that removeFolder can call it without checking for an empty function.
    if (!removeFolder_) removeFolder_ = [](PrivateFolder& folder) { folder.remove(); };
}

QString MediaProcessRunner::ffmpegPath() const
{
    return hostFolder_ + QStringLiteral("/native_tools/ffmpeg/ffmpeg");
}

QString MediaProcessRunner::dcrawEmuPath() const
{
    return hostFolder_ + QStringLiteral("/native_tools/libraw/dcraw_emu");
}

void MediaProcessRunner::removeFolder(PrivateFolder& folder) const
{
    removeFolder_(folder);
}

QCoro::Task<MediaProcessResult> MediaProcessRunner::runMediaProcess(QString executable, QStringList arguments,
                                                                    QStringList inputFiles, QStringList outputFiles,
                                                                    std::optional<QString> workingDirectory) const
{
    const QString tool = mediaToolName(executable);
    // Judged by the last part of the path alone, so an FFmpeg from any folder takes the sandboxed
    // road.
    const bool ffmpeg = tool == QLatin1String("ffmpeg") || tool == QLatin1String("ffmpeg.exe");
    const bool dcrawEmu = tool == QLatin1String("dcraw_emu") || tool == QLatin1String("dcraw_emu.exe");
    if (ffmpeg) arguments = withFfmpegLeadingArguments(arguments);
    // Both decoders parse hostile files: neither ever runs outside the sandbox.
    if (ffmpeg || dcrawEmu) {
        // The working directory is not passed on here, and the direct road below ignores the input
        // and output lists.
        co_return co_await _runSandboxedDecoder(std::move(executable), std::move(arguments), std::move(inputFiles),
                                                std::move(outputFiles));
    }
    co_return co_await runBoundedMediaProcess(std::move(executable), std::move(arguments), limits_.directLimit,
                                              std::move(workingDirectory));
}

QCoro::Task<MediaProcessResult> MediaProcessRunner::runBoundedMediaProcess(QString executable, QStringList arguments,
                                                                           std::chrono::milliseconds limit,
                                                                           std::optional<QString> workingDirectory) const
{
    struct Capture {
        QByteArray output;
        QByteArray error;
        bool tooMuch = false;
    };
    // Declared before the child so that it is destroyed after it: the read callback writes into it
    // by reference.
    Capture capture;
    ChildProcess child;
    const qint64 budget = limits_.outputBudget;
    child.start(executable, arguments, minimalProcessEnvironment(), workingDirectory.value_or(QString()),
                [&capture, &child, budget](ChildProcess::Stream stream, const QByteArray& chunk) {
                    // Both streams share the budget, and filling it exactly is allowed. With
                    // 4,194,000 bytes held, a chunk of 400 exceeds 4,194,304 and is dropped whole.
                    if (capture.output.size() + capture.error.size() + chunk.size() > budget) {
                        // Killed rather than drained: the output is never held beyond the budget.
                        capture.tooMuch = true;
                        child.kill();
                        return;
                    }
                    (stream == ChildProcess::Stream::Output ? capture.output : capture.error).append(chunk);
                });

    if (!co_await child.waitForExit(limit)) {
        child.kill();
        // The second wait gives the killed child time to exit, and its answer decides which of the
        // two errors is thrown.
        const bool stopped = co_await child.waitForExit(limits_.exitWait);
        child.stopReading();
        if (!stopped) throw TimeoutError(stuckText, limits_.exitWait);
        throw TimeoutError(tooLongText, limit);
    }
    // Qt drains and closes both pipes when the child exits, so a grandchild that still holds them
    // cannot keep this call waiting for their end.
    child.stopReading();
    // The kill in the callback makes the wait above end like a normal exit, so this flag is what
    // tells the two apart.
    if (capture.tooMuch) throw FormatError(tooMuchOutputText);

    MediaProcessResult result;
    result.exitCode = child.exitCode();
    // For a sandboxed decoder this is the broker's process, not the decoder's.
    result.processId = child.processId();
    // Converted once at the end, so a character split between two chunks is still decoded whole.
    result.standardOutput = QString::fromUtf8(capture.output);
    result.standardError = QString::fromUtf8(capture.error);
    co_return result;
}

QCoro::Task<MediaProcessResult> MediaProcessRunner::_runSandboxedDecoder(QString tool, QStringList arguments,
                                                                         QStringList inputFiles,
                                                                         QStringList outputFiles) const
{
    const QString broker = hostFolder_ + QLatin1Char('/') + QLatin1String(brokerName);
    // Checked before any folder is made, so a missing broker leaves nothing behind.
    if (!QFileInfo::exists(broker)) throw FileSystemError(brokerMissingText, std::string());

    // mkdtemp only: a folder of that name made by someone else is never adopted.
    PrivateFolder workspace = PrivateFolder::create(QStringLiteral("vorqa-media-"));

    // Rewrites both lists in place, so it must come before the command line is built. The named
    // variable keeps staged copies alive through both broker runs.
    PrivateFolder stagedInputs = resolveInputs(inputFiles, arguments);
    const QStringList brokerArguments =
        brokerCommandLine(workspace.path(), tool, limits_.decoderLimit, inputFiles, outputFiles, arguments);

    std::optional<MediaProcessResult> result;
    std::exception_ptr runError;
    try {
        // With the default limits the broker has 105 seconds around a decoder limit of 45, which
        // leaves it time to stop the decoder and answer with 124.
        MediaProcessResult run = co_await runBoundedMediaProcess(broker, brokerArguments, limits_.brokerLimit);
        // These four codes are the broker's own messages. Another code, non-zero included, passes
        // through as the result for the caller to judge.
        switch (run.exitCode) {
        case 124: throw TimeoutError(tooLongText, limits_.decoderLimit);
        case 126: throw FormatError(tooMuchOutputText);
        case 127: throw FormatError(storageLimitText);
        case 125: throw FileSystemError(brokerFailedText, std::string());
        default: result = std::move(run);
        }
    } catch (...) {
        // Stored instead of handled here because co_await is not allowed inside a catch block, and
        // the clean-up run needs it.
        runError = std::current_exception();
    }

    std::exception_ptr cleanupError;
    try {
        // Its exit code says nothing the caller could act on.
        co_await runBoundedMediaProcess(broker, cleanupCommandLine(workspace.path()), limits_.cleanupLimit);
    } catch (...) {
        // Held back so that the workspace is still deleted when the clean-up run fails or times
        // out.
        cleanupError = std::current_exception();
    }

    // A deletion error replaces everything; then a clean-up error replaces the run's outcome.
    removeFolder(workspace);
    if (cleanupError) std::rethrow_exception(cleanupError);
    if (runError) std::rethrow_exception(runError);
    // Without a stored run error the default case has filled `result`, so it holds a value here.
    co_return *std::move(result);
}

} // namespace vorqa
