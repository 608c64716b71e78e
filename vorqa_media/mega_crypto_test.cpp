/*
 * Checks the public-folder functions against known answers, hand-written cases and refusals. One
 * set of tests reads a JSON file of prepared vectors and follows the real path from link to folder
 * key, node key, attributes and content. The others build their own input by encrypting with the
 * inverse AES calls, so that one field or key part can be spoiled at a time. Most cases sit in
 * tables whose rows hold either the expected value or the expected failure text. No test depends
 * on another having run.
 */
#include "vorqa_media/mega_crypto.h"

#include <gtest/gtest.h>

#include <functional>
#include <variant>

#include <QFile>

#include "platform/errors.h"

namespace vorqa {
namespace {

const QStringList linkDomains = {QStringLiteral("mega.nz"), QStringLiteral("mega.co.nz")};
const char* const goodKey = "AAECAwQFBgcICQoLDA0ODw"; // 000102...0f

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// The inverse of _decode64: URL alphabet with the padding left off, so the decoder has to restore
// it.
std::string b64url(QByteArrayView bytes)
{
    return bytes.toByteArray()
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        .toStdString();
}

// "a" for a plain attribute text, zero-padded to whole blocks, under a 16-byte key.
std::string encryptAttributes(QByteArray plain, QByteArrayView key)
{
    while (plain.size() % 16 != 0) plain.append('\0');
    // The IV must match the one _decryptAttributes uses, or the first block, which holds the
    // "MEGA" prefix, would not come back.
    return b64url(aes128CbcEncrypt(key, QByteArray(16, '\0'), plain));
}

// The path is a macro set by the build. If the file can't be opened, the exception fails the
// calling test rather than letting it pass with no data.
Json loadVectors()
{
    QFile file(QStringLiteral(VORQA_MEGA_VECTORS));
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("mega_vectors.json is missing");
    return Json::parse(file.readAll().toStdString());
}

// The end of the key's name picks the encoding: "folderKeyHex" is read as hex, while
// "fileCipherB64" is read as Base64.
QByteArray vectorBytes(const Json& vectors, const char* key)
{
    const std::string text = vectors.at(key).get<std::string>();
    return std::string_view(key).ends_with("Hex") ? QByteArray::fromHex(QByteArray::fromStdString(text))
                                                  : QByteArray::fromBase64(QByteArray::fromStdString(text));
}

// Checks type and text together. Only an E is caught, so an exception of another type leaves the
// helper and fails the test. E is named by the caller and F is deduced.
template <typename E, typename F>
std::string failureOf(F&& action)
{
    try {
        action();
    } catch (const E& error) {
        // message() is the bare text, without the type name that toString() puts in front.
        return error.message();
    }
    return "(no failure)";
}

// --- links ---

struct LinkCase {
    const char* link;
    // The folder handle when accepted; otherwise the message and whether it is a MegaException.
    const char* handle;
    // Null in the rows that are accepted.
    const char* failure;
    // Picks the exception type to expect; it is not read when a handle is given.
    bool megaFailure;
};

TEST(MegaLink, ParsesOrRefusesLinks)
{
    // Accepted rows cover what the parser tolerates: outer blanks, host case, other schemes, a
    // query, extra path segments and percent-encoding. Refused rows follow the order of its
    // checks: the host, then the path, then the fragment and its key.
    const LinkCase cases[] = {
        {"https://mega.nz/folder/abcDEF12#AAECAwQFBgcICQoLDA0ODw", "abcDEF12", nullptr, false},
        {"  https://MEGA.NZ/folder/abcDEF12#AAECAwQFBgcICQoLDA0ODw \n", "abcDEF12", nullptr, false},
        {"https://mega.co.nz/folder/h1#AAECAwQFBgcICQoLDA0ODw", "h1", nullptr, false},
        {"ftp://mega.nz/x/folder/h2/more?q=1#AAECAwQFBgcICQoLDA0ODw", "h2", nullptr, false},
        {"https://mega.nz/folder/h3#AAECAwQFBgcICQoLDA0ODw/folder/sub", "h3", nullptr, false},
        {"https://mega.nz/%66older/a%20b#AAECAwQFBgcICQoLDA0ODw", "a b", nullptr, false},
        {"https://mega.nz/folder/a%26n%3Db#AAECAwQFBgcICQoLDA0ODw", "a&n=b", nullptr, false},
        {"https://www.mega.nz/folder/abc#AAECAwQFBgcICQoLDA0ODw", nullptr, "Invalid collection link.", true},
        {"https://notmega.nz/folder/abc#AAECAwQFBgcICQoLDA0ODw", nullptr, "Invalid collection link.", true},
        {"https://mega.nz:bad/folder/abc#AAECAwQFBgcICQoLDA0ODw", nullptr, "Invalid collection link.", true},
        {"not a link at all", nullptr, "Invalid collection link.", true},
        {"https://mega.nz/file/abc#AAECAwQFBgcICQoLDA0ODw", nullptr, "Please use a public collection link.", true},
        {"https://mega.nz/folder#AAECAwQFBgcICQoLDA0ODw", nullptr, "Please use a public collection link.", true},
        {"https://mega.nz/folder/abc", nullptr,
         "The link does not contain the information required to access this folder.", true},
        {"https://mega.nz/folder/abc#", nullptr,
         "The link does not contain the information required to access this folder.", true},
        // 20 and 23 characters decode to 15 and 17 bytes; 21 cannot be padded into Base64.
        {"https://mega.nz/folder/abc#AAECAwQFBgcICQoLDA0O", nullptr, "The collection link key is invalid.", true},
        {"https://mega.nz/folder/abc#AAECAwQFBgcICQoLDA0ODwA", nullptr, "The collection link key is invalid.", true},
        {"https://mega.nz/folder/abc#AAECAwQFBgcICQoLDA0OD", nullptr, "Invalid Base64 text.", false},
        {"https://mega.nz/folder/abc#AAECAwQFBgcICQoLDA0OD!", nullptr, "Invalid Base64 text.", false},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.link);
        // A handle means the link must parse, so the failure fields only matter in the other two
        // branches.
        if (c.handle) {
            const MegaFolderLink link = _parseFolderLink(QString::fromUtf8(c.link), linkDomains);
            EXPECT_EQ(link.handle, QString::fromUtf8(c.handle));
            // One expected key serves each accepted row, since they all carry the same key text.
            EXPECT_EQ(link.key, hex("000102030405060708090a0b0c0d0e0f"));
        } else if (c.megaFailure) {
            EXPECT_EQ(failureOf<MegaException>([&] { _parseFolderLink(QString::fromUtf8(c.link), linkDomains); }),
                      c.failure);
        } else {
            // A key that can't be decoded fails inside _decode64, before the length check, so it
            // surfaces as a FormatError and not a MegaException.
            EXPECT_EQ(failureOf<FormatError>([&] { _parseFolderLink(QString::fromUtf8(c.link), linkDomains); }),
                      c.failure);
        }
    }
}

TEST(MegaLink, Decode64MapsTheUrlAlphabetAndPads)
{
    // The three characters stand for 62, 63 and 60, whose first 16 bits are fb ff. One "=" is
    // added to fill the group of four.
    EXPECT_EQ(_decode64(QByteArrayView("-_8")), hex("fbff"));
    EXPECT_EQ(_decode64(QByteArrayView("AAECAwQFBgcICQoLDA0ODw")), hex("000102030405060708090a0b0c0d0e0f"));
    // Length 0 is already a multiple of four, so nothing is padded and the result is empty, not an
    // error.
    EXPECT_EQ(_decode64(QByteArrayView("")), QByteArray());
    // The standard "+" is accepted as well, because the alphabet rewrite leaves it alone.
    EXPECT_EQ(failureOf<FormatError>([] { _decode64(QByteArrayView("ab+c")); }), "(no failure)");
    // A single character holds only six bits, too few for one byte, so no padding can make it
    // valid.
    EXPECT_EQ(failureOf<FormatError>([] { _decode64(QByteArrayView("a")); }), "Invalid Base64 text.");
    EXPECT_EQ(failureOf<FormatError>([] { _decode64(QByteArrayView("ab$d")); }), "Invalid Base64 text.");
}

// --- known answers made by the openssl command line (scripts/make-mega-vectors) ---

TEST(MegaVectors, AnchorValues)
{
    // Each value feeds the next step, so the first expectation to fail shows which stage broke.
    const QByteArray folderKey = _decode64(QByteArrayView(goodKey));
    EXPECT_EQ(folderKey, hex("000102030405060708090a0b0c0d0e0f"));
    const QByteArray nodeKey =
        aes128EcbDecrypt(folderKey, _decode64(QByteArrayView("deIZKbhWhW83yHHYVQuJbF2PAKvp4GCkgh_aEDMOkwc")));
    EXPECT_EQ(nodeKey, hex("3030303030303030b0b0b0b0b0b0b0b02021222324252627a8a9aaabacadaeaf"));
    // Worked by hand: 0x30 ^ 0x20 is 0x10 for the first byte, and 0xb0 ^ 0xa8 is 0x18 for the
    // ninth.
    EXPECT_EQ(_unmergeKey(nodeKey), hex("101112131415161718191a1b1c1d1e1f"));
    // Gets the unfolded 32-byte key, because _decryptAttributes does the folding itself.
    const Json attributes = _decryptAttributes(std::string("_QHQmkzsKGtqRh4ooiZ_nvwumzKD1R1xD6fLIK4-seg"), nodeKey);
    EXPECT_EQ(attributes, Json::parse(R"({"n":"a.jpg"})"));
    EXPECT_EQ(_fileCipher(nodeKey).update(hex("8ed432606a")), QByteArray("hello"));
}

TEST(MegaVectors, FolderAndFileNodesDecrypt)
{
    const Json vectors = loadVectors();
    const MegaFolderLink link =
        _parseFolderLink(QString::fromStdString(vectors.at("link").get<std::string>()), linkDomains);
    EXPECT_EQ(link.key, vectorBytes(vectors, "folderKeyHex"));
    // The link names the shared folder by the same handle that its own node carries in the
    // listing.
    EXPECT_EQ(link.handle, QString::fromStdString(vectors["folderNode"]["h"].get<std::string>()));

    const DecryptedNode folder = _decryptNode(vectors["folderNode"], link.key);
    EXPECT_EQ(folder.handle, link.handle);
    EXPECT_FALSE(folder.parent.has_value());
    EXPECT_EQ(folder.type, 1);
    EXPECT_FALSE(folder.isFile());
    // Comparing the optional with a plain number also fails when it is empty, so no separate check
    // is needed.
    EXPECT_EQ(folder.timestamp, 1700000000);
    EXPECT_EQ(folder.name, QString::fromStdString(vectors["folderName"].get<std::string>()));
    EXPECT_EQ(folder.key, vectorBytes(vectors, "folderNodeKeyHex"));

    // Its "k" begins with a junk part, and its name fills three blocks.
    const DecryptedNode file = _decryptNode(vectors["fileNode"], link.key);
    EXPECT_EQ(file.handle, QStringLiteral("fL3kBq2Z"));
    EXPECT_EQ(file.parent, link.handle);
    EXPECT_TRUE(file.isFile());
    EXPECT_EQ(file.size, 1000);
    EXPECT_EQ(file.timestamp, 1700000100);
    EXPECT_EQ(file.name, QString::fromStdString(vectors["fileName"].get<std::string>()));
    // The full key must survive decryption, as the content cipher can't be built from the folded
    // one.
    EXPECT_EQ(file.key, vectorBytes(vectors, "fileNodeKeyHex"));
    EXPECT_EQ(file.fileAttributes, QString::fromStdString(vectors["fileNode"]["fa"].get<std::string>()));

    // The file comes first, so the search has to pass over an entry before it finds the root.
    const Json entries = Json::array({vectors["fileNode"], vectors["folderNode"]});
    EXPECT_EQ(_sharedFolderRootHandle(entries), link.handle);
}

TEST(MegaVectors, ContentDecryptsWholeAndInPieces)
{
    const Json vectors = loadVectors();
    const QByteArray key = vectorBytes(vectors, "fileNodeKeyHex");
    const QByteArray cipher = vectorBytes(vectors, "fileCipherB64");
    const QByteArray plain = vectorBytes(vectors, "filePlainB64");
    // 1000 bytes are 62 whole blocks and 8 bytes more, so the cipher also has to handle a partial
    // last block.
    ASSERT_EQ(plain.size(), 1000);
    EXPECT_EQ(_fileCipher(key).update(cipher), plain);

    // Sizes 1 and 7 cut inside blocks, 16 stays aligned, 17 drifts by one byte each time, and 333
    // leaves a last piece of one byte.
    for (int piece : {1, 7, 16, 17, 333}) {
        // Each piece size needs a fresh cipher, since update() moves the key stream forward and
        // the position carries over between calls.
        Aes128Ctr cipherStream = _fileCipher(key);
        QByteArray out;
        // mid() shortens the last piece by itself when fewer bytes remain.
        for (qsizetype at = 0; at < cipher.size(); at += piece) out += cipherStream.update(cipher.mid(at, piece));
        EXPECT_EQ(out, plain) << "pieces of " << piece;
    }
}

// A record is an 8-byte handle, a 4-byte little-endian length and then the encrypted image.
TEST(MegaVectors, ThumbnailRecordDecrypts)
{
    const Json vectors = loadVectors();
    const QByteArray record = vectorBytes(vectors, "thumbnailRecordB64");
    const QByteArray jpeg = vectorBytes(vectors, "thumbnailJpegB64");
    // Must stop the test here, because the lines below index bytes 8 to 11.
    ASSERT_GE(record.size(), 12);
    EXPECT_EQ(record.left(8), vectorBytes(vectors, "thumbnailHandleHex"));
    // The quint8 casts keep bytes of 0x80 and above from being sign-extended. The top byte is
    // widened to quint32 so that shifting it by 24 can't overflow an int. Bytes 10 02 00 00 would
    // give 0x210, or 528.
    const quint32 length = quint8(record[8]) | quint8(record[9]) << 8 | quint8(record[10]) << 16 |
                           quint32(quint8(record[11])) << 24;
    // The length counts only the encrypted bytes, not the 12 bytes of header.
    ASSERT_EQ(qsizetype(length) + 12, record.size());
    // The image is encrypted under the folded file key, the same one that opens the attributes.
    const QByteArray key = _unmergeKey(vectorBytes(vectors, "fileNodeKeyHex"));
    const QByteArray plain = aes128CbcDecrypt(key, QByteArray(16, '\0'), record.mid(12));
    // Only the beginning is compared, as padding up to the block size may follow the image.
    EXPECT_TRUE(plain.startsWith(jpeg));
    EXPECT_TRUE(jpeg.startsWith("\xFF\xD8"));
    const std::string fa = vectors["fileNode"]["fa"].get<std::string>();
    // The text after "*" in "fa" is the handle in Base64url, which ties the node to the record
    // checked above.
    EXPECT_EQ(_decode64(QByteArrayView(fa).sliced(fa.find('*') + 1)), vectorBytes(vectors, "thumbnailHandleHex"));
}

// --- attributes ---

TEST(MegaAttributes, Variants)
{
    // Sixteen bytes long, so it is used as it stands and folding plays no part in these cases.
    const QByteArray key = hex("101112131415161718191a1b1c1d1e1f");
    struct Case {
        const char* what;
        std::optional<std::string> a;
        // The type held decides the branch below. Failure rows spell out std::string because a
        // bare literal could also convert to Json.
        std::variant<Json, std::string> expected; // the map, or the failure message
    };
    // In "exact blocks" the text is 4 + 12 = 16 bytes, so no zero is added. The "garbage" row
    // passes the length 14, since a plain C string would end at the embedded zero.
    const Case cases[] = {
        {"padded", encryptAttributes("MEGA{\"n\":\"x.jpg\",\"c\":\"q\"}", key), Json::parse(R"({"n":"x.jpg","c":"q"})")},
        {"exact blocks, no zero", encryptAttributes("MEGA{\"n\":\"abcd\"}", key), Json::parse(R"({"n":"abcd"})")},
        {"bytes after the zero ignored", encryptAttributes(QByteArray("MEGA{}\0garbage", 14), key), Json::object()},
        {"UTF-8 name", encryptAttributes("MEGA{\"n\":\"\xC3\xA9t\xC3\xA9.jpg\"}", key),
         Json::parse("{\"n\":\"\xC3\xA9t\xC3\xA9.jpg\"}")},
        {"no MEGA", encryptAttributes("MEGO{\"n\":\"x\"}", key), std::string("Invalid attributes")},
        {"lower-case mega", encryptAttributes("mega{\"n\":\"x\"}", key), std::string("Invalid attributes")},
        {"not JSON", encryptAttributes("MEGA{\"n\":", key), std::string("Invalid attributes")},
        {"an array", encryptAttributes("MEGA[1,2]", key), std::string("Invalid attributes")},
        {"malformed UTF-8", encryptAttributes("MEGA{\"n\":\"\xFF\xFE\"}", key), std::string("Invalid attributes")},
        {"partial block", b64url(QByteArray(15, 'x')), std::string("AES data must be a whole number of 16-byte blocks")},
        {"not Base64", std::string("@@@@"), std::string("Invalid Base64 text.")},
        {"absent", std::nullopt, std::string("Missing attributes")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (const Json* map = std::get_if<Json>(&c.expected)) {
            EXPECT_EQ(_decryptAttributes(c.a, key), *map);
        } else {
            // The AES block-size error is expected as a FormatError too, so callers have one type
            // to catch for a bad attribute text.
            EXPECT_EQ(failureOf<FormatError>([&] { _decryptAttributes(c.a, key); }), std::get<std::string>(c.expected));
        }
    }
}

TEST(MegaAttributes, FolderKeysAreUsedWholeAndFileKeysFolded)
{
    const QByteArray folded = hex("101112131415161718191a1b1c1d1e1f");
    const std::string a = encryptAttributes("MEGA{\"n\":\"k\"}", folded);
    EXPECT_EQ(_decryptAttributes(a, folded)["n"], "k");
    // This 32-byte key folds to the one used above, so both must open the same text.
    EXPECT_EQ(_decryptAttributes(a, hex("3030303030303030b0b0b0b0b0b0b0b02021222324252627a8a9aaabacadaeaf"))["n"], "k");
    // Twenty bytes is neither a whole folder key nor enough to fold.
    EXPECT_EQ(failureOf<FormatError>([&] { _decryptAttributes(a, QByteArray(20, 'k')); }), "Invalid file key");
}

// --- keys ---

TEST(MegaKeys, UnmergeFoldsTheFirstThirtyTwoBytes)
{
    QByteArray long48 = hex("3030303030303030b0b0b0b0b0b0b0b02021222324252627a8a9aaabacadaeaf");
    // The sixteen extra bytes must leave the result unchanged.
    long48.append(16, '\x55');
    EXPECT_EQ(_unmergeKey(long48), hex("101112131415161718191a1b1c1d1e1f"));
    EXPECT_EQ(_unmergeKey(hex("000102030405060708090a0b0c0d0e0f")), hex("000102030405060708090a0b0c0d0e0f"));
    // These lengths surround the accepted ones: 16 is taken whole, and folding starts at 32.
    for (int size : {0, 15, 17, 31}) {
        EXPECT_EQ(failureOf<FormatError>([&] { _unmergeKey(QByteArray(size, 'k')); }), "Invalid file key") << size;
    }
}

TEST(MegaKeys, FileCipherNeedsAFullFileKey)
{
    const QByteArray key = hex("3030303030303030b0b0b0b0b0b0b0b02021222324252627a8a9aaabacadaeaf");
    // 16 and 23 fail the cipher's own length check, while 24 and 31 pass it and are refused when
    // the key is folded.
    for (int size : {16, 23, 24, 31}) {
        EXPECT_EQ(failureOf<FormatError>([&] { _fileCipher(key.left(size)); }), "Invalid file key") << size;
    }
    EXPECT_EQ(_fileCipher(key).update(hex("8ed432606a")), QByteArray("hello"));
    // Bytes 24 to 31 (the MAC half) play no part: another MAC with the same K and N decrypts alike.
    QByteArray otherMac = key;
    // Clearing bytes 24-31 alone would change the folded key. Bytes 8-15 are therefore set to 0x18
    // to 0x1f, which XORed with zero gives the same result as 0xb0 ^ 0xa8 and so on did before.
    for (int i = 0; i < 8; ++i) {
        otherMac[24 + i] = '\0';
        otherMac[8 + i] = static_cast<char>(0x18 + i);
    }
    EXPECT_EQ(_unmergeKey(otherMac), hex("101112131415161718191a1b1c1d1e1f"));
    EXPECT_EQ(_fileCipher(otherMac).update(hex("8ed432606a")), QByteArray("hello"));
}

// --- node decryption ---

struct NodeFixture {
    QByteArray folderKey = hex("000102030405060708090a0b0c0d0e0f");
    QByteArray nodeKey = hex("3030303030303030b0b0b0b0b0b0b0b02021222324252627a8a9aaabacadaeaf");

    // Builds one "owner:key" piece of a "k" text by encrypting the key under the folder key.
    // Pieces are joined with "/" by the tests.
    std::string part(const QByteArray& key, const char* prefix = "root0001:") const
    {
        return prefix + b64url(aes128EcbEncrypt(folderKey, key));
    }
    // The attributes are encrypted under the fixture's own node key whatever "k" says, so a "k"
    // that holds another key decrypts but then fails on the attributes.
    Json entry(std::string k, QByteArray attributes = "MEGA{\"n\":\"a.jpg\"}") const
    {
        return Json{{"h", "file0001"}, {"p", "root0001"}, {"t", 0}, {"s", 5}, {"ts", 1700000000},
                    {"k", std::move(k)}, {"a", encryptAttributes(std::move(attributes), _unmergeKey(nodeKey))}};
    }
};

TEST(MegaNodes, KeyParts)
{
    const NodeFixture f;
    const std::string good = f.part(f.nodeKey);
    // A well-formed 32-byte key that folds to sixteen bytes of f0: it decodes and decrypts without
    // error, and only the attributes show that it is wrong.
    const std::string junk = f.part(hex("5f5e5d5c5b5a59585756555453525150afaeadacabaaa9a8a7a6a5a4a3a2a1a0"), "other:");
    // Seventeen bytes are not whole AES blocks, so this part fails before any decryption.
    const std::string seventeen = "other:" + b64url(QByteArray(17, 'x'));

    // This and the next two lines put a bad part before the good one, each failing at a different
    // stage: the attributes, the block size and the Base64 text.
    EXPECT_EQ(_decryptNode(f.entry(junk + "/" + good), f.folderKey).name, "a.jpg");
    EXPECT_EQ(_decryptNode(f.entry(seventeen + "/" + good), f.folderKey).key, f.nodeKey);
    EXPECT_EQ(_decryptNode(f.entry("@@/" + good), f.folderKey).name, "a.jpg");
    // A part without a colon is all key; a part with several takes the text after the last one.
    EXPECT_EQ(_decryptNode(f.entry(b64url(aes128EcbEncrypt(f.folderKey, f.nodeKey))), f.folderKey).name, "a.jpg");
    EXPECT_EQ(_decryptNode(f.entry("x:y:" + good.substr(good.find(':') + 1)), f.folderKey).name, "a.jpg");

    // The inner failure appears with its type name because _decryptNode joins in toString(), not
    // message().
    EXPECT_EQ(failureOf<FormatError>([&] { _decryptNode(f.entry(seventeen), f.folderKey); }),
              "Unable to decrypt node: FormatException: Invalid encrypted key");
    // The first part that works ends the search, so the junk after it is not tried.
    EXPECT_EQ(failureOf<FormatError>([&] { _decryptNode(f.entry(good + "/" + junk), f.folderKey); }), "(no failure)");
    EXPECT_EQ(failureOf<FormatError>([&] { _decryptNode(f.entry(junk), f.folderKey); }),
              "Unable to decrypt node: FormatException: Invalid attributes");
    Json noKey = f.entry(good);
    noKey.erase("k");
    // An absent "k" is refused before the loop over the parts, hence no "Unable to decrypt node"
    // in front.
    EXPECT_EQ(failureOf<FormatError>([&] { _decryptNode(noKey, f.folderKey); }), "Missing node key");
}

TEST(MegaNodes, FieldsAndTheirTypes)
{
    const NodeFixture f;
    const std::string good = f.part(f.nodeKey);
    using Edit = std::function<void(Json&)>;
    struct Case {
        const char* what;
        // Changes the finished entry, so it can drop or retype fields but not the encrypted name;
        // that comes from the attributes below.
        Edit edit;
        QByteArray attributes;
        std::function<void(const DecryptedNode&)> check; // null: the node fails
    };
    // Rows without a check give a field the wrong type or leave out the handle, the one plain
    // field here without a default.
    const Case cases[] = {
        {"defaults", [](Json& e) { e.erase("t"); e.erase("s"); e.erase("ts"); e.erase("p"); },
         "MEGA{\"n\":\"a.jpg\"}",
         [](const DecryptedNode& n) {
             // With no "t" the type falls back to 0, which isFile() counts as a file.
             EXPECT_EQ(n.type, 0);
             EXPECT_EQ(n.size, 0);
             EXPECT_FALSE(n.timestamp);
             EXPECT_FALSE(n.parent);
             EXPECT_FALSE(n.fileAttributes);
         }},
        {"fractions truncated", [](Json& e) { e["t"] = 1.9; e["s"] = 12.7; e["ts"] = 5.5; }, "MEGA{\"n\":\"a.jpg\"}",
         [](const DecryptedNode& n) {
             // Fractions are cut, not rounded: 1.9 gives 1 and 12.7 gives 12.
             EXPECT_EQ(n.type, 1);
             EXPECT_EQ(n.size, 12);
             EXPECT_EQ(n.timestamp, 5);
         }},
        {"nulls are absent", [](Json& e) { e["p"] = nullptr; e["fa"] = nullptr; }, "MEGA{\"n\":null}",
         [](const DecryptedNode& n) {
             // A null name is treated like an absent one and does not fail the node.
             EXPECT_EQ(n.name, "Untitled");
             EXPECT_FALSE(n.parent);
         }},
        {"no name", [](Json&) {}, "MEGA{\"c\":\"x\"}", [](const DecryptedNode& n) { EXPECT_EQ(n.name, "Untitled"); }},
        {"file attributes", [](Json& e) { e["fa"] = "917:0*AAAAAAAAAAA"; }, "MEGA{\"n\":\"a.jpg\"}",
         [](const DecryptedNode& n) { EXPECT_EQ(n.fileAttributes, "917:0*AAAAAAAAAAA"); }},
        {"number name", [](Json&) {}, "MEGA{\"n\":7}", nullptr},
        {"number handle", [](Json& e) { e["h"] = 7; }, "MEGA{\"n\":\"a.jpg\"}", nullptr},
        {"absent handle", [](Json& e) { e.erase("h"); }, "MEGA{\"n\":\"a.jpg\"}", nullptr},
        {"string size", [](Json& e) { e["s"] = "5"; }, "MEGA{\"n\":\"a.jpg\"}", nullptr},
        {"object parent", [](Json& e) { e["p"] = Json::object(); }, "MEGA{\"n\":\"a.jpg\"}", nullptr},
        {"number attributes", [](Json& e) { e["a"] = 3; }, "MEGA{\"n\":\"a.jpg\"}", nullptr},
        {"array fa", [](Json& e) { e["fa"] = Json::array(); }, "MEGA{\"n\":\"a.jpg\"}", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh entry for each case keeps one edit from reaching the next. Its key part is the
        // good one, so a failure can only come from the edited field or the attributes.
        Json entry = f.entry(good, c.attributes);
        c.edit(entry);
        if (c.check) {
            c.check(_decryptNode(entry, f.folderKey));
        } else {
            // Even the TypeError for a bad handle arrives as a FormatError, because _decryptNode
            // catches it in its loop and throws its own.
            EXPECT_THROW(_decryptNode(entry, f.folderKey), FormatError);
        }
    }
}

TEST(MegaNodes, RootHandleIsTheEntryKeyedByItself)
{
    // The root stands last, behind a non-object, a numeric handle, a child keyed by another
    // handle, an entry without "k" and one whose owner is empty. Its own handle is only in the
    // second part of "k", so each part must be looked at.
    const Json entries = Json::parse(R"([
        "not an object",
        {"h": 5, "k": "5:abc"},
        {"h": "child", "k": "root:abc"},
        {"h": "nok"},
        {"h": ":x", "k": ":x:abc"},
        {"h": "root", "k": "other:abc/root:def"}
    ])");
    EXPECT_EQ(_sharedFolderRootHandle(entries), "root");
    // Here "a" is keyed by "b", and the "k" of "b" has no colon and so names no owner. No entry is
    // keyed by itself.
    EXPECT_FALSE(_sharedFolderRootHandle(Json::parse(R"([{"h":"a","k":"b:c"},{"h":"b","k":"a"}])")));
}

// --- names ---

TEST(MegaNames, SupportedExtensions)
{
    // Case doesn't matter, and in "a.b.dng" only the text after the last dot counts.
    for (const char* name : {"a.jpg", "A.JPEG", "x.cr3", "IMG.Nef", "clip.MOV", "v.m2ts", "v.3gp", "a.b.dng", "s.webm"}) {
        EXPECT_TRUE(_supportedPhoto(QString::fromUtf8(name))) << name;
    }
    // "jpg" has no dot and "folder." has nothing after it, so neither has an extension;
    // "a.jpg.txt" is judged by "txt".
    for (const char* name : {"README", "folder.", "a.png", "a.heic", "a.tiff", "a.jpg.txt", "jpg", ".", ""}) {
        EXPECT_FALSE(_supportedPhoto(QString::fromUtf8(name))) << name;
    }
}

TEST(MegaNames, SafeNameKeepsOnlyPortableCharacters)
{
    EXPECT_EQ(_safeName(QStringLiteral("abc_XYZ-09.jpg")), "abc_XYZ-09.jpg");
    // The blank, the slashes, the backslash, the colon and the accented letter each become one
    // underscore, while dots stay.
    EXPECT_EQ(_safeName(QStringLiteral("a b/../c\\d:é")), "a_b_.._c_d__");
    // One emoji is a surrogate pair in UTF-16, and each half is replaced on its own.
    EXPECT_EQ(_safeName(QString::fromUtf8("\xF0\x9F\x93\xB7")), "__");
}

} // namespace
} // namespace vorqa
