/*
 * Encodes small synthetic images and checks the bytes with readers that share no code with the
 * encoder: libpng for pixels and metadata, the pngcheck command for file structure, and zlib for
 * the raw filtered rows. chunks() splits a file so that tests can look at single chunks, and
 * inflateIdat() builds on it. PngChunkFiller is also driven alone, through fill(). The PngEncoder
 * tests that call pngcheck() need that command to be installed, as they look for its exit status
 * in the returned text.
 */
#include "codec_guards/png_encoder.h"

#include "platform/errors.h"

#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <unistd.h>

namespace vorqa {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Chunk {
    std::string type;
    Bytes data;
};

// Starts after the 8-byte signature. Each chunk is a 4-byte length, a 4-byte type, the data and a
// 4-byte CRC, so the step is 12 + n: IHDR at 8 with 13 data bytes puts the next chunk at 33. The
// CRC is skipped, not checked.
std::vector<Chunk> chunks(const Bytes& png)
{
    std::vector<Chunk> out;
    for (std::size_t p = 8; p + 12 <= png.size();) {
        const std::uint32_t n = (png[p] << 24) | (png[p + 1] << 16) | (png[p + 2] << 8) | png[p + 3];
        out.push_back({std::string(png.begin() + long(p) + 4, png.begin() + long(p) + 8),
                       Bytes(png.begin() + long(p) + 8, png.begin() + long(p) + 8 + n)});
        p += 12 + n;
    }
    return out;
}

// All IDAT chunks form one zlib stream, so they are joined before inflating. The result still has
// the filter byte in front of every row.
Bytes inflateIdat(const Bytes& png)
{
    Bytes z;
    for (const auto& c : chunks(png))
        if (c.type == "IDAT") z.insert(z.end(), c.data.begin(), c.data.end());
    // Room for 4 MiB of filtered rows. A larger test image would make uncompress fail; the biggest
    // one here needs 256 x 1,025 = 262,400 bytes.
    Bytes out(1 << 22);
    uLongf size = out.size();
    EXPECT_EQ(uncompress(out.data(), &size, z.data(), z.size()), Z_OK);
    out.resize(size);
    return out;
}

std::string pngcheck(const Bytes& png)
{
    // The process id keeps test processes running at the same time from sharing a file.
    const auto file = std::filesystem::temp_directory_path() / ("png-encode-" + std::to_string(::getpid()) + ".png");
    // The stream is a temporary, closed at the end of this statement, so the data is on disk
    // before the command starts.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    std::string out;
    // The shell appends the exit status to the output, so one string carries both the verdict and
    // the text shown on failure. If popen fails the string is empty and the search for status=0
    // fails too.
    if (FILE* p = ::popen(("pngcheck -v " + file.string() + " 2>&1; echo status=$?").c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    std::filesystem::remove(file);
    return out;
}

// libpng's reading, without transforms: rows as stored (big-endian 16-bit, packed indices).
struct Read {
    std::uint32_t width = 0, height = 0;
    int depth = 0, colourType = 0;
    std::vector<Bytes> rows;
    Bytes palette, trns, icc;
    std::string iccName;
    std::vector<std::pair<std::string, std::string>> text;
};

Read libpngRead(const Bytes& png)
{
    Read r;
    png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    struct Source {
        const Bytes* bytes;
        std::size_t pos;
    } source{&png, 0};
    // libpng takes a plain function pointer, so the lambda captures nothing and finds its position
    // through the io pointer.
    png_set_read_fn(p, &source, [](png_structp ps, png_bytep out, png_size_t n) {
        auto* s = static_cast<Source*>(png_get_io_ptr(ps));
        std::memcpy(out, s->bytes->data() + s->pos, n);
        s->pos += n;
    });
    // libpng reports errors by longjmp to this point, so it must be set before reading starts. A
    // refused file becomes a test failure and a Read without rows.
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_read_struct(&p, &info, nullptr);
        ADD_FAILURE() << "libpng refused the file";
        return r;
    }
    png_read_png(p, info, PNG_TRANSFORM_IDENTITY, nullptr);
    r.width = png_get_image_width(p, info);
    r.height = png_get_image_height(p, info);
    r.depth = png_get_bit_depth(p, info);
    r.colourType = png_get_color_type(p, info);
    png_bytepp rows = png_get_rows(p, info);
    const std::size_t rowBytes = png_get_rowbytes(p, info);
    // Rows are copied because libpng frees its own in png_destroy_read_struct. rowBytes is the
    // packed size: nine 4-bit pixels take 5 bytes.
    for (std::uint32_t y = 0; y < r.height; ++y) r.rows.emplace_back(rows[y], rows[y] + rowBytes);
    png_colorp plte;
    int count;
    if (png_get_PLTE(p, info, &plte, &count))
        for (int i = 0; i < count; ++i) r.palette.insert(r.palette.end(), {plte[i].red, plte[i].green, plte[i].blue});
    png_bytep alpha;
    int alphaCount;
    png_color_16p ignored;
    if (png_get_tRNS(p, info, &alpha, &alphaCount, &ignored)) r.trns.assign(alpha, alpha + alphaCount);
    png_charp name;
    int compression;
    png_bytep profile;
    png_uint_32 length;
    if (png_get_iCCP(p, info, &name, &compression, &profile, &length)) {
        r.iccName = name;
        r.icc.assign(profile, profile + length);
    }
    png_textp text;
    int textCount = 0;
    png_get_text(p, info, &text, &textCount);
    // The stated length is used, so the text is taken byte for byte.
    for (int i = 0; i < textCount; ++i) r.text.emplace_back(text[i].key, std::string(text[i].text, text[i].text_length));
    png_destroy_read_struct(&p, &info, nullptr);
    return r;
}

// The seed comes from the size, so each run gets the same pixels. Random bytes hardly compress,
// which keeps the encoded stream long enough to fill several chunks.
Image noise(std::uint32_t w, std::uint32_t h, int channels, SampleFormat format = SampleFormat::uint8)
{
    Image image(w, h, channels, format);
    std::mt19937 random(w * 31 + h);
    for (std::size_t i = 0; i < image.byteSize(); ++i) image.data()[i] = std::uint8_t(random());
    return image;
}

// Returns the sizes of the chunks written for total bytes sent in random pieces of 1 to 69,999
// bytes. Pieces above 65,536 make a single add() cross a chunk boundary. A total of 0 skips the
// loop and tests finish() alone.
std::vector<std::size_t> fill(std::size_t total, std::size_t seed)
{
    std::vector<std::size_t> sizes;
    PngChunkFiller filler([&](std::span<const std::uint8_t> data) { sizes.push_back(data.size()); });
    std::mt19937 random(static_cast<unsigned>(seed));
    Bytes piece(70000, 7);
    for (std::size_t sent = 0; sent < total;) {
        const std::size_t n = std::min<std::size_t>(total - sent, 1 + random() % 69999);
        filler.add(std::span(piece).first(n));
        sent += n;
    }
    filler.finish();
    return sizes;
}

TEST(PngChunkFiller, CutsAtExactly65536Bytes)
{
    // 150,000 is 2 x 65,536 + 18,928. The exact multiple below must not gain an empty last chunk,
    // while no input at all must still give one.
    EXPECT_EQ(fill(150000, 1), (std::vector<std::size_t>{65536, 65536, 18928}));
    EXPECT_EQ(fill(131072, 2), (std::vector<std::size_t>{65536, 65536}));
    EXPECT_EQ(fill(0, 3), (std::vector<std::size_t>{0}));
}

TEST(PngEncoder, RgbaNoiseFillsEveryIdatButTheLast)
{
    const Image image = noise(256, 256, 4);
    const Bytes png = PngEncoder().encode(image);
    EXPECT_NE(pngcheck(png).find("status=0"), std::string::npos) << pngcheck(png);
    std::vector<std::size_t> idat;
    for (const auto& c : chunks(png))
        if (c.type == "IDAT") idat.push_back(c.data.size());
    // Without at least two chunks the loop below would check nothing.
    ASSERT_GE(idat.size(), 2u);
    for (std::size_t i = 0; i + 1 < idat.size(); ++i) EXPECT_EQ(idat[i], 65536u);
    EXPECT_GT(idat.back(), 0u);
    const Read r = libpngRead(png);
    EXPECT_EQ(r.colourType, PNG_COLOR_TYPE_RGBA);
    for (std::uint32_t y = 0; y < 256; ++y) ASSERT_EQ(r.rows[y], Bytes(image.row(y), image.row(y) + image.rowStride())) << y;
    const Bytes raw = inflateIdat(png);
    // A filtered row is 1 + 256 x 4 bytes, so its filter byte sits at y x 1,025; 4 is Paeth.
    for (std::uint32_t y = 0; y < 256; ++y) EXPECT_EQ(raw[y * (256 * 4 + 1)], 4);
}

TEST(PngEncoder, PaletteWithAlphaWritesPlteAndTrns)
{
    Image image(9, 5, 1, SampleFormat::uint4);
    // Two indices go into each byte, the left pixel in the high nibble. Nine pixels take five
    // bytes.
    for (std::uint32_t y = 0; y < 5; ++y)
        for (std::uint32_t x = 0; x < 9; x += 2) image.row(y)[x / 2] = std::uint8_t(((x + y) % 3) << 4 | ((x + y + 1) % 3));
    // Four channels per entry: the encoder must split them into RGB triples for PLTE and the
    // alphas 255, 128, 0 for tRNS.
    image.palette = Palette{4, {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0}};
    const Bytes png = PngEncoder().encode(image);
    EXPECT_NE(pngcheck(png).find("status=0"), std::string::npos) << pngcheck(png);
    const Read r = libpngRead(png);
    EXPECT_EQ(r.colourType, PNG_COLOR_TYPE_PALETTE);
    EXPECT_EQ(r.depth, 4);
    EXPECT_EQ(r.palette, (Bytes{255, 0, 0, 0, 255, 0, 0, 0, 255}));
    EXPECT_EQ(r.trns, (Bytes{255, 128, 0}));
    for (std::uint32_t y = 0; y < 5; ++y) // the nine indices; the last nibble is padding
        for (std::uint32_t x = 0; x < 9; ++x)
            EXPECT_EQ((r.rows[y][x / 2] >> (x % 2 ? 0 : 4)) & 15, (image.row(y)[x / 2] >> (x % 2 ? 0 : 4)) & 15);
    const Bytes raw = inflateIdat(png);
    for (std::uint32_t y = 0; y < 5; ++y) EXPECT_EQ(raw[y * (5 + 1)], 0); // filter none on palette rows
}

TEST(PngEncoder, SixteenBitGrayIsBigEndian)
{
    Image image(7, 3, 1, SampleFormat::uint16);
    auto* s = reinterpret_cast<std::uint16_t*>(image.data());
    // The values reach 20 x 3,001 = 60,020, which fits in 16 bits. Most have two different bytes,
    // so a swapped order shows: 3,001 is 0x0BB9 and must be stored as 0B, then B9.
    for (int i = 0; i < 21; ++i) s[i] = std::uint16_t(i * 3001);
    const Bytes png = PngEncoder().encode(image);
    EXPECT_NE(pngcheck(png).find("status=0"), std::string::npos);
    const Read r = libpngRead(png);
    EXPECT_EQ(r.depth, 16);
    for (int i = 0; i < 21; ++i) {
        const Bytes& row = r.rows[i / 7];
        EXPECT_EQ((row[(i % 7) * 2] << 8) | row[(i % 7) * 2 + 1], i * 3001);
    }
}

TEST(PngEncoder, RgbTextProfileAndTinyImages)
{
    Image image = noise(33, 17, 3);
    image.textEntries = {{"Software", "Vorqa"}, {"Comment", "caf\xe9"}};
    // a minimal display profile libpng accepts: header, D50 illuminant, no tags
    Bytes profile(132, 0);
    // The size field is big-endian, so its last byte holds 132: the 128-byte header plus a tag
    // count of zero.
    profile[3] = 132;
    profile[8] = 2;
    std::memcpy(profile.data() + 12, "mntrRGB XYZ ", 12);
    std::memcpy(profile.data() + 36, "acsp", 4);
    const Bytes d50{0, 0, 0xF6, 0xD6, 0, 1, 0, 0, 0, 0, 0xD3, 0x2D};
    std::copy(d50.begin(), d50.end(), profile.begin() + 68);
    // Compression none makes the encoder deflate the profile itself, which the read-back below
    // relies on.
    image.iccProfile = IccProfile{"", IccProfile::Compression::none, profile};
    const Bytes png = PngEncoder().encode(image);
    const std::string check = pngcheck(png);
    EXPECT_NE(check.find("status=0"), std::string::npos) << check;
    EXPECT_NE(check.find("iCCP"), std::string::npos);
    const Read r = libpngRead(png);
    EXPECT_EQ(r.colourType, PNG_COLOR_TYPE_RGB);
    for (std::uint32_t y = 0; y < 17; ++y) EXPECT_EQ(r.rows[y], Bytes(image.row(y), image.row(y) + image.rowStride()));
    // iCCP: name, 0, method 0, zlib stream of the profile (read back with zlib itself)
    auto iccp = [](const Bytes& file) {
        for (const auto& c : chunks(file))
            if (c.type == "iCCP") return c.data;
        return Bytes{};
    };
    const Bytes chunk = iccp(png);
    // The first zero byte ends the name. The zlib stream starts two bytes later, after the
    // terminator and the method byte.
    const std::size_t nul = std::find(chunk.begin(), chunk.end(), 0) - chunk.begin();
    EXPECT_EQ(std::string(chunk.begin(), chunk.begin() + long(nul)), "ICC Profile");
    EXPECT_EQ(chunk[nul + 1], 0);
    Bytes inflated(4096);
    uLongf size = inflated.size();
    ASSERT_EQ(uncompress(inflated.data(), &size, chunk.data() + nul + 2, chunk.size() - nul - 2), Z_OK);
    inflated.resize(size);
    EXPECT_EQ(inflated, image.iccProfile->bytes);
    // a long name is cut to 79 bytes
    image.iccProfile->name = std::string(100, 'n');
    const Bytes named = iccp(PngEncoder().encode(image));
    EXPECT_EQ(std::find(named.begin(), named.end(), 0) - named.begin(), 79);
    ASSERT_EQ(r.text.size(), 2u);
    EXPECT_EQ(r.text[0], (std::pair<std::string, std::string>{"Software", "Vorqa"}));
    EXPECT_EQ(r.text[1].second, "caf\xe9"); // bytes as held

    Image one = noise(1, 1, 1);
    const Bytes tiny = PngEncoder().encode(one);
    EXPECT_NE(pngcheck(tiny).find("status=0"), std::string::npos);
    for (const auto& c : chunks(tiny)) {
        if (c.type != "IDAT") continue;
        // The two-byte zlib header: 0x78 is deflate with a 32 KiB window, 0x9C marks the default
        // level. A change of the encoder's window or level can alter them.
        EXPECT_EQ(c.data[0], 0x78);
        EXPECT_EQ(c.data[1], 0x9C);
    }
    // 2-bit gray with alpha becomes 8-bit (x 85)
    Image packed(2, 1, 2, SampleFormat::uint2);
    // Two pixels of two 2-bit samples fill one byte; 3, 1, 2, 0 times 85 gives 255, 85, 170, 0.
    packed.data()[0] = 0b11011000; // (3,1) (2,0)
    const Read p = libpngRead(PngEncoder().encode(packed));
    EXPECT_EQ(p.depth, 8);
    EXPECT_EQ(p.rows[0], (Bytes{255, 85, 170, 0}));
    EXPECT_THROW(PngEncoder().encode(Image(0, 3, 3)), ImageException);
}

} // namespace
} // namespace vorqa
