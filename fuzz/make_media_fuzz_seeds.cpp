// Writes the seeds of the embedded-JPEG and Canon-orientation fuzzers from the skeleton and
// fixture builders: make_media_fuzz_seeds <embedded folder> <canon folder>.
#include "testsupport/jpeg_fixture_builder.h"
#include "testsupport/jpeg_skeleton.h"

#include <fstream>
#include <string>

namespace {

// The folder must exist already, because the stream creates only the file.
void save(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) return 2;
    using vorqa::test::JpegSkeleton;
    const std::string embedded = argv[1], canon = argv[2];
    JpegSkeleton thumb;
    JpegSkeleton preview;
    // Frame marker 0xC2 is a progressive JPEG frame.
    preview.width = 1616, preview.height = 1080, preview.frameMarker = 0xC2, preview.scans = 2;
    std::vector<std::uint8_t> app1{'E', 'x', 'i', 'f', 0, 0};
    const auto t = thumb.build();
    // The thumbnail follows the Exif signature directly, so the preview holds a second JPEG start
    // inside its own APP1 segment.
    app1.insert(app1.end(), t.begin(), t.end());
    preview.app1 = app1;
    std::vector<std::uint8_t> raw{'I', 'I', 42, 0, 8, 0, 0, 0, 'C', 'R', 2, 0};
    // Pads the 12-byte TIFF and CR2 head, so the preview starts at offset 64. The thumbnail then
    // occurs twice: within the preview and after it.
    raw.resize(64, 0x42);
    const auto p = preview.build();
    raw.insert(raw.end(), p.begin(), p.end());
    raw.insert(raw.end(), t.begin(), t.end());
    save(embedded + "/raw-with-preview.bin", raw);
    save(embedded + "/thumbnail.jpg", t);
    JpegSkeleton lossless;
    // 0xC3 marks a lossless frame.
    lossless.frameMarker = 0xC3;
    save(embedded + "/lossless.jpg", lossless.build());

    vorqa::test::JpegFixtureOptions o;
    o.width = 24, o.height = 16, o.quality = 40;
    auto jpeg = vorqa::test::makeJpegFixture(o);
    jpeg.insert(jpeg.begin(), 6); // orientation 6
    save(canon + "/landscape-6.bin", jpeg);
    o.orientation = 1;
    jpeg = vorqa::test::makeJpegFixture(o);
    // The Canon fuzzer takes its first byte modulo 10 as the orientation, so this asks for 3 on a
    // JPEG built with orientation 1.
    jpeg.insert(jpeg.begin(), 3);
    save(canon + "/upright-exif-3.bin", jpeg);
    // The leading 8 is the chosen orientation. The TIFF head after it points to a directory at
    // offset 16, whose single entry is tag 0x0112 (orientation), a 16-bit value of 6.
    std::vector<std::uint8_t> cr2{8, 'I', 'I', 42, 0, 16, 0, 0, 0, 'C', 'R', 2, 0, 0, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
    save(canon + "/cr2-head.bin", cr2);
    return 0;
}
