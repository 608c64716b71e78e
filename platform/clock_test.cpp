/*
 * Fixes a UTC time, expects now() to give the same instant as local time, then clears it and
 * allows two seconds' difference.
 */
#include <gtest/gtest.h>

#include "platform/clock.h"

namespace vorqa {
namespace {

TEST(Clock, FixedForTestsThenTheSystemClockAgain)
{
    const QDateTime fixed(QDate(2030, 1, 2), QTime(3, 4, 5), Qt::UTC);
    Clock::set(fixed);
    EXPECT_EQ(Clock::now(), fixed);
    EXPECT_EQ(Clock::now().timeSpec(), Qt::LocalTime);
    Clock::set(std::nullopt);
    EXPECT_LE(std::abs(Clock::now().secsTo(QDateTime::currentDateTime())), 2);
}

} // namespace
} // namespace vorqa
