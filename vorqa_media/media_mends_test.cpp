// Collection dates in ISO-8601's basic and signed-year forms, which gave no date (sorted last).
#include "vorqa_media/photo_models.h"

#include <gtest/gtest.h>

namespace vorqa {
namespace {

// An empty expected value marks a text that must give no date at all.
struct DateCase {
    const char* text;
    std::optional<QDateTime> expected;
};

QDateTime local(int y, int m, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, mi, s, ms), Qt::LocalTime);
}

// The time is the wall clock at the given offset, not at UTC: 10:00 with 5400 is the instant 08:30
// UTC, and with -18000 it is 15:00 UTC.
QDateTime utc(int y, int m, int d, int h, int mi, int s = 0, int offsetSeconds = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, mi, s), Qt::OffsetFromUTC, offsetSeconds);
}

TEST(CollectionDateForms, BasicAndSignedYearFormsGiveTheirInstant)
{
    // ISO year 0 is 1 BC while QDate has no year 0, so the text's -44 is expected as QDate year
    // -45.
    const DateCase cases[] = {
        {"20240102", local(2024, 1, 2)},
        {"20240102T100000", local(2024, 1, 2, 10)},
        {"20240102T1000", local(2024, 1, 2, 10)},
        {"20240102T100000.25", local(2024, 1, 2, 10, 0, 0, 250)},
        {"20240102T100000Z", utc(2024, 1, 2, 10, 0)},
        {"20240102T100000+0130", utc(2024, 1, 2, 10, 0, 0, 5400)},
        {"20240102T100000-05", utc(2024, 1, 2, 10, 0, 0, -18000)},
        {"2024-01-02T100000", local(2024, 1, 2, 10)},
        {"+002024-01-02", local(2024, 1, 2)},
        {"+002024-01-02T10:00:00Z", utc(2024, 1, 2, 10, 0)},
        {"+0020240102", local(2024, 1, 2)},
        {"-000044-03-15", local(-45, 3, 15)},
        {"+012024-01-02", local(12024, 1, 2)},
        // The forms read before stay as they were.
        {"2024-01-02", local(2024, 1, 2)},
        {"2024-01-02T10:00:00", local(2024, 1, 2, 10)},
        {"2024-01-02T10:00:00Z", utc(2024, 1, 2, 10, 0)},
        // Not dates.
        {"20241302", std::nullopt},
        {"20240230", std::nullopt},
        {"2024010", std::nullopt},
        {"202401021", std::nullopt},
        {"20240102T25", std::nullopt},
        {"20240102T1060", std::nullopt},
        {"20240102T100000+0160", std::nullopt},
        {"2024-0102", std::nullopt},
        {"+2024-01-02", std::nullopt},
        {"yesterday", std::nullopt},
    };
    for (const DateCase& c : cases) {
        const std::optional<QDateTime> got = collectionDate(Json(c.text));
        // This has to be an ASSERT: it stops the test on a mismatch, so the dereferences below
        // only run when both sides hold a date.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
        if (!got) continue;
        // Instants are compared because the expected value may carry a fixed offset while the
        // result is in local time.
        EXPECT_EQ(got->toMSecsSinceEpoch(), c.expected->toMSecsSinceEpoch()) << c.text;
        // A text with "Z" or an offset is converted too, not kept in its own zone.
        EXPECT_EQ(got->timeSpec(), Qt::LocalTime) << c.text;
    }
}

TEST(CollectionDateForms, BasicFormDatesSortAmongTheOthers)
{
    const auto newer = collectionDate(Json("20240102T100000"));
    const auto older = collectionDate(Json("2023-06-01"));
    // A negative result puts the first argument first, so the order runs from newest to oldest.
    EXPECT_LT(compareCollectionDates(newer, older), 0) << "the newer one first";
}

} // namespace
} // namespace vorqa
