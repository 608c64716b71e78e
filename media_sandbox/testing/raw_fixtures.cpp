// Writes the RAW fixtures of the end-to-end tests into the folder given as argument:
//   cfa.dng            64x48 16-bit CFA DNG (pattern 0,1,1,2, DNG 1.4, identity ColorMatrix1)
//   cfa-truncated.dng  its first 3,000 bytes
//   not-raw.dng        "II*\0" and 5 KB of random bytes
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::uint16_t kWidth = 64, kHeight = 48;

struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count;
    std::vector<std::uint8_t> data;  // little-endian value bytes
};

void put16(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

Entry shorts(std::uint16_t tag, std::vector<std::uint32_t> values)
{
    Entry e{tag, 3, static_cast<std::uint32_t>(values.size()), {}};
    for (auto v : values)
        put16(e.data, v);
    return e;
}

Entry longs(std::uint16_t tag, std::vector<std::uint32_t> values)
{
    Entry e{tag, 4, static_cast<std::uint32_t>(values.size()), {}};
    for (auto v : values)
        put32(e.data, v);
    return e;
}

Entry bytes(std::uint16_t tag, std::vector<std::uint8_t> values)
{
    return {tag, 1, static_cast<std::uint32_t>(values.size()), values};
}

Entry ascii(std::uint16_t tag, const std::string& text)
{
    std::vector<std::uint8_t> data(text.begin(), text.end());
    data.push_back(0);
    return {tag, 2, static_cast<std::uint32_t>(data.size()), data};
}

Entry rationals(std::uint16_t tag, std::uint16_t type, std::vector<std::pair<std::int32_t, std::int32_t>> values)
{
    Entry e{tag, type, static_cast<std::uint32_t>(values.size()), {}};
    for (auto [n, d] : values) {
        put32(e.data, static_cast<std::uint32_t>(n));
        put32(e.data, static_cast<std::uint32_t>(d));
    }
    return e;
}

std::vector<std::uint8_t> dng()
{
    const std::uint32_t pixelBytes = kWidth * kHeight * 2;
    std::vector<Entry> entries = {
        longs(254, {0}),
        longs(256, {kWidth}),
        longs(257, {kHeight}),
        shorts(258, {16}),
        shorts(259, {1}),
        shorts(262, {32803}),
        ascii(271, "Vorqa"),
        ascii(272, "Fixture"),
        longs(273, {0}),  // strip offset, set below
        shorts(274, {1}),
        shorts(277, {1}),
        longs(278, {kHeight}),
        longs(279, {pixelBytes}),
        shorts(284, {1}),
        shorts(33421, {2, 2}),
        bytes(33422, {0, 1, 1, 2}),
        bytes(50706, {1, 4, 0, 0}),
        bytes(50707, {1, 1, 0, 0}),
        ascii(50708, "Vorqa Fixture"),
        longs(50717, {65535}),
        rationals(50721, 10, {{1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}}),
        rationals(50728, 5, {{1, 1}, {1, 1}, {1, 1}}),
        shorts(50778, {21}),
    };
    const std::uint32_t ifdOffset = 8;
    const std::uint32_t ifdSize = 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
    // Values longer than four bytes follow the IFD, then the pixels.
    std::uint32_t extra = ifdOffset + ifdSize;
    std::uint32_t extraSize = 0;
    for (const auto& e : entries) {
        if (e.data.size() > 4)
            extraSize += static_cast<std::uint32_t>((e.data.size() + 1) & ~std::size_t(1));
    }
    const std::uint32_t pixelOffset = extra + extraSize;
    entries[8] = longs(273, {pixelOffset});

    std::vector<std::uint8_t> out = {'I', 'I', 42, 0};
    put32(out, ifdOffset);
    put16(out, static_cast<std::uint32_t>(entries.size()));
    std::vector<std::uint8_t> tail;
    for (const auto& e : entries) {
        put16(out, e.tag);
        put16(out, e.type);
        put32(out, e.count);
        if (e.data.size() <= 4) {
            std::vector<std::uint8_t> inline4 = e.data;
            inline4.resize(4, 0);
            out.insert(out.end(), inline4.begin(), inline4.end());
        } else {
            put32(out, extra + static_cast<std::uint32_t>(tail.size()));
            tail.insert(tail.end(), e.data.begin(), e.data.end());
            if (tail.size() % 2)
                tail.push_back(0);
        }
    }
    put32(out, 0);
    out.insert(out.end(), tail.begin(), tail.end());
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        for (std::uint32_t x = 0; x < kWidth; ++x)
            put16(out, 4096 + (x * 800) + (y * 600));
    }
    return out;
}

void save(const std::string& path, const std::vector<std::uint8_t>& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::string folder = argv[1];
    const std::vector<std::uint8_t> full = dng();
    save(folder + "/cfa.dng", full);
    save(folder + "/cfa-truncated.dng", std::vector<std::uint8_t>(full.begin(), full.begin() + 3000));
    std::vector<std::uint8_t> notRaw = {'I', 'I', 42, 0};
    std::mt19937 random(20261222);
    for (int i = 0; i < 5 * 1024; ++i)
        notRaw.push_back(static_cast<std::uint8_t>(random()));
    save(folder + "/not-raw.dng", notRaw);
    return 0;
}
