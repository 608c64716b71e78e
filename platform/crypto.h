#pragma once
// SHA-256, secure random bytes and AES-128 (ECB, CBC, CTR) over OpenSSL's EVP interfaces.

#include <memory>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace vorqa {

QByteArray sha256(QByteArrayView bytes);            // 32 bytes
QString sha256Hex(QByteArrayView bytes);            // 64 lower-case hex digits

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(QByteArrayView bytes);
    QByteArray finish();   // 32 bytes; the object starts over afterwards
    QString finishHex();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Bytes from the operating system's secure random source. Throws StateError if it fails.
QByteArray secureRandomBytes(qsizetype count);

// AES-128 without padding: the data must be a whole number of 16-byte blocks (FormatError otherwise);
// keys and IVs are 16 bytes.
QByteArray aes128EcbEncrypt(QByteArrayView key, QByteArrayView data);
QByteArray aes128EcbDecrypt(QByteArrayView key, QByteArrayView data);
QByteArray aes128CbcEncrypt(QByteArrayView key, QByteArrayView iv, QByteArrayView data);
QByteArray aes128CbcDecrypt(QByteArrayView key, QByteArrayView iv, QByteArrayView data);

// AES-128 in counter mode over a stream: any lengths, the counter (the 16-byte initial block) runs on
// across update() calls.
class Aes128Ctr {
public:
    Aes128Ctr(QByteArrayView key, QByteArrayView initialCounter);
    ~Aes128Ctr();
    Aes128Ctr(Aes128Ctr&&) noexcept;
    Aes128Ctr& operator=(Aes128Ctr&&) noexcept;
    QByteArray update(QByteArrayView data);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace vorqa
