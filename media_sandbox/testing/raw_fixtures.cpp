// Writes the RAW fixtures of the end-to-end tests into the folder given as argument:
//   cfa.dng            64x48 16-bit CFA DNG (the shared test DNG)
//   cfa-truncated.dng  its first 3,000 bytes
//   not-raw.dng        "II*\0" and 5 KB of random bytes
#include "testsupport/dng_builder.h"

#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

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
    vorqa::test::TestDngOptions options;
    options.width = 64;
    options.height = 48;
    const std::vector<std::uint8_t> full = vorqa::test::buildTestDng(options);
    save(folder + "/cfa.dng", full);
    save(folder + "/cfa-truncated.dng", std::vector<std::uint8_t>(full.begin(), full.begin() + 3000));
    std::vector<std::uint8_t> notRaw = {'I', 'I', 42, 0};
    std::mt19937 random(20261222);
    for (int i = 0; i < 5 * 1024; ++i)
        notRaw.push_back(static_cast<std::uint8_t>(random()));
    save(folder + "/not-raw.dng", notRaw);
    return 0;
}
