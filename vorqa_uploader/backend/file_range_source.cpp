/*
 * Serves one byte range of a file piece by piece at the offsets the caller asks for, through a
 * descriptor held from construction to destruction.
 */
#include "vorqa_uploader/backend/file_range_source.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <QFile>

#include "platform/errors.h"

namespace vorqa {

FileRangeSource::FileRangeSource(const QString& path, qint64 start, qint64 end)
    : start_(start), end_(std::max(start, end))
{
    fd_ = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw FileSystemError("Could not read the file to upload.", path.toStdString(), errno);
}

FileRangeSource::~FileRangeSource()
{
    ::close(fd_);
}

qint64 FileRangeSource::read(qint64 offset, char* data, qint64 maxBytes)
{
    // With start 100 and end 250, a read of 64 at offset 120 is cut to 30 bytes, taken from file
    // position 220.
    const qint64 wanted = std::min(maxBytes, size() - offset);
    if (wanted <= 0 || offset < 0) return -1;
    ssize_t got = -1;
    do {
        got = ::pread(fd_, data, static_cast<size_t>(wanted), static_cast<off_t>(start_ + offset));
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        endedEarly_ = true;
        return -1;
    }
    return got;
}

} // namespace vorqa
