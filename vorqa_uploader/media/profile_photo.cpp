/*
 * Turns the bytes of a photo into a square JPEG without metadata. A decoder is picked from the
 * data itself, the header is checked before any pixels are decoded, then the frame is cut to its
 * centre square, scaled and encoded. An ImageException on the way leaves as a FormatError whose
 * text tells which stage failed. The file variant does the bounded read and all of this in one
 * worker job.
 */
#include "vorqa_uploader/media/profile_photo.h"

#include <algorithm>
#include <memory>

#include "codec_guards/decoder_lookup.h"
#include "codec_guards/image_transform.h"
#include "codec_guards/jpeg_encoder.h"
#include "platform/async.h"
#include "platform/errors.h"
#include "vorqa_uploader/media/local_file.h"

namespace vorqa {
QByteArray prepareProfilePhoto(const QByteArray& bytes)
{
    const SharedBytes input = shareBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    std::unique_ptr<Decoder> decoder = findDecoderForData(input);
    if (!decoder) throw FormatError(photoFormatText);
    decoder->setMaxPixels(ProfilePhotoLimits::maxPixels);
    std::optional<DecodeInfo> info;
    try {
        info = decoder->startDecode(input);
    } catch (const ImageException&) {
        throw FormatError(photoStillText);
    }
    // Both sides are widened to 64 bits before multiplying, since 65,536 x 65,536 would not fit in
    // 32. A photo of 8,000 x 5,000 is exactly at the limit and passes.
    if (!info || std::int64_t(info->width) * std::int64_t(info->height) > ProfilePhotoLimits::maxPixels ||
        info->numFrames > 1) {
        throw FormatError(photoStillText);
    }
    std::optional<Image> decoded;
    try {
        decoded = decoder->decodeFrame(0);
    } catch (const ImageException&) {
        throw FormatError(photoUnreadableText);
    }
    if (!decoded || !decoded->hasPixels()) throw FormatError(photoUnreadableText);
    std::vector<std::uint8_t> jpeg;
    try {
        // The centre square of the stored pixels is the centre square of the upright photo too, so
        // it is cut first: the resize then never makes a long strip larger than the source.
        const std::int64_t w = decoded->width(), h = decoded->height();
        const std::int64_t square = std::min(w, h);
        // A 4,000 x 3,000 photo gives a square of 3,000 at (500, 0). An odd spare pixel falls on
        // the right or bottom.
        Image cropped = copyCrop(*decoded, (w - square) / 2, (h - square) / 2, square, square);
        decoded.reset();
        Image photo = copyResize(cropped, ProfilePhotoLimits::side, ProfilePhotoLimits::side, Interpolation::nearest);
        // Cleared after the last transform, so nothing carried over from the source reaches the
        // encoder.
        photo.exif = ExifBlob();
        photo.textEntries.clear();
        jpeg = JpegEncoder(ProfilePhotoLimits::jpegQuality).encode(photo);
    } catch (const ImageException&) {
        throw FormatError(photoUnreadableText);
    }
    return QByteArray(reinterpret_cast<const char*>(jpeg.data()), static_cast<qsizetype>(jpeg.size()));
}

QCoro::Task<QByteArray> prepareProfilePhotoFile(QString path)
{
    // Read in the worker too: a slow disk must not hold the window.
    co_return co_await runInWorker([path] {
        const auto bytes = readBoundedLocalFile(path, ProfilePhotoLimits::maxFileBytes);
        if (!bytes) throw FormatError(photoTooLargeText);
        return prepareProfilePhoto(QByteArray(reinterpret_cast<const char*>(bytes->data()),
                                              static_cast<qsizetype>(bytes->size())));
    });
}

} // namespace vorqa
