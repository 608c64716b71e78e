#include "codec_guards/image.h"

#include "platform/errors.h"
#include "platform/sanitizers.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace vorqa {

namespace {

// AddressSanitizer watches only the blocks of its own allocator.
constexpr bool ownMappings = !addressSanitizerBuild;

constexpr std::size_t hugePage = std::size_t(2) << 20;
constexpr std::size_t smallPage = 4096;
constexpr std::size_t ownMappingFrom = 4 * hugePage;

// An anonymous mapping of `length` bytes (a multiple of 4 KiB) starting on a 2 MiB boundary,
// whose whole huge pages the kernel may back with huge pages; the tail stays in small pages so
// that no more is committed than the block holds. Null when the address space is not there.
std::uint8_t* mapAligned(std::size_t length) noexcept
{
    void* raw = mmap(nullptr, length + hugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + hugePage - 1) & ~(hugePage - 1);
    if (aligned > start) munmap(raw, aligned - start);
    const std::size_t after = start + length + hugePage - (aligned + length);
    if (after > 0) munmap(reinterpret_cast<void*>(aligned + length), after);
    auto* block = reinterpret_cast<std::uint8_t*>(aligned);
    madvise(block, length & ~(hugePage - 1), MADV_HUGEPAGE); // advice only: small pages do as well
    return block;
}

} // namespace

ZeroedBytes::ZeroedBytes(std::size_t size) : size_(size)
{
    if (size == 0) return;
    if (ownMappings && size >= ownMappingFrom && size <= SIZE_MAX - 2 * hugePage) {
        const std::size_t length = (size + smallPage - 1) & ~(smallPage - 1);
        if (std::uint8_t* block = mapAligned(length)) {
            bytes_ = std::unique_ptr<std::uint8_t[], Free>(block, Free{length});
            return;
        }
        throw std::bad_alloc();
    }
    bytes_.reset(static_cast<std::uint8_t*>(std::calloc(size, 1)));
    if (!bytes_) throw std::bad_alloc();
}

void ZeroedBytes::Free::operator()(std::uint8_t* p) const noexcept
{
    if (mapped > 0) munmap(p, mapped);
    else std::free(p);
}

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
