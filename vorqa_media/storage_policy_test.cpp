/*
 * Pins the exact wording and rounding of the storage texts. The label and day tests run tables of
 * inputs at and around the points where the result changes, and the notice test compares whole
 * sentences, so an edit to the wording has to be made here too.
 */
#include "vorqa_media/storage_policy.h"

#include <gtest/gtest.h>

namespace vorqa {
namespace {

// A fixed moment passed to the time-dependent calls keeps the results independent of the clock,
// and UTC keeps daylight saving out of the day arithmetic.
const QDateTime now(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);

TEST(StoragePolicy, AllowanceLabel)
{
    struct Row {
        std::int64_t bytes;
        const char* label;
    } rows[] = {
        {0, "0 B"},
        {999, "999 B"},
        {1'000, "1 KB"},
        {1'500, "1.5 KB"},
        {999'999, "999.999 KB"},
        {1'000'000, "1 MB"},
        {1'234'567, "1.234567 MB"},
        {250'000'000, "250 MB"},
        {999'999'999, "999.999999 MB"},
        {1'000'000'000, "1 GB"},
        {1'500'000'000, "1.5 GB"},
        {10'000'000'000, "10 GB"},
        {1'000'000'000'000, "1000 GB"},
        {1'000'000'000'001, "1000.000000001 GB"},
        {-5, "-5 B"},
    };
    for (const auto& row : rows) {
        // The streamed byte count names the failing row, since all rows share this line.
        EXPECT_EQ(storageAllowanceLabel(row.bytes), QString::fromUtf8(row.label)) << row.bytes;
    }
}

TEST(StoragePolicy, RemainingDays)
{
    // The 36-hour row is 129'600 seconds, one day and 43'200 seconds over, hence 2.
    struct Row {
        std::int64_t secondsAhead;
        std::int64_t days;
    } rows[] = {
        {-86'400, 0}, {0, 0}, {1, 1}, {86'400, 1}, {86'401, 2}, {36 * 3600, 2}, {30 * 86'400, 30},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(remainingStorageDays(now.addSecs(row.secondsAhead), now), row.days) << row.secondsAhead;
    }
    // A fraction of a second left is no time left.
    EXPECT_EQ(remainingStorageDays(now.addMSecs(999), now), 0);
    // A default-constructed QDateTime is invalid and takes the early return.
    EXPECT_EQ(remainingStorageDays(QDateTime(), now), 0);
}

TEST(StoragePolicy, Notices)
{
    EXPECT_EQ(professionalTrialNotice(10'000'000'000),
              u"Your free trial includes 10 GB for 30 days. Afterwards, you\u2019ll move to the free 250 MB plan. "
              u"You can purchase more storage anytime."_qs);

    const QString head = u"Uploads are paused because your stored files and pending uploads exceed 250 MB. "_qs;
    const QString tail = u"Permanently delete files, cancel pending uploads, or purchase more storage to resume. "
                         u"Files in Trash still count. Your files will not be automatically deleted."_qs;
    EXPECT_EQ(freeStorageOverLimitNotice(now.addSecs(36 * 3600), 250'000'000, now),
              head + u"You have 2 days remaining in your grace period to free space or upgrade. "_qs + tail);
    EXPECT_EQ(freeStorageOverLimitNotice(now.addSecs(-3600), 250'000'000, now), head + tail);
    // A grace end equal to now leaves 0 seconds, so the sentence is dropped just as for a passed
    // one.
    EXPECT_EQ(freeStorageOverLimitNotice(now, 250'000'000, now), head + tail);
    EXPECT_EQ(freeStorageOverLimitNotice(std::nullopt, 250'000'000, now), head + tail);
}

} // namespace
} // namespace vorqa
