// The header classifier on arbitrary bytes: it must never read past the head, and its verdict must
// agree with its parts for every extension a category takes.
#include <cstddef>
#include <cstdint>

#include <QString>

#include "vorqa_media/upload_category.h"
#include "vorqa_uploader/media/media_formats.h"
#include "vorqa_uploader/media/media_header.h"
#include "vorqa_uploader/media/media_validation.h"

namespace {

bool isKnownKind(const QString& kind)
{
    static const QStringList kinds{"jpeg", "png", "webp", "avi", "ebml", "tiff", "orf", "panasonic", "raf",
                                   "x3f", "mrw", "crw", "mpegts", "unknown"};
    return kind.startsWith(u"iso:") || kinds.contains(kind);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Production never judges more than the head it reads.
    const auto length = qsizetype(std::min<std::size_t>(size, std::size_t(vorqa::mediaHeadBytes)));
    const QByteArrayView head(reinterpret_cast<const char*>(data), length);
    const bool dangerous = vorqa::headLooksDangerous(head);
    const QString kind = vorqa::mediaHeaderKind(head);
    if (!isKnownKind(kind)) __builtin_trap();
    for (const auto& info : vorqa::uploadCategories) {
        for (auto extension : vorqa::extensionsFor(info.category)) {
            const QString dotted = QString::fromLatin1(extension.data(), qsizetype(extension.size()));
            const vorqa::MediaHeadVerdict verdict = vorqa::judgeMediaHead(head, dotted);
            const vorqa::MediaHeadVerdict expected = dangerous ? vorqa::MediaHeadVerdict::disguised
                : vorqa::headerKindFits(kind, dotted)          ? vorqa::MediaHeadVerdict::fits
                                                               : vorqa::MediaHeadVerdict::mismatch;
            if (verdict != expected) __builtin_trap();
        }
    }
    return 0;
}
