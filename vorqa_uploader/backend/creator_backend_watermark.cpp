/*
 * Turns a chosen logo file into a size-limited PNG and saves it together with the other watermark
 * settings. The file is read under a byte limit, decoded, turned upright, shrunk if needed and
 * encoded again; the PNG's Base64 text then joins the request. The file and image work runs on a
 * worker, and the coroutine builds and sends the request once that work has finished. A refused
 * logo throws before the call is made, so nothing reaches the server.
 */
#include "vorqa_uploader/backend/creator_backend.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "codec_guards/image_transform.h"
#include "codec_guards/png_encoder.h"
#include "platform/async.h"
#include "platform/errors.h"
#include "vorqa_media/bounded_decoding.h"
#include "vorqa_auth/backend_functions.h"
#include "vorqa_uploader/media/local_file.h"

namespace vorqa {
namespace {

constexpr const char* invalidLogoText = "Choose a valid PNG, WebP, or JPEG logo.";
constexpr const char* largeLogoText = "The prepared logo is too large. Choose a simpler logo under 2 MB.";
constexpr std::uint32_t longestSide = 1400;
constexpr std::size_t maxPreparedBytes = 2'097'152;

// Both sides, the longer one 1,400 and the shorter at least 1 (a 40,000 x 1 strip keeps a row).
std::pair<std::int64_t, std::int64_t> fittedSize(std::uint32_t width, std::uint32_t height)
{
    if (width >= height) {
        // Multiplies in double, so a large side cannot overflow 32 bits. For 1401 x 100 the short
        // side is 100 * 1400 / 1401 = 99.93, rounded to 100; for 40,000 x 1 it is 0.035, which
        // rounds to 0 and is raised to 1.
        const auto other = std::llround(double(height) * longestSide / double(width));
        return {longestSide, std::max<std::int64_t>(1, other)};
    }
    const auto other = std::llround(double(width) * longestSide / double(height));
    return {std::max<std::int64_t>(1, other), longestSide};
}

} // namespace

QByteArray CreatorBackend::_readWatermarkLogo(const QString& path)
{
    // An empty result, as for a file over the limit, becomes the invalid-logo message. A missing
    // file or a folder raises FileSystemError inside the reader, and that passes through
    // unchanged.
    const auto bytes = readBoundedLocalFile(path, static_cast<qint64>(ImageBounds::maxInputBytes));
    if (!bytes) throw FormatError(invalidLogoText);
    return QByteArray(reinterpret_cast<const char*>(bytes->data()), static_cast<qsizetype>(bytes->size()));
}

QByteArray CreatorBackend::_prepareWatermarkLogo(const QByteArray& bytes)
{
    const std::span<const std::uint8_t> input(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                              static_cast<std::size_t>(bytes.size()));
    std::optional<Image> decoded = decodeBoundedImage(input);
    // WebP is tried second, when the general decoder has returned nothing; the message is chosen
    // after both have failed.
    if (!decoded) decoded = decodeBoundedWebP(input);
    if (!decoded) throw FormatError(invalidLogoText);
    std::vector<std::uint8_t> png;
    try {
        Image upright = bakeOrientation(*decoded);
        // Lets go of the decoded image before the resize and the encoder allocate their own
        // buffers.
        decoded.reset();
        // The sides are compared after turning, because a quarter turn swaps them. Smaller images
        // are never enlarged.
        if (upright.width() > longestSide || upright.height() > longestSide) {
            const auto [width, height] = fittedSize(upright.width(), upright.height());
            upright = copyResize(upright, width, height, Interpolation::average);
        }
        png = PngEncoder().encode(upright);
    } catch (const ImageException&) {
        // A decoded image the codec layer cannot turn or encode is no usable logo either.
        throw FormatError(invalidLogoText);
    }
    // Counts PNG bytes, not Base64 text, which is a third longer: a PNG of exactly 2,097,152 bytes
    // passes and is sent as 2,796,204 characters.
    if (png.size() > maxPreparedBytes) throw FormatError(largeLogoText);
    return QByteArray(reinterpret_cast<const char*>(png.data()), static_cast<qsizetype>(png.size()));
}

QCoro::Task<UploaderWatermarkSettings> CreatorBackend::saveWatermarkSettings(WatermarkSaveRequest request)
{
    // Keeps the backend alive while the coroutine is suspended, even if the caller drops its last
    // reference.
    const std::shared_ptr<CreatorBackend> self = shared_from_this();
    std::optional<QByteArray> logoBase64;
    if (request.logoFile) {
        // A fresh worker per call; it gets the path and returns the PNG's Base64 text.
        logoBase64 = co_await runInWorker([path = *request.logoFile] {
            return _prepareWatermarkLogo(_readWatermarkLogo(path)).toBase64();
        });
    }
    Json data{{"rawEnabled", request.rawEnabled},
              {"signatureEnabled", request.signatureEnabled},
              {"kind", wireName(request.kind).toStdString()},
              {"text", request.text.trimmed().toStdString()},
              {"opacity", request.opacity},
              {"scale", request.scale},
              {"positionX", request.positionX},
              {"positionY", request.positionY},
              {"removeLogo", request.removeLogo}};
    // Both logo keys are left out when no file was chosen; the service then keeps the logo it has,
    // unless removeLogo is set.
    if (logoBase64) {
        data["logoBase64"] = logoBase64->toStdString();
        data["logoContentType"] = "image/png";
    }
    const Json reply = co_await self->_call(QString::fromUtf8(backend_functions::saveCreatorWatermarkSettings),
                                            std::move(data));
    co_return UploaderWatermarkSettings::fromJson(reply);
}

} // namespace vorqa
