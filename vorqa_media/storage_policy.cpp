/*
 * Turns byte counts and deadlines into the text shown about storage. Both notices take their sizes
 * from storageAllowanceLabel, and the over-limit notice takes its day count from
 * remainingStorageDays, so a change to either helper's units or rounding reaches the notices. The
 * functions keep no state.
 */
#include "storage_policy.h"

#include <charconv>

namespace vorqa {
namespace {

constexpr std::int64_t freePlanBytes = 250'000'000;
constexpr std::int64_t secondsPerDay = 86'400;

} // namespace

QString storageAllowanceLabel(std::int64_t bytes)
{
    struct Unit {
        std::int64_t divisor;
        const char16_t* name;
    };
    // Largest divisor first, because the loop stops at the first one reached: 1'500'000 passes
    // over GB, stops at MB and gives 1.5.
    static constexpr Unit units[] = {{1'000'000'000, u"GB"}, {1'000'000, u"MB"}, {1'000, u"KB"}, {1, u"B"}};
    // Zero and negative counts reach no divisor and keep this byte unit, so -5 becomes "-5 B".
    const Unit* unit = &units[3];
    for (const Unit& u : units) {
        if (bytes >= u.divisor) {
            unit = &u;
            break;
        }
    }
    const double quotient = static_cast<double>(bytes) / static_cast<double>(unit->divisor);
    // Fixed notation without a precision is the shortest form that reads back as the same double,
    // and a whole number has no decimals.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, quotient, std::chars_format::fixed);
    // to_chars writes no terminating null, so the length comes from result.ptr.
    return QString::fromLatin1(buffer, result.ptr - buffer) + u' ' + QString::fromUtf16(unit->name);
}

std::int64_t remainingStorageDays(const QDateTime& at, const QDateTime& now)
{
    if (!at.isValid() || !now.isValid()) return 0;
    // secsTo drops the milliseconds, so a deadline 999 ms ahead gives 0 and counts as passed.
    const std::int64_t seconds = now.secsTo(at);
    if (seconds <= 0) return 0;
    // Rounds up: 86'401 seconds gives 1 + 1 = 2, while exactly 86'400 gives 1.
    return seconds / secondsPerDay + (seconds % secondsPerDay != 0 ? 1 : 0);
}

QString professionalTrialNotice(std::int64_t allowanceBytes)
{
    return u"Your free trial includes "_qs + storageAllowanceLabel(allowanceBytes) +
           u" for 30 days. Afterwards, you\u2019ll move to the free "_qs + storageAllowanceLabel(freePlanBytes) +
           u" plan. You can purchase more storage anytime."_qs;
}

QString freeStorageOverLimitNotice(const std::optional<QDateTime>& graceEndsAt, std::int64_t allowanceBytes,
                                   const QDateTime& now)
{
    QString text = u"Uploads are paused because your stored files and pending uploads exceed "_qs +
                   storageAllowanceLabel(allowanceBytes) + u". "_qs;
    if (graceEndsAt) {
        const std::int64_t days = remainingStorageDays(*graceEndsAt, now);
        // Zero means a passed or invalid end; a single second left already counts as 1.
        if (days >= 1) {
            text += u"You have "_qs + QString::number(days) +
                    u" days remaining in your grace period to free space or upgrade. "_qs;
        }
    }
    text += u"Permanently delete files, cancel pending uploads, or purchase more storage to resume. "
            u"Files in Trash still count. Your files will not be automatically deleted."_qs;
    return text;
}

} // namespace vorqa
