// Draws the picture the watermark preview shows (a studio portrait in soft light: a backdrop,
// a figure's head and shoulders) and writes it as a JPEG. Run by the build; nothing is downloaded.
#include <cmath>
#include <cstdio>
#include <fstream>

#include "codec_guards/image.h"
#include "codec_guards/jpeg_encoder.h"

namespace {

double smooth(double edge0, double edge1, double x)
{
    const double t = std::fmin(1.0, std::fmax(0.0, (x - edge0) / (edge1 - edge0)));
    return t * t * (3 - 2 * t);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.jpg>\n", argv[0]);
        return 2;
    }
    constexpr int width = 900, height = 1200;
    vorqa::Image image(width, height, 3);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = image.row(std::size_t(y));
        for (int x = 0; x < width; ++x) {
            const double u = double(x) / width, v = double(y) / height;
            // Backdrop: a warm key light at the upper left falling off into teal shadow.
            const double light = std::exp(-((u - 0.3) * (u - 0.3) + (v - 0.25) * (v - 0.25)) * 4.0);
            double r = 40 + 150 * light, g = 62 + 120 * light, b = 66 + 80 * light;
            // Head and shoulders.
            const double head = std::hypot((u - 0.52) / 0.16, (v - 0.38) / 0.2);
            const double shoulders = std::hypot((u - 0.52) / 0.42, (v - 1.02) / 0.36);
            const double neck = std::fabs(u - 0.52) < 0.07 && v > 0.5 && v < 0.72 ? 1.0 : 0.0;
            const double skin = std::fmax(1 - smooth(0.94, 1.0, head), neck);
            const double cloth = 1 - smooth(0.97, 1.0, shoulders);
            const double shade = 0.65 + 0.35 * std::exp(-((u - 0.45) * (u - 0.45)) * 12.0);
            r = r * (1 - skin) + 214 * shade * skin;
            g = g * (1 - skin) + 164 * shade * skin;
            b = b * (1 - skin) + 138 * shade * skin;
            r = r * (1 - cloth) + 30 * shade * cloth;
            g = g * (1 - cloth) + 34 * shade * cloth;
            b = b * (1 - cloth) + 44 * shade * cloth;
            // Hair over the top of the head.
            const double hair = 1 - smooth(0.95, 1.0, std::hypot((u - 0.52) / 0.18, (v - 0.3) / 0.16));
            const double onTop = v < 0.36 ? hair : 0.0;
            r = r * (1 - onTop) + 52 * onTop;
            g = g * (1 - onTop) + 36 * onTop;
            b = b * (1 - onTop) + 30 * onTop;
            row[x * 3] = std::uint8_t(std::fmin(255, r));
            row[x * 3 + 1] = std::uint8_t(std::fmin(255, g));
            row[x * 3 + 2] = std::uint8_t(std::fmin(255, b));
        }
    }
    const std::vector<std::uint8_t> jpeg = vorqa::JpegEncoder(86).encode(image);
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
    return out ? 0 : 1;
}
