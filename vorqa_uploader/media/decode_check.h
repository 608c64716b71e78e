#pragma once
// The real decode of a file before it is uploaded: camera RAW by dcraw_emu, everything else by
// FFmpeg, both inside the sandbox; without FFmpeg, smaller images in-process. The answer is nothing
// (the file may go) or one of three fixed block texts, which the workspace replaces for display.

#include <cstdint>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>
#include <QCoroTask>

#include "vorqa_media/upload_category.h"

namespace vorqa {

class MediaProcessRunner;

inline constexpr const char* rawBlockedText = "Blocked: the camera RAW data is invalid or unsupported.";
inline constexpr const char* mediaBlockedText = "Blocked: the file could not be decoded as real media.";
inline constexpr const char* imageBlockedText = "Blocked: the file could not be decoded as a real image.";

// Without FFmpeg, files up to this length (128 MiB) are decoded in-process; larger ones go unchecked.
inline constexpr qint64 inProcessCheckLimit = 134'217'728;

// A local file's length (links followed). Throws FileSystemError.
qint64 localFileLength(const QString& path);

// FFmpeg in the runner's "native_tools" when it answers "-version" with 0 through the broker.
// Never raises: a missing or failing broker makes FFmpeg absent. Asked anew on every call.
QCoro::Task<std::optional<QString>> findFfmpeg(const MediaProcessRunner& runner);
// dcraw_emu in the runner's "native_tools" when the file exists (it is not run).
std::optional<QString> findDcrawEmu(const MediaProcessRunner& runner);

// One frame decoded into FFmpeg's null muxer: "NUL" is the muxer's name for nothing, no file opens.
QStringList ffmpegDecodeCheckArguments(const QString& file);

// Nothing, or a block text. Raises the runner's errors, the RAW check's, and the file-system error of
// reading the length for the in-process road.
QCoro::Task<std::optional<QString>> verifyMediaCanBeDecoded(const MediaProcessRunner& runner, QString file,
                                                            UploadCategory category);

} // namespace vorqa
