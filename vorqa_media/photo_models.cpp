/*
 * Tells a file's type from its name, walks and releases folder trees, reads dates and picks the
 * collections a folder is shown as. Both tree walks keep their own stack of pending collections
 * instead of recursing. A date from JSON is tried as a number or as text; text goes through Qt's
 * parsers first and a regular expression last. Whatever route it takes, it ends in local time, and
 * unusable input gives an empty optional.
 */
#include "photo_models.h"

#include <cmath>
#include <limits>
#include <unordered_set>

#include <QRegularExpression>

namespace vorqa {
namespace {

// A count that Qt cannot represent comes back as an invalid QDateTime and is mapped to none.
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

// ISO-8601 forms Qt does not read: the basic form ("20240102", "20240102T100000Z") and signed
// expanded years ("+002024-01-02"), with any mix of basic and extended date and time. A date
// alone is midnight local time; a time without zone is local; with a zone, that instant.
std::optional<QDateTime> otherIsoForms(const QString& text)
{
    // Groups: 1 year, 2-3 month and day with dashes, 4-5 without, 6 hour, 7-8 minute and second
    // with colons, 9-10 without, 11 fraction, 12 zone. The code below reads them by number, so a
    // new capturing group would shift those after it.
    static const QRegularExpression form(QStringLiteral(
        R"(^([+-]\d{6}|\d{4})(?:-(\d{2})-(\d{2})|(\d{2})(\d{2}))(?:T(\d{2})(?::(\d{2})(?::(\d{2}))?|(\d{2})(\d{2})?)?)"
        R"((?:[.,](\d+))?(Z|[+-]\d{2}(?::?\d{2})?)?)?$)"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch()) return std::nullopt;
    const auto number = [&](int group, int fallback = 0) {
        const QString captured = m.captured(group);
        return captured.isEmpty() ? fallback : captured.toInt();
    };
    // ISO's year 0 is 1 BC, which QDate numbers -1.
    int year = m.captured(1).toInt();
    if (year <= 0) year -= 1;
    const bool extendedDate = !m.captured(2).isEmpty();
    const QDate date(year, number(extendedDate ? 2 : 4), number(extendedDate ? 3 : 5));
    if (!date.isValid()) return std::nullopt;
    if (m.captured(6).isEmpty()) {
        const QDateTime midnight = date.startOfDay(Qt::LocalTime);
        if (!midnight.isValid()) return std::nullopt;
        return midnight;
    }
    const bool extendedTime = !m.captured(7).isEmpty();
    const int minute = extendedTime ? number(7) : number(9);
    const int second = extendedTime ? number(8) : number(10);
    // Pads or cuts the fraction to three digits: "5" becomes "500" and gives 500 ms, while "1239"
    // gives 123 ms, truncated rather than rounded.
    const int ms = m.captured(11).isEmpty() ? 0 : (m.captured(11) + QStringLiteral("00")).left(3).toInt();
    const QTime time(number(6), minute, second, ms);
    if (!time.isValid()) return std::nullopt;
    const QString zone = m.captured(12);
    QDateTime parsed;
    if (zone.isEmpty()) {
        parsed = QDateTime(date, time, Qt::LocalTime);
    } else if (zone == QLatin1String("Z")) {
        parsed = QDateTime(date, time, Qt::UTC);
    } else {
        // With the colon gone, "+05:30" is "+0530", giving 5 * 3600 + 30 * 60 = 19800 seconds;
        // "-03" has three characters and so no minutes.
        const QString digits = QString(zone).remove(QLatin1Char(':'));
        const int hours = digits.mid(1, 2).toInt();
        const int minutes = digits.size() > 3 ? digits.mid(3, 2).toInt() : 0;
        if (minutes > 59) return std::nullopt;
        const int sign = zone.startsWith(QLatin1Char('-')) ? -1 : 1;
        parsed = QDateTime(date, time, Qt::OffsetFromUTC, sign * (hours * 3600 + minutes * 60));
    }
    if (!parsed.isValid()) return std::nullopt;
    return parsed.timeSpec() == Qt::LocalTime ? parsed : parsed.toLocalTime();
}

bool isRawFolderName(const QString& name)
{
    const QString n = name.trimmed().toLower();
    return n == u"raw" || n == u"raw files" || n == u"raw photos" || n == u"raw videos" || n == u"originals";
}

} // namespace

QString RawPhoto::extension() const
{
    // A leading dot counts as well, so ".hidden" has the extension HIDDEN, and a trailing dot
    // leaves an empty one.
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
    // Moves the pointers out, so their use counts do not change and the cleared vectors have
    // nothing left to destroy.
    auto take = [&pending](std::vector<PhotoCollectionPtr>& children) {
        for (auto& child : children) pending.push_back(std::move(child));
        children.clear();
    };
    take(subCollections);
    take(signatureEdits);
    while (!pending.empty()) {
        // Removed from the stack before take() can grow it. When next goes out of scope, a solely
        // owned collection has no children left, so its destructor goes no deeper.
        PhotoCollectionPtr next = std::move(pending.back());
        pending.pop_back();
        // A collection with another owner keeps its children; whoever releases it last empties it
        // the same way.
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
            // insert() reports whether the id is new, so a repeated id is dropped even when it
            // belongs to a different object.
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
    // Asked first because is_number_integer() is true for unsigned values too; the upper bound is
    // checked before the cast to a signed type.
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
        // 0.5 gets past the test above and truncates to 0, so it yields the epoch, whereas an
        // integer 0 yields none.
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
        if (!parsed.isValid()) return otherIsoForms(text);
        return parsed.timeSpec() == Qt::LocalTime ? parsed : parsed.toLocalTime();
    }
    return std::nullopt;
}

int compareCollectionDates(const std::optional<QDateTime>& a, const std::optional<QDateTime>& b)
{
    const std::int64_t left = wholeMs(a);
    const std::int64_t right = wholeMs(b);
    // Compares rather than subtracts, as a 64-bit difference could overflow. With a at 2000 and b
    // at 1000 it gives -1, which puts a first.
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
            // Splitting leaves out the group of loose files, known by its id: folder "f" skips
            // "f-loose". Without a folder id there is nothing to match, so every sub-collection
            // stays.
            if (looseId && sub->id && *sub->id == *looseId) continue;
            out.push_back(sub);
        }
        return out;
    }
    // A folder with signature edits stays whole, and so does one whose sub-folders all have raw
    // names. A single other name, even that of a loose-files group, is enough to show the
    // sub-collections separately.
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
