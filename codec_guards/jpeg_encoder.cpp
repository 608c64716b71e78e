/*
 * Converts an Image row by row to 8-bit RGB and feeds it to libjpeg, collecting the JPEG in
 * memory. encode validates the image, prepares the EXIF payload and an inflated ICC profile, and
 * fills an EncodeJob. compress then runs the libjpeg call sequence on that job, with convertRow
 * refilling one shared row buffer for each scanline. All objects with destructors stay in encode's
 * frame, because a libjpeg error leaves compress by longjmp; encode turns the false result into an
 * ImageException.
 */
#include "codec_guards/jpeg_encoder.h"

#include "codec_guards/decoder_guards.h"
#include "codec_guards/libjpeg_errors.h"

#include <cstdlib>
#include <cstring>
#include <optional>

namespace vorqa {
namespace {

// Sample i of row y, widened to 8 bits the way the encoder takes it.
inline unsigned sampleAt(const std::uint8_t* row, std::size_t i, int bits)
{
    switch (bits) {
    case 16: return reinterpret_cast<const std::uint16_t*>(row)[i] >> 8;
    case 8: return row[i];
    default: {
        const std::size_t bit = i * static_cast<std::size_t>(bits);
        // Samples are packed from the high bit down. For 2-bit samples, i = 5 starts at bit 10, so
        // byte 1 is shifted right by 8 - 2 - 2 = 4 and masked with 3.
        const unsigned raw = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        return raw;
    }
    }
}

// The factor is 255 divided by the largest raw value, so full scale stays full scale: 3 * 85 and
// 15 * 17 both give 255. Wider samples arrive already reduced to 8 bits by sampleAt.
inline unsigned scaleUp(unsigned raw, int bits)
{
    return bits == 1 ? raw * 255 : bits == 2 ? raw * 85 : bits == 4 ? raw * 17 : raw;
}

// One image row as 8-bit RGB: palettes expanded (indices past the end black), gray repeated,
// alpha dropped.
void convertRow(const Image* image, std::uint32_t y, std::uint8_t* out) noexcept
{
    const std::uint8_t* row = image->row(y);
    const int bits = image->bitsPerChannel();
    const int channels = image->channels();
    const std::size_t width = image->width();
    if (image->palette) {
        const Palette& palette = *image->palette;
        const std::size_t count = palette.count();
        for (std::size_t x = 0; x < width; ++x) {
            // The index is used as read, without scaleUp, which would turn a 4-bit index 3 into
            // 51.
            const unsigned index = sampleAt(row, x * channels, bits == 16 ? 8 : bits);
            std::uint8_t* px = out + x * 3;
            if (index < count) {
                // Entries are palette.channels bytes apart but only three are copied, which drops
                // the alpha of a four-channel palette.
                std::memcpy(px, palette.entries.data() + index * static_cast<std::size_t>(palette.channels), 3);
            } else {
                px[0] = px[1] = px[2] = 0;
            }
        }
        return;
    }
    for (std::size_t x = 0; x < width; ++x) {
        std::uint8_t* px = out + x * 3;
        const std::size_t first = x * static_cast<std::size_t>(channels);
        if (channels <= 2) {
            px[0] = px[1] = px[2] = static_cast<std::uint8_t>(scaleUp(sampleAt(row, first, bits), bits));
        } else {
            for (int c = 0; c < 3; ++c) px[c] = static_cast<std::uint8_t>(scaleUp(sampleAt(row, first + c, bits), bits));
        }
    }
}

struct EncodeJob {
    const Image* image;
    int quality;
    const std::uint8_t* exif; // "Exif\0\0" + blob, or null
    unsigned exifSize;
    const std::uint8_t* icc;
    unsigned iccSize;
    std::uint8_t* row;
    // Starts null so that jpeg_mem_dest allocates the buffer itself; the caller has to free it.
    unsigned char* out;
    unsigned long outSize;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg longjmps out of this frame on error: it holds no C++ object with a destructor.
bool compress(EncodeJob* job)
{
    jpeg_compress_struct cinfo;
    LibjpegErrorManager errors;
    // The error manager and the jump target must be in place before jpeg_create_compress, which
    // can already report an error.
    cinfo.err = installLibjpegErrors(errors);
    if (setjmp(errors.jump)) {
        // errors lives in this frame, so its text has to be copied out before returning.
        std::memcpy(job->message, errors.message, sizeof job->message);
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &job->out, &job->outSize);
    cinfo.image_width = job->image->width();
    cinfo.image_height = job->image->height();
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, job->quality, TRUE);
    // jpeg_set_defaults picks 2x2 luma sampling for YCbCr, so the 1x1 factors have to be set after
    // it to keep chroma at full resolution.
    for (int i = 0; i < cinfo.num_components; ++i) {
        cinfo.comp_info[i].h_samp_factor = 1;
        cinfo.comp_info[i].v_samp_factor = 1;
    }
    cinfo.write_JFIF_header = TRUE;
    jpeg_start_compress(&cinfo, TRUE);
    // libjpeg accepts extra markers only after jpeg_start_compress and before the first scanline.
    if (job->exif != nullptr) jpeg_write_marker(&cinfo, JPEG_APP0 + 1, job->exif, job->exifSize);
    if (job->icc != nullptr) jpeg_write_icc_profile(&cinfo, job->icc, job->iccSize);
    while (cinfo.next_scanline < cinfo.image_height) {
        convertRow(job->image, cinfo.next_scanline, job->row);
        JSAMPROW row = job->row;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

} // namespace

std::vector<std::uint8_t> JpegEncoder::encode(const Image& image) const
{
    checkEncode(image);
    std::vector<std::uint8_t> exif;
    // A blob that is too large is left out and the encode goes on. The limit applies to the blob
    // without the six-byte prefix.
    if (!image.exif.empty() && image.exif.bytes().size() <= ExifBlob::maxSize) {
        exif = {'E', 'x', 'i', 'f', 0, 0};
        exif.insert(exif.end(), image.exif.bytes().begin(), image.exif.bytes().end());
    }
    // A deflated (PNG) profile is inflated here, on a copy: the image stays as the caller holds it.
    // A profile that does not inflate fails the encode, as inflating it fails anywhere.
    std::optional<IccProfile> inflated;
    if (image.iccProfile && image.iccProfile->compression != IccProfile::Compression::none) {
        inflated = *image.iccProfile;
        inflated->decompressed();
    }
    const IccProfile* source = inflated ? &*inflated : image.iccProfile ? &*image.iccProfile : nullptr;
    // The size is tested after inflation, since the inflated bytes are what gets written.
    const IccProfile* icc =
        source && !source->bytes.empty() && source->bytes.size() <= maxIccBytes ? source : nullptr;
    ZeroedBytes row(static_cast<std::size_t>(image.width()) * 3);
    EncodeJob job{};
    job.image = &image;
    job.quality = quality_;
    job.exif = exif.empty() ? nullptr : exif.data();
    job.exifSize = static_cast<unsigned>(exif.size());
    job.icc = icc ? icc->bytes.data() : nullptr;
    job.iccSize = icc ? static_cast<unsigned>(icc->bytes.size()) : 0;
    job.row = row.data();
    const bool ok = compress(&job);
    // libjpeg allocates the buffer with malloc, hence free. The guard also covers a throw while
    // the result vector is being built.
    struct FreeOutput {
        unsigned char* p;
        ~FreeOutput() { std::free(p); }
    } output{job.out};
    if (!ok) throw ImageException(std::string("JPEG encoding failed: ") + job.message);
    return std::vector<std::uint8_t>(job.out, job.out + job.outSize);
}

} // namespace vorqa
