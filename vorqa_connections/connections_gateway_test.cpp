/*
 * Checks the pool and trash gateways and the value classes read from their replies, in two
 * settings. The request tests put a Recorder, or a function that throws, in place of the request
 * function, so names, JSON and replies can be compared without a backend. The reader and wording
 * tests send nothing: they feed JSON, exceptions and numbers straight to the classes and helpers.
 * The GatewayService tests run the same gateways through a signed-in backend and the local
 * service. They seed state first and then follow it through several calls, so the order of the
 * steps inside them matters.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "local_service/features.h"
#include "platform/errors.h"
#include "testsupport/run_task.h"
#include "vorqa_connections/connections_gateway.h"
#include "vorqa_uploader/backend/workspace_test_backend.h"

namespace vorqa {
namespace {

using test::runTask;

// Records what the gateways send and answers with a given reply.
struct Recorder {
    // Kept in call order. The table test compares by index, so one extra or missing request would
    // shift the rows after it.
    std::vector<std::pair<QString, Json>> calls;
    Json reply = Json::object();

    // The returned function keeps a pointer to this recorder, so the recorder must outlive the
    // gateways built from it and their running tasks. The tests declare it before the gateway for
    // that reason.
    RequestFunction function()
    {
        // Name and data are taken by value, so they live in the coroutine's frame and do not refer
        // to the caller's temporaries.
        return [this](QString name, Json data) -> QCoro::Task<Json> {
            calls.emplace_back(name, data);
            // A copy, so that one reply can answer several calls and still be compared with
            // afterwards.
            co_return Json(reply);
        };
    }
};

TEST(GatewayRequests, NamesAndDataAsTheTableGives)
{
    Recorder recorder;
    const ConnectionsGateway pool{recorder.function()};
    const CollectionTrashGateway trash{recorder.function()};
    SharingConnection ann;
    ann.id = u"c-1"_qs;

    // The request function is a public member, so a callable without a method of its own can still
    // be reached. ConnectionsScreen sends its abuse report this way.
    runTask(pool.call(u"reportAbuse"_qs, Json{{"connectionId", "c-1"}}));
    runTask(pool.load());
    runTask(pool.preview(ann));
    runTask(pool.setBlocked(ann, true));
    // The opposite flag pair to the call before, which leaves requireSaved at its default of
    // false. Together they show both values of both flags in the request.
    runTask(pool.setBlocked(ann, false, true));
    runTask(pool.copy(u"p-1"_qs));
    // Blanks and capitals go out as given. Trimming is the caller's job, and AddRecipientDialog
    // does it before it calls add().
    runTask(pool.add(u" Bo "_qs, u"BO@example.com "_qs));
    runTask(trash.list());
    runTask(trash.trash(u"p-2"_qs));
    runTask(trash.restore(u"p-3"_qs));

    // The comparison is on dumped text, so member order counts: "connectionId" stands before
    // "blocked" because it is inserted first, not sorted alphabetically.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"reportAbuse", R"({"connectionId":"c-1"})"},
        {"getUserConnections", "{}"},
        {"getBlockPreservationPreview", R"({"connectionId":"c-1"})"},
        {"setUserBlock", R"({"connectionId":"c-1","blocked":true,"requireSaved":false})"},
        {"setUserBlock", R"({"connectionId":"c-1","blocked":false,"requireSaved":true})"},
        {"copySharedProjectToPersonalSpace", R"({"projectId":"p-1"})"},
        {"createCreatorClient", R"({"displayName":" Bo ","email":"BO@example.com "})"},
        {"listTrashedCollections", "{}"},
        {"trashCollection", R"({"projectId":"p-2","confirmation":"delete"})"},
        {"restoreTrashedCollection", R"({"projectId":"p-3"})"},
    };
    // Must stop the test on a mismatch: with fewer calls than rows the loop below would index past
    // the end of the recorded calls.
    ASSERT_EQ(recorder.calls.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(recorder.calls[i].first.toStdString(), expected[i].first) << i;
        EXPECT_EQ(recorder.calls[i].second.dump(), expected[i].second) << i;
    }
}

TEST(GatewayRequests, ReplyDataComesBackUnchanged)
{
    Recorder recorder;
    // "extra" is a member no reader here knows. It has to survive, because load() and preview()
    // hand the reply on without picking it apart.
    recorder.reply = Json::parse(R"({"connections":[{"id":"a"}],"extra":[1,null]})");
    const ConnectionsGateway pool{recorder.function()};
    EXPECT_EQ(runTask(pool.load()), recorder.reply);
    EXPECT_EQ(runTask(pool.preview(SharingConnection::fromJson({{"id", "a"}}))), recorder.reply);
    EXPECT_EQ(runTask(pool.call(u"any"_qs, Json::object())), recorder.reply);
}

TEST(GatewayRequests, TrashListKeepsOnlyObjects)
{
    // A missing or null "items" means an empty trash, and entries that are not objects are dropped
    // while the order of the rest is kept. In the last row "x" and [] go, which leaves 2 items
    // with "a" still first.
    const std::vector<std::pair<const char*, size_t>> cases{
        {R"({})", 0},
        {R"({"items":null})", 0},
        {R"({"items":[1,{"id":"a","name":"A"}]})", 1},
        {R"({"items":[{"id":"a"},"x",[],{"id":"b"}]})", 2},
    };
    for (const auto& [reply, count] : cases) {
        Recorder recorder;
        recorder.reply = Json::parse(reply);
        const auto items = runTask(CollectionTrashGateway{recorder.function()}.list());
        EXPECT_EQ(items.size(), count) << reply;
        if (!items.empty()) {
            EXPECT_TRUE(items.front().is_object()) << reply;
            EXPECT_EQ(items.front().value("id", ""), "a") << reply;
        }
    }
}

TEST(GatewayRequests, FailuresPassUnchanged)
{
    const ConnectionsGateway pool{[](QString, Json) -> QCoro::Task<Json> {
        throw ServerReplyError("No pool today.");
        // Never reached, but needed: co_return is what makes the lambda a coroutine, so the
        // exception travels inside the task instead of leaving the call itself.
        co_return Json();
    }};
    // Caught by its concrete type and compared by message, so a gateway that wrapped or reworded
    // the failure would be noticed.
    try {
        runTask(pool.setBlocked(SharingConnection::fromJson({{"id", "a"}}), true));
        FAIL() << "no failure";
    } catch (const ServerReplyError& e) {
        EXPECT_EQ(e.message(), "No pool today.");
    }
}

TEST(GatewayReaders, SharingConnection)
{
    const auto read = [](const char* text) { return SharingConnection::fromJson(Json::parse(text)); };
    // The id is the one required member; the rest fall back to a placeholder name, empty strings
    // and false.
    const SharingConnection bare = read(R"({"id":"c1"})");
    EXPECT_EQ(bare.id, u"c1"_qs);
    EXPECT_EQ(bare.displayName, u"Vorqa World account"_qs);
    EXPECT_TRUE(bare.email.isEmpty());
    EXPECT_TRUE(bare.blockedByOtherName.isEmpty());
    EXPECT_FALSE(bare.blockedByMe);
    EXPECT_FALSE(bare.blockedByOther);

    // A null displayName gets the same placeholder as a missing one, and a null role is accepted.
    const SharingConnection full = read(
        R"({"id":"c2","displayName":null,"email":"a@b.c","role":null,"blockedByMe":true,"blockedByOther":1,"blockedByOtherName":"Lee"})");
    EXPECT_EQ(full.displayName, u"Vorqa World account"_qs);
    EXPECT_EQ(full.email, u"a@b.c"_qs);
    EXPECT_TRUE(full.blockedByMe);
    EXPECT_FALSE(full.blockedByOther) << "only JSON true counts";
    EXPECT_EQ(full.blockedByOtherName, u"Lee"_qs);
    // The class has no member for the role, yet reading still checks its type: a string or null
    // passes, while the number 3 in the list below is a TypeError.
    EXPECT_EQ(read(R"({"id":"c3","role":"client"})").id, u"c3"_qs);

    for (const char* bad : {R"({})", R"({"id":null})", R"({"id":7})", R"({"id":"c","role":3})",
                            R"({"id":"c","displayName":false})", R"({"id":"c","email":["x"]})"}) {
        EXPECT_THROW(read(bad), TypeError) << bad;
    }
}

TEST(GatewayReaders, SharedCollectionRef)
{
    const auto read = [](const char* text) { return SharedCollectionRef::fromJson(Json::parse(text)); };
    // "supported" is not read at all, so its odd value does no harm.
    const SharedCollectionRef bare = read(R"({"id":"p1","supported":"anything"})");
    EXPECT_EQ(bare.name, u"Collection"_qs);
    EXPECT_EQ(bare.sourceType, u"r2"_qs);
    EXPECT_FALSE(bare.unavailable);
    EXPECT_EQ(bare.requiredBytes, 0);
    const SharedCollectionRef full =
        read(R"({"id":"p2","name":"Beach","sourceType":"mega","unavailable":true,"requiredBytes":1.9})");
    EXPECT_EQ(full.name, u"Beach"_qs);
    EXPECT_EQ(full.sourceType, u"mega"_qs);
    EXPECT_TRUE(full.unavailable);
    EXPECT_EQ(full.requiredBytes, 1);
    // Fractions are cut toward zero: 1.9 gives 1 above and -2.7 gives -2 here, where rounding down
    // would give -3.
    EXPECT_EQ(read(R"({"id":"p","requiredBytes":-2.7})").requiredBytes, -2);
    // A figure beyond the 64-bit range is clamped to the largest value. A plain cast of such a
    // double would be undefined behaviour.
    EXPECT_EQ(read(R"({"id":"p","requiredBytes":1e300})").requiredBytes, INT64_MAX);
    // The text "5" is not converted to a number; a wrong type fails instead of falling back to 0.
    for (const char* bad : {R"({"name":"x"})", R"({"id":"p","requiredBytes":"5"})", R"({"id":"p","sourceType":1})"}) {
        EXPECT_THROW(read(bad), TypeError) << bad;
    }
}

TEST(GatewayReaders, SharingInfoAndAllows)
{
    // An empty reply gives a limit of 1 and no recipients. As 0 is below 1, anybody is allowed.
    const CollectionSharingInfo bare(Json::object());
    EXPECT_EQ(bare.recipientLimit, 1);
    EXPECT_TRUE(bare.recipients.empty());
    EXPECT_TRUE(bare.allows(u"any@x.y"_qs, {}));

    // The limit 2.9 is cut to 2. Just the object among the four entries counts as a recipient, so
    // 1 is below 2; counting all four would refuse the new contact.
    const CollectionSharingInfo mixed(Json::parse(R"({"recipientLimit":2.9,"recipients":[1,{"uid":"u1"},"x",null]})"));
    EXPECT_EQ(mixed.recipientLimit, 2);
    ASSERT_EQ(mixed.recipients.size(), 1u);
    EXPECT_TRUE(mixed.allows(u"new@x.y"_qs, {})) << "one recipient below a limit of two";

    EXPECT_THROW(CollectionSharingInfo(Json::parse(R"({"recipientLimit":"3"})")), TypeError);
    EXPECT_THROW(CollectionSharingInfo(Json::parse(R"({"recipientLimit":true})")), TypeError);

    // Three recipients against a limit of two, so allows() has to find a match in the list and
    // cannot pass on the count alone.
    const CollectionSharingInfo full(Json::parse(R"({"recipientLimit":2,"recipients":[
        {"uid":"u-ann","email":"Ann@Example.com"},
        {"uid":"","email":" bo@example.com"},
        {"email":42}]})"));
    struct Case {
        const char* email;
        const char* uid;
        bool allowed;
    };
    const Case cases[] = {
        {"  ann@EXAMPLE.com ", "", true},   // trimmed and lower-cased on the contact's side
        {"ann@example.com", "", true},
        {"stranger@example.com", "", false},
        {"stranger@example.com", "u-ann", true}, // linked uid matches
        {"stranger@example.com", "U-ANN", false},
        {"bo@example.com", "", false},       // the recipient's own blanks stay
        {" bo@example.com", "", false},      // the contact's side is trimmed
        {"", "", false},                     // an empty uid never matches an empty "uid"
        {"42", "", true},                    // a non-string "email" compares by its JSON text
    };
    for (const Case& c : cases) {
        EXPECT_EQ(full.allows(QString::fromUtf8(c.email), QString::fromUtf8(c.uid)), c.allowed)
            << c.email << " / " << c.uid;
    }
    const CollectionSharingInfo numericUid(Json::parse(R"({"recipientLimit":1,"recipients":[{"uid":5}]})"));
    EXPECT_FALSE(numericUid.allows(u"x"_qs, u"5"_qs)) << "\"uid\" matches only as a string";
    // A limit of 0 is reached from the start. Unlike the number 42 above, null is not turned into
    // its JSON text, so the contact "null" finds no match.
    const CollectionSharingInfo noEmail(Json::parse(R"({"recipientLimit":0,"recipients":[{"email":null}]})"));
    EXPECT_FALSE(noEmail.allows(u"null"_qs, {})) << "a null e-mail counts as absent";
}

TEST(GatewayReaders, EditingRequest)
{
    // createdAt is in milliseconds since the epoch. The fraction .9 is dropped, so the checks
    // below expect a time ending in 123, given as local time.
    const Json full = Json::parse(R"({"id":"r1","modelUid":"m","modelName":"Mia","projectId":"p","collectionName":"C",
        "createdAt":1700000000123.9,"photoIds":["a","b"],"photoNames":["a.jpg","b.jpg"],
        "photoStatuses":["pending","done"],"status":"open"})");
    EditingRequest request(full);
    EXPECT_EQ(request.id, u"r1"_qs);
    EXPECT_EQ(request.modelName, u"Mia"_qs);
    EXPECT_EQ(request.createdAt.toMSecsSinceEpoch(), 1700000000123);
    EXPECT_EQ(request.createdAt.timeSpec(), Qt::LocalTime);
    EXPECT_EQ(request.photoIds, (QStringList{u"a"_qs, u"b"_qs}));
    EXPECT_EQ(request.photoStatuses, (QStringList{u"pending"_qs, u"done"_qs}));
    // The members are plain values that can be changed after reading; the constructor's checks are
    // not run again.
    request.status = u"closed"_qs;
    request.photoStatuses[0] = u"done"_qs;
    EXPECT_EQ(request.status, u"closed"_qs);

    for (const char* key : {"id", "modelUid", "modelName", "projectId", "collectionName", "createdAt", "photoIds",
                            "photoNames", "photoStatuses", "status"}) {
        // Each key is first removed and then given a wrong type, always on a fresh copy, so one
        // fault at a time is tested.
        Json missing = full;
        missing.erase(key);
        EXPECT_THROW(EditingRequest{missing}, TypeError) << key;
        Json wrong = full;
        // The number 3 is wrong for the strings and the lists alike, but createdAt is itself a
        // number and needs a string to fail.
        wrong[key] = key == std::string("createdAt") ? Json("soon") : Json(3);
        EXPECT_THROW(EditingRequest{wrong}, TypeError) << key;
    }
    // One wrong element fails the whole request. This is stricter than the recipient and trash
    // lists, which skip such entries.
    Json mixedList = full;
    mixedList["photoNames"] = Json::parse(R"(["a.jpg",2])");
    EXPECT_THROW(EditingRequest{mixedList}, TypeError);
}

TEST(GatewayWording, ErrorText)
{
    // Has blanks left over after the prefix; they are removed too.
    struct Plain : std::exception {
        const char* what() const noexcept override { return "StateError:   plain"; }
    };
    // Shares its first letters with the prefix "Bad state: " but not the colon, so it must stay
    // whole.
    struct Other : std::exception {
        const char* what() const noexcept override { return "Bad stateful: kept"; }
    };
    EXPECT_EQ(_error(StateError("Try again.")), u"Try again."_qs);
    EXPECT_EQ(_error(ServerReplyError("Bad state: twice")), u"Bad state: twice"_qs) << "removed once";
    // Just the two state prefixes are removed; other kinds of failure keep theirs. The match is
    // case-sensitive, as the lower-case text below shows.
    EXPECT_EQ(_error(FormatError("bad")), u"FormatException: bad"_qs);
    EXPECT_EQ(_error(Plain()), u"plain"_qs);
    EXPECT_EQ(_error(Other()), u"Bad stateful: kept"_qs);
    EXPECT_EQ(_error(TypeError("bad state: lower case")), u"bad state: lower case"_qs);
    EXPECT_EQ(_error(DesktopSessionRevokedException()), QString::fromUtf8(DesktopSessionRevokedException::text));
}

TEST(GatewayWording, Bytes)
{
    // Units are decimal and chosen before rounding, so 999,999,999 is still below the GB step and
    // shows as 1000.0 MB. Whole bytes are cut toward zero, while MB and GB round halves away from
    // zero: 1.25 becomes 1.3 and 1.125 becomes 1.13, where printf-style rounding to even would
    // give 1.2 and 1.12.
    const std::vector<std::pair<double, const char*>> cases{
        {0, "0 B"},
        {999'999, "999999 B"},
        {999'999.9, "999999 B"},
        {1'000'000, "1.0 MB"},
        {1'250'000, "1.3 MB"},
        {1'049'999, "1.0 MB"},
        {999'999'999, "1000.0 MB"},
        {1'000'000'000, "1.00 GB"},
        {1'125'000'000, "1.13 GB"},
        {2.5e12, "2500.00 GB"},
        {-5.9, "-5 B"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(_bytes(bytes).toStdString(), text) << bytes;
}

// The gateways over a signed-in backend and the local service.
class GatewayService : public test::SignedInBackend {
protected:
    void SetUp() override
    {
        // Installed before the base set-up, so the connection callables are there by the time that
        // is done.
        local::installConnections(service);
        SignedInBackend::SetUp();
    }
};

TEST_F(GatewayService, TemporaryGatewayDroppedDuringHeldReply)
{
    auto hold = std::make_shared<local::ReplyHold>();
    service.script("getUserConnections",
                   local::Reply::result({{"connections", Json::array({{{"id", "held"}}})}}).heldBy(hold));
    // The gateway is a temporary that is gone after this statement; the task goes on with its own
    // copy of the request function.
    auto task = backend->connectionsGateway().load();
    std::weak_ptr<CreatorBackend> weak = backend;
    // Drops the fixture's reference, so from here on the waiting request is what keeps the backend
    // alive.
    backend.reset();
    // Without this wait the check below could run before the request has reached the service.
    ASSERT_TRUE(test::waitUntil([&] { return hold->reached(); }));
    EXPECT_FALSE(weak.expired()) << "the waiting request keeps its backend";
    hold->release();
    const Json reply = runTask(std::move(task));
    EXPECT_EQ(reply["connections"][0]["id"], "held");
}

TEST_F(GatewayService, PoolBlockingAndCopies)
{
    seed({{"connections", Json::parse(R"([{"id":"lee","displayName":"Lee","email":"lee@x.y","role":"creator",
             "blockedByMe":false,"blockedByOther":false,"blockedByOtherName":"","sharedProjectIds":["s1","s2"]}])")},
          {"sharedProjects", Json::parse(R"([{"id":"s1","name":"Beach","totalBytes":700},
             {"id":"s2","name":"Hills","totalBytes":300}])")},
          {"usage", {{"storedBytes", 100}, {"reservedBytes", 50}}}});
    const ConnectionsGateway pool = backend->connectionsGateway();
    // Added after the seeded entry, so Bo is expected second in the pool.
    runTask(pool.add(u"Bo"_qs, u"bo@x.y"_qs));

    Json loaded = runTask(pool.load());
    std::vector<SharingConnection> entries;
    for (const Json& entry : loaded["connections"]) entries.push_back(SharingConnection::fromJson(entry));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].displayName, u"Lee"_qs);
    EXPECT_EQ(entries[1].displayName, u"Bo"_qs) << "recipients join the pool";
    // A copy from before any blocking. Its blockedByMe stays false throughout, which is harmless
    // because the gateway sends the id alone.
    const SharingConnection lee = entries[0];

    const Json preview = runTask(pool.preview(lee));
    ASSERT_EQ(preview["projects"].size(), 2u);
    const SharedCollectionRef beach = SharedCollectionRef::fromJson(preview["projects"][0]);
    EXPECT_EQ(beach.name, u"Beach"_qs);
    EXPECT_EQ(beach.sourceType, u"r2"_qs);
    EXPECT_EQ(beach.requiredBytes, 700);
    // The sum over both shared collections, 700 + 300. The stored and reserved figures come from
    // the seeded usage.
    EXPECT_EQ(preview["requiredBytes"], 1000);
    EXPECT_EQ(preview["storedBytes"], 100);
    EXPECT_EQ(preview["reservedBytes"], 50);
    EXPECT_TRUE(preview["canSave"].get<bool>());

    // Not every shared collection saved: refused, nothing changed.
    runTask(pool.copy(u"s1"_qs));
    // Copying s1 takes its 700 off the 1000 still to be saved.
    EXPECT_EQ(runTask(pool.preview(lee))["requiredBytes"], 300);
    try {
        runTask(pool.setBlocked(lee, true, true));
        FAIL() << "blocked with an unsaved collection";
    } catch (const StateError&) {
    }
    EXPECT_EQ(runTask(backend->loadWorkspace())->sharedProjects->size(), 2u);

    // With s2 saved as well nothing is left over, so the call refused above now succeeds.
    runTask(pool.copy(u"s2"_qs));
    runTask(pool.setBlocked(lee, true, true));
    EXPECT_TRUE(SharingConnection::fromJson(runTask(pool.load())["connections"][0]).blockedByMe);
    EXPECT_TRUE(runTask(backend->loadWorkspace())->sharedProjects->empty()) << "blocked hides its collections";
    runTask(pool.setBlocked(lee, false));
    EXPECT_EQ(runTask(backend->loadWorkspace())->sharedProjects->size(), 2u);

    SharingConnection unknown;
    unknown.id = u"nobody"_qs;
    EXPECT_THROW(runTask(pool.preview(unknown)), StateError);
}

TEST_F(GatewayService, CollectionTrashRoundTrip)
{
    // createdAt is seeded but does not appear in the trash item compared below.
    seed({{"projects", Json::parse(R"([{"id":"p1","name":"Wedding","totalBytes":42,"createdAt":1}])")},
          {"sharedProjects", Json::parse(R"([{"id":"s1","name":"Theirs"}])")}});
    const CollectionTrashGateway trash = backend->collectionTrashGateway();
    EXPECT_TRUE(runTask(trash.list()).empty());
    runTask(trash.trash(u"p1"_qs));
    const auto items = runTask(trash.list());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].dump(), R"({"id":"p1","name":"Wedding","totalBytes":42})");
    EXPECT_TRUE(runTask(backend->loadWorkspace())->projects->empty());
    runTask(trash.restore(u"p1"_qs));
    EXPECT_TRUE(runTask(trash.list()).empty());
    EXPECT_EQ(runTask(backend->loadWorkspace())->projects->size(), 1u);

    EXPECT_THROW(runTask(trash.trash(u"s1"_qs)), StateError) << "a shared collection";
    EXPECT_THROW(runTask(trash.restore(u"p1"_qs)), StateError) << "not in the trash";
    // Goes through the request function because trash() cannot send another confirmation. The
    // capital D is refused, so the service compares the word exactly.
    EXPECT_THROW(runTask(trash.call(u"trashCollection"_qs, Json{{"projectId", "p1"}, {"confirmation", "Delete"}})),
                 StateError);
    // The three refusals above must leave the restored collection where it was.
    EXPECT_EQ(runTask(backend->loadWorkspace())->projects->size(), 1u);
}

} // namespace
} // namespace vorqa
