#include "vorqa_uploader/media/media_validation.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/async.h"
#include "platform/errors.h"
#include "vorqa_media/filename_rules.h"
#include "vorqa_uploader/media/media_formats.h"
#include "vorqa_uploader/media/media_header.h"

namespace vorqa {

namespace {

MediaValidationResult refused(QString message) { return {false, std::move(message), false}; }

[[noreturn]] void throwFileSystemError(const char* what, const QString& path, int osError)
{
    // Runs in workers: the category message is thread-safe where strerror is not.
    throw FileSystemError(std::string(what) + ": " + std::generic_category().message(osError), path.toStdString(),
                          osError);
}

// Closes on every way out.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// Whether the folder holds an entry whose bytes are not UTF-8 and decode to `name`.
bool hasUndecodableTwin(const QByteArray& folder, const QString& name)
{
    DIR* listing = ::opendir(folder.isEmpty() ? "/" : folder.constData());
    if (!listing) return false;
    bool found = false;
    while (const dirent* entry = ::readdir(listing)) {
        const QByteArray bytes(entry->d_name);
        if (!nativeFilenameProblem(bytes) || QFile::decodeName(bytes) != name) continue;
        found = true;
        break;
    }
    ::closedir(listing);
    return found;
}

// A path whose bytes were not UTF-8 somewhere reaches us decoded with U+FFFD: it then names no file,
// or a neighbour whose name really holds U+FFFD. Either way the cure is renaming, and nothing may
// open it first. Only components holding U+FFFD can have lost bytes.
bool hasUndecodableComponent(const QString& file)
{
    if (!file.contains(QChar(QChar::ReplacementCharacter))) return false;
    const QStringList parts = QDir::cleanPath(QFileInfo(file).absoluteFilePath()).split(u'/');
    QString prefix;
    for (const QString& part : parts) {
        if (part.isEmpty()) continue;
        const QString parent = prefix;
        prefix += u'/' + part;
        if (!part.contains(QChar(QChar::ReplacementCharacter))) continue;
        struct stat status {};
        if (::lstat(QFile::encodeName(prefix).constData(), &status) != 0) return errno == ENOENT || errno == ENOTDIR;
        if (hasUndecodableTwin(QFile::encodeName(parent), part)) return true;
    }
    return false;
}

QString unsupportedExtensionText(QStringView extension, UploadCategory category)
{
    QString subject = extension.isEmpty() ? QStringLiteral("Files without an extension")
                                          : extension.sliced(1).toString().toUpper() + QStringLiteral(" files");
    return subject + QStringLiteral(" are not supported in ") + uploadCategoryLabel(category) + u'.';
}

} // namespace

QByteArray readMediaHead(const QString& file, qint64 length)
{
    const QByteArray nativePath = QFile::encodeName(file);
    // O_NONBLOCK: whatever was swapped in after the stat, opening it must not wait (a FIFO would).
    FileDescriptor fd(::open(nativePath.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) throwFileSystemError("Could not open the file", file, errno);
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) throwFileSystemError("Could not read the file", file, errno);
    if (!S_ISREG(status.st_mode)) {
        throwFileSystemError("The file was replaced by something that is not a file", file,
                             S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
    }
    QByteArray head(qsizetype(std::clamp<qint64>(length, 0, mediaHeadBytes)), Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < head.size()) {
        ssize_t got = ::read(fd.get(), head.data() + filled, size_t(head.size() - filled));
        if (got < 0) {
            if (errno == EINTR) continue;
            throwFileSystemError("Could not read the file", file, errno);
        }
        if (got == 0) break; // the file shrank: judge what there is
        filled += got;
    }
    head.truncate(filled);
    return head;
}

MediaValidationResult validateMediaHeaderNow(const QString& file, UploadCategory category)
{
    const QStringView name = localFileName(file);
    const QByteArray nativePath = QFile::encodeName(file);
    if (auto problem = filenameProblem(name)) return {false, *problem, true};
    if (hasUndecodableComponent(file)) return {false, invalidUnicodeFilenameText(), true};

    const QStringView extension = mediaPathExtension(file);
    if (!supportsMediaPath(file, category)) return refused(unsupportedExtensionText(extension, category));

    // The size comes from stat, links followed, before anything is opened.
    struct stat status {};
    if (::stat(nativePath.constData(), &status) != 0) throwFileSystemError("Could not read the file", file, errno);
    if (S_ISDIR(status.st_mode)) throwFileSystemError("This is a folder, not a file", file, EISDIR);
    const QString tooSmall = QStringLiteral("Blocked: the file is empty or too small to be valid media.");
    // FIFOs, sockets and devices hold no stored media and are never opened: reading one could block.
    if (!S_ISREG(status.st_mode)) return refused(tooSmall);
    if (status.st_size > maximumUploadBytes) return refused(QStringLiteral("Maximum 1,900 MiB per file (about 2 GB)."));
    if (status.st_size < minimumMediaBytes) return refused(tooSmall);

    const QByteArray head = readMediaHead(file, status.st_size);
    switch (judgeMediaHead(head, extension.toString().toLower())) {
    case MediaHeadVerdict::disguised:
        return refused(QStringLiteral("Blocked: this is a program, script, document, or archive\u2014not media."));
    case MediaHeadVerdict::fits:
        return {true, QStringLiteral("Ready"), false};
    case MediaHeadVerdict::mismatch:
        break;
    }
    return refused(QStringLiteral("Blocked: the file contents do not match the ") + extension.sliced(1).toString().toUpper()
                   + QStringLiteral(" extension."));
}

QCoro::Task<MediaValidationResult> validateMediaHeader(QString file, UploadCategory category)
{
    co_return co_await runInWorker([file = std::move(file), category] { return validateMediaHeaderNow(file, category); });
}

} // namespace vorqa
