/*
 * Tests loading the workspace through a signed-in backend and a local service. Each test seeds or
 * scripts the service's answer, runs the load and checks the resulting snapshot. They also follow
 * the backend's list of linked-collection warnings, which a load replaces once the server has
 * answered and which a failed call leaves alone. The last test drops the caller's reference in
 * mid-load to check that the coroutine keeps its backend alive.
 */
#include <gtest/gtest.h>

#include "platform/errors.h"
#include "vorqa_uploader/backend/creator_backend.h"
#include "vorqa_uploader/backend/workspace_test_backend.h"

namespace vorqa {
namespace {

using test::runTask;

class WorkspaceLoad : public test::SignedInBackend {};

TEST_F(WorkspaceLoad, Load)
{
    // The creation times decide the order checked below: the shared project at 3000 comes before
    // the own project at 2000, and the personal one, which has no time, comes last.
    seed({{"profileType", "videographer"},
          {"subscription", {{"active", true}, {"storageLimitBytes", 10'000'000'000LL}, {"storageLabel", "Pro"},
                            {"provider", "vorqa_pro"}, {"expiresAt", "2099-01-01T00:00:00Z"}}},
          {"usage", {{"storedBytes", 1'000}, {"reservedBytes", 10}}},
          {"sharingLimit", 5},
          {"clients", Json::array({{{"id", "c1"}, {"displayName", "Ann"}, {"blockedByMe", true}}})},
          {"projects", Json::array({{{"id", "p1"}, {"name", "Own"}, {"createdAt", 2000}}})},
          {"sharedProjects", Json::array({{{"id", "s1"}, {"createdAt", 3000}, {"creatorName", " Lee "}}})},
          {"personalProjects", Json::array({{{"id", "v1"}, {"spaceType", "personal"}, {"privateCollection", true}}})},
          {"watermark", {{"kind", "text"}, {"text", "mine"}, {"opacity", 0.5}}},
          {"instagramPublishing", {{"caption", "cap"}}},
          {"linkedCollections", Json::array()}});
    // Planted as if left by an earlier load, so that an empty list afterwards proves it was
    // cleared.
    backend->_linkedWarnings = {u"One linked collection could not be loaded. Check your connection and refresh."_qs};

    const auto w = runTask(backend->loadWorkspace());
    EXPECT_EQ(sent("getDesktopWorkspace").back().dump(), "{}");
    EXPECT_TRUE(w->isCreator());
    EXPECT_TRUE(w->subscriptionActive);
    EXPECT_EQ(w->storageLimitBytes, 10'000'000'000);
    EXPECT_EQ(w->storageLabel, u"Pro"_qs);
    EXPECT_TRUE(w->canUseStorage());
    // Reserved bytes count as used: 1,000 stored plus 10 reserved leave 9,999,998,990.
    EXPECT_EQ(w->remainingStorageBytes(), 10'000'000'000 - 1'010);
    EXPECT_EQ(w->sharingLimit, 5);
    ASSERT_EQ(w->clients->size(), 1u);
    EXPECT_TRUE((*w->clients)[0].blocked);
    const auto all = w->collections();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].id, u"s1"_qs);
    // The seeded name has a space on either side; the reader trims it.
    EXPECT_EQ(all[0].creatorName, u"Lee"_qs);
    EXPECT_EQ(all[1].id, u"p1"_qs);
    EXPECT_TRUE(all[2].privateCollection);
    EXPECT_EQ(w->watermark.kind, WatermarkContentKind::text);
    EXPECT_EQ(w->instagramPublishing.caption, u"cap"_qs);
    // No linked collection: the linked step clears the earlier warnings and adds none.
    EXPECT_EQ(w->sharedProjects->size(), 1u);
    EXPECT_TRUE(w->linkedWarnings->empty());
    EXPECT_TRUE(backend->_linkedWarnings.isEmpty());

    // The plan alone, as the service stores it.
    const Json plan = runTask(backend->loadStorageSubscription());
    EXPECT_EQ(plan.value("storageLabel", ""), "Pro");
    EXPECT_EQ(sent("getCreatorEntitlement").back().dump(), "{}");
    const auto renewed = w->withSubscription(plan);
    EXPECT_EQ(renewed->storageLimitBytes, 10'000'000'000);
    // Compares pointers, not contents: the snapshot with the new plan shares the project list with
    // the old one instead of copying it.
    EXPECT_EQ(renewed->projects.get(), w->projects.get());
}

TEST_F(WorkspaceLoad, WrongTypedMemberFailsTheLoad)
{
    backend->_linkedWarnings = {u"kept"_qs};
    // Each round spoils one member: a wrong container, a string for a number, or a client without
    // its id. One bad member must fail the load instead of being replaced by a default.
    for (const Json& bad : {Json{{"projects", Json::object()}}, Json{{"sharingLimit", "3"}},
                            Json{{"linkedCollections", Json::object()}},
                            Json{{"clients", Json::array({{{"displayName", "no id"}}})}},
                            Json{{"watermark", {{"opacity", "high"}}}}}) {
        seed(bad);
        EXPECT_THROW(runTask(backend->loadWorkspace()), TypeError) << bad.dump();
        // Puts valid values back, so the next round can fail only because of its own bad member.
        seed({{"projects", Json::array()}, {"sharingLimit", 1}, {"linkedCollections", Json::array()},
              {"clients", Json::array()}, {"watermark", Json::object()}});
    }
    // The linked step ran (and cleared them) before the snapshot was read.
    EXPECT_TRUE(backend->_linkedWarnings.isEmpty());
    backend->_linkedWarnings = {u"kept"_qs};
    // A failed call fails the load too and leaves the warnings alone.
    service.script("getDesktopWorkspace", local::Reply::error("Workspace unavailable."));
    EXPECT_THROW(runTask(backend->loadWorkspace()), ServerReplyError);
    EXPECT_EQ(backend->_linkedWarnings, QStringList{u"kept"_qs});
    // The scripted error answers a single call. This load gets the service's regular reply again
    // and clears the kept warning.
    const auto fine = runTask(backend->loadWorkspace());
    EXPECT_TRUE(fine->linkedWarnings->empty());
}

TEST_F(WorkspaceLoad, LoadOutlivesTheCallersReference)
{
    seed({{"projects", Json::array({{{"id", "p1"}}})}});
    backend->_linkedWarnings = {u"w"_qs};
    auto hold = std::make_shared<local::ReplyHold>();
    service.script("getDesktopWorkspace", local::Reply::result({{"projects", Json::array({{{"id", "p1"}}})}}).heldBy(hold));
    UploaderWorkspacePtr loaded;
    bool finished = false;
    // The targets are passed as parameters and not captured, because a coroutine's frame keeps its
    // parameters while captures live in the lambda object. The referenced locals are declared
    // before the task and so outlive it.
    auto load = [](QCoro::Task<UploaderWorkspacePtr> task, UploaderWorkspacePtr& out, bool& done) -> QCoro::Task<void> {
        out = co_await std::move(task);
        done = true;
    };
    auto running = load(backend->loadWorkspace(), loaded, finished);
    // Waits until the service holds the request. Dropping the backend sooner could end the test
    // before the load was really in flight.
    ASSERT_TRUE(test::waitUntil([&] { return hold->reached(); }));
    // Gives up the test's own reference while the reply is still held, so the rest of the load
    // depends on the one inside the coroutine.
    backend.reset(); // the screen that asked has gone
    hold->release();
    ASSERT_TRUE(test::waitUntil([&] { return finished; }));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->projects->size(), 1u);
    // The linked step ran on the backend the load kept alive: it cleared the old warnings.
    EXPECT_TRUE(loaded->linkedWarnings->empty());
}

} // namespace
} // namespace vorqa
