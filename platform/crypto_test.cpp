/*
 * Checks the hash and the ciphers in two ways: against fixed known answers, and against
 * themselves, by feeding the same data whole and in pieces. The random source has no expected
 * output, so it is tested only for length and repeats. The last test covers the length checks that
 * guard the calls into OpenSSL.
 */
#include "platform/crypto.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/errors.h"

namespace vorqa {
namespace {

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

TEST(Sha256, KnownAnswers)
{
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // These 56 bytes leave no room in a 64-byte block for the padding byte and the 8-byte length
    // (56 + 1 + 8 = 65), so a second block is needed.
    EXPECT_EQ(sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256, IncrementalEqualsOneShotAtEverySplit)
{
    QByteArray data;
    // The cast keeps the low eight bits: i = 9 gives 286, stored as 30. As 31 is odd, 256
    // successive bytes all differ.
    for (int i = 0; i < 1000; ++i) data.append(static_cast<char>(i * 31 + 7));
    const QByteArray expected = sha256(data);
    // SHA-256 works on 64-byte blocks: 63, 64 and 65 split around the first block edge, while 0
    // and 1000 leave one part empty.
    for (int split : {0, 1, 63, 64, 65, 500, 999, 1000}) {
        Sha256 hash;
        hash.update(QByteArrayView(data).first(split));
        hash.update(QByteArrayView(data).sliced(split));
        EXPECT_EQ(hash.finish(), expected) << split;
    }
    Sha256 reused;
    reused.update("abc");
    reused.finish();
    reused.update("abc");
    EXPECT_EQ(reused.finishHex(), sha256Hex("abc")) << "finish() starts the hash over";
}

TEST(SecureRandom, LengthsAndNoRepeats)
{
    EXPECT_EQ(secureRandomBytes(0).size(), 0);
    std::set<QByteArray> seen;
    for (int i = 0; i < 64; ++i) {
        auto bytes = secureRandomBytes(16);
        ASSERT_EQ(bytes.size(), 16);
        // insert() reports false for a value already seen; among 64 draws of 128 bits, a chance
        // repeat is practically impossible.
        EXPECT_TRUE(seen.insert(bytes).second);
    }
}

// FIPS-197 and NIST SP 800-38A vectors.
TEST(Aes128, KnownAnswers)
{
    const QByteArray key = hex("2b7e151628aed2a6abf7158809cf4f3c");
    // Two blocks, so that the CBC answer depends on chaining and the CTR answer on stepping the
    // counter.
    const QByteArray plain = hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
    EXPECT_EQ(aes128EcbEncrypt(key, plain), hex("3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"));
    EXPECT_EQ(aes128EcbDecrypt(key, aes128EcbEncrypt(key, plain)), plain);
    EXPECT_EQ(aes128EcbEncrypt(hex("000102030405060708090a0b0c0d0e0f"), hex("00112233445566778899aabbccddeeff")),
              hex("69c4e0d86a7b0430d8cdb78070b4c55a"));

    const QByteArray iv = hex("000102030405060708090a0b0c0d0e0f");
    const QByteArray cbc = hex("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2");
    EXPECT_EQ(aes128CbcEncrypt(key, iv, plain), cbc);
    EXPECT_EQ(aes128CbcDecrypt(key, iv, cbc), plain);

    // The last byte is ff, so the step to the second block carries: feff becomes ff00.
    const QByteArray counter = hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    const QByteArray ctr = hex("874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff");
    EXPECT_EQ(Aes128Ctr(key, counter).update(plain), ctr);
}

TEST(Aes128, CounterModeStreamsAcrossOddChunks)
{
    const QByteArray key = hex("2b7e151628aed2a6abf7158809cf4f3c");
    const QByteArray counter = hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    QByteArray data(1000, 'x');
    const QByteArray whole = Aes128Ctr(key, counter).update(data);
    Aes128Ctr stream(key, counter);
    QByteArray pieces;
    // Chunks of 7 do not line up with 16-byte blocks, so many straddle an edge; 1000 is 142 * 7 +
    // 6, so the last chunk has 6 bytes.
    for (qsizetype at = 0; at < data.size(); at += 7) pieces += stream.update(QByteArrayView(data).sliced(at, std::min<qsizetype>(7, data.size() - at)));
    EXPECT_EQ(pieces, whole);
}

TEST(Aes128, RefusesBadLengths)
{
    const QByteArray key(16, 'k');
    // Each line gets one length wrong and keeps the others valid, so no other length check can
    // cause the throw.
    EXPECT_THROW(aes128EcbEncrypt(QByteArray(15, 'k'), QByteArray(16, 'd')), FormatError);
    EXPECT_THROW(aes128EcbEncrypt(key, QByteArray(17, 'd')), FormatError);
    EXPECT_THROW(aes128CbcDecrypt(key, QByteArray(8, 'i'), QByteArray(16, 'd')), FormatError);
    EXPECT_THROW(Aes128Ctr(key, QByteArray(4, 'c')), FormatError);
}

} // namespace
} // namespace vorqa
