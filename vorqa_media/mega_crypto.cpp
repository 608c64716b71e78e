/*
 * Turns a public folder link and the folder's JSON listing into decrypted nodes and content
 * ciphers. The link's fragment gives the 16-byte folder key, which decrypts the node key in each
 * entry's "k". That node key, folded to 16 bytes, then opens the entry's attributes with CBC, and
 * for a file it also sets up the CTR cipher for the content. Faults are thrown as exceptions, and
 * no state is kept between calls.
 */
#include "vorqa_media/mega_crypto.h"

#include <algorithm>
#include <array>

#include <QStringDecoder>
#include <QUrl>

#include "platform/errors.h"
#include "vorqa_media/photo_models.h"

namespace vorqa {
namespace {

const QByteArray zeroIv(16, '\0');

// Stateless makes a sequence cut off at the end count as an error instead of being held back for
// more input.
QString fromUtf8Strict(QByteArrayView bytes, const char* failure)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() returns a deferred result, and storing it in a QString runs the conversion.
    // hasError() means nothing before that.
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) throw FormatError(failure);
    return text;
}

std::optional<QString> optQString(const Json& obj, std::string_view key)
{
    const std::optional<std::string> value = optString(obj, key);
    if (!value) return std::nullopt;
    return fromUtf8Strict(*value, "Invalid UTF-8 text");
}

// The attributes are decrypted first, so a wrong node key fails here and _decryptNode can go on to
// its next key part.
DecryptedNode decryptNodeWithKey(const Json& entry, QByteArray nodeKey)
{
    const Json attributes = _decryptAttributes(optString(entry, "a"), nodeKey);
    // The contains() check must come first, since operator[] on a const object needs the key to
    // exist.
    const Json* h = entry.contains("h") ? &entry["h"] : nullptr;
    if (!h || !h->is_string()) throw TypeError("The node handle is not a string");

    DecryptedNode node;
    node.handle = fromUtf8Strict(h->get_ref<const std::string&>(), "Invalid UTF-8 text");
    node.parent = optQString(entry, "p");
    node.type = optInt64(entry, "t").value_or(0);
    node.size = optInt64(entry, "s").value_or(0);
    node.timestamp = optInt64(entry, "ts");
    node.name = optQString(attributes, "n").value_or(QStringLiteral("Untitled"));
    // The key is moved only after the attributes were decrypted with it. It is kept unfolded
    // because _fileCipher needs the bytes past the sixteenth.
    node.key = std::move(nodeKey);
    node.fileAttributes = optQString(entry, "fa");
    return node;
}

} // namespace

// Rewrites the URL alphabet to the standard one and restores the padding: "-_8" becomes "+/8=",
// which decodes to fb ff.
QByteArray _decode64(QByteArrayView text)
{
    QByteArray standard = text.toByteArray();
    standard.replace('-', '+').replace('_', '/');
    while (standard.size() % 4 != 0) standard.append('=');
    // Aborting on errors matters because Qt would otherwise skip characters outside the alphabet
    // and return wrong bytes.
    auto result = QByteArray::fromBase64Encoding(standard, QByteArray::AbortOnBase64DecodingErrors);
    if (result.decodingStatus != QByteArray::Base64DecodingStatus::Ok) throw FormatError("Invalid Base64 text.");
    return std::move(result.decoded);
}

QByteArray _decode64(const QString& text)
{
    return _decode64(QByteArrayView(text.toUtf8()));
}

// XORs bytes 0-15 with bytes 16-31, so 0x30 and 0x20 give 0x10. Sixteen bytes pass unchanged, 17
// to 31 are refused, and bytes past 32 are ignored.
QByteArray _unmergeKey(QByteArrayView key)
{
    if (key.size() == 16) return key.toByteArray();
    if (key.size() < 32) throw FormatError("Invalid file key");
    QByteArray folded(16, '\0');
    for (int i = 0; i < 16; ++i) folded[i] = static_cast<char>(key[i] ^ key[i + 16]);
    return folded;
}

Json _decryptAttributes(const std::optional<std::string>& attributes, QByteArrayView nodeKey)
{
    if (!attributes) throw FormatError("Missing attributes");
    const QByteArray encrypted = _decode64(QByteArrayView(*attributes));
    const QByteArray key = _unmergeKey(nodeKey);
    QByteArray plain = aes128CbcDecrypt(key, zeroIv, encrypted);
    // Zero padding has to go before the JSON is parsed. A text that fills its last block has no
    // zero and stays whole.
    if (const qsizetype zero = plain.indexOf('\0'); zero >= 0) plain.truncate(zero);
    const QString text = fromUtf8Strict(plain, "Invalid attributes");
    // The prefix also tells a right key from a wrong one, since CBC itself reports no such
    // mismatch.
    if (!text.startsWith(QLatin1String("MEGA"))) throw FormatError("Invalid attributes");
    const std::optional<Json> map = tryParse(text.mid(4).toStdString());
    if (!map || !map->is_object()) throw FormatError("Invalid attributes");
    return *map;
}

Aes128Ctr _fileCipher(QByteArrayView nodeKey)
{
    // Guards the slice below, which reads up to byte 23. Lengths 24 to 31 pass here but are
    // refused by _unmergeKey, and so a 16-byte folder key fails as well.
    if (nodeKey.size() < 24) throw FormatError("Invalid file key");
    const QByteArray key = _unmergeKey(nodeKey);
    QByteArray counter = nodeKey.sliced(16, 8).toByteArray();
    // The low eight bytes count blocks, so zeros start the key stream at the beginning of the
    // file.
    counter.append(8, '\0');
    return Aes128Ctr(key, counter);
}

MegaFolderLink _parseFolderLink(const QString& link, const QStringList& linkDomains)
{
    const QUrl url(link.trimmed(), QUrl::StrictMode);
    if (!url.isValid()) throw MegaException("Invalid collection link.");
    const QString host = url.host(QUrl::FullyEncoded).toLower();
    bool onLinkDomain = false;
    for (const QString& domain : linkDomains) onLinkDomain = onLinkDomain || host == domain.toLower();
    if (!onLinkDomain) throw MegaException("Invalid collection link.");

    // The path stays encoded until it has been split, so an encoded slash inside a segment does
    // not divide it.
    QString path = url.path(QUrl::FullyEncoded);
    if (path.startsWith(QLatin1Char('/'))) path.remove(0, 1);
    const QStringList segments = path.split(QLatin1Char('/'));
    const qsizetype folder = segments.indexOf(QLatin1String("folder"));
    // The first "folder" segment counts, wherever it stands, and one more must follow:
    // "/x/folder/h2/more" gives h2.
    if (folder < 0 || folder + 1 >= segments.size()) throw MegaException("Please use a public collection link.");
    const QString handle = QUrl::fromPercentEncoding(segments[folder + 1].toUtf8());

    const QString fragment = url.fragment(QUrl::FullyEncoded);
    if (fragment.isEmpty()) {
        throw MegaException("The link does not contain the information required to access this folder.");
    }
    // A fragment may go on with "/folder/<sub-folder>"; the whole shared folder is opened.
    const QByteArray key = _decode64(fragment.section(QLatin1Char('/'), 0, 0));
    if (key.size() != 16) throw MegaException("The collection link key is invalid.");
    return MegaFolderLink{handle, key};
}

std::optional<QString> _sharedFolderRootHandle(const Json& entries)
{
    if (!entries.is_array()) return std::nullopt;
    for (const Json& entry : entries) {
        if (!entry.is_object()) continue;
        const auto h = entry.find("h");
        const auto k = entry.find("k");
        // Malformed entries are passed over, so one of them does not hide the root further on.
        if (h == entry.end() || k == entry.end() || !h->is_string() || !k->is_string()) continue;
        const QString handle = QString::fromStdString(h->get<std::string>());
        for (const QString& part : QString::fromStdString(k->get<std::string>()).split(QLatin1Char('/'))) {
            const qsizetype colon = part.indexOf(QLatin1Char(':'));
            // An owner of at least one character is required; ":x:abc" has its colon at 0 and is
            // skipped.
            if (colon > 0 && part.left(colon) == handle) return handle;
        }
    }
    return std::nullopt;
}

// The first part that yields a complete node wins. A fault in the entry itself, such as a size of
// the wrong type, makes each part fail in turn.
DecryptedNode _decryptNode(const Json& entry, QByteArrayView folderKey)
{
    const std::optional<std::string> k = optString(entry, "k");
    if (!k) throw FormatError("Missing node key");
    std::string lastFailure;
    for (const QByteArray& part : QByteArray::fromStdString(*k).split('/')) {
        try {
            // Without a colon lastIndexOf gives -1, so mid(0) takes the whole part; "x:y:KEY"
            // gives KEY.
            const QByteArray encrypted = _decode64(QByteArrayView(part.mid(part.lastIndexOf(':') + 1)));
            if (encrypted.size() % 16 != 0) throw FormatError("Invalid encrypted key");
            return decryptNodeWithKey(entry, aes128EcbDecrypt(folderKey, encrypted));
        } catch (const Error& failure) {
            // Only the failure of the last part tried reaches the final message.
            lastFailure = failure.toString();
        }
    }
    throw FormatError("Unable to decrypt node: " + lastFailure);
}

bool _supportedPhoto(const QString& name)
{
    static const std::array<QLatin1String, 39> supported = {
        QLatin1String("JPG"),  QLatin1String("JPEG"), QLatin1String("CR2"),  QLatin1String("CR3"),
        QLatin1String("CRW"),  QLatin1String("CRN"),  QLatin1String("NEF"),  QLatin1String("NEFX"),
        QLatin1String("NRW"),  QLatin1String("ARW"),  QLatin1String("AXR"),  QLatin1String("SRF"),
        QLatin1String("SR2"),  QLatin1String("RAF"),  QLatin1String("ORF"),  QLatin1String("RW2"),
        QLatin1String("RWL"),  QLatin1String("PEF"),  QLatin1String("DNG"),  QLatin1String("RAW"),
        QLatin1String("X3F"),  QLatin1String("3FR"),  QLatin1String("FFF"),  QLatin1String("IIQ"),
        QLatin1String("MOS"),  QLatin1String("MRW"),  QLatin1String("ERF"),  QLatin1String("KDC"),
        QLatin1String("DCR"),  QLatin1String("SRW"),  QLatin1String("MP4"),  QLatin1String("MOV"),
        QLatin1String("M4V"),  QLatin1String("AVI"),  QLatin1String("MKV"),  QLatin1String("WEBM"),
        QLatin1String("MTS"),  QLatin1String("M2TS"), QLatin1String("3GP"),
    };
    // Extraction is left to RawPhoto so that both agree on what an extension is. The table is
    // upper case and is compared exactly.
    RawPhoto named;
    named.name = name;
    const QString extension = named.extension();
    return std::any_of(supported.begin(), supported.end(),
                       [&](const QLatin1String& candidate) { return extension == candidate; });
}

// Works on UTF-16 units, so the length stays the same and an emoji becomes two underscores.
// Different names can end up equal: "a b" and "a_b" both give "a_b".
QString _safeName(const QString& text)
{
    QString safe = text;
    for (QChar& c : safe) {
        const char16_t u = c.unicode();
        const bool keep = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.' ||
                          u == '_' || u == '-';
        if (!keep) c = QLatin1Char('_');
    }
    return safe;
}

} // namespace vorqa
