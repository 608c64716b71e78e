/*
 * Judges a file by its first bytes against the extension it carries. The head is first tested for
 * program, archive, document and script beginnings, which end the matter whatever the extension.
 * Otherwise its signature is turned into a short kind name, and a table of rules says whether that
 * kind suits the extension. Everything works on the bytes passed in and keeps no state. Extensions
 * are compared exactly, so they must arrive in lower case with their dot.
 */
#include "vorqa_uploader/media/media_header.h"

#include <array>
#include <initializer_list>
#include <string_view>

namespace vorqa {

namespace {

// Reading past the end of the head is "no match", never a read.
bool bytesAt(QByteArrayView head, qsizetype offset, std::string_view magic)
{
    if (offset < 0 || head.size() - offset < qsizetype(magic.size())) return false;
    return head.sliced(offset, qsizetype(magic.size())) == QByteArrayView(magic.data(), qsizetype(magic.size()));
}

bool startsWithAny(QByteArrayView head, std::initializer_list<std::string_view> magics)
{
    for (auto magic : magics) {
        if (bytesAt(head, 0, magic)) return true;
    }
    return false;
}

// Unicode's White_Space property and the byte-order mark. Deliberately not the file-name
// whitespace set: U+0085 belongs here.
bool isLeadingTextSpace(char16_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000 || c == 0xFEFF;
}

constexpr qsizetype textTestBytes = 1024;

// Skips leading space and ignores case, so a byte-order mark, a line break and "<HTML" still match
// "<html". Only the first textTestBytes bytes are decoded.
bool beginsWithDangerousText(QByteArrayView head)
{
    QString text = QString::fromUtf8(head.first(std::min(head.size(), textTestBytes)));
    qsizetype start = 0;
    while (start < text.size() && isLeadingTextSpace(text[start].unicode())) ++start;
    QString lower = text.sliced(start).toLower();
    for (auto prefix : {u"<!doctype html", u"<html", u"<script", u"<?php", u"javascript:", u"powershell"}) {
        if (lower.startsWith(QStringView(prefix))) return true;
    }
    return false;
}

// Bytes 8 to 11; bytes above 7F cannot be ASCII and become U+FFFD.
QString isoBrand(QByteArrayView head)
{
    QString brand;
    for (qsizetype i = 8; i < 12; ++i) {
        auto byte = static_cast<unsigned char>(head[i]);
        brand += byte > 0x7F ? QChar(QChar::ReplacementCharacter) : QChar(char16_t(byte));
    }
    // Brands are padded to four characters, so trimming and lowering turn "qt  " into "qt" and
    // "M4V " into "m4v".
    auto isAsciiSpace = [](QChar c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); };
    qsizetype begin = 0;
    qsizetype end = brand.size();
    while (begin < end && isAsciiSpace(brand[begin])) ++begin;
    while (end > begin && isAsciiSpace(brand[end - 1])) --end;
    return brand.sliced(begin, end - begin).toLower();
}

// One sync byte is an ordinary letter "G", so three are required, one packet apart.
bool isMpegTransportStream(QByteArrayView head)
{
    constexpr char sync = 0x47;
    qsizetype start = 0;
    qsizetype packet = 188;
    if (head.isEmpty()) return false;
    if (head[0] != sync) {
        // A 4-byte prefix before each 188-byte packet; tried only when byte 0 is not a sync byte.
        if (head.size() <= 4 || head[4] != sync) return false;
        start = 4;
        packet = 192;
    }
    // The last byte looked at is start + 2 * packet, so plain packets need 377 bytes (0, 188, 376)
    // and prefixed ones 389 (4, 196, 388). A shorter head is no match.
    return head.size() > start + 2 * packet && head[start + packet] == sync && head[start + 2 * packet] == sync;
}

bool oneOf(QStringView value, std::initializer_list<const char16_t*> options)
{
    for (auto option : options) {
        if (value == QStringView(option)) return true;
    }
    return false;
}

} // namespace

bool headLooksDangerous(QByteArrayView head)
{
    // The ELF literal is split because E is a hex digit and would otherwise be taken into the \x7f
    // escape.
    if (startsWithAny(head, {"MZ", "\x7f" "ELF", "#!", "%PDF", std::string_view("PK\x03\x04", 4),
                             std::string_view("PK\x05\x06", 4)})) {
        return true;
    }
    // Mach-O (both widths and byte orders) and universal binaries.
    if (startsWithAny(head, {"\xfe\xed\xfa\xce", "\xfe\xed\xfa\xcf", "\xce\xfa\xed\xfe", "\xcf\xfa\xed\xfe",
                             "\xca\xfe\xba\xbe"})) {
        return true;
    }
    return beginsWithDangerousText(head);
}

// The first match wins, and the names returned here are the ones headerKindFits compares, so both
// must change together. The transport stream test comes last, after the more specific signatures.
QString mediaHeaderKind(QByteArrayView head)
{
    using namespace std::string_view_literals;
    if (bytesAt(head, 0, "\xff\xd8\xff")) return QStringLiteral("jpeg");
    if (bytesAt(head, 0, "\x89PNG\r\n\x1a\n")) return QStringLiteral("png");
    if (bytesAt(head, 0, "RIFF") && bytesAt(head, 8, "WEBP")) return QStringLiteral("webp");
    if (bytesAt(head, 0, "RIFF") && bytesAt(head, 8, "AVI ")) return QStringLiteral("avi");
    if (bytesAt(head, 0, "\x1a\x45\xdf\xa3")) return QStringLiteral("ebml");
    // The length test protects isoBrand, which reads bytes 8 to 11 unchecked. A head with "ftyp"
    // at 4 and "qt  " at 8 becomes "iso:qt".
    if (head.size() >= 12 && bytesAt(head, 4, "ftyp")) return QStringLiteral("iso:") + isoBrand(head);
    // The sv suffix keeps the zero bytes. As a plain literal "MM\0*" would end after "MM" and also
    // claim the "MMOR" and "MM\0U" heads tested below.
    if (bytesAt(head, 0, "II*\0"sv) || bytesAt(head, 0, "MM\0*"sv)) return QStringLiteral("tiff");
    if (startsWithAny(head, {"IIRO", "IIRS", "MMOR"})) return QStringLiteral("orf");
    if (bytesAt(head, 0, "IIU\0"sv) || bytesAt(head, 0, "MM\0U"sv)) return QStringLiteral("panasonic");
    if (bytesAt(head, 0, "FUJIFILMCCD-RAW")) return QStringLiteral("raf");
    if (bytesAt(head, 0, "FOVb")) return QStringLiteral("x3f");
    // Without sv this literal would be empty and match every head that got this far.
    if (bytesAt(head, 0, "\0MRM"sv)) return QStringLiteral("mrw");
    if (bytesAt(head, 6, "HEAPCCDR")) return QStringLiteral("crw");
    if (isMpegTransportStream(head)) return QStringLiteral("mpegts");
    return QStringLiteral("unknown");
}

// Each extension is settled by the first rule that names it. Kinds can be shared: "tiff" suits
// ".tif" and many camera formats, so a match shows the container, not the camera format.
bool headerKindFits(QStringView kind, QStringView extension)
{
    const bool iso = kind.startsWith(u"iso:");
    // For "iso:heic" the brand is "heic"; for other kinds it stays empty.
    const QStringView brand = iso ? kind.sliced(4) : QStringView();
    auto is = [&](std::initializer_list<const char16_t*> extensions) { return oneOf(extension, extensions); };

    if (is({u".jpg", u".jpeg"})) return kind == u"jpeg";
    if (is({u".png"})) return kind == u"png";
    if (is({u".webp"})) return kind == u"webp";
    if (is({u".tif", u".tiff"})) return kind == u"tiff";
    if (is({u".heic", u".heif"})) {
        return iso && oneOf(brand, {u"heic", u"heix", u"hevc", u"hevx", u"heim", u"heis", u"mif1", u"msf1"});
    }
    if (is({u".mov"})) return iso && brand == u"qt";
    if (is({u".mp4", u".m4v"})) {
        return iso && oneOf(brand, {u"isom", u"iso2", u"iso4", u"iso5", u"iso6", u"mp41", u"mp42", u"avc1", u"m4v"});
    }
    // A prefix is enough here, so brands such as "3gp4" and "3gp5" both fit.
    if (is({u".3gp"})) return iso && brand.startsWith(u"3g");
    if (is({u".avi"})) return kind == u"avi";
    if (is({u".mkv", u".webm"})) return kind == u"ebml";
    if (is({u".mts", u".m2ts"})) return kind == u"mpegts";
    if (is({u".cr3", u".crn"})) return iso && brand.startsWith(u"crx");
    if (is({u".crw"})) return kind == u"crw";
    if (is({u".raf"})) return kind == u"raf";
    if (is({u".x3f"})) return kind == u"x3f";
    if (is({u".mrw"})) return kind == u"mrw";
    // Both the format's own signatures and the plain TIFF one are accepted, as in the next rule.
    if (is({u".orf"})) return kind == u"orf" || kind == u"tiff";
    if (is({u".rw2", u".rwl", u".raw"})) return kind == u"panasonic" || kind == u"tiff";
    if (is({u".cr2", u".nef", u".nefx", u".nrw", u".arw", u".axr", u".srf", u".sr2", u".pef", u".dng", u".3fr",
            u".fff", u".iiq", u".mos", u".erf", u".kdc", u".dcr", u".srw"})) {
        return kind == u"tiff";
    }
    // An extension without a rule fits no kind, so judgeMediaHead answers mismatch for it.
    return false;
}

MediaHeadVerdict judgeMediaHead(QByteArrayView head, QStringView extension)
{
    // Asked first so that a script named ".jpg" is reported as disguised rather than as a mere
    // mismatch. An "unknown" kind fits no rule and ends as mismatch.
    if (headLooksDangerous(head)) return MediaHeadVerdict::disguised;
    return headerKindFits(mediaHeaderKind(head), extension) ? MediaHeadVerdict::fits : MediaHeadVerdict::mismatch;
}

} // namespace vorqa
