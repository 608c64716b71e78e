#pragma once
// The one reader of whole local files whose content is decoded or sent (photos, previews, logos).
// A file may be swapped after it was admitted: it is opened with O_NONBLOCK (a FIFO must not hang
// the worker), must be a regular file by fstat, and is read to its limit and one byte past it, so
// a link to /dev/zero or a file that grew meanwhile is never read without end.

#include <cstdint>
#include <optional>
#include <vector>

#include <QString>

namespace vorqa {

// The whole file, or nothing when it holds more than `limit` bytes. Throws FileSystemError when it
// cannot be opened or read or is not a regular file. Blocks: meant for workers.
std::optional<std::vector<std::uint8_t>> readBoundedLocalFile(const QString& path, qint64 limit);

} // namespace vorqa
