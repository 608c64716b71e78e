#pragma once
// Files and folders of a linked public folder, and the date rules the workspace shares with them.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include "platform/json.h"

namespace vorqa {

// One file of a linked collection (a photo or a video). Shared, never changed after it is built.
class RawPhoto {
public:
    QString id;                             // node handle, unique within one listing
    QString name;                           // "Untitled" when the node had none
    std::int64_t size = 0;
    std::optional<QDateTime> date;          // local time
    QString linkHandle;                     // the folder link every request about the file goes through
    QByteArray key;                         // the node's decrypted key, all of its bytes
    std::optional<QString> fileAttributes;  // the listing's "fa" value

    // Upper-case text after the last "."; empty without a ".".
    QString extension() const;
    bool isVideo() const;
    bool isJpeg() const;
    QString toString() const;
};

using RawPhotoPtr = std::shared_ptr<const RawPhoto>;

struct PhotoCollection;
using PhotoCollectionPtr = std::shared_ptr<const PhotoCollection>;

// A folder of a linked folder tree, or a group made from one. Shared as PhotoCollectionPtr and
// never changed after it is built; the same RawPhoto object sits in every enclosing collection.
struct PhotoCollection {
    QString name;
    std::vector<RawPhotoPtr> photos;              // own files and those of all sub-collections
    std::vector<PhotoCollectionPtr> subCollections;
    std::vector<PhotoCollectionPtr> signatureEdits; // empty, or "Instagram", "Facebook & Status", "Full Quality"
    bool hasSignatureEdits = false;
    std::optional<QDateTime> date;                // local time
    std::optional<QString> id;                    // node handle, or handle + "-loose" for loose files

    PhotoCollection() = default;
    PhotoCollection(const PhotoCollection&) = default;
    PhotoCollection(PhotoCollection&&) noexcept = default;
    PhotoCollection& operator=(const PhotoCollection&) = default;
    PhotoCollection& operator=(PhotoCollection&&) noexcept = default;
    // Releases deep trees without recursing once per level.
    ~PhotoCollection();

    // Own photos, then those of each sub-collection, then of each signature-edit collection, depth
    // first; each id once, at its first place. Walks with an explicit stack: trees can be deep.
    std::vector<RawPhotoPtr> downloadablePhotos() const;
};

// A value of the listing or the backend as an optional local date-time: a number > 0 is milliseconds
// since the epoch (truncated), a string an ISO-8601 date (local midnight) or date-time; anything else,
// and anything outside QDateTime's range, gives none.
std::optional<QDateTime> collectionDate(const Json& value);
std::optional<QDateTime> collectionDate(const QDateTime& value);

// Newest first: compares b's whole milliseconds since the epoch with a's, absent counting as 0.
int compareCollectionDates(const std::optional<QDateTime>& a, const std::optional<QDateTime>& b);

// The collections one linked folder is shown as.
std::vector<PhotoCollectionPtr> collectionsInFolder(const PhotoCollectionPtr& collection, bool splitAll);

} // namespace vorqa
