#pragma once
// The guards every in-process decoder and encoder runs under: pixel limits checked before any
// allocation, one error kind whatever fails inside a codec, and bounds-checked input reading.

#include "codec_guards/image.h"
#include "platform/errors.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorqa {

// Decoders own or share their input; they never keep a view into the caller's buffer.
using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

inline SharedBytes shareBytes(std::vector<std::uint8_t> bytes)
{
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

// Header information as startDecode returns it.
struct DecodeInfo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int numFrames = 1;
};

// The formats the application decodes in-process.
enum class DecoderKind : std::uint8_t { jpeg, png, webp };

class Decoder {
public:
    // 16,384 x 16,384: the pixel limit of every decoder the application makes.
    static constexpr std::int64_t defaultMaxPixels = 268435456;

    explicit Decoder(std::int64_t maxPixels) : maxPixels_(maxPixels) {}
    virtual ~Decoder() = default;

    // Largest width x height accepted; below 1 means no limit.
    std::int64_t maxPixels() const noexcept { return maxPixels_; }
    void setMaxPixels(std::int64_t maxPixels) noexcept { maxPixels_ = maxPixels; }

    // Header information, or nothing when the bytes are not of this format. Raises only
    // ImageException.
    virtual std::optional<DecodeInfo> startDecode(SharedBytes bytes) = 0;
    // The decoded image, or nothing. Callers only ever ask for frame 0. Raises only ImageException.
    virtual std::optional<Image> decodeFrame(int frame) = 0;
    virtual DecoderKind kind() const noexcept = 0;

private:
    std::int64_t maxPixels_;
};

// "Invalid image dimensions WxH" for a side of 0 or less; "Image dimensions WxH exceed the
// maximum of N pixels" when maxPixels >= 1 and width x height exceeds it.
void checkPixels(std::int64_t width, std::int64_t height, std::int64_t maxPixels);

// "Cannot encode an empty image" for an image without pixels or without width or height.
void checkEncode(const Image& image);

// Runs a decoder entry point: an ImageException passes unchanged, anything else raised becomes
// ImageException("Invalid image data: " + what()).
template <typename Action>
auto guardDecode(Action&& action) -> decltype(action())
{
    try {
        return action();
    } catch (const ImageException&) {
        throw;
    } catch (const std::exception& e) {
        throw ImageException(std::string("Invalid image data: ") + e.what());
    } catch (...) {
        throw ImageException("Invalid image data: unknown error");
    }
}

// A calloc-backed array of trivially copyable values (coefficients, sample rows): zero pages
// stay uncommitted until written.
template <typename T>
class ZeroedArray {
public:
    ZeroedArray() = default;
    explicit ZeroedArray(std::size_t count) : count_(count)
    {
        if (count > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        bytes_ = ZeroedBytes(count * sizeof(T));
    }
    T* data() noexcept { return reinterpret_cast<T*>(bytes_.data()); }
    const T* data() const noexcept { return reinterpret_cast<const T*>(bytes_.data()); }
    std::size_t size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }
    T& operator[](std::size_t i) noexcept { return data()[i]; }
    const T& operator[](std::size_t i) const noexcept { return data()[i]; }
    // Checked access for indices that come from file data.
    T& at(std::size_t i)
    {
        if (i >= count_) throw std::out_of_range("index " + std::to_string(i) + " outside 0.." + std::to_string(count_));
        return data()[i];
    }

private:
    ZeroedBytes bytes_;
    std::size_t count_ = 0;
};

// A bounds-checked big-endian reader, over shared input or over bytes that outlive it. Every
// read past the end throws std::out_of_range, which guardDecode reports as invalid image data.
class ByteReader {
public:
    ByteReader() = default;
    explicit ByteReader(SharedBytes bytes) : owner_(std::move(bytes))
    {
        if (owner_) data_ = std::span<const std::uint8_t>(*owner_);
    }
    explicit ByteReader(std::span<const std::uint8_t> view) : data_(view) {}

    std::size_t position() const noexcept { return pos_; }
    std::size_t length() const noexcept { return data_.size(); }
    std::size_t remaining() const noexcept { return pos_ < data_.size() ? data_.size() - pos_ : 0; }
    bool isEOS() const noexcept { return pos_ >= data_.size(); }
    std::span<const std::uint8_t> bytes() const noexcept { return data_; }

    void seek(std::size_t pos)
    {
        if (pos > data_.size()) outOfRange(pos, 0);
        pos_ = pos;
    }
    void skip(std::size_t count)
    {
        need(count);
        pos_ += count;
    }
    // The byte at position() + offset without moving; out_of_range when it does not exist.
    std::uint8_t peek(std::size_t offset = 0) const
    {
        if (offset >= remaining()) outOfRange(pos_, offset + 1);
        return data_[pos_ + offset];
    }
    std::uint8_t byteAt(std::size_t pos) const
    {
        if (pos >= data_.size()) outOfRange(pos, 1);
        return data_[pos];
    }
    std::uint8_t readByte()
    {
        need(1);
        return data_[pos_++];
    }
    std::uint16_t readUint16()
    {
        need(2);
        const auto v = static_cast<std::uint16_t>((data_[pos_] << 8) | data_[pos_ + 1]);
        pos_ += 2;
        return v;
    }
    std::uint32_t readUint32()
    {
        need(4);
        const auto* p = data_.data() + pos_;
        pos_ += 4;
        return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
    }
    // The next count bytes as a view; valid while the underlying bytes live.
    std::span<const std::uint8_t> readBytes(std::size_t count)
    {
        need(count);
        const auto view = data_.subspan(pos_, count);
        pos_ += count;
        return view;
    }

private:
    void need(std::size_t count) const
    {
        if (count > remaining()) outOfRange(pos_, count);
    }
    [[noreturn]] static void outOfRange(std::size_t pos, std::size_t count)
    {
        throw std::out_of_range("read of " + std::to_string(count) + " bytes at " + std::to_string(pos) +
                                " past the end of the data");
    }

    SharedBytes owner_;
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

} // namespace vorqa
