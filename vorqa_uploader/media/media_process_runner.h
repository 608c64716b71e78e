#pragma once
// The one way the application starts an outside program. FFmpeg and dcraw_emu only ever run through
// the media sandbox broker beside the host program, in a private workspace of their own; anything
// else runs directly. Both roads share one bounded primitive: a fixed minimal environment, an
// output budget and a time limit.

#include <chrono>
#include <functional>
#include <optional>

#include <QString>
#include <QStringList>
#include <QCoroTask>

namespace vorqa {

class PrivateFolder;

struct MediaProcessResult {
    int exitCode = 0;
    qint64 processId = 0;
    QString standardOutput; // UTF-8, malformed sequences replaced
    QString standardError;
};

struct MediaProcessLimits {
    qint64 outputBudget = 4'194'304;                   // stdout and stderr together
    std::chrono::milliseconds directLimit{45'000};     // a program run directly
    std::chrono::milliseconds decoderLimit{45'000};    // handed to the broker as "--timeout-ms"
    std::chrono::milliseconds brokerLimit{105'000};    // the broker run around it
    std::chrono::milliseconds cleanupLimit{10'000};    // the broker's clean-up run
    std::chrono::milliseconds exitWait{5'000};         // a killed child's exit
};

class MediaProcessRunner {
public:
    // Removes a private folder and everything in it; throws FileSystemError.
    using FolderRemover = std::function<void(PrivateFolder&)>;

    static constexpr const char* brokerName = "vorqa_media_sandbox";

    // `hostFolder` holds the broker and "native_tools" (production: the application's own folder).
    explicit MediaProcessRunner(const QString& hostFolder, MediaProcessLimits limits = {},
                                FolderRemover removeFolder = {});

    // The host folder with links resolved: the broker compares decoder paths lexically against
    // its own resolved location.
    const QString& hostFolder() const { return hostFolder_; }
    QString ffmpegPath() const;
    QString dcrawEmuPath() const;
    const MediaProcessLimits& limits() const { return limits_; }

    // The runner must outlive the returned tasks.
    QCoro::Task<MediaProcessResult> runMediaProcess(QString executable, QStringList arguments,
                                                    QStringList inputFiles = {},
                                                    QStringList outputFiles = {},
                                                    std::optional<QString> workingDirectory = {}) const;

    QCoro::Task<MediaProcessResult> runBoundedMediaProcess(QString executable, QStringList arguments,
                                                           std::chrono::milliseconds limit,
                                                           std::optional<QString> workingDirectory = {}) const;

    // The folder removal every per-run folder goes through (the test seam included).
    void removeFolder(PrivateFolder& folder) const;

private:
    QCoro::Task<MediaProcessResult> _runSandboxedDecoder(QString tool, QStringList arguments,
                                                         QStringList inputFiles,
                                                         QStringList outputFiles) const;

    QString hostFolder_;
    MediaProcessLimits limits_;
    FolderRemover removeFolder_;
};

// The lower-cased last piece of a path split at "/" and "\".
QString mediaToolName(const QString& executable);

} // namespace vorqa
