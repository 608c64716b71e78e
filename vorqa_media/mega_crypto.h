#pragma once
// The public-folder format: folder links, Base64url, node keys, encrypted attributes and the file
// content cipher. Pure functions over AES-128; no network.

#include <cstdint>
#include <optional>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include "platform/crypto.h"
#include "platform/json.h"

namespace vorqa {

struct MegaFolderLink {
    QString handle;
    QByteArray key; // 16 bytes
};

// One listed node after decryption.
struct DecryptedNode {
    QString handle;
    std::optional<QString> parent;
    std::int64_t type = 0; // 0 is a file, anything else a folder
    std::int64_t size = 0;
    std::optional<std::int64_t> timestamp; // seconds since the epoch
    QString name;                          // "Untitled" when the attributes have none
    QByteArray key;                        // all bytes of the decrypted node key
    std::optional<QString> fileAttributes;

    bool isFile() const { return type == 0; }
};

// Base64url as the links and listings write it. FormatError "Invalid Base64 text.".
QByteArray _decode64(QByteArrayView text);
QByteArray _decode64(const QString& text);

// A node key folded to the 16-byte AES key. FormatError "Invalid file key".
QByteArray _unmergeKey(QByteArrayView key);

// The attribute map of an "a" text under a node key. FormatError on any fault.
Json _decryptAttributes(const std::optional<std::string>& attributes, QByteArrayView nodeKey);

// The content cipher of a file key, positioned at byte 0. FormatError "Invalid file key".
Aes128Ctr _fileCipher(QByteArrayView nodeKey);

// Folder handle and key of a public folder link on one of `linkDomains` (whole hosts only).
// MegaException for a link that is not one; FormatError for a key that is not Base64url.
MegaFolderLink _parseFolderLink(const QString& link, const QStringList& linkDomains);

// The handle of the entry keyed by its own handle (the shared root), or none.
std::optional<QString> _sharedFolderRootHandle(const Json& entries);

// One listing entry decrypted under the folder key: each "k" part is tried in turn.
// FormatError when none yields the node.
DecryptedNode _decryptNode(const Json& entry, QByteArrayView folderKey);

// Whether a name has one of the photo and video extensions the reader lists.
bool _supportedPhoto(const QString& name);

// The text with every character outside [A-Za-z0-9._-] replaced by "_".
QString _safeName(const QString& text);

} // namespace vorqa
