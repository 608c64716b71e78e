/*
 * Encodes synthetic images to JPEG through libjpeg and reads files back, either as pixels or as
 * header facts. The public functions own the vectors and turn a failed libjpeg call into
 * std::runtime_error, while three inner functions hold the setjmp frames and pass plain pointers
 * and a message buffer. A fixture goes from generated or supplied pixels through the encoder,
 * after which a colour profile, if asked for, is spliced into the finished bytes.
 */
#include "testsupport/jpeg_fixture_builder.h"

#include "codec_guards/exif_blob.h"
#include "codec_guards/libjpeg_errors.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>


namespace vorqa::test {
namespace {

// Samples per pixel, shared by the pixel generator and the encoder so that both agree on the row
// size.
int components(JpegColour c)
{
    switch (c) {
    case JpegColour::gray: return 1;
    case JpegColour::cmyk:
    case JpegColour::ycck: return 4;
    default: return 3;
    }
}

// libjpeg calls longjmp out of these frames: no C++ object with a destructor lives in them.
bool compress(const JpegFixtureOptions& o, const std::uint8_t* pixels, const std::uint8_t* exif, std::size_t exifSize,
              unsigned char** out, unsigned long* outSize, char* message)
{
    jpeg_compress_struct cinfo;
    LibjpegErrorManager err;
    cinfo.err = installLibjpegErrors(err);
    // The jump target must be set before the first libjpeg call that can fail. The text is copied
    // out because err dies with this frame.
    if (setjmp(err.jump)) {
        std::snprintf(message, JMSG_LENGTH_MAX, "%s", err.message);
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, out, outSize);
    cinfo.image_width = static_cast<JDIMENSION>(o.width);
    cinfo.image_height = static_cast<JDIMENSION>(o.height);
    cinfo.input_components = components(o.colour);
    cinfo.in_color_space = o.colour == JpegColour::gray ? JCS_GRAYSCALE
                           : components(o.colour) == 4 ? JCS_CMYK
                           : o.yccInput                ? JCS_YCbCr
                                                       : JCS_RGB;
    // Defaults follow from in_color_space, so that is set first. RGB input would become YCbCr in
    // the file, and CMYK would stay CMYK; the two overrides below keep RGB or select YCCK.
    jpeg_set_defaults(&cinfo);
    if (o.colour == JpegColour::rgb) jpeg_set_colorspace(&cinfo, JCS_RGB);
    if (o.colour == JpegColour::ycck) jpeg_set_colorspace(&cinfo, JCS_YCCK);
    jpeg_set_quality(&cinfo, o.quality, TRUE);
    // The colour space calls give YCbCr and YCCK 2x2 luma, so all factors go back to 1x1 before
    // the requested layout is applied. Gray, RGB and CMYK ignore the subsampling option.
    for (int i = 0; i < cinfo.num_components; ++i) {
        cinfo.comp_info[i].h_samp_factor = 1;
        cinfo.comp_info[i].v_samp_factor = 1;
    }
    if (o.colour == JpegColour::ycc || o.colour == JpegColour::ycck) {
        // Chroma stays 1x1 and luma grows: s420 gives 2x2, s422 gives 2x1, s440 gives 1x2. In YCCK
        // the K plane (component 3) keeps full resolution like luma.
        const int h = o.subsampling == Subsampling::s422 || o.subsampling == Subsampling::s420 ? 2 : 1;
        const int v = o.subsampling == Subsampling::s440 || o.subsampling == Subsampling::s420 ? 2 : 1;
        cinfo.comp_info[0].h_samp_factor = h;
        cinfo.comp_info[0].v_samp_factor = v;
        if (o.colour == JpegColour::ycck) {
            cinfo.comp_info[3].h_samp_factor = h;
            cinfo.comp_info[3].v_samp_factor = v;
        }
    }
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.arith_code = o.arithmetic ? TRUE : FALSE;
    cinfo.restart_interval = static_cast<unsigned>(o.restartInterval);
    // The scan script depends on the component count and colour space, so it is built after both
    // are settled.
    if (o.progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    // Markers may be written only between jpeg_start_compress and the first scanline. The Exif
    // segment thus follows the JFIF header, if there is one.
    if (exifSize > 0) jpeg_write_marker(&cinfo, JPEG_APP0 + 1, exif, static_cast<unsigned>(exifSize));
    const int rowBytes = o.width * cinfo.input_components;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels + static_cast<std::size_t>(cinfo.next_scanline) * rowBytes);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

bool decompress(const std::vector<std::uint8_t>& jpeg, std::vector<std::uint8_t>* rgb, int* width, int* height,
                char* message)
{
    jpeg_decompress_struct cinfo;
    LibjpegErrorManager err;
    cinfo.err = installLibjpegErrors(err);
    if (setjmp(err.jump)) {
        std::snprintf(message, JMSG_LENGTH_MAX, "%s", err.message);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.dct_method = JDCT_ISLOW;
    // jpeg_read_header fills in the decoding defaults, so these settings must come after it and
    // before jpeg_start_decompress.
    cinfo.do_fancy_upsampling = FALSE;
    const bool four = cinfo.num_components == 4;
    cinfo.out_color_space = four ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&cinfo);
    *width = static_cast<int>(cinfo.output_width);
    *height = static_cast<int>(cinfo.output_height);
    rgb->resize(static_cast<std::size_t>(*width) * *height * 3);
    // Four bytes per pixel fits both the CMYK and the RGB row. Plain malloc keeps an object with a
    // destructor out of this frame.
    unsigned char* row = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(*width) * 4));
    while (cinfo.output_scanline < cinfo.output_height) {
        // Taken before the read, which advances output_scanline.
        const std::size_t y = cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
        std::uint8_t* dst = rgb->data() + y * *width * 3;
        for (int x = 0; x < *width; ++x) {
            if (four) {
                const int k = row[x * 4 + 3];
                // Samples are scaled by K with 255 meaning no ink: c=200, k=128 gives 25600 >> 8 =
                // 100. Full white comes out as 254, since 255 * 255 >> 8 is 254.
                for (int c = 0; c < 3; ++c) dst[x * 3 + c] = static_cast<std::uint8_t>((row[x * 4 + c] * k) >> 8);
            } else {
                for (int c = 0; c < 3; ++c) dst[x * 3 + c] = row[x * 3 + c];
            }
        }
    }
    std::free(row);
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

bool readFacts(const std::vector<std::uint8_t>& jpeg, JpegHeaderFacts* facts, unsigned char** icc, unsigned* iccSize,
               char* message)
{
    jpeg_decompress_struct cinfo;
    LibjpegErrorManager err;
    cinfo.err = installLibjpegErrors(err);
    if (setjmp(err.jump)) {
        std::snprintf(message, JMSG_LENGTH_MAX, "%s", err.message);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    // libjpeg drops APP1 and APP2 payloads unless told beforehand to keep them. The limit 0xFFFF
    // exceeds any payload, so none is cut; the profile reader below needs the saved APP2 markers.
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    facts->components = cinfo.num_components;
    for (int i = 0; i < cinfo.num_components; ++i) {
        facts->sampling.emplace_back(cinfo.comp_info[i].h_samp_factor, cinfo.comp_info[i].v_samp_factor);
    }
    facts->jfif = cinfo.saw_JFIF_marker;
    facts->colourSpace = cinfo.jpeg_color_space;
    // The list belongs to cinfo and goes away with it, hence the copies. APP2 segments are counted
    // whatever they hold, not just profile chunks.
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) {
        if (m->marker == JPEG_APP0 + 1) facts->app1.emplace_back(m->data, m->data + m->data_length);
        if (m->marker == JPEG_APP0 + 2) ++facts->app2Count;
    }
    if (!jpeg_read_icc_profile(&cinfo, icc, iccSize)) *icc = nullptr;
    jpeg_destroy_decompress(&cinfo);
    return true;
}

} // namespace

JpegHeaderFacts readHeaderFacts(const std::vector<std::uint8_t>& jpeg)
{
    JpegHeaderFacts facts;
    unsigned char* icc = nullptr;
    unsigned iccSize = 0;
    char message[JMSG_LENGTH_MAX] = {};
    if (!readFacts(jpeg, &facts, &icc, &iccSize, message)) throw std::runtime_error(std::string("libjpeg: ") + message);
    // The profile buffer was allocated by libjpeg with malloc, so it is copied and released with
    // free.
    if (icc != nullptr) {
        facts.icc = std::vector<std::uint8_t>(icc, icc + iccSize);
        std::free(icc);
    }
    return facts;
}

std::string describe(const JpegFixtureOptions& o)
{
    // Both tables are indexed by enum value and must keep the order of JpegColour and Subsampling.
    // Default options give "ycc-420-37x23".
    static const char* colours[] = {"gray", "ycc", "rgb", "cmyk", "ycck"};
    static const char* samplings[] = {"444", "422", "420", "440"};
    std::string s = std::string(colours[static_cast<int>(o.colour)]) + "-" + samplings[static_cast<int>(o.subsampling)] +
                    "-" + std::to_string(o.width) + "x" + std::to_string(o.height);
    if (o.progressive) s += "-progressive";
    if (o.arithmetic) s += "-arithmetic";
    if (o.restartInterval) s += "-ri" + std::to_string(o.restartInterval);
    if (o.orientation) s += "-o" + std::to_string(*o.orientation);
    return s;
}

std::vector<std::uint8_t> fixturePixels(const JpegFixtureOptions& o)
{
    const int n = components(o.colour);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(o.width) * o.height * n);
    // Unsigned arithmetic wraps, so a given seed and size yield the same pixels on each run.
    // Changing the loop order would change the noise.
    std::uint32_t state = o.seed * 2654435761u + 12345;
    for (int y = 0; y < o.height; ++y) {
        for (int x = 0; x < o.width; ++x) {
            for (int c = 0; c < n; ++c) {
                state = state * 1664525u + 1013904223u;
                // Taken from the top byte, as the low bits of such a generator repeat quickly. The
                // range is -16 to 15.
                const int noise = static_cast<int>((state >> 24) % 32) - 16;
                // Component 0 ramps across, 1 down, 2 diagonally: at width 37, x=18 gives 18 * 255
                // / 36 = 127. The max guards a one-pixel side against division by zero.
                const int base = c % 3 == 0 ? x * 255 / std::max(1, o.width - 1)
                                 : c % 3 == 1 ? y * 255 / std::max(1, o.height - 1)
                                              : (x + y) * 255 / std::max(1, o.width + o.height - 2);
                // A flat colour needs one entry per component. K falls from 255 to about 128
                // across the row, so it never blackens the other inks.
                const int value = o.flat ? (*o.flat)[static_cast<std::size_t>(c)] : c == 3 ? 255 - base / 2 + noise : base + noise;
                pixels[(static_cast<std::size_t>(y) * o.width + x) * n + c] =
                    static_cast<std::uint8_t>(std::clamp(value, 0, 255));
            }
        }
    }
    return pixels;
}

std::vector<std::uint8_t> makeJpegFixture(const JpegFixtureOptions& o)
{
    // Supplied pixels are not measured here; they must hold width x height x components bytes.
    const auto pixels = o.pixels.empty() ? fixturePixels(o) : o.pixels;
    std::vector<std::uint8_t> exif;
    if (o.orientation) {
        ExifBlob blob;
        blob.setOrientation(static_cast<std::uint16_t>(*o.orientation));
        exif = {'E', 'x', 'i', 'f', 0, 0};
        exif.insert(exif.end(), blob.bytes().begin(), blob.bytes().end());
    }
    unsigned char* out = nullptr;
    unsigned long size = 0;
    char message[JMSG_LENGTH_MAX] = {};
    if (!compress(o, pixels.data(), exif.data(), exif.size(), &out, &size, message)) {
        std::free(out);
        throw std::runtime_error(std::string("libjpeg encode failed: ") + message);
    }
    std::vector<std::uint8_t> jpeg(out, out + size);
    std::free(out);
    if (!o.icc.empty()) {
        // jpeg_write_icc_profile must follow jpeg_start_compress; splice the APP2 chunks in after
        // SOI (and APP0) by hand so the profile size has no bearing on the encoder path above.
        std::vector<std::uint8_t> app2;
        // A segment length is at most 65535 and counts its own 2 bytes, the 12-byte tag and the 2
        // numbering bytes, which leaves 65519 for data. A 70000-byte profile makes two chunks,
        // 65519 and 4481 bytes.
        const std::size_t chunk = 65519;
        const std::size_t count = (o.icc.size() + chunk - 1) / chunk;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t len = std::min(chunk, o.icc.size() - i * chunk);
            const std::size_t segment = len + 16;
            app2.insert(app2.end(), {0xFF, 0xE2, std::uint8_t(segment >> 8), std::uint8_t(segment)});
            const char* tag = "ICC_PROFILE";
            // Twelve bytes take in the terminating zero, which is part of the tag. Chunk numbers
            // start at 1.
            app2.insert(app2.end(), tag, tag + 12);
            app2.push_back(std::uint8_t(i + 1));
            app2.push_back(std::uint8_t(count));
            app2.insert(app2.end(), o.icc.begin() + i * chunk, o.icc.begin() + i * chunk + len);
        }
        std::size_t at = 2;
        // The APP0 length includes its own two bytes but not the marker: a length of 16 gives
        // offset 20, just past the segment. Without APP0 the chunks go directly after SOI.
        if (jpeg[2] == 0xFF && jpeg[3] == 0xE0) at = 4 + ((jpeg[4] << 8) | jpeg[5]);
        jpeg.insert(jpeg.begin() + at, app2.begin(), app2.end());
    }
    return jpeg;
}

OracleImage oracleDecode(const std::vector<std::uint8_t>& jpeg)
{
    OracleImage image;
    char message[JMSG_LENGTH_MAX] = {};
    if (!decompress(jpeg, &image.rgb, &image.width, &image.height, message)) {
        throw std::runtime_error(std::string("libjpeg decode failed: ") + message);
    }
    return image;
}

std::size_t findMarker(const std::vector<std::uint8_t>& jpeg, std::uint8_t marker, std::size_t from)
{
    // A plain byte search that does not walk segments, so a matching pair inside a payload counts
    // too. Writing i + 1 on the left keeps an empty vector from wrapping the bound.
    for (std::size_t i = from; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == marker) return i;
    }
    return SIZE_MAX;
}

} // namespace vorqa::test
