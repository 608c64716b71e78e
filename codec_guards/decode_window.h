#pragma once
// Lazy reading of zlib data: the root stream from ZLibDecoder::decodeLazy inflates only as far as
// a read needs (into the window's free room, never past the compressed piece under way unless a
// read asks for more) and keeps the inflated bytes in one window shared with every view made
// from it. The window drops what lies before the last position asked for whenever it needs
// room, so a forward reader holds little more than what it is working on, whatever the inflated
// size.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace vorqa {

class DecodeWindow;

class InputDecodeStream {
public:
    // The next n bytes as a view on the same window (for a view: at most its bytes left). The
    // position moves past them.
    InputDecodeStream readBytes(std::uint64_t n);
    // The next byte, 0 once the data has ended; the position moves on by one.
    std::uint8_t readByte();
    // A view's remaining bytes, cut short where the inflated data ends. A root stream has no bound
    // and refuses (StateError): read a view of it instead.
    std::vector<std::uint8_t> toUint8List() const;
    // Copies up to destination.size() of this stream's next bytes, without moving; returns how many
    // there were.
    std::size_t copyTo(std::span<std::uint8_t> destination) const;
    // As readBytes(destination.size()).copyTo(destination), for a reader that takes the bytes
    // whole and never comes back to them: what the window does not hold yet is inflated
    // straight into destination and never held. Returns how many bytes there were.
    std::size_t readInto(std::span<std::uint8_t> destination);
    // A view: its position has reached its length. Otherwise: the inflated data ends here.
    bool isEOS() const;
    // On the root: frees the window and the inflater; later reads find nothing. On a view: nothing.
    void closeSync();
    // Inflates the rest of the compressed piece under way, without keeping it, so that a fault in
    // it raises here: a reader calls it before it relies on what it read. Later reads past the
    // held bytes find a gap; call it when done.
    void settle();

    std::uint64_t position() const noexcept { return position_; }
    std::optional<std::uint64_t> length() const noexcept { return length_; }

    // Test accessor: the window's buffer size in bytes.
    std::size_t windowCapacity() const noexcept;

    // Reads of an already dropped position raise ArchiveException; corrupt compressed data raises
    // zlib's FormatError from the read that met it.

private:
    friend struct ZLibDecoder;
    InputDecodeStream(std::shared_ptr<DecodeWindow> window, std::uint64_t start, std::optional<std::uint64_t> length);
    std::uint64_t absolute() const noexcept { return start_ + position_; }
    std::uint64_t boundedCount(std::uint64_t n) const noexcept;

    std::shared_ptr<DecodeWindow> window_;
    std::uint64_t start_ = 0;
    std::optional<std::uint64_t> length_;
    std::uint64_t position_ = 0;
};

struct ZLibDecoder {
    // A root stream over a zlib stream (15-bit window); nothing is inflated yet.
    static InputDecodeStream decodeLazy(std::shared_ptr<const std::vector<std::uint8_t>> input);
    // The same over a stream split into pieces of the owner's bytes, read in place.
    static InputDecodeStream decodeLazy(std::shared_ptr<const std::vector<std::uint8_t>> owner,
                                        std::vector<std::span<const std::uint8_t>> pieces);
};

// At most this much of a compressed ICC profile is ever inflated.
inline constexpr std::size_t maxInflatedProfileBytes = 16777216;

// The first maxInflatedProfileBytes of a zlib-compressed profile; what follows is never inflated.
// Failures pass on.
std::vector<std::uint8_t> inflateProfile(std::span<const std::uint8_t> compressed);

// Test hook: how many profiles inflateProfile has inflated in this process.
std::uint64_t inflatedProfileCount() noexcept;

} // namespace vorqa
