/*
 * Runs parseHttpDate() over a table of strings with a fixed current time, so the two-digit-year
 * rows do not depend on the day the tests run. A row holds either the expected UTC time as ISO
 * text or a null pointer for text that must give none.
 */
#include "platform/http_date.h"

#include <gtest/gtest.h>

#include <QTimeZone>

namespace vorqa {
namespace {

struct DateCase {
    const char* text;
    const char* expectedIso; // nullptr: none
};

void PrintTo(const DateCase& c, std::ostream* out)
{
    *out << '"' << c.text << '"';
}

class HttpDates : public ::testing::TestWithParam<DateCase> {};

TEST_P(HttpDates, ParseOrNone)
{
    const QDateTime now(QDate(2026, 12, 21), QTime(12, 0), QTimeZone::utc());
    auto parsed = parseHttpDate(QString::fromLatin1(GetParam().text), now);
    if (!GetParam().expectedIso) {
        // The message is evaluated only when the expectation fails, so parsed holds a value
        // whenever it is dereferenced here.
        EXPECT_FALSE(parsed.has_value()) << parsed->toString(Qt::ISODate).toStdString();
        return;
    }
    ASSERT_TRUE(parsed.has_value()) << GetParam().text;
    EXPECT_EQ(parsed->toUTC().toString(Qt::ISODate).toStdString(), GetParam().expectedIso);
    // toUTC() above would hide a result in local time, so the time spec is checked separately.
    EXPECT_EQ(parsed->timeSpec(), Qt::UTC);
}

// 1 January 1977 was a Saturday, yet its row says Monday: the weekday only has to be a known name.
INSTANTIATE_TEST_SUITE_P(
    Table, HttpDates,
    ::testing::Values(
        DateCase{"Sun, 06 Nov 1994 08:49:37 GMT", "1994-11-06T08:49:37Z"},
        DateCase{"Sunday, 06-Nov-94 08:49:37 GMT", "1994-11-06T08:49:37Z"},
        DateCase{"Sun Nov  6 08:49:37 1994", "1994-11-06T08:49:37Z"},
        DateCase{"Mon Dec 21 23:59:59 2026", "2026-12-21T23:59:59Z"},
        // Two-digit years: at most 50 years ahead stays in this century, further means the last one.
        DateCase{"Monday, 01-Jan-76 00:00:00 GMT", "2076-01-01T00:00:00Z"},
        DateCase{"Monday, 01-Jan-77 00:00:00 GMT", "1977-01-01T00:00:00Z"},
        DateCase{"Tuesday, 01-Jan-30 00:00:00 GMT", "2030-01-01T00:00:00Z"},
        DateCase{"Sun, 06 Nov 1994 08:49:37 UTC", nullptr},
        DateCase{"Sun, 6 Nov 1994 08:49:37 GMT", nullptr},
        DateCase{"Sun, 06 Nov 1994 08:49:37 GMT ", nullptr},
        DateCase{"Xyz, 06 Nov 1994 08:49:37 GMT", nullptr},
        DateCase{"Sun, 31 Feb 1994 08:49:37 GMT", nullptr},
        DateCase{"Sun, 06 Nov 1994 24:00:00 GMT", nullptr},
        DateCase{"Sun Nov 6 08:49:37 1994", nullptr},
        DateCase{"1994-11-06T08:49:37Z", nullptr},
        DateCase{"", nullptr}));

} // namespace
} // namespace vorqa
