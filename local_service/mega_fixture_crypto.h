#pragma once
// The public-folder format as the stand-in service writes it: AES-128 straight from OpenSSL's EVP
// interfaces and Base64 of its own, sharing nothing with the reader, so a fault in one cannot hide
// in the other. Bytes are std::string throughout.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/json.h"

namespace vorqa::local {

std::string megaRandomBytes(std::size_t count);
std::string megaBase64(std::string_view bytes);      // standard alphabet, padded
std::string megaBase64Url(std::string_view bytes);   // "-_", no padding
// Either alphabet, padding optional. Throws std::invalid_argument.
std::string megaBase64Decode(std::string_view text);
std::string megaHexDecode(std::string_view hex);      // throws std::invalid_argument

std::string megaEcbEncrypt(std::string_view key, std::string_view data);   // whole blocks
std::string megaCbcEncrypt(std::string_view key, std::string_view data);   // zero IV, whole blocks
std::string megaCtrEncrypt(std::string_view key, std::string_view counter, std::string_view data);

// A file's 32-byte node key from its 16-byte content key K and 16 bytes N||M:
// (K xor N||M) || N||M.
std::string megaFileNodeKey(std::string_view contentKey, std::string_view nonceAndMac);
// The 16-byte AES key of a node key (a folder's is itself).
std::string megaFoldKey(std::string_view nodeKey);
// "a": CBC under the folded key of "MEGA" + the attribute JSON, zero-padded.
std::string megaEncryptAttributes(std::string_view nodeKey, const Json& attributes);
// One "k" part: owner + ":" + Base64url(ECB(folderKey, nodeKey)).
std::string megaKeyPart(std::string_view owner, std::string_view folderKey, std::string_view nodeKey);
// File content: CTR under K with the counter N || 0^8.
std::string megaEncryptContent(std::string_view fileNodeKey, std::string_view plain);
// A thumbnail record: handle (8 bytes) || uint32-LE(L) || CBC(K, zero-padded JPEG) of L bytes.
std::string megaThumbnailRecord(std::string_view handle, std::string_view fileNodeKey, std::string_view jpeg);

// Content from a seed: the same bytes for the same seed and size, for large fixture files.
std::string megaSeededBytes(std::uint64_t seed, std::size_t size);

} // namespace vorqa::local
