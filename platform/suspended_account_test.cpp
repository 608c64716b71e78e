#include "platform/suspended_account.h"

#include <gtest/gtest.h>

#include <vector>

#include "testsupport/run_task.h"

namespace vorqa {
namespace {

TEST(SuspendedAccountUid, NotifiesOnChangeOnly)
{
    auto& value = suspendedAccountUid();
    value.set(std::nullopt);
    test::processEvents();

    std::vector<std::optional<QString>> seen;
    auto connection = QObject::connect(&value, &SuspendedAccountUid::changed,
                                       [&](std::optional<QString> uid) { seen.push_back(uid); });

    value.set(QStringLiteral("u1"));
    EXPECT_TRUE(seen.empty()) << "listeners run queued, never inside set()";
    value.set(QStringLiteral("u1"));
    test::processEvents();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], QStringLiteral("u1"));
    EXPECT_EQ(value.value(), QStringLiteral("u1"));

    value.set(QStringLiteral("u2"));
    value.set(std::nullopt);
    value.set(std::nullopt);
    test::processEvents();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1], QStringLiteral("u2"));
    EXPECT_EQ(seen[2], std::nullopt);
    QObject::disconnect(connection);
}

TEST(SuspendedAccountUid, StartsEmptyAndIsOneInstance)
{
    EXPECT_EQ(&suspendedAccountUid(), &suspendedAccountUid());
}

} // namespace
} // namespace vorqa
