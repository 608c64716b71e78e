/*
 * Tests the trash item readers, the requests of the five trash operations and their effect on a
 * local service. The reader tests pass JSON directly and need no server. The CreatorTrash fixture
 * then works in two ways: with scripted replies, to check exact request bodies and odd answers,
 * and with the service's own trash, to follow files through trashing, restoring and deletion. The
 * last test is one long sequence in which each step relies on the state left by the steps before
 * it.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "local_service/features.h"
#include "local_service/object_store.h"
#include "platform/errors.h"
#include "vorqa_uploader/backend/creator_backend.h"
#include "vorqa_uploader/backend/workspace_test_backend.h"

namespace vorqa {
namespace {

using local::Reply;
using test::runTask;

TEST(CreatorTrashReaders, ListedItems)
{
    // An entry with nothing but its id shows all the defaults at once: the name "File", no bytes,
    // and time 0 as a local time.
    const CreatorTrashItem bare = CreatorTrashItem::fromListed(Json{{"id", "t1"}});
    EXPECT_EQ(bare.trashId, u"t1"_qs);
    EXPECT_EQ(bare.rootName, u"File"_qs);
    EXPECT_EQ(bare.totalBytes, 0);
    EXPECT_EQ(bare.expiresAt.toMSecsSinceEpoch(), 0);
    EXPECT_EQ(bare.expiresAt.timeSpec(), Qt::LocalTime);

    // Fractions are cut off, not rounded: 12.7 bytes become 12, and a time ending in 999.9 ends in
    // 999. Unknown members are ignored.
    const CreatorTrashItem full = CreatorTrashItem::fromListed(Json::parse(
        R"({"id":"t2","rootName":"a.cr3","totalBytes":12.7,"expiresAt":1700000000999.9,"projectId":"p","includeSignatureEdits":true})"));
    EXPECT_EQ(full.rootName, u"a.cr3"_qs);
    EXPECT_EQ(full.totalBytes, 12);
    EXPECT_EQ(full.expiresAt.toMSecsSinceEpoch(), 1700000000999);
    EXPECT_EQ(CreatorTrashItem::fromListed(Json::parse(R"({"id":"t","totalBytes":1e300})")).totalBytes, INT64_MAX)
        << "saturates";
    // A null name or expiry is treated like an absent one, whereas a wrong type is refused, as the
    // Refusals test shows.
    EXPECT_EQ(CreatorTrashItem::fromListed(Json::parse(R"({"id":"t","rootName":null,"expiresAt":null})")).rootName,
              u"File"_qs);
}

TEST(CreatorTrashReaders, TimeRange)
{
    struct Case {
        const char* json;
        bool ok;
        std::int64_t ms;
    };
    // The limit is 8,640,000,000,000,000 ms, or 100,000,000 days either side of 1970, and both
    // ends are included. One millisecond more is refused, whether it comes as an integer or as a
    // floating-point number, and 1e300 must be caught before it is converted to an integer.
    const Case cases[] = {
        {R"({"trashId":"t","expiresAt":8640000000000000})", true, 8640000000000000},
        {R"({"trashId":"t","expiresAt":-8640000000000000})", true, -8640000000000000},
        {R"({"trashId":"t","expiresAt":8.64e15})", true, 8640000000000000},
        {R"({"trashId":"t","expiresAt":8640000000000001})", false, 0},
        {R"({"trashId":"t","expiresAt":8.640000000000002e15})", false, 0},
        {R"({"trashId":"t","expiresAt":-8.640000000000002e15})", false, 0},
        {R"({"trashId":"t","expiresAt":1e300})", false, 0},
    };
    for (const Case& c : cases) {
        if (c.ok) {
            EXPECT_EQ(CreatorTrashItem::fromTrashReply(Json::parse(c.json)).expiresAt.toMSecsSinceEpoch(), c.ms) << c.json;
            continue;
        }
        try {
            CreatorTrashItem::fromTrashReply(Json::parse(c.json));
            ADD_FAILURE() << "accepted " << c.json;
        } catch (const TypeError& e) {
            // The error has to name the key, so that a bad reply can be traced to its member.
            EXPECT_NE(e.message().find("expiresAt"), std::string::npos) << e.message();
        }
    }
}

TEST(CreatorTrashReaders, Refusals)
{
    // A listed entry needs a string id. Its other members may be missing, but when present they
    // must have the right type; the string "9" is not read as a number.
    for (const char* bad : {R"({})", R"({"id":7})", R"({"id":"t","rootName":3})", R"({"id":"t","totalBytes":"9"})",
                            R"({"id":"t","expiresAt":"soon"})"}) {
        EXPECT_THROW(CreatorTrashItem::fromListed(Json::parse(bad)), TypeError) << bad;
    }
    // Here the expiry is required too: absent, null and text are all refused, although a listed
    // entry may leave it out or send null.
    for (const char* bad : {R"({"expiresAt":1})", R"({"trashId":"t"})", R"({"trashId":"t","expiresAt":null})",
                            R"({"trashId":5,"expiresAt":1})", R"({"trashId":"t","expiresAt":"1"})"}) {
        EXPECT_THROW(CreatorTrashItem::fromTrashReply(Json::parse(bad)), TypeError) << bad;
    }
    const CreatorTrashItem reply =
        CreatorTrashItem::fromTrashReply(Json::parse(R"({"trashId":"t","rootName":"ignored","expiresAt":5})"));
    EXPECT_EQ(reply.rootName, u"File"_qs) << "a trash reply always names its item \"File\"";
    EXPECT_EQ(reply.totalBytes, 0);
}

class CreatorTrash : public test::SignedInBackend {
protected:
    void SetUp() override
    {
        // Adds object storage and the trash handlers to the local service before the base set-up
        // runs.
        local::installObjectDownloads(service);
        local::installCreatorTrash(service);
        SignedInBackend::SetUp();
    }

    // Places an object straight into the service's store, without an upload. A parent id makes it
    // a child of that file, such as a preview. This does not touch the seeded usage counter, so
    // the tests set that separately.
    std::string seedFile(const char* id, const char* name, const char* category, std::int64_t size,
                         const char* parent = "", const char* project = "p1")
    {
        local::StoredObject record;
        record.fileId = id;
        record.uid = uid;
        record.projectId = project;
        record.name = name;
        record.category = category;
        record.parentFileId = parent;
        return service.feature<local::ObjectStore>()->seedGenerated(record, 7, size).fileId;
    }

    // The ids the collection's manifest lists.
    std::vector<std::string> manifest(const char* project = "p1")
    {
        // Asks the service directly, so the result shows what the server lists and not something
        // the backend remembers.
        const Json reply = runTask(backend->_call(u"getR2ProjectManifest"_qs, Json{{"projectId", project}}));
        std::vector<std::string> ids;
        for (const Json& file : reply["files"]) ids.push_back(file["id"]);
        return ids;
    }

    // Loads the whole workspace anew for each reading, so the figure is the service's current one.
    std::int64_t storedBytes() { return runTask(backend->loadWorkspace())->storedBytes; }

    // Collects the keys in the object's own order; comparing the result with a list therefore
    // checks order as well as presence.
    std::vector<std::string> keysOf(const Json& object)
    {
        std::vector<std::string> keys;
        for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
        return keys;
    }
};

TEST_F(CreatorTrash, RequestsAndScriptedReplies)
{
    // Scripted replies are used up one per call, in the order given, so each group of scripts must
    // match the calls that follow it.
    service.script("trashCreatorFile", Reply::result({{"trashId", "t1"}, {"totalBytes", 3}, {"expiresAt", 1000}}));
    service.script("trashCreatorFile", Reply::result({{"trashId", "t2"}, {"expiresAt", 2000}}));
    runTask(backend->trashCreatorFile(u"f1"_qs, false, u"p1"_qs));
    runTask(backend->trashCreatorFile(u"f2"_qs, true, u"p1"_qs, u"group-9"_qs));
    const auto bodies = sent("trashCreatorFile");
    ASSERT_EQ(bodies.size(), 2u);
    // Without a notification group the key must be missing altogether, not sent as an empty
    // string.
    EXPECT_EQ(keysOf(bodies[0]), (std::vector<std::string>{"projectId", "fileId", "includeSignatureEdits"}));
    EXPECT_EQ(bodies[1].dump(),
              R"({"projectId":"p1","fileId":"f2","includeSignatureEdits":true,"notificationGroupId":"group-9"})");

    // Four answers for four calls: null items, one unusable entry beside a good one, no items
    // member, and an object without an id. The first three give 0, 1 and 0 items; the last throws.
    service.script("listCreatorTrash", Reply::result({{"items", nullptr}}));
    service.script("listCreatorTrash", Reply::result(Json::parse(R"({"items":[1,{"id":"a"}]})")));
    service.script("listCreatorTrash", Reply::result(Json::object()));
    service.script("listCreatorTrash", Reply::result(Json::parse(R"({"items":[{"id":"a"},{"rootName":"x"}]})")));
    EXPECT_TRUE(runTask(backend->listCreatorTrash(u"p1"_qs)).empty());
    const auto one = runTask(backend->listCreatorTrash(u"p1"_qs));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].trashId, u"a"_qs);
    EXPECT_TRUE(runTask(backend->listCreatorTrash(u"p1"_qs)).empty());
    EXPECT_THROW(runTask(backend->listCreatorTrash(u"p1"_qs)), TypeError) << "an item without id fails the call";
    EXPECT_EQ(sent("listCreatorTrash").back().dump(), R"({"projectId":"p1"})");

    // 1.5e9 is read as 1,500,000,000, a reply without the member gives 0, and 1e300 saturates at
    // the largest 64-bit value.
    service.script("permanentlyDeleteCreatorTrashItem", Reply::result({{"releasedBytes", 1.5e9}}));
    service.script("permanentlyDeleteCreatorTrashItem", Reply::result(Json::object()));
    service.script("emptyCreatorTrash", Reply::result({{"releasedBytes", 1e300}}));
    service.script("restoreCreatorTrashItem", Reply::result(Json::object()));
    EXPECT_EQ(runTask(backend->permanentlyDeleteCreatorTrashItem(u"t1"_qs)), 1'500'000'000);
    EXPECT_EQ(runTask(backend->permanentlyDeleteCreatorTrashItem(u"t1"_qs)), 0);
    EXPECT_EQ(runTask(backend->emptyCreatorTrash(u"p1"_qs)), INT64_MAX);
    runTask(backend->restoreCreatorTrashItem(u"t9"_qs));
    EXPECT_EQ(sent("permanentlyDeleteCreatorTrashItem").back().dump(), R"({"trashId":"t1"})");
    EXPECT_EQ(sent("emptyCreatorTrash").back().dump(), R"({"projectId":"p1"})");
    EXPECT_EQ(sent("restoreCreatorTrashItem").back().dump(), R"({"trashId":"t9"})");

    service.script("trashCreatorFile", Reply::result({{"trashId", "t"}}));
    EXPECT_THROW(runTask(backend->trashCreatorFile(u"f"_qs, false, u"p"_qs)), TypeError) << "no expiresAt";
    service.script("trashCreatorFile", Reply::result({{"expiresAt", 1}}));
    EXPECT_THROW(runTask(backend->trashCreatorFile(u"f"_qs, false, u"p"_qs)), TypeError) << "no trashId";
    // 9e15 is beyond the accepted 8.64e15.
    service.script("trashCreatorFile", Reply::result({{"trashId", "t"}, {"expiresAt", 9e15}}));
    EXPECT_THROW(runTask(backend->trashCreatorFile(u"f"_qs, false, u"p"_qs)), TypeError) << "past the range";
}

TEST_F(CreatorTrash, OnTheLocalService)
{
    // The usage of 10,000 bytes is a counter of its own and not the sum of the files seeded below,
    // which is 4,770. Later checks follow how deletions lower it.
    seed({{"usage", {{"storedBytes", 10'000}, {"reservedBytes", 0}}},
          {"projects", Json::parse(R"([{"id":"p1","name":"Wedding","totalBytes":10000}])")}});
    seedFile("orig", "IMG_1.CR3", "raw_photos", 1000);
    seedFile("orig-preview", "IMG_1.jpg", "previews", 100, "orig");
    seedFile("edit", "IMG_1.jpg", "signature_edits", 200);
    seedFile("edit-preview", "IMG_1_p.jpg", "previews", 20, "edit");
    seedFile("other", "IMG_2.CR3", "raw_photos", 3000);
    seedFile("other-edit", "IMG_2.tif", "signature_edits", 400);
    // Has the same name and category as the edit in p1 but belongs to p2, to show that matching by
    // name stays within one collection.
    seedFile("elsewhere", "IMG_1.jpg", "signature_edits", 50, "", "p2");
    // The previews are missing from the manifest because they are children of other files.
    EXPECT_EQ(manifest(), (std::vector<std::string>{"orig", "edit", "other", "other-edit"}));

    const QDateTime before = QDateTime::currentDateTime();
    // With the flag set, the edit is found by its name without the extension: IMG_1.CR3 matches
    // IMG_1.jpg. The sizes add up to 1000 + 100 + 200 + 20 = 1320.
    const CreatorTrashItem withEdits = runTask(backend->trashCreatorFile(u"orig"_qs, true, u"p1"_qs, u"g1"_qs));
    EXPECT_EQ(withEdits.totalBytes, 1320) << "the file, its child, the same-name edit and its child";
    EXPECT_EQ(withEdits.rootName, u"File"_qs);
    // The LL suffix matters: thirty days are 2,592,000,000 ms, which does not fit in a 32-bit int.
    const qint64 thirtyDays = 30LL * 86'400'000;
    // The service takes its own time a little after this test does, so a difference of up to a
    // minute is accepted.
    EXPECT_NEAR(double(before.msecsTo(withEdits.expiresAt)), double(thirtyDays), 60'000.0);
    EXPECT_EQ(manifest(), (std::vector<std::string>{"other", "other-edit"}));
    EXPECT_EQ(manifest("p2"), std::vector<std::string>{"elsewhere"}) << "another collection keeps its edit";
    EXPECT_EQ(storedBytes(), 10'000) << "trashed bytes still count";

    const CreatorTrashItem alone = runTask(backend->trashCreatorFile(u"other"_qs, false, u"p1"_qs));
    EXPECT_EQ(alone.totalBytes, 3000);
    EXPECT_EQ(manifest(), std::vector<std::string>{"other-edit"}) << "without the flag the edit stays";

    const auto items = runTask(backend->listCreatorTrash(u"p1"_qs));
    ASSERT_EQ(items.size(), 2u);
    // The items come back in the order they were trashed. Unlike the reply to trashing, the list
    // carries the real file name.
    EXPECT_EQ(items[0].trashId, withEdits.trashId);
    EXPECT_EQ(items[0].rootName, u"IMG_1.CR3"_qs);
    EXPECT_EQ(items[0].totalBytes, 1320);
    EXPECT_EQ(items[0].expiresAt.toMSecsSinceEpoch(), withEdits.expiresAt.toMSecsSinceEpoch());
    EXPECT_EQ(items[1].rootName, u"IMG_2.CR3"_qs);
    EXPECT_TRUE(runTask(backend->listCreatorTrash(u"p2"_qs)).empty());

    // One restore brings back everything trashed under that item, the edit included, and the files
    // return to their earlier places in the manifest.
    runTask(backend->restoreCreatorTrashItem(withEdits.trashId));
    EXPECT_EQ(manifest(), (std::vector<std::string>{"orig", "edit", "other-edit"}));
    ASSERT_EQ(runTask(backend->listCreatorTrash(u"p1"_qs)).size(), 1u);

    // Deleting for good is what frees the space: 10,000 - 3,000 leaves 7,000, and the object
    // itself is gone from the store.
    EXPECT_EQ(runTask(backend->permanentlyDeleteCreatorTrashItem(alone.trashId)), 3000);
    EXPECT_EQ(storedBytes(), 7'000);
    EXPECT_FALSE(service.feature<local::ObjectStore>()->find("other").has_value());

    // Trashes the original and its edit as two separate items, 1000 + 100 and 200 + 20 bytes.
    // Emptying releases both, 1,320 in all, and leaves 7,000 - 1,320 = 5,680.
    runTask(backend->trashCreatorFile(u"orig"_qs, false, u"p1"_qs));
    runTask(backend->trashCreatorFile(u"edit"_qs, false, u"p1"_qs));
    EXPECT_EQ(runTask(backend->emptyCreatorTrash(u"p1"_qs)), 1320);
    EXPECT_EQ(storedBytes(), 5'680);
    EXPECT_TRUE(runTask(backend->listCreatorTrash(u"p1"_qs)).empty());
    EXPECT_EQ(manifest(), std::vector<std::string>{"other-edit"});
    // Emptying an already empty trash is no error and releases nothing.
    EXPECT_EQ(runTask(backend->emptyCreatorTrash(u"p1"_qs)), 0);

    // Unknown ids, a file of another collection, a child: 404.
    EXPECT_THROW(runTask(backend->restoreCreatorTrashItem(alone.trashId)), StateError);
    EXPECT_THROW(runTask(backend->permanentlyDeleteCreatorTrashItem(u"nope"_qs)), StateError);
    EXPECT_THROW(runTask(backend->trashCreatorFile(u"nope"_qs, false, u"p1"_qs)), StateError);
    // The file exists, but in p2; asking for it through p1 must fail just as an unknown id does.
    EXPECT_THROW(runTask(backend->trashCreatorFile(u"elsewhere"_qs, false, u"p1"_qs)), StateError);
    EXPECT_THROW(runTask(backend->trashCreatorFile(u"edit-preview"_qs, false, u"p1"_qs)), StateError);
}

} // namespace
} // namespace vorqa
