// Writes the JPEG decoder fuzzer's seed corpus: small libjpeg-turbo files in each layout the
// decoder handles. Run by hand when the layouts change: make_jpeg_fuzz_seeds <folder>.
#include "testsupport/jpeg_fixture_builder.h"

#include <cstdio>
#include <fstream>
#include <string>

// Eight layouts, each sequential and progressive, plus one oriented file make 17 seeds.
int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    using namespace vorqa::test;
    int written = 0;
    // The file name comes from describe(o), so two option sets described alike would overwrite
    // each other while both are counted. The folder must already exist, as nothing here creates
    // it.
    auto write = [&](const JpegFixtureOptions& o) {
        const auto jpeg = makeJpegFixture(o);
        std::ofstream(std::string(argv[1]) + "/" + describe(o) + ".jpg", std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
        ++written;
    };
    const struct {
        JpegColour colour;
        Subsampling subsampling;
    } layouts[] = {{JpegColour::gray, Subsampling::s444}, {JpegColour::ycc, Subsampling::s444},
                   {JpegColour::ycc, Subsampling::s422},  {JpegColour::ycc, Subsampling::s420},
                   {JpegColour::ycc, Subsampling::s440},  {JpegColour::rgb, Subsampling::s444},
                   {JpegColour::cmyk, Subsampling::s444}, {JpegColour::ycck, Subsampling::s420}};
    for (const auto& layout : layouts) {
        for (bool progressive : {false, true}) {
            JpegFixtureOptions o;
            o.colour = layout.colour;
            o.subsampling = layout.subsampling;
            o.progressive = progressive;
            // Width 17 and height 9 are no multiple of 8, so every layout has edge blocks that the
            // picture only partly fills.
            o.width = 17;
            o.height = 9;
            o.quality = 50;
            // Only the sequential files get restart markers; the progressive ones are made with an
            // interval of 0.
            o.restartInterval = progressive ? 0 : 2;
            write(o);
        }
    }
    JpegFixtureOptions oriented;
    oriented.width = 9;
    oriented.height = 5;
    oriented.orientation = 6;
    // Forty filler bytes rather than a real colour profile.
    oriented.icc = std::vector<std::uint8_t>(40, 7);
    write(oriented);
    std::printf("wrote %d seeds\n", written);
    return 0;
}
