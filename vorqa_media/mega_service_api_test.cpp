/*
 * Runs the reader's API requests against a local service and checks both ends: the exact bytes
 * sent, and the failure text that each kind of reply leads to. A test queues a fault for a coming
 * request, runs the reader's coroutine to its end and then reads the service's request log. That
 * log grows during a test, so a count holds from the last clear, or from the test's start.
 * Malformed links, a closed client and the default cache scope are covered too.
 */
#include <QRegularExpression>

#include "vorqa_media/mega_test_fixture.h"

namespace vorqa::test {
namespace {

// Serves one folder with a single photo, so a listing that works is told from a failed one by its
// one photo.
class MegaApiRequests : public MegaReaderTest {
protected:
    void SetUp() override
    {
        MegaReaderTest::SetUp();
        made = folder(dir("Root", Json::array({file("a.jpg")})));
        link = made["link"].get<std::string>();
    }
    void fault(Json spec) { mega->addFault(local::MegaFault::fromJson(spec)); }

    Json made;
    std::string link;
};

TEST_F(MegaApiRequests, RepliesAndTheirErrors)
{
    struct Case {
        Json fault;
        std::string expected;
    };
    // The row with -9.8 must act as -9, so the fraction is cut off and not rounded to -10. A bare
    // -9 outside an array is an unexpected response instead. With status 500 the body is a valid
    // empty listing, yet the status decides.
    const Case cases[] = {
        {{{"reply", "[-9]"}}, "Mega: This folder is no longer available."},
        {{{"reply", "[-3]"}}, "Mega: Unable to connect to the photo service."},
        {{{"reply", "[-14]"}}, "Mega: The folder key could not decrypt this collection."},
        {{{"reply", "[-17]"}}, "Mega: The transfer limit has been reached. Try again later."},
        {{{"reply", "[-24]"}}, "Mega: The transfer limit has been reached. Try again later."},
        {{{"reply", "[-18]"}}, "Mega: The photo service is temporarily unavailable. Please retry."},
        {{{"reply", "[-9.8]"}}, "Mega: This folder is no longer available."},
        {{{"reply", "-9"}}, "Mega: The photo service returned an unexpected response."},
        {{{"reply", "[]"}}, "Mega: The photo service returned an unexpected response."},
        {{{"reply", "{\"f\":[]}"}}, "Mega: The photo service returned an unexpected response."},
        {{{"reply", "[{\"x\":1}]"}}, "Mega: This folder is no longer available."},
        {{{"reply", "[{\"f\":{}}]"}}, "Mega: This folder is no longer available."},
        {{{"reply", "[7]"}}, "Mega: This folder is no longer available."},
        {{{"reply", "[{\"f\":[]}]"}, {"status", 500}}, "Mega: Unable to connect to the photo service."},
        {{{"reply", "<html>busy</html>"}}, "Format: The photo service reply is not valid JSON."},
        {{{"hold", overLimitMs}}, "Timeout: The photo service did not respond in time."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault.dump());
        Json spec = c.fault;
        spec["route"] = "f";
        // Each fault is used up by the request it hits; otherwise the plain open at the end of the
        // test would fail too.
        fault(spec);
        EXPECT_EQ(failureOf(reader->openSharedFolder(QString::fromStdString(link))), c.expected);
    }
    // The held request ends on the service's side; its keep-alive connection then closes.
    processEvents(std::chrono::milliseconds(overLimitMs - shortLimit.count() + 200));
    // One attempt each, no retry; and the folder itself is still there.
    EXPECT_EQ(service.requestsTo("/mega/cs").size(), std::size(cases));
    EXPECT_EQ(open(link)->photos.size(), 1u);
}

TEST_F(MegaApiRequests, BodyAndQueryAreExact)
{
    service.clearRequests();
    open(link);
    const auto requests = service.requestsTo("/mega/cs");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, R"([{"a":"f","c":1,"ca":1,"r":1}])");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    // The handle is escaped so that its characters match literally, and the anchors rule out
    // further parameters.
    const QRegularExpression query(QStringLiteral("^id=[0-9]{17,19}&n=") +
                                   QRegularExpression::escape(QString::fromStdString(made["handle"].get<std::string>())) +
                                   QStringLiteral("$"));
    EXPECT_TRUE(query.match(QString::fromStdString(requests[0].query)).hasMatch()) << requests[0].query;

    // The reply comes back already taken out of its array, which is why it is an object here.
    const Json reply = runTask(reader->_apiRequest(Json{{"a", "g"}, {"g", 1}, {"ssl", 2}, {"n", made["handles"]["Root/a.jpg"]}},
                                                   QString::fromStdString(made["handle"].get<std::string>())));
    EXPECT_TRUE(reply.is_object());
    EXPECT_EQ(reply["s"], 10);
    // The member n comes after ssl, so this text matches only if the command keeps the order in
    // which its members were written.
    EXPECT_EQ(service.requestsTo("/mega/cs").back().body,
              R"([{"a":"g","g":1,"ssl":2,"n":")" + made["handles"]["Root/a.jpg"].get<std::string>() + R"("}])");
}

TEST_F(MegaApiRequests, LinkHandlesArriveIntact)
{
    // The handle as the server must see it, and as the link writes it.
    const std::pair<const char*, const char*> handles[] = {
        {"a&n=b", "a%26n%3Db"}, {"a+b", "a+b"}, {"a%25b", "a%2525b"}, {"a%20b", "a%2520b"}, {"\xC3\xA9", "%C3%A9"},
    };
    // The listings below have no nodes to decrypt, so the key only has to be well formed.
    const std::string key = made["folderKey"];
    // The link's handle must be decoded exactly once: a%2525b stands for a%25b, and a second
    // decoding would give a%b. A plus sign stays a plus and does not become a space.
    for (const auto& [handle, inLink] : handles) {
        SCOPED_TRACE(handle);
        mega->addRaw(Json{{"handle", handle}, {"nodes", Json::array()}});
        const PhotoCollectionPtr tree = open(std::string("https://mega.nz/folder/") + inLink + "#" + key);
        EXPECT_EQ(tree->name, "Photo collection");
        const std::string query = service.requestsTo("/mega/cs").back().query;
        // The search stops at the first "&n=", so for the handle a&n=b the inner "&n=" remains
        // part of the value compared.
        EXPECT_EQ(query.substr(query.find("&n=") + 3), handle);
    }
}

TEST_F(MegaApiRequests, LinkFaultsNeedNoRequest)
{
    service.clearRequests();
    EXPECT_EQ(failureOf(reader->openSharedFolder(QStringLiteral("https://example.com/folder/x#AAECAwQFBgcICQoLDA0ODw"))),
              "Mega: Invalid collection link.");
    // This key has 21 characters, one short of the 22 that 16 bytes take; a remainder of one after
    // groups of four is no valid Base64 length.
    EXPECT_EQ(failureOf(reader->openSharedFolder(QStringLiteral("https://mega.nz/folder/x#AAECAwQFBgcICQoLDA0OD"))),
              "Format: Invalid Base64 text.");
    EXPECT_TRUE(service.requestsTo("/mega/cs").empty());
}

TEST_F(MegaApiRequests, AClosedSharedClientFailsAsTheClient)
{
    sharedClient->close();
    // Only the prefix is compared: the client's own error must pass through without becoming a
    // "Mega: " one.
    EXPECT_EQ(failureOf(reader->openSharedFolder(QString::fromStdString(link))).rfind("Transport: ", 0), 0u);
}

} // namespace
} // namespace vorqa::test

namespace vorqa::test {
namespace {

TEST_F(MegaReaderTest, CacheScopeDefaultsToSignedOut)
{
    EXPECT_EQ(reader->cacheScope(), "signed-out");
    reader->setCacheScope(QStringLiteral("uid-1"));
    EXPECT_EQ(reader->cacheScope(), "uid-1");
    // An empty scope has to reset an earlier one, not leave uid-1 in force.
    reader->setCacheScope(QString());
    EXPECT_EQ(reader->cacheScope(), "signed-out");
    reader->setCacheScope(QStringLiteral("uid-2"));
    reader->setCacheScope(std::nullopt);
    EXPECT_EQ(reader->cacheScope(), "signed-out");
}

} // namespace
} // namespace vorqa::test
