#pragma once
// Private temporary folders: made by mkdtemp (0700), owned by one movable object for any lifetime
// (a scope, a reader, the process), removed by their owner.

#include <QDir>
#include <QString>

#include <string>

namespace vorqa {

class PrivateFolder {
public:
    // A new folder "<parent>/<prefix>XXXXXX". Throws FileSystemError.
    static PrivateFolder create(const QString& prefix, const QString& parent = QDir::tempPath());

    PrivateFolder() = default;
    PrivateFolder(PrivateFolder&& other) noexcept;
    PrivateFolder& operator=(PrivateFolder&& other) noexcept;
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    ~PrivateFolder(); // removes best-effort

    bool isNull() const { return path_.isEmpty(); }
    const QString& path() const { return path_; }
    QString filePath(const QString& name) const;

    // Creates an empty file named `name` (one path component) with O_EXCL and mode 0600 and returns its
    // path. Throws FileSystemError, also when the file exists.
    QString createFile(const QString& name) const;

    // Makes every sub-folder writable, removes the tree and lets go of it. Throws FileSystemError.
    void remove();

private:
    explicit PrivateFolder(QString path) : path_(std::move(path)) {}
    QString path_;
};

// Makes `path` (mode 0700) when missing, then accepts it only when lstat finds a real directory of
// our own uid with mode 0700: a folder in a shared place is anybody's to pre-create. Throws
// FileSystemError with `message`.
void ensureOwnPrivateFolder(const QString& path, const std::string& message);

// Removes a folder tree without following links, after making its folders writable.
// Throws FileSystemError.
void removeTreeForcibly(const QString& path);

} // namespace vorqa
