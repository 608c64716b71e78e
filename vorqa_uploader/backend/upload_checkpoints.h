#pragma once
// The resume checkpoints of uploads: one JSON object in "resumable_uploads.json" mapping a
// checkpoint key to its entry, for every user and collection of this computer. A crash in the middle
// of a write never loses both the old and the new content.

#include <optional>

#include <QString>

#include "platform/json.h"

namespace vorqa {

class UploadCheckpointStore {
public:
    // "<application data folder>/resumable_uploads.json", worked out anew on each call.
    static QString checkpointFile();

    // SHA-256 (hex) of "uid|projectId|category|absolute path|length|mtime ms". The path is made absolute
    // without cleaning or resolving it. Throws FileSystemError when the file cannot be read.
    static QString key(const QString& uid, const QString& projectId, const QString& categoryWireName,
                       const QString& filePath);

    // The map from key to entry. A missing, unreadable or damaged file, or any member that is no
    // object, gives an empty map; the ".bak" file is read only when the main file is missing.
    static Json read();

    // Replaces the whole file: ".tmp" (flushed), ".bak" dropped, main moved to ".bak", ".tmp" moved into
    // place, ".bak" dropped. Throws FileSystemError.
    static void write(const Json& checkpoints);

    // Sets (or, given none, removes) one key over what the file holds now: uploads running side by
    // side each change their own entry and keep everyone else's. Synchronous: nothing can write in
    // between the read and the write.
    static void update(const QString& key, std::optional<Json> entry);
};

} // namespace vorqa
