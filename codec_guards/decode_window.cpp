/*
 * Inflates zlib data on demand into one buffer shared by a root stream and the views cut from it.
 * A stream turns its own position into an absolute one and limits the count to its length; the
 * window then runs the decoder until that range is covered or the input ends, and copies out what
 * it has. Each such request also sets a shared mark. Bytes before the mark may be dropped when the
 * buffer needs room, so reading on through one stream can make an earlier view unreadable.
 */
#include "codec_guards/decode_window.h"

#include "codec_guards/chunked_inflate.h"
#include "platform/errors.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <string>

namespace vorqa {

namespace {

constexpr std::size_t initialWindowSize = 65536;

// Sticks at the maximum instead of wrapping. A wrapped sum in ensure would be a small target that
// is already met, and nothing would be inflated.
std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) noexcept
{
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::atomic<std::uint64_t> profileInflations{0};

} // namespace

// The inflated bytes still held: positions windowStart_ .. windowStart_ + count_ - 1.
class DecodeWindow final : public InflateSink {
public:
    explicit DecodeWindow(std::unique_ptr<NativeChunkDecoder> decoder)
        : decoder_(std::move(decoder)),
          buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(initialWindowSize)), capacity_(initialWindowSize)
    {
    }

    std::uint8_t byteAt(std::uint64_t position)
    {
        ensure(position, 1);
        return position < end() ? buffer_[position - windowStart_] : 0;
    }

    // The end is found by trying to inflate the byte at position, so this can run the decoder and
    // raise on corrupt data. It also sets the drop mark to position.
    bool isEnd(std::uint64_t position)
    {
        ensure(position, 1);
        return position >= end();
    }

    // Copies the held bytes from position, at most destination.size(); fewer at the end of the data.
    std::size_t read(std::uint64_t position, std::span<std::uint8_t> destination)
    {
        ensure(position, destination.size());
        const std::uint64_t held = position < end() ? end() - position : 0;
        const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(destination.size(), held));
        if (k > 0) std::memcpy(destination.data(), buffer_.get() + (position - windowStart_), k);
        return k;
    }

    // Copies the held bytes from position, then inflates the rest of destination into it
    // directly. Bytes that went straight to destination are not held: the window then holds
    // nothing before position + the count.
    std::size_t readInto(std::uint64_t position, std::span<std::uint8_t> destination)
    {
        ensure(position, 0); // bytes skipped before position come through the window
        const std::uint64_t held = position < end() ? end() - position : 0;
        const std::size_t copied = static_cast<std::size_t>(std::min<std::uint64_t>(destination.size(), held));
        if (copied > 0) std::memcpy(destination.data(), buffer_.get() + (position - windowStart_), copied);
        if (copied == destination.size() || ended_) return copied;
        // Every held byte from position on is in destination now; the rest comes straight.
        struct Straight final : InflateSink {
            std::span<std::uint8_t> room_;
            std::size_t filled = 0;
            void writeBytes(const std::uint8_t* bytes, std::size_t count) override
            {
                const std::size_t n = std::min(count, room_.size() - filled);
                std::memcpy(room_.data() + filled, bytes, n);
                filled += n;
            }
            std::span<std::uint8_t> room(std::size_t) override { return room_.subspan(filled); }
            void wrote(std::size_t count) override { filled += count; }
        } straight;
        straight.room_ = destination.subspan(copied);
        while (!ended_ && straight.filled < straight.room_.size()) {
            if (!decoder_->decodeChunk(straight, straight.room_.size() - straight.filled)) ended_ = true;
        }
        // The window restarts empty behind the last byte delivered. With position 100, 400 bytes
        // copied and 600 inflated straight, it starts at 1100, and a later read of position 100
        // throws in checkHeld.
        windowStart_ = position + copied + straight.filled;
        count_ = 0;
        lowestNeeded_ = windowStart_;
        return copied + straight.filled;
    }

    // Moving windowStart_ past the held bytes keeps end() where it was: positions before it throw,
    // those from it on read as the end of the data. Setting ended_ keeps the loops in ensure and
    // readInto away from the freed decoder.
    void release() noexcept
    {
        buffer_.reset();
        capacity_ = 0;
        windowStart_ += count_;
        count_ = 0;
        ended_ = true;
        decoder_.reset();
    }

    void writeBytes(const std::uint8_t* bytes, std::size_t count) override
    {
        reserve(count);
        std::memcpy(buffer_.get() + count_, bytes, count);
        count_ += count;
    }

    // zlib inflates straight into the free end of the buffer.
    std::span<std::uint8_t> room(std::size_t minimum) override
    {
        // The span points into the buffer, so it is stale once reserve moves or replaces the
        // bytes. What is put there counts as held only after wrote has added it.
        reserve(minimum);
        return {buffer_.get() + count_, capacity_ - count_};
    }
    void wrote(std::size_t count) override { count_ += count; }

    // Brings up any fault in the rest of the input piece under way; its bytes are not kept.
    void settle()
    {
        if (!ended_ && decoder_) decoder_->finishChunk();
    }

    std::size_t capacity() const noexcept { return capacity_; }

private:
    std::uint64_t end() const noexcept { return windowStart_ + count_; }

    void checkHeld(std::uint64_t position) const
    {
        if (position < windowStart_) {
            throw ArchiveException("Position " + std::to_string(position) +
                                   " of the decoded data has already been read past, only the last " +
                                   std::to_string(count_) + " bytes from " + std::to_string(windowStart_) +
                                   " are still held");
        }
    }

    void ensure(std::uint64_t position, std::uint64_t n)
    {
        checkHeld(position);
        // Set before inflating, because the decoder writes back through this sink, and reserve
        // then uses the mark to decide what may go.
        lowestNeeded_ = position;
        const std::uint64_t wanted = saturatingAdd(position, n);
        while (!ended_ && end() < wanted) {
            if (!decoder_->decodeChunk(*this, static_cast<std::size_t>(std::min<std::uint64_t>(wanted - end(), SIZE_MAX)))) {
                ended_ = true;
            }
        }
    }

    // Makes room for n more bytes by dropping what lies before the mark, and grows only if that is
    // not enough. With 65000 of 65536 bytes held from 0, a mark of 60000 and n = 4000, 60000 bytes
    // go, 5000 stay and the size is kept. With a full window, a mark of 0 and n = 100000, the new
    // size is max(131072, 165536).
    void reserve(std::size_t n)
    {
        if (capacity_ - count_ >= n) return;
        // The mark can lie beyond end() when a reader has skipped ahead; the clamp then drops what
        // is held and no more.
        const std::uint64_t keepFrom = std::clamp(lowestNeeded_, windowStart_, end());
        const std::size_t drop = static_cast<std::size_t>(keepFrom - windowStart_);
        if (drop > 0) {
            std::memmove(buffer_.get(), buffer_.get() + drop, count_ - drop);
            windowStart_ += drop;
            count_ -= drop;
        }
        if (capacity_ - count_ >= n) return;
        if (n > std::numeric_limits<std::size_t>::max() / 2 - count_) throw std::bad_alloc();
        const std::size_t grown = std::max(2 * capacity_, count_ + n);
        auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(grown);
        if (count_ > 0) std::memcpy(bigger.get(), buffer_.get(), count_);
        buffer_ = std::move(bigger);
        capacity_ = grown;
    }

    std::unique_ptr<NativeChunkDecoder> decoder_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t capacity_ = 0;
    std::uint64_t windowStart_ = 0;
    std::size_t count_ = 0;
    std::uint64_t lowestNeeded_ = 0;
    bool ended_ = false;
};

InputDecodeStream::InputDecodeStream(std::shared_ptr<DecodeWindow> window, std::uint64_t start,
                                     std::optional<std::uint64_t> length)
    : window_(std::move(window)), start_(start), length_(length)
{
}

std::uint64_t InputDecodeStream::boundedCount(std::uint64_t n) const noexcept
{
    if (!length_) return n;
    const std::uint64_t left = *length_ > position_ ? *length_ - position_ : 0;
    return std::min(n, left);
}

InputDecodeStream InputDecodeStream::readBytes(std::uint64_t n)
{
    // Nothing is inflated here. The count is only a claim, and on a root it can reach past the end
    // of the data.
    const std::uint64_t count = boundedCount(n);
    InputDecodeStream view(window_, absolute(), count);
    position_ += count;
    return view;
}

std::uint8_t InputDecodeStream::readByte()
{
    // A view at its end returns 0 without moving or asking the window; a root past the data
    // returns 0 and still moves.
    if (boundedCount(1) == 0) return 0;
    const std::uint8_t byte = window_->byteAt(absolute());
    ++position_;
    return byte;
}

std::size_t InputDecodeStream::copyTo(std::span<std::uint8_t> destination) const
{
    const std::uint64_t n = boundedCount(destination.size());
    return window_->read(absolute(), destination.first(static_cast<std::size_t>(n)));
}

std::size_t InputDecodeStream::readInto(std::span<std::uint8_t> destination)
{
    const std::uint64_t n = boundedCount(destination.size());
    const std::size_t got = window_->readInto(absolute(), destination.first(static_cast<std::size_t>(n)));
    // Moves by the count asked for, not the count got, as readBytes would. At the end of the data
    // only the return value tells how much arrived.
    position_ += n;
    return got;
}

std::vector<std::uint8_t> InputDecodeStream::toUint8List() const
{
    if (!length_) throw StateError("An unbounded decode stream cannot be copied whole; read a view of it");
    // Grown piece by piece: a view may claim far more than the data holds.
    constexpr std::size_t piece = 1 << 20;
    const std::uint64_t n = boundedCount(*length_);
    std::vector<std::uint8_t> bytes;
    while (bytes.size() < n) {
        const std::size_t have = bytes.size();
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(piece, n - have));
        bytes.resize(have + want);
        // Each piece sets the drop mark to its own start, so copying out a long view can drop its
        // first bytes, and a second copy may then throw.
        const std::size_t got = window_->read(absolute() + have, std::span(bytes).subspan(have, want));
        bytes.resize(have + got);
        if (got < want) break;
    }
    return bytes;
}

bool InputDecodeStream::isEOS() const
{
    if (length_ && position_ >= *length_) return true;
    return window_->isEnd(absolute());
}

void InputDecodeStream::settle()
{
    window_->settle();
}

void InputDecodeStream::closeSync()
{
    // readBytes gives each view a length, so a missing length tells the root from a view that also
    // starts at 0.
    if (start_ == 0 && !length_) window_->release();
}

std::size_t InputDecodeStream::windowCapacity() const noexcept
{
    return window_->capacity();
}

InputDecodeStream ZLibDecoder::decodeLazy(std::shared_ptr<const std::vector<std::uint8_t>> input)
{
    return InputDecodeStream(std::make_shared<DecodeWindow>(std::make_unique<NativeChunkDecoder>(std::move(input))), 0,
                             std::nullopt);
}

InputDecodeStream ZLibDecoder::decodeLazy(std::shared_ptr<const std::vector<std::uint8_t>> owner,
                                          std::vector<std::span<const std::uint8_t>> pieces)
{
    return InputDecodeStream(
        std::make_shared<DecodeWindow>(std::make_unique<NativeChunkDecoder>(std::move(owner), std::move(pieces))), 0,
        std::nullopt);
}

std::vector<std::uint8_t> inflateProfile(std::span<const std::uint8_t> compressed)
{
    // Counted before inflating, so a profile that fails counts too.
    ++profileInflations;
    // The stream shares ownership of its input, so the caller's bytes are copied first.
    InputDecodeStream root =
        ZLibDecoder::decodeLazy(std::make_shared<const std::vector<std::uint8_t>>(compressed.begin(), compressed.end()));
    try {
        std::vector<std::uint8_t> bytes = root.readBytes(maxInflatedProfileBytes).toUint8List();
        // The bounded read may stop in the middle of an input piece. Settling before the return
        // lets a fault later in that piece raise instead of handing out the bytes.
        root.settle();
        root.closeSync();
        return bytes;
    } catch (...) {
        root.closeSync();
        throw;
    }
}

std::uint64_t inflatedProfileCount() noexcept
{
    return profileInflations.load();
}

} // namespace vorqa
