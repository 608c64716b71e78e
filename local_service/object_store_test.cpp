/*
 * Runs a LocalService and checks over HTTP what its storage routes answer for objects seeded
 * straight into the shared ObjectStore. The fixture gives every test its own service; the tests
 * seed records, sign addresses with presign() and fetch them through get(). They cover signature
 * checks, byte ranges, generated content, injected GET faults, and the manifest and file address
 * calls. Faults are handed to the service by addStorageFault() in the same process, not through
 * the HTTP control route.
 */
#include "local_service/object_store.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include "local_service/features.h"

namespace vorqa::local {
namespace {

class ObjectStoreTest : public ::testing::Test {
protected:
    // Features are installed before start(), so the routes are in place when the first request
    // arrives.
    void SetUp() override
    {
        installFeatures(service);
        service.start();
    }

    // Opens a new client for every request, so the state of one connection can't carry over into
    // the next reply.
    httplib::Result get(const std::string& pathAndQuery, httplib::Headers headers = {})
    {
        httplib::Client client("127.0.0.1", service.port());
        return client.Get(pathAndQuery.c_str(), headers);
    }

    // Declared before the store because the store's initialiser uses it. Members are destroyed in
    // reverse order, so the store pointer is released first.
    LocalService service;
    std::shared_ptr<ObjectStore> store = service.feature<ObjectStore>();
};

TEST_F(ObjectStoreTest, PresignedGetServesTheBytesAndRefusesForgedOrExpiredAddresses)
{
    StoredObject record;
    record.projectId = "p1";
    const StoredObject stored = store->seedBytes(record, "hello world");
    const std::string address = store->presign("GET", stored.fileId, std::nullopt, std::chrono::minutes(1));

    auto ok = get(address);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(ok->body, "hello world");

    std::string forged = address;
    // '0' becomes '1' and anything else becomes '0', so the address is sure to change while
    // keeping its length.
    forged.back() = forged.back() == '0' ? '1' : '0';
    EXPECT_EQ(get(forged)->status, 403);
    // The signature covers the path: another object's address does not open this one.
    StoredObject other = store->seedBytes(record, "other");
    std::string moved = address;
    moved.replace(moved.find(stored.fileId), stored.fileId.size(), other.fileId);
    EXPECT_EQ(get(moved)->status, 403);
    // A PUT address does not serve a GET.
    EXPECT_EQ(get(store->presign("PUT", stored.fileId, std::nullopt, std::chrono::minutes(1)))->status, 403);
    // A lifetime of -1 ms puts the expiry in the past at signing, so a correct signature alone
    // must not open the object.
    EXPECT_EQ(get(store->presign("GET", stored.fileId, std::nullopt, std::chrono::milliseconds(-1)))->status, 403);
    EXPECT_EQ(get("/storage/" + stored.fileId)->status, 403);
}

TEST_F(ObjectStoreTest, RangesAreAnsweredByTheRouteNotSlicedTwice)
{
    StoredObject record;
    record.projectId = "p1";
    const StoredObject stored = store->seedBytes(record, "0123456789");
    const std::string address = store->presign("GET", stored.fileId, std::nullopt, std::chrono::minutes(1));

    auto partial = get(address, {{"Range", "bytes=4-"}});
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->status, 206);
    EXPECT_EQ(partial->get_header_value("Content-Range"), "bytes 4-9/10");
    EXPECT_EQ(partial->body, "456789");

    // Ten bytes have offsets 0 to 9, so a range starting at 10 has nothing to serve and the reply
    // names just the total.
    auto beyond = get(address, {{"Range", "bytes=10-"}});
    EXPECT_EQ(beyond->status, 416);
    EXPECT_EQ(beyond->get_header_value("Content-Range"), "bytes */10");
}

TEST_F(ObjectStoreTest, GeneratedObjectsAreRandomAccessAndHashedAsServed)
{
    StoredObject record;
    record.projectId = "p1";
    // The size is 3,145,733 bytes. Both it and the offset 1,000,001 used below are odd, so the
    // range starts and ends off every even block boundary.
    const StoredObject stored = store->seedGenerated(record, 42, 3 * 1024 * 1024 + 5);
    EXPECT_EQ(stored.sha256, store->contentSha256(stored.fileId));
    const std::string address = store->presign("GET", stored.fileId, std::nullopt, std::chrono::minutes(1));
    auto whole = get(address);
    auto tail = get(address, {{"Range", "bytes=1000001-"}});
    ASSERT_TRUE(whole && tail);
    ASSERT_EQ(whole->body.size(), static_cast<std::size_t>(stored.size));
    EXPECT_EQ(tail->body, whole->body.substr(1000001));
}

TEST_F(ObjectStoreTest, GetFaultsShapeTheReply)
{
    StoredObject record;
    record.projectId = "p1";
    const StoredObject stored = store->seedBytes(record, std::string(1000, 'a'));
    const std::string address = store->presign("GET", stored.fileId, std::nullopt, std::chrono::minutes(1));
    // Queues one fault for GETs of this object. "status" is copied into its own field before
    // `extra` is moved away.
    auto fault = [&](Json extra) {
        StorageFault f;
        f.method = "GET";
        f.fileId = stored.fileId;
        if (auto status = optInt64(extra, "status")) f.status = static_cast<int>(*status);
        f.extra = std::move(extra);
        service.addStorageFault(f);
    };

    fault({{"ignoreRange", true}});
    auto ignored = get(address, {{"Range", "bytes=100-"}});
    EXPECT_EQ(ignored->status, 200);
    EXPECT_EQ(ignored->body.size(), 1000u);

    fault({{"wrongRange", true}});
    auto wrong = get(address, {{"Range", "bytes=100-"}});
    EXPECT_EQ(wrong->status, 206);
    EXPECT_EQ(wrong->get_header_value("Content-Range"), "bytes 0-999/1000");

    fault({{"lengthDelta", 7}});
    EXPECT_EQ(get(address)->body.size(), 1007u);
    fault({{"lengthDelta", -7}});
    EXPECT_EQ(get(address)->body.size(), 993u);

    fault({{"corruptAt", 10}});
    // Offset 10 must differ while everything after it stays as seeded: 1000 - 11 = 989 bytes.
    const std::string corrupt = get(address)->body;
    EXPECT_NE(corrupt[10], 'a');
    EXPECT_EQ(corrupt.substr(11), std::string(989, 'a'));

    fault({{"status", 302}});
    auto redirect = get(address);
    EXPECT_EQ(redirect->status, 302);
    EXPECT_EQ(redirect->get_header_value("Location"), service.baseUrl() + "/redirected/" + stored.fileId);

    // Used up: the next GET is plain again.
    EXPECT_EQ(get(address)->status, 200);
}

TEST_F(ObjectStoreTest, ManifestAndFileUrlCallsListOwnFilesAndSignEveryCallAnew)
{
    service.acceptAnyBearer();
    StoredObject mine;
    mine.projectId = "p1";
    mine.uid = "alice";
    mine.name = "a.jpg";
    mine.contentType = "image/jpeg";
    const StoredObject a = store->seedBytes(mine, "abc");
    // Same project but another owner, so the manifest alice asks for must leave it out: three
    // objects are seeded, two are listed.
    StoredObject theirs = mine;
    theirs.uid = "bob";
    store->seedBytes(theirs, "xyz");
    StoredObject unlisted = mine;
    unlisted.name = "b.jpg";
    store->seedBytes(unlisted, "def", false);

    httplib::Client client("127.0.0.1", service.port());
    httplib::Headers auth{{"Authorization", "Bearer alice"}};
    auto manifest = client.Post("/getR2ProjectManifest", auth, R"({"data":{"projectId":"p1"}})", "application/json");
    ASSERT_TRUE(manifest);
    const Json files = Json::parse(manifest->body)["result"]["files"];
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0]["id"], a.fileId);
    EXPECT_EQ(files[0]["sha256"], "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_FALSE(files[1].contains("sha256"));
    EXPECT_EQ(Json::parse(manifest->body)["result"]["project"]["rawPhotoCount"], 2);

    const std::string request = Json{{"data", {{"projectId", "p1"}, {"fileId", a.fileId}, {"exportFileName", "x y.jpg"}}}}.dump();
    const std::string first = Json::parse(client.Post("/getR2FileUrl", auth, request, "application/json")->body)["result"]["url"];
    // The expiry counts milliseconds and is part of the signed address, so two calls within one
    // millisecond could give equal addresses.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const std::string second = Json::parse(client.Post("/getR2FileUrl", auth, request, "application/json")->body)["result"]["url"];
    EXPECT_NE(first, second);
    // get() takes a path and query, so the base URL is cut off first.
    auto served = get(first.substr(service.baseUrl().size()));
    EXPECT_EQ(served->body, "abc");
    // (cpp-httplib's client decodes header values, so only the plain form is compared here.)
    EXPECT_EQ(served->get_header_value("Content-Disposition").rfind("attachment; filename=\"x y.jpg\";", 0), 0u);
}

} // namespace
} // namespace vorqa::local
