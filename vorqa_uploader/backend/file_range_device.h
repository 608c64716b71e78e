#pragma once
// A request body over bytes [start, end) of a file, read as the request goes out: never held in
// memory, never padded. A file that ends before `end` (truncated meanwhile) makes reads fail, so the
// request breaks off instead of waiting for bytes that never come.

#include <functional>

#include <QFile>
#include <QIODevice>
#include <QString>

namespace vorqa {

class FileRangeDevice final : public QIODevice {
public:
    // `onRead` hears how many bytes of the range have been handed out so far (it can go back when
    // the request rewinds the body). Throws FileSystemError when the file cannot be opened.
    FileRangeDevice(
        const QString& path, qint64 start, qint64 end, std::function<void(qint64 handed)> onRead = {});

    bool isSequential() const override { return false; }
    qint64 size() const override { return end_ - start_; }
    bool seek(qint64 position) override;
    // The file ended (or failed) before the range did.
    bool endedEarly() const { return endedEarly_; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QFile file_;
    qint64 start_;
    qint64 end_;
    qint64 offset_ = 0;
    bool endedEarly_ = false;
    std::function<void(qint64)> onRead_;
};

} // namespace vorqa
