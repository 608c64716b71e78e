#include "vorqa_uploader/backend/file_range_device.h"

#include <algorithm>
#include <cerrno>

#include "platform/errors.h"

namespace vorqa {

FileRangeDevice::FileRangeDevice(
    const QString& path, qint64 start, qint64 end, std::function<void(qint64)> onRead)
    : file_(path)
    , start_(start)
    , end_(std::max(start, end))
    , onRead_(std::move(onRead))
{
    if (!file_.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        throw FileSystemError("Could not read the file to upload.", path.toStdString(), errno);
    }
    // Unbuffered: pos() is exactly what the request has taken, and nothing is read ahead twice.
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

bool FileRangeDevice::seek(qint64 position)
{
    // Qt rewinds a body to send it again on its own when the connection broke mid-body, which
    // replays a cut upload and hides the failure: refuse going back before the whole range was
    // handed out, so the attempt fails and resumes instead. (After a whole body Qt rewinds to be
    // ready for a redirect it will not follow; that is harmless.)
    if (position < offset_ && offset_ < size()) return false;
    if (position < 0 || position > size()) return false;
    QIODevice::seek(position);
    offset_ = position;
    return true;
}

qint64 FileRangeDevice::readData(char* data, qint64 maxSize)
{
    const qint64 wanted = std::min(maxSize, size() - offset_);
    if (wanted <= 0) return 0;
    qint64 got = -1;
    if (file_.seek(start_ + offset_)) got = file_.read(data, wanted);
    if (got <= 0) {
        endedEarly_ = true;
        setErrorString(QStringLiteral("The file ended before its upload did."));
        return -1;
    }
    offset_ += got;
    if (onRead_) onRead_(offset_);
    return got;
}

} // namespace vorqa
