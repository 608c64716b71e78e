/*
 * Checks the storage arithmetic of a workspace snapshot and the replacement of its plan. The first
 * test builds snapshots field by field from a table and asks each one the same four questions at
 * one fixed instant, so the rows do not depend on the wall clock. The second parses a full reply,
 * swaps the plan through withSubscription and compares the result with the snapshot it came from.
 * Expiry is judged at the call, with the moment passed in as an argument, and a snapshot's answers
 * can therefore change while its fields stay the same.
 */
#include "vorqa_uploader/backend/uploader_workspace.h"

#include <gtest/gtest.h>

#include "platform/errors.h"

namespace vorqa {
namespace {

// Row expiries are offsets from this instant and the same value goes into the queries, which makes
// the row that expires exactly now repeatable.
const QDateTime now(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);

struct PlanRow {
    const char* what;
    const char* profileType;
    bool active;
    std::int64_t limit;
    const char* provider; // nullptr: none
    // Seconds relative to now: -1 has just expired, 0 already counts as expired, and nullopt gives
    // the snapshot no end date.
    std::optional<std::int64_t> expiresInSeconds;
    std::int64_t stored;
    std::int64_t reserved;
    // expected
    bool canUse;
    std::int64_t total;
    // Held between zero and the total: usage of -500 leaves 1,000 of 1,000, not 1,500.
    std::int64_t remaining;
    // Used bytes divided by the total, capped at 1.0: (250 + 250) / 1,000 gives 0.5, while
    // 260,000,000 of 250,000,000 gives 1.0. Without a usable plan the total is 0, so an empty
    // account reads 0.0 and a single stored or reserved byte reads 1.0.
    double fraction;
};

UploaderWorkspace workspaceOf(const PlanRow& row)
{
    UploaderWorkspace w;
    w.profileType = QString::fromUtf8(row.profileType);
    w.subscriptionActive = row.active;
    w.storageLimitBytes = row.limit;
    // The null check keeps the optional empty. Converting a null pointer would give an empty
    // string, and that would still count as a provider.
    if (row.provider) w.provider = QString::fromUtf8(row.provider);
    if (row.expiresInSeconds) w.expiresAt = now.addSecs(*row.expiresInSeconds);
    w.storedBytes = row.stored;
    w.reservedBytes = row.reserved;
    return w;
}

TEST(StorageRules, Rules)
{
    constexpr std::int64_t tenGb = 10'000'000'000;
    // A trial counts for a photographer but not for a client, while a client with a paid plan or
    // without a provider can use the allowance. In the last row stored plus reserved would
    // overflow a 64-bit integer, so the sum has to saturate.
    const PlanRow rows[] = {
        {"professional trial", "photographer", true, tenGb, "vorqa_trial", 86'400, 1'000, 0, true, tenGb, tenGb - 1'000,
         1e-7},
        {"trial on a recipient account", "client", true, tenGb, "vorqa_trial", 86'400, 0, 0, false, 0, 0, 0.0},
        {"recipient with a paid plan", "client", true, tenGb, "vorqa_plus", std::nullopt, 0, 0, true, tenGb, tenGb, 0.0},
        {"recipient without provider", "client", true, 100, nullptr, std::nullopt, 50, 0, true, 100, 50, 0.5},
        {"expired", "photographer", true, tenGb, "vorqa_pro", -1, 0, 0, false, 0, 0, 0.0},
        {"expires exactly now", "photographer", true, tenGb, "vorqa_pro", 0, 0, 0, false, 0, 0, 0.0},
        {"no allowance", "photographer", true, 0, "vorqa_pro", std::nullopt, 0, 0, false, 0, 0, 0.0},
        {"inactive", "photographer", false, tenGb, "vorqa_pro", std::nullopt, 0, 0, false, 0, 0, 0.0},
        {"no plan, one byte stored", "photographer", false, 0, nullptr, std::nullopt, 1, 0, false, 0, 0, 1.0},
        {"no plan, one byte reserved", "client", false, 0, nullptr, std::nullopt, 0, 1, false, 0, 0, 1.0},
        {"free plan over its limit", "photographer", true, 250'000'000, "vorqa_free", std::nullopt, 240'000'000,
         20'000'000, true, 250'000'000, 0, 1.0},
        {"reserved bytes count", "photographer", true, 1'000, "vorqa_free", std::nullopt, 250, 250, true, 1'000, 500,
         0.5},
        {"negative usage", "photographer", true, 1'000, "vorqa_pro", std::nullopt, -500, 0, true, 1'000, 1'000, 0.0},
        {"usage near the integer limit", "photographer", true, 1'000, "vorqa_pro", std::nullopt,
         std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max(), true, 1'000, 0, 1.0},
    };
    for (const auto& row : rows) {
        const UploaderWorkspace w = workspaceOf(row);
        EXPECT_EQ(w.canUseStorage(now), row.canUse) << row.what;
        EXPECT_EQ(w.totalStorageBytes(now), row.total) << row.what;
        EXPECT_EQ(w.remainingStorageBytes(now), row.remaining) << row.what;
        EXPECT_DOUBLE_EQ(w.storageUsedFraction(now), row.fraction) << row.what;
    }

    // The snapshot is otherwise at its defaults, so an inactive subscription on a client profile
    // still reports the kind of its provider. Without a provider it is neither trial nor free.
    UploaderWorkspace w;
    w.provider = u"vorqa_trial"_qs;
    EXPECT_TRUE(w.isTrial());
    EXPECT_FALSE(w.isFree());
    w.provider = u"vorqa_free"_qs;
    EXPECT_TRUE(w.isFree());
    EXPECT_FALSE(w.isTrial());
    w.provider.reset();
    EXPECT_FALSE(w.isFree());
    EXPECT_FALSE(w.isTrial());

    // Nothing is cached: the same snapshot stops being usable once its expiry passes.
    UploaderWorkspace expiring;
    expiring.profileType = u"photographer"_qs;
    expiring.subscriptionActive = true;
    expiring.storageLimitBytes = 10;
    expiring.expiresAt = now.addSecs(60);
    EXPECT_TRUE(expiring.canUseStorage(now));
    EXPECT_FALSE(expiring.canUseStorage(now.addSecs(61)));
    // With the default argument: a plan that ended a minute ago is unusable now.
    expiring.expiresAt = QDateTime::currentDateTime().addSecs(-60);
    EXPECT_FALSE(expiring.canUseStorage());
}

TEST(StorageRules, WithSubscription)
{
    // The plan allows 100 bytes and usage 200. The snapshot starts with 200 because usage wins
    // here, which lets the checks below tell the two sources apart.
    const auto w = UploaderWorkspace::fromReply(Json::parse(R"({
      "profileType": "photographer", "sharingLimit": 4,
      "subscription": {"active": true, "storageLimitBytes": 100, "storageLabel": "Old", "provider": "vorqa_pro",
                       "expiresAt": 1700000000000},
      "usage": {"storageLimitBytes": 200, "storedBytes": 10, "reservedBytes": 2},
      "clients": [{"id": "c"}], "projects": [{"id": "p"}], "sharedProjects": [{"id": "s"}],
      "personalProjects": [{"id": "v"}], "watermark": {"text": "mark"}, "instagramPublishing": {"caption": "cap"}
    })"),
                                                {}, {u"warning"_qs});

    // A plan without members resets the plan fields to their defaults. Keeping the old values
    // would leave the label and provider of an ended plan on screen.
    const auto empty = w->withSubscription(Json::object());
    EXPECT_FALSE(empty->subscriptionActive);
    EXPECT_EQ(empty->storageLimitBytes, 0);
    EXPECT_EQ(empty->storageLabel, u"No storage plan"_qs);
    EXPECT_FALSE(empty->provider);
    EXPECT_FALSE(empty->expiresAt);
    EXPECT_FALSE(empty->graceEndsAt);
    // Everything else is this snapshot's, the lists the very same objects.
    EXPECT_EQ(empty->projects.get(), w->projects.get());
    EXPECT_EQ(empty->sharedProjects.get(), w->sharedProjects.get());
    EXPECT_EQ(empty->personalProjects.get(), w->personalProjects.get());
    EXPECT_EQ(empty->clients.get(), w->clients.get());
    EXPECT_EQ(empty->linkedWarnings.get(), w->linkedWarnings.get());
    EXPECT_EQ(empty->collections().size(), 3u);
    EXPECT_EQ(empty->storedBytes, 10);
    EXPECT_EQ(empty->reservedBytes, 2);
    EXPECT_EQ(empty->sharingLimit, 4);
    EXPECT_EQ(empty->profileType, u"photographer"_qs);
    EXPECT_EQ(empty->watermark.text, u"mark"_qs);
    EXPECT_EQ(empty->instagramPublishing.caption, u"cap"_qs);
    // The original is untouched.
    EXPECT_EQ(w->storageLimitBytes, 200);
    EXPECT_EQ(w->storageLabel, u"Old"_qs);

    // The allowance comes from the plan alone, never from usage.
    const auto renewed = w->withSubscription(Json::parse(R"({"active": true, "storageLimitBytes": 300.9,
        "storageLabel": "New", "provider": "vorqa_trial", "expiresAt": "2030-01-02", "graceEndsAt": 1})"));
    EXPECT_TRUE(renewed->subscriptionActive);
    // The fraction is cut off, not rounded: 300.9 becomes 300.
    EXPECT_EQ(renewed->storageLimitBytes, 300);
    EXPECT_EQ(renewed->storageLabel, u"New"_qs);
    EXPECT_EQ(renewed->provider, u"vorqa_trial"_qs);
    ASSERT_TRUE(renewed->expiresAt);
    EXPECT_EQ(renewed->expiresAt->date(), QDate(2030, 1, 2));
    ASSERT_TRUE(renewed->graceEndsAt);
    // Dates may be text or milliseconds since the epoch, and this plan mixes both: 1 is one
    // millisecond after the epoch.
    EXPECT_EQ(renewed->graceEndsAt->toMSecsSinceEpoch(), 1);

    // A wrong type throws instead of falling back to the default, which would look like an account
    // without a plan.
    EXPECT_THROW(w->withSubscription(Json::parse(R"({"storageLimitBytes": "300"})")), TypeError);
    EXPECT_THROW(w->withSubscription(Json::parse(R"({"provider": 3})")), TypeError);
}

} // namespace
} // namespace vorqa
