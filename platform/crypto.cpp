/*
 * Puts hashing, random bytes and AES behind calls that throw instead of returning OpenSSL status
 * codes. The ECB and CBC functions go through blockCipher, which checks the data length, has
 * makeCipher build a context and runs it once with runCipher. Aes128Ctr instead keeps its context
 * between calls, as Sha256 keeps its digest context. Wrong lengths raise FormatError before a
 * cipher context exists; a failed OpenSSL initialisation, update, digest or random call raises
 * StateError.
 */
#include "platform/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "platform/errors.h"

namespace vorqa {
namespace {

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

void requireLength(QByteArrayView value, qsizetype length, const char* what)
{
    if (value.size() != length) throw FormatError(std::string(what) + " must be " + std::to_string(length) + " bytes");
}

const unsigned char* bytesOf(QByteArrayView view)
{
    return reinterpret_cast<const unsigned char*>(view.data());
}

CipherContext makeCipher(const EVP_CIPHER* cipher, QByteArrayView key, QByteArrayView iv, bool encrypt)
{
    // OpenSSL takes the key and IV as bare pointers and reads 16 bytes from each, so a shorter
    // view would be read past its end.
    requireLength(key, 16, "An AES-128 key");
    if (!iv.isNull()) requireLength(iv, 16, "An AES-128 IV");
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context
        || EVP_CipherInit_ex(context.get(), cipher, nullptr, bytesOf(key), iv.isNull() ? nullptr : bytesOf(iv),
                             encrypt ? 1 : 0)
            != 1) {
        throw StateError("AES is not available.");
    }
    // No final call is made in this code. With padding on, decryption would hold back its last
    // block for that call and the output would come up short.
    EVP_CIPHER_CTX_set_padding(context.get(), 0);
    return context;
}

QByteArray runCipher(EVP_CIPHER_CTX* context, QByteArrayView data)
{
    // EVP_CipherUpdate may need up to a block more room than its input. For 32 bytes of block
    // data, 48 are reserved, 32 are written and truncate drops the rest.
    QByteArray out(data.size() + 16, Qt::Uninitialized);
    int written = 0;
    if (EVP_CipherUpdate(context, reinterpret_cast<unsigned char*>(out.data()), &written, bytesOf(data),
                         static_cast<int>(data.size()))
        != 1) {
        throw StateError("AES failed.");
    }
    out.truncate(written);
    return out;
}

QByteArray blockCipher(const EVP_CIPHER* cipher, QByteArrayView key, QByteArrayView iv, QByteArrayView data,
                       bool encrypt)
{
    // A trailing partial block would stay inside the context and be missing from the result: 17
    // bytes in would give 16 out.
    if (data.size() % 16 != 0) throw FormatError("AES data must be a whole number of 16-byte blocks");
    auto context = makeCipher(cipher, key, iv, encrypt);
    return runCipher(context.get(), data);
}

} // namespace

struct Sha256::State {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
    void reset()
    {
        // The context is null if EVP_MD_CTX_new failed; the constructor calls reset(), so such an
        // object is never handed out.
        if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
            throw StateError("SHA-256 is not available.");
        }
    }
};

Sha256::Sha256() : state_(std::make_unique<State>())
{
    state_->reset();
}
Sha256::~Sha256() = default;
// A moved-from object has no State left: assign to it or destroy it, but do not call update() or
// finish().
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(QByteArrayView bytes)
{
    if (!bytes.isEmpty() && EVP_DigestUpdate(state_->context.get(), bytes.data(), bytes.size()) != 1) {
        throw StateError("SHA-256 failed.");
    }
}

QByteArray Sha256::finish()
{
    QByteArray digest(32, Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(state_->context.get(), reinterpret_cast<unsigned char*>(digest.data()), &length) != 1) {
        throw StateError("SHA-256 failed.");
    }
    // A finalised context accepts no more data until it is initialised again.
    state_->reset();
    return digest;
}

QString Sha256::finishHex()
{
    return QString::fromLatin1(finish().toHex());
}

QByteArray sha256(QByteArrayView bytes)
{
    Sha256 hash;
    hash.update(bytes);
    return hash.finish();
}

QString sha256Hex(QByteArrayView bytes)
{
    return QString::fromLatin1(sha256(bytes).toHex());
}

QByteArray secureRandomBytes(qsizetype count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
        throw StateError("The secure random source failed.");
    }
    return bytes;
}

QByteArray aes128EcbEncrypt(QByteArrayView key, QByteArrayView data)
{
    return blockCipher(EVP_aes_128_ecb(), key, {}, data, true);
}

QByteArray aes128EcbDecrypt(QByteArrayView key, QByteArrayView data)
{
    return blockCipher(EVP_aes_128_ecb(), key, {}, data, false);
}

QByteArray aes128CbcEncrypt(QByteArrayView key, QByteArrayView iv, QByteArrayView data)
{
    // makeCipher takes a null IV to mean none, as ECB passes it, so CBC has to refuse one here; a
    // null view has size 0 and fails the check.
    requireLength(iv, 16, "An AES-128 IV");
    return blockCipher(EVP_aes_128_cbc(), key, iv, data, true);
}

QByteArray aes128CbcDecrypt(QByteArrayView key, QByteArrayView iv, QByteArrayView data)
{
    requireLength(iv, 16, "An AES-128 IV");
    return blockCipher(EVP_aes_128_cbc(), key, iv, data, false);
}

struct Aes128Ctr::State {
    CipherContext context;
};

Aes128Ctr::Aes128Ctr(QByteArrayView key, QByteArrayView initialCounter) : state_(std::make_unique<State>())
{
    requireLength(initialCounter, 16, "An AES-128 counter block");
    // Counter mode XORs the data with a key stream, so encrypting and decrypting are the same
    // operation and one direction serves both.
    state_->context = makeCipher(EVP_aes_128_ctr(), key, initialCounter, true);
}
Aes128Ctr::~Aes128Ctr() = default;
Aes128Ctr::Aes128Ctr(Aes128Ctr&&) noexcept = default;
Aes128Ctr& Aes128Ctr::operator=(Aes128Ctr&&) noexcept = default;

QByteArray Aes128Ctr::update(QByteArrayView data)
{
    // The context remembers its place within a block: after 7 bytes, the next call goes on with
    // the eighth byte of the same key-stream block.
    return runCipher(state_->context.get(), data);
}

} // namespace vorqa
