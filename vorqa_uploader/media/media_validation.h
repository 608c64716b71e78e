#pragma once
// The cheap local check before a file goes into an upload category: its name, extension, size and
// first 64 KiB. Refusals are results; only file-system failures raise (FileSystemError).

#include <QCoroTask>
#include <QString>

#include "vorqa_media/upload_category.h"

namespace vorqa {

class MediaValidationResult {
public:
    MediaValidationResult(bool accepted, QString message, bool nameProblem)
        : accepted_(accepted), message_(std::move(message)), nameProblem_(nameProblem) {}

    bool accepted() const noexcept { return accepted_; }
    // "Ready" when accepted, otherwise the reason shown to the user.
    const QString& message() const noexcept { return message_; }
    // True only for a file-name problem, which renaming the file cures.
    bool nameProblem() const noexcept { return nameProblem_; }

    friend bool operator==(const MediaValidationResult&, const MediaValidationResult&) = default;

private:
    bool accepted_;
    QString message_;
    bool nameProblem_;
};

inline constexpr qint64 maximumUploadBytes = 1'992'294'400; // 1,900 MiB
inline constexpr qint64 minimumMediaBytes = 12;
inline constexpr qint64 mediaHeadBytes = 65'536;

// Runs the file work in a worker thread; the path is copied in.
QCoro::Task<MediaValidationResult> validateMediaHeader(QString file, UploadCategory category);

// Up to min(length, 64 KiB) bytes from the start of a regular file, fewer when it has shrunk. Never
// blocks on what is not a regular file: that raises FileSystemError, as does any read failure.
QByteArray readMediaHead(const QString& file, qint64 length);

// The same check on the calling thread (blocking file reads; for workers).
MediaValidationResult validateMediaHeaderNow(const QString& file, UploadCategory category);

} // namespace vorqa
