#pragma once
// JPEG skeletons for structure walks: real marker layout and frame sizes, scan bytes with
// stuffed FF 00 pairs and restart markers, no entropy coding. Test-only, header-only, no Qt.

#include <cstdint>
#include <vector>

namespace vorqa::test {

struct JpegSkeleton {
    std::uint32_t width = 160;
    std::uint32_t height = 120;
    std::uint8_t frameMarker = 0xC0;
    std::vector<std::uint8_t> app1;   // APP1 payload (e.g. "Exif\0\0" + a TIFF holding a thumbnail)
    std::size_t stuffedPairs = 3;     // FF 00 pairs in the scan data
    std::size_t restartMarkers = 2;   // FF D0.. in the scan data
    std::size_t plainScanBytes = 40;  // bytes without FF
    int scans = 1;                    // a DHT segment stands between scans
    std::size_t fillBeforeEoi = 0;    // extra FF bytes before the D9

    std::vector<std::uint8_t> build() const
    {
        std::vector<std::uint8_t> b{0xFF, 0xD8};
        auto segment = [&](std::uint8_t marker, const std::vector<std::uint8_t>& payload) {
            const std::size_t length = payload.size() + 2;
            b.insert(b.end(), {0xFF, marker, std::uint8_t(length >> 8), std::uint8_t(length)});
            b.insert(b.end(), payload.begin(), payload.end());
        };
        segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
        if (!app1.empty()) segment(0xE1, app1);
        segment(0xDB, std::vector<std::uint8_t>(65, 1));
        segment(frameMarker, {8, std::uint8_t(height >> 8), std::uint8_t(height), std::uint8_t(width >> 8),
                              std::uint8_t(width), 3, 1, 0x22, 0, 2, 0x11, 0, 3, 0x11, 0});
        for (int s = 0; s < scans; ++s) {
            segment(0xC4, std::vector<std::uint8_t>(17 + 1, 0));
            segment(0xDA, {3, 1, 0, 2, 0x11, 3, 0x11, 0, 63, 0});
            for (std::size_t i = 0; i < plainScanBytes; ++i) b.push_back(std::uint8_t(0x11 + i % 200));
            for (std::size_t i = 0; i < stuffedPairs; ++i) b.insert(b.end(), {0x5A, 0xFF, 0x00});
            for (std::size_t i = 0; i < restartMarkers; ++i) b.insert(b.end(), {0x33, 0xFF, std::uint8_t(0xD0 + i % 8)});
        }
        b.insert(b.end(), fillBeforeEoi, 0xFF);
        b.insert(b.end(), {0xFF, 0xD9});
        return b;
    }
};

} // namespace vorqa::test
