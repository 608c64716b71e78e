/*
 * Builds the byte strings of an encrypted folder: node keys, attribute blocks, key parts, file
 * content and thumbnail records. The AES work goes through one helper that runs with OpenSSL's
 * padding off, so attributes and thumbnails are filled up with zeros before they reach CBC. A
 * file's 32-byte node key comes first; attributes, content and thumbnails are then encrypted under
 * the 16-byte key folded from it. Nothing is kept between calls, and results are raw bytes unless
 * a Base64 step follows.
 */
#include "local_service/mega_fixture_crypto.h"

#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace vorqa::local {
namespace {

const unsigned char* bytesOf(std::string_view data)
{
    return reinterpret_cast<const unsigned char*>(data.data());
}

std::string runCipher(const EVP_CIPHER* cipher, std::string_view key, std::string_view iv, std::string_view data)
{
    if (key.size() != 16) throw std::invalid_argument("AES-128 keys are 16 bytes");
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                           &EVP_CIPHER_CTX_free);
    // With padding off, ECB and CBC fail in the final step unless data is a multiple of 16 bytes,
    // while CTR takes a length such as 5 as it is. An empty iv becomes a null pointer, which suits
    // ECB because it uses none.
    if (!context || EVP_EncryptInit_ex(context.get(), cipher, nullptr, bytesOf(key), iv.empty() ? nullptr : bytesOf(iv)) != 1
        || EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1) {
        throw std::runtime_error("AES set-up failed");
    }
    // One spare block covers the most EVP may write; the resize below cuts the string to the bytes
    // really produced.
    std::string out(data.size() + 16, '\0');
    int written = 0;
    int last = 0;
    if (EVP_EncryptUpdate(context.get(), reinterpret_cast<unsigned char*>(out.data()), &written, bytesOf(data),
                          static_cast<int>(data.size())) != 1
        || EVP_EncryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(out.data()) + written, &last) != 1) {
        throw std::runtime_error("AES failed");
    }
    out.resize(static_cast<std::size_t>(written + last));
    return out;
}

// Adds nothing when the length is already a multiple of 16, empty data included; 17 bytes grow to
// 32.
std::string zeroPadded(std::string data)
{
    while (data.size() % 16 != 0) data.push_back('\0');
    return data;
}

int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
}

} // namespace

std::string megaRandomBytes(std::size_t count)
{
    std::string bytes(count, '\0');
    if (count && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
        throw std::runtime_error("random bytes failed");
    }
    return bytes;
}

std::string megaBase64(std::string_view bytes)
{
    // EVP_EncodeBlock also writes a closing NUL, which the extra byte holds but the returned count
    // leaves out. Four input bytes reserve 9 and keep 8.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytesOf(bytes),
                                        static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::string megaBase64Url(std::string_view bytes)
{
    std::string out = megaBase64(bytes);
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& c : out) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return out;
}

std::string megaBase64Decode(std::string_view text)
{
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        const int value = base64Value(c);
        if (value < 0) throw std::invalid_argument("not Base64");
        // Old bits run off the top of the unsigned buffer, which is harmless since at most 12 are
        // needed at once. "QQ" gives 16 and 16, so 1040 with 12 bits; shifting right by 4 yields
        // 65, the letter A, and 4 bits stay unused.
        buffer = (buffer << 6) | static_cast<unsigned>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    // Six bits left over mean a last group of a single character, too little for a byte. Valid
    // endings leave 0, 2 or 4.
    if (bits >= 6) throw std::invalid_argument("not Base64");
    return out;
}

std::string megaHexDecode(std::string_view hex)
{
    if (hex.size() % 2 != 0) throw std::invalid_argument("odd hex length");
    auto nibble = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::invalid_argument("not hex");
    };
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) out.push_back(static_cast<char>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    return out;
}

std::string megaEcbEncrypt(std::string_view key, std::string_view data)
{
    return runCipher(EVP_aes_128_ecb(), key, {}, data);
}

std::string megaCbcEncrypt(std::string_view key, std::string_view data)
{
    return runCipher(EVP_aes_128_cbc(), key, std::string(16, '\0'), data);
}

std::string megaCtrEncrypt(std::string_view key, std::string_view counter, std::string_view data)
{
    return runCipher(EVP_aes_128_ctr(), key, counter, data);
}

std::string megaFileNodeKey(std::string_view contentKey, std::string_view nonceAndMac)
{
    std::string key(32, '\0');
    for (std::size_t i = 0; i < 16; ++i) {
        // Folding the result in megaFoldKey XORs the same 16 bytes in again and so gives the
        // content key back.
        key[i] = static_cast<char>(contentKey[i] ^ nonceAndMac[i]);
        key[i + 16] = nonceAndMac[i];
    }
    return key;
}

std::string megaFoldKey(std::string_view nodeKey)
{
    if (nodeKey.size() == 16) return std::string(nodeKey);
    std::string key(16, '\0');
    for (std::size_t i = 0; i < 16; ++i) key[i] = static_cast<char>(nodeKey[i] ^ nodeKey[i + 16]);
    return key;
}

std::string megaEncryptAttributes(std::string_view nodeKey, const Json& attributes)
{
    return megaBase64Url(megaCbcEncrypt(megaFoldKey(nodeKey), zeroPadded("MEGA" + attributes.dump())));
}

std::string megaKeyPart(std::string_view owner, std::string_view folderKey, std::string_view nodeKey)
{
    return std::string(owner) + ":" + megaBase64Url(megaEcbEncrypt(folderKey, nodeKey));
}

std::string megaEncryptContent(std::string_view fileNodeKey, std::string_view plain)
{
    // Bytes 16 to 23 of the node key are the nonce. The zeroed second half starts the block count
    // at 0, so plain must be the file from its beginning.
    std::string counter(fileNodeKey.substr(16, 8));
    counter.append(8, '\0');
    return megaCtrEncrypt(megaFoldKey(fileNodeKey), counter, plain);
}

std::string megaThumbnailRecord(std::string_view handle, std::string_view fileNodeKey, std::string_view jpeg)
{
    const std::string encrypted = megaCbcEncrypt(megaFoldKey(fileNodeKey), zeroPadded(std::string(jpeg)));
    std::string record(handle);
    // The length is taken after padding, lowest byte first: a 20-byte JPEG becomes 32 bytes,
    // written as 20 00 00 00 in hex.
    for (int shift = 0; shift < 32; shift += 8) record.push_back(static_cast<char>((encrypted.size() >> shift) & 0xFF));
    return record + encrypted;
}

std::string megaSeededBytes(std::uint64_t seed, std::size_t size)
{
    // xorshift64*: cheap, and different seeds give unrelated bytes.
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // One state step serves eight output bytes, taken from the low end up. Seed 0 starts from
        // state 1, because a zero state would stay zero through the shifts.
        if (i % 8 == 0) {
            state ^= state >> 12;
            state ^= state << 25;
            state ^= state >> 27;
        }
        out[i] = static_cast<char>((state * 0x2545F4914F6CDD1Dull) >> (8 * (i % 8)));
    }
    return out;
}

} // namespace vorqa::local
