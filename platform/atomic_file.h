#pragma once
// Replaces a file's content so that a crash leaves either the old or the new content: a temporary
// file beside it, fsync, rename over the target, fsync of the folder.

#include <functional>

#include <QByteArrayView>
#include <QString>

namespace vorqa {

// Throws FileSystemError; the target is untouched on failure. The temporary file is
// "<path>.tmp-XXXXXX" (unique, so writers of one path never share it); a process killed meanwhile
// leaves it behind for the owner of the folder to clear. `beforeRename` runs once it is complete.
void writeFileAtomically(const QString& path, QByteArrayView bytes, const std::function<void()>& beforeRename = {});

// Writes every byte to `fd`, retrying interrupted and short writes. Returns 0, or the errno of the
// failing write (ENOSPC when the system wrote nothing).
int writeFully(int fd, QByteArrayView bytes);

// Flushes a folder's entries (after a rename or an unlink inside it). Throws FileSystemError.
void syncFolder(const QString& folder);

} // namespace vorqa
