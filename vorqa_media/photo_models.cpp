#include "photo_models.h"

#include <cmath>
#include <limits>
#include <unordered_set>

namespace vorqa {
namespace {

std::optional<QDateTime> localFromMs(std::int64_t ms)
{
    QDateTime dt = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
    if (!dt.isValid()) return std::nullopt;
    return dt;
}

std::int64_t wholeMs(const std::optional<QDateTime>& dt)
{
    return dt && dt->isValid() ? dt->toMSecsSinceEpoch() : 0;
}

bool isRawFolderName(const QString& name)
{
    const QString n = name.trimmed().toLower();
    return n == u"raw" || n == u"raw files" || n == u"raw photos" || n == u"raw videos" || n == u"originals";
}

} // namespace

QString RawPhoto::extension() const
{
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0) return {};
    return name.mid(dot + 1).toUpper();
}

bool RawPhoto::isVideo() const
{
    static const QString videos[] = {u"MP4"_qs, u"MOV"_qs, u"M4V"_qs, u"AVI"_qs, u"MKV"_qs,
                                     u"WEBM"_qs, u"MTS"_qs, u"M2TS"_qs, u"3GP"_qs};
    const QString ext = extension();
    for (const QString& v : videos) {
        if (ext == v) return true;
    }
    return false;
}

bool RawPhoto::isJpeg() const
{
    const QString ext = extension();
    return ext == u"JPG" || ext == u"JPEG";
}

QString RawPhoto::toString() const
{
    return u"RawPhoto(id: "_qs + id + u", name: "_qs + name + u", size: "_qs + QString::number(size) + u")"_qs;
}

PhotoCollection::~PhotoCollection()
{
    // Children whose last owner is this tree are emptied here, one level at a time, so that
    // releasing a chain many thousand levels deep does not nest destructor calls.
    std::vector<PhotoCollectionPtr> pending;
    auto take = [&pending](std::vector<PhotoCollectionPtr>& children) {
        for (auto& child : children) pending.push_back(std::move(child));
        children.clear();
    };
    take(subCollections);
    take(signatureEdits);
    while (!pending.empty()) {
        PhotoCollectionPtr next = std::move(pending.back());
        pending.pop_back();
        if (next && next.use_count() == 1) {
            // Sole owner: every collection is made non-const and only shared as const.
            auto& owned = const_cast<PhotoCollection&>(*next);
            take(owned.subCollections);
            take(owned.signatureEdits);
        }
    }
}

std::vector<RawPhotoPtr> PhotoCollection::downloadablePhotos() const
{
    std::vector<RawPhotoPtr> out;
    std::unordered_set<QString> seen;
    std::vector<const PhotoCollection*> stack{this};
    while (!stack.empty()) {
        const PhotoCollection* current = stack.back();
        stack.pop_back();
        for (const auto& photo : current->photos) {
            if (photo && seen.insert(photo->id).second) out.push_back(photo);
        }
        // Pushed in reverse so that sub-collections come out in order, then the signature edits.
        for (auto it = current->signatureEdits.rbegin(); it != current->signatureEdits.rend(); ++it) {
            if (*it) stack.push_back(it->get());
        }
        for (auto it = current->subCollections.rbegin(); it != current->subCollections.rend(); ++it) {
            if (*it) stack.push_back(it->get());
        }
    }
    return out;
}

std::optional<QDateTime> collectionDate(const QDateTime& value)
{
    if (!value.isValid()) return std::nullopt;
    return value;
}

std::optional<QDateTime> collectionDate(const Json& value)
{
    if (value.is_number_unsigned()) {
        const auto ms = value.get<std::uint64_t>();
        if (ms == 0 || ms > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return localFromMs(static_cast<std::int64_t>(ms));
    }
    if (value.is_number_integer()) {
        const auto ms = value.get<std::int64_t>();
        if (ms <= 0) return std::nullopt;
        return localFromMs(ms);
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // NaN fails the first test; 2^63 and above would not fit the integer.
        if (!(d > 0) || d >= 9223372036854775808.0) return std::nullopt;
        return localFromMs(static_cast<std::int64_t>(std::trunc(d)));
    }
    if (value.is_string()) {
        const QString text = QString::fromStdString(value.get<std::string>());
        // QDate accepts a date-time too (it reads the first ten characters): only a bare date is one.
        if (text.size() == 10) {
            const QDate date = QDate::fromString(text, Qt::ISODate);
            if (date.isValid()) {
                const QDateTime midnight = date.startOfDay(Qt::LocalTime);
                if (midnight.isValid()) return midnight;
                return std::nullopt;
            }
        }
        const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (!parsed.isValid()) return std::nullopt;
        return parsed.timeSpec() == Qt::LocalTime ? parsed : parsed.toLocalTime();
    }
    return std::nullopt;
}

int compareCollectionDates(const std::optional<QDateTime>& a, const std::optional<QDateTime>& b)
{
    const std::int64_t left = wholeMs(a);
    const std::int64_t right = wholeMs(b);
    return right < left ? -1 : (right > left ? 1 : 0);
}

std::vector<PhotoCollectionPtr> collectionsInFolder(const PhotoCollectionPtr& collection, bool splitAll)
{
    if (!collection) return {};
    const auto& subs = collection->subCollections;
    if (splitAll && !subs.empty()) {
        std::optional<QString> looseId;
        if (collection->id) looseId = *collection->id + u"-loose"_qs;
        std::vector<PhotoCollectionPtr> out;
        for (const auto& sub : subs) {
            if (looseId && sub->id && *sub->id == *looseId) continue;
            out.push_back(sub);
        }
        return out;
    }
    if (!collection->hasSignatureEdits && !subs.empty()) {
        bool allRaw = true;
        for (const auto& sub : subs) {
            if (!isRawFolderName(sub->name)) {
                allRaw = false;
                break;
            }
        }
        if (!allRaw) return subs;
    }
    return {collection};
}

} // namespace vorqa
