#pragma once
// A minimal camera RAW file for tests: a little-endian DNG with one IFD holding an uncompressed
// 16-bit RGGB mosaic. Plain C++ (no Qt), so every test program, the broker's included, can use it.

#include <cstdint>
#include <string>
#include <vector>

namespace vorqa::test {

struct TestDngOptions {
    std::uint32_t width = 64;  // even: the CFA repeats every 2 x 2
    std::uint32_t height = 64;
    std::string make = "Vorqa";
    std::string model = "Test Camera";
};

// The whole file: header, IFD, strings, colour matrix, then width * height 16-bit samples.
std::vector<std::uint8_t> buildTestDng(const TestDngOptions& options = {});

// Writes buildTestDng(options) to `path` (replacing it); throws std::runtime_error.
void writeTestDng(const std::string& path, const TestDngOptions& options = {});

} // namespace vorqa::test
