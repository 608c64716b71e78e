#include "codec_guards/image.h"

#include "platform/errors.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace vorqa {

ZeroedBytes::ZeroedBytes(std::size_t size) : size_(size)
{
    if (size == 0) return;
    bytes_.reset(static_cast<std::uint8_t*>(std::calloc(size, 1)));
    if (!bytes_) throw std::bad_alloc();
}

void ZeroedBytes::Free::operator()(std::uint8_t* p) const noexcept { std::free(p); }

ZeroedBytes ZeroedBytes::clone() const
{
    ZeroedBytes copy(size_);
    if (size_ != 0) std::memcpy(copy.data(), data(), size_);
    return copy;
}

std::size_t Image::rowBytesFor(std::uint32_t width, int channels, SampleFormat format)
{
    if (channels < 1 || channels > 4) throw ImageException("Unsupported number of channels: " + std::to_string(channels));
    const auto bits = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(channels) *
                      static_cast<std::uint64_t>(bitsPerSample(format));
    return static_cast<std::size_t>((bits + 7) / 8);
}

Image::Image(std::uint32_t width, std::uint32_t height, int channels, SampleFormat format)
    : width_(width), height_(height), channels_(channels), format_(format),
      rowStride_(rowBytesFor(width, channels, format))
{
    const std::uint64_t rows = height;
    if (rowStride_ != 0 && rows > SIZE_MAX / rowStride_) throw std::bad_alloc();
    pixels_ = ZeroedBytes(rowStride_ * rows);
}

Image Image::clone() const
{
    Image copy;
    copy.width_ = width_;
    copy.height_ = height_;
    copy.channels_ = channels_;
    copy.format_ = format_;
    copy.rowStride_ = rowStride_;
    copy.pixels_ = pixels_.clone();
    copy.palette = palette;
    copy.exif = exif;
    copy.iccProfile = iccProfile;
    copy.textEntries = textEntries;
    return copy;
}

} // namespace vorqa
