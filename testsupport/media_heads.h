#pragma once
// Hand-built first bytes of media files, programs and documents: just enough of each format for a
// header check, padded with zeros. Shared by the header tests and the fuzz seed writer.

#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include <QByteArray>

namespace vorqa::test {

// A literal's bytes, embedded zeros included.
template <std::size_t N>
QByteArray bytes(const char (&text)[N])
{
    return QByteArray(text, qsizetype(N - 1));
}
inline QByteArray bytes(std::string_view text) { return QByteArray(text.data(), qsizetype(text.size())); }

// `head` followed by zeros up to `size` bytes (never cut).
inline QByteArray padded(QByteArray head, qsizetype size = 64)
{
    if (head.size() < size) head.append(QByteArray(size - head.size(), '\0'));
    return head;
}

// An ISO base-media file: a 24-byte "ftyp" box with the 4-byte major brand.
inline QByteArray isoHead(std::string_view brand)
{
    return padded(bytes("\0\0\0\x18" "ftyp") + bytes(brand) + bytes("\0\0\0\0") + bytes(brand));
}

inline QByteArray jpegHead() { return padded(bytes("\xff\xd8\xff\xe0\x00\x10JFIF\x00")); }
inline QByteArray pngHead() { return padded(bytes("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR")); }
inline QByteArray webpHead() { return padded(bytes("RIFF\x24\x00\x00\x00WEBPVP8 ")); }
inline QByteArray aviHead() { return padded(bytes("RIFF\x24\x00\x00\x00" "AVI LIST")); }
inline QByteArray ebmlHead() { return padded(bytes("\x1a\x45\xdf\xa3\x9f\x42\x86\x81\x01")); }
inline QByteArray tiffLittleHead() { return padded(bytes("II*\0\x08\0\0\0")); }
inline QByteArray tiffBigHead() { return padded(bytes("MM\0*\0\0\0\x08")); }
// A Canon CR2 is a little-endian TIFF with "CR" at 8.
inline QByteArray cr2Head() { return padded(bytes("II*\0\x10\0\0\0CR\x02\0")); }
inline QByteArray orfHead() { return padded(bytes("IIRO\x08\x00\x00\x00")); }
inline QByteArray panasonicHead() { return padded(bytes("IIU\0\x08\0\0\0")); }
inline QByteArray rafHead() { return padded(bytes("FUJIFILMCCD-RAW 0201FF383501")); }
inline QByteArray x3fHead() { return padded(bytes("FOVb\x00\x00\x02\x00")); }
inline QByteArray mrwHead() { return padded(bytes("\0MRM\0\0\0\x20")); }
inline QByteArray crwHead() { return padded(bytes("II\x1a\0\0\0HEAPCCDR\x02\0")); }

// MPEG transport stream of `size` bytes: sync bytes 47 every `packet` bytes from `start`.
inline QByteArray transportStreamHead(qsizetype size, qsizetype packet = 188)
{
    qsizetype start = packet == 192 ? 4 : 0;
    QByteArray head(size, '\0');
    for (qsizetype at = start; at < size; at += packet) head[at] = 0x47;
    return head;
}

inline QByteArray programHead() { return padded(bytes("MZ\x90\x00\x03\x00\x00\x00")); }
inline QByteArray elfHead() { return padded(bytes("\x7f" "ELF\x02\x01\x01")); }
inline QByteArray machOHead() { return padded(bytes("\xfe\xed\xfa\xcf\x07\x00\x00\x01")); }
inline QByteArray zipHead() { return padded(bytes("PK\x03\x04\x14\x00")); }
inline QByteArray pdfHead() { return padded(bytes("%PDF-1.7\n")); }
// Byte-order mark, blank lines, then an HTML page.
inline QByteArray htmlPageHead() { return bytes("\xef\xbb\xbf\r\n\r\n  \n<!DOCTYPE html><html><body></body></html>\n"); }

// Named samples for a seed corpus.
inline std::vector<std::pair<const char*, QByteArray>> mediaHeadSamples()
{
    return {
        {"jpeg", jpegHead()}, {"png", pngHead()}, {"webp", webpHead()}, {"avi", aviHead()},
        {"ebml", ebmlHead()}, {"iso-qt", isoHead("qt  ")}, {"iso-heic", isoHead("heic")},
        {"iso-crx", isoHead("crx ")}, {"iso-3gp5", isoHead("3gp5")}, {"tiff-ii", tiffLittleHead()},
        {"tiff-mm", tiffBigHead()}, {"cr2", cr2Head()}, {"orf", orfHead()}, {"panasonic", panasonicHead()},
        {"raf", rafHead()}, {"x3f", x3fHead()}, {"mrw", mrwHead()}, {"crw", crwHead()},
        {"ts-188", transportStreamHead(377)}, {"ts-192", transportStreamHead(389, 192)},
        {"mz", programHead()}, {"elf", elfHead()}, {"macho", machOHead()}, {"zip", zipHead()},
        {"pdf", pdfHead()}, {"html", htmlPageHead()},
    };
}

} // namespace vorqa::test
