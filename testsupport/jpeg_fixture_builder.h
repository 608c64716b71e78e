#pragma once
// Test fixtures for the JPEG codec: synthetic images encoded by libjpeg-turbo in every layout
// our decoder must read, and libjpeg-turbo's own decode as the oracle. Test-only, no Qt.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorqa::test {

enum class JpegColour { gray, ycc, rgb, cmyk, ycck };
enum class Subsampling { s444, s422, s420, s440 };

struct JpegFixtureOptions {
    int width = 37;
    int height = 23;
    JpegColour colour = JpegColour::ycc;
    Subsampling subsampling = Subsampling::s420;
    bool progressive = false;
    bool arithmetic = false;
    int restartInterval = 0; // in MCUs
    int quality = 90;
    std::optional<int> orientation;   // written as an EXIF APP1
    std::vector<std::uint8_t> icc;    // written with jpeg_write_icc_profile
    std::uint32_t seed = 1;
    // Every pixel this value (per component) instead of the gradient.
    std::optional<std::vector<std::uint8_t>> flat;
    // These pixels (width x height x components) instead of the gradient.
    std::vector<std::uint8_t> pixels;
    // The pixels are YCbCr already: no colour conversion in the encoder.
    bool yccInput = false;
};

std::string describe(const JpegFixtureOptions& options);

// Gradient plus noise, width x height x components bytes (1 gray, 3 RGB, 4 CMYK).
std::vector<std::uint8_t> fixturePixels(const JpegFixtureOptions& options);
std::vector<std::uint8_t> makeJpegFixture(const JpegFixtureOptions& options);

struct OracleImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb; // 3 bytes per pixel, stored orientation
};

// libjpeg-turbo with JDCT_ISLOW and plain (repeating) upsampling; 4-component files are read
// raw and turned into RGB as (c x k) >> 8. Throws std::runtime_error when libjpeg refuses.
OracleImage oracleDecode(const std::vector<std::uint8_t>& jpeg);

// What libjpeg-turbo reads from a file's header.
struct JpegHeaderFacts {
    int components = 0;
    std::vector<std::pair<int, int>> sampling; // h, v per component
    bool jfif = false;
    int colourSpace = 0;                            // J_COLOR_SPACE of the file
    std::vector<std::vector<std::uint8_t>> app1;   // every APP1 payload
    std::optional<std::vector<std::uint8_t>> icc;  // jpeg_read_icc_profile
    int app2Count = 0;
};
JpegHeaderFacts readHeaderFacts(const std::vector<std::uint8_t>& jpeg);

// Offset of the first marker FF xx at or after `from`, or SIZE_MAX.
std::size_t findMarker(const std::vector<std::uint8_t>& jpeg, std::uint8_t marker, std::size_t from = 2);

} // namespace vorqa::test
