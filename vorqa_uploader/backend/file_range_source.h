#pragma once
// A request body over bytes [start, end) of a file, read as the request goes out: never held in
// memory, never padded, never sent twice. A file that ends before `end` (truncated meanwhile) makes
// reads fail, so the request breaks off instead of waiting for bytes that never come.

#include <atomic>

#include <QString>

#include "platform/http_client.h"

namespace vorqa {

class FileRangeSource final : public HttpBodySource {
public:
    // Throws FileSystemError when the file cannot be opened.
    FileRangeSource(const QString& path, qint64 start, qint64 end);
    ~FileRangeSource() override;
    FileRangeSource(const FileRangeSource&) = delete;
    FileRangeSource& operator=(const FileRangeSource&) = delete;

    qint64 size() const { return end_ - start_; }
    qint64 read(qint64 offset, char* data, qint64 maxBytes) override;
    // The file ended (or failed) before the range did.
    bool endedEarly() const { return endedEarly_; }

private:
    int fd_ = -1;
    qint64 start_;
    qint64 end_;
    std::atomic<bool> endedEarly_ = false;
};

} // namespace vorqa
