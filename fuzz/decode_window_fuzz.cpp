// Reads, views and closes over a zlib stream, driven by the input: byte 0 is the length of a
// script of operations, the rest is the compressed stream. Only ArchiveException (a dropped
// position) and FormatError (corrupt data) may leave the window.
#include "codec_guards/decode_window.h"
#include "platform/errors.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const std::size_t scriptLength = std::min<std::size_t>(data[0], size - 1);
    const std::uint8_t* script = data + 1;
    auto compressed = std::make_shared<const std::vector<std::uint8_t>>(data + 1 + scriptLength, data + size);
    vorqa::InputDecodeStream root = vorqa::ZLibDecoder::decodeLazy(compressed);
    std::vector<vorqa::InputDecodeStream> views;
    std::vector<std::uint8_t> scratch(4096);
    for (std::size_t i = 0; i < scriptLength; ++i) {
        const std::uint8_t op = script[i];
        const std::uint64_t amount = std::uint64_t(op >> 3) * 1031;
        vorqa::InputDecodeStream& target = views.empty() ? root : views[op % views.size()];
        try {
            switch (op & 7) {
            case 0: root.readByte(); break;
            case 1:
                if (views.size() < 8) views.push_back(root.readBytes(amount));
                break;
            case 2: target.copyTo(scratch); break;
            case 3:
                if (&target != &root) target.toUint8List();
                break;
            case 4: target.isEOS(); break;
            case 5: target.closeSync(); break;
            case 6: root.closeSync(); break;
            default:
                if (views.size() < 8) views.push_back(target.readBytes(amount));
                break;
            }
        } catch (const vorqa::ArchiveException&) {
        } catch (const vorqa::FormatError&) {
        }
    }
    root.closeSync();
    return 0;
}
