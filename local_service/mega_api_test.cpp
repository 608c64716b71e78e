/*
 * Runs the folder API over real HTTP on the loopback address and checks it as a client would see
 * it. The fixture registers the routes while its members are built, and SetUp then starts the
 * service. Tests store folders and faults either through the control routes or directly on the
 * MegaApi object, then send commands and follow the returned addresses. One test compares the
 * output with recorded vectors; the others cover refusals, tree options, raw nodes and faults.
 */
#include "local_service/mega_api.h"

#include <chrono>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <httplib.h>

#include "local_service/local_service.h"
#include "local_service/mega_fixture_crypto.h"

namespace vorqa::local {
namespace {

// The macro must name the vector file at build time. If the file cannot be opened the text stays
// empty, so parsing throws and the test fails instead of passing on no data.
Json loadVectors()
{
    std::ifstream file(VORQA_MEGA_VECTORS);
    std::stringstream text;
    text << file.rdbuf();
    return Json::parse(text.str());
}

class MegaApiTest : public ::testing::Test {
protected:
    void SetUp() override { service.start(); }

    // Returns the raw result for tests that look at the status or at a body that is not JSON.
    httplib::Result post(const std::string& path, const std::string& body)
    {
        httplib::Client client("127.0.0.1", service.port());
        return client.Post(path.c_str(), body, "application/json");
    }
    // Wraps one command in the array the service requires. The folder name is encoded because a
    // handle such as "a&n=b" would otherwise be split into two parameters.
    Json command(const std::string& folder, const Json& command)
    {
        auto reply = post("/mega/cs?id=1&n=" + httplib::detail::encode_query_param(folder),
                          Json::array({command}).dump());
        EXPECT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        return Json::parse(reply->body);
    }
    // Takes an absolute address as the service handed it out, checks that it points back at this
    // service, and strips the base, since the client is already bound to host and port.
    std::string get(const std::string& url, int expectedStatus = 200)
    {
        const std::string prefix = service.baseUrl();
        EXPECT_EQ(url.rfind(prefix, 0), 0u) << url;
        httplib::Client client("127.0.0.1", service.port());
        auto reply = client.Get(url.substr(prefix.size()).c_str());
        EXPECT_TRUE(reply);
        if (!reply) return {};
        EXPECT_EQ(reply->status, expectedStatus);
        return reply->body;
    }
    // Exactly these four fields are accepted; one more or one less is answered with [-2].
    static Json download(const std::string& node) { return Json{{"a", "g"}, {"g", 1}, {"ssl", 2}, {"n", node}}; }

    LocalService service;
    // Members are built in order of declaration, so the service exists by now, and the routes are
    // in place before SetUp starts it.
    std::shared_ptr<MegaApi> mega = installMegaApi(service);
};

// Given the vectors' keys, the service writes the ciphertexts the openssl command line wrote.
TEST_F(MegaApiTest, FolderFromTheVectorsKeysYieldsTheirCiphertexts)
{
    const Json v = loadVectors();
    // The handles are fixed as well as the keys, because the root handle is written into each
    // node's key part and a random one would change "k".
    const Json tree = {{"name", "Vectors"},
                       {"h", v["folderNode"]["h"]},
                       {"ts", 1700000000},
                       {"children",
                        Json::array({Json{{"name", v["fileName"]},
                                          {"h", v["fileNode"]["h"]},
                                          {"ts", 1700000100},
                                          {"key", v["fileKeyHex"]},
                                          {"bytes", v["filePlainB64"]},
                                          {"thumbnail", v["thumbnailJpegB64"]}}})}};
    // Posting the tree also covers the control route. The folder key is given in hex here, while
    // the reply returns it in the Base64url form used in links.
    auto reply = post("/_local/mega/folder", Json{{"tree", tree}, {"folderKey", v["folderKeyHex"]}}.dump());
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200) << reply->body;
    const Json made = Json::parse(reply->body);
    EXPECT_EQ(made["link"], v["link"]);
    EXPECT_EQ(made["folderKey"], v["linkKey"]);
    EXPECT_EQ(made["handles"]["Vectors/" + v["fileName"].get<std::string>()], v["fileNode"]["h"]);

    const Json listing = command(made["handle"], {{"a", "f"}, {"c", 1}, {"ca", 1}, {"r", 1}});
    ASSERT_TRUE(listing.is_array());
    const Json& nodes = listing[0]["f"];
    ASSERT_EQ(nodes.size(), 2u);
    const Json& file = nodes[1];
    const std::string vectorK = v["fileNode"]["k"];
    // The vector's "k" holds another part before its first slash. Without junkKeyParts the service
    // writes only the good part, so the comparison starts after that slash.
    EXPECT_EQ(file["k"], vectorK.substr(vectorK.find('/') + 1));
    EXPECT_EQ(file["a"], v["fileNode"]["a"]);
    EXPECT_EQ(file["s"], 1000);
    EXPECT_EQ(file["p"], v["folderNode"]["h"]);
    EXPECT_EQ(nodes[0]["t"], 1);
    // The root is recognised by having no parent.
    EXPECT_FALSE(nodes[0].contains("p"));

    const Json address = command(made["handle"], download(v["fileNode"]["h"]));
    EXPECT_EQ(address[0]["s"], 1000);
    EXPECT_EQ(get(address[0]["g"].get<std::string>() + "/0-999"), megaBase64Decode(v["fileCipherB64"].get<std::string>()));
    // The range end is inclusive, so 0-9 is ten bytes.
    EXPECT_EQ(get(address[0]["g"].get<std::string>() + "/0-9").size(), 10u);

    const std::string fa = file["fa"];
    ASSERT_EQ(fa.rfind("917:0*", 0), 0u);
    const Json thumbnail =
        command(made["handle"], {{"a", "ufa"}, {"fah", fa.substr(6)}, {"ssl", 2}, {"r", 1}, {"v", 3}});
    const std::string url = thumbnail[0]["p"];
    httplib::Client client("127.0.0.1", service.port());
    auto record = client.Post(url.substr(service.baseUrl().size()).c_str(), megaBase64Decode(fa.substr(6)),
                              "application/octet-stream");
    ASSERT_TRUE(record);
    const std::string expected = megaBase64Decode(v["thumbnailRecordB64"].get<std::string>());
    // The attribute handle is drawn at random on each run, so the first 8 bytes are checked
    // against "fa" and only the rest against the recorded file.
    EXPECT_EQ(record->body.substr(0, 8), megaBase64Decode(fa.substr(6)));
    EXPECT_EQ(record->body.substr(8), expected.substr(8));
}

TEST_F(MegaApiTest, UnknownFoldersNodesAndCommands)
{
    const Json made = mega->createFolder({{"tree", {{"name", "R"}, {"children", Json::array({{{"name", "a.jpg"}, {"seed", 3}, {"size", 40}}})}}}});
    const std::string root = made["handle"];
    EXPECT_EQ(command("nope", {{"a", "f"}, {"c", 1}, {"ca", 1}, {"r", 1}}), Json::parse("[-9]"));
    EXPECT_EQ(command(root, download("nope")), Json::parse("[-9]"));
    // The listing command is compared as a whole, so leaving out "ca" and "r" is enough for a
    // refusal.
    EXPECT_EQ(command(root, {{"a", "f"}, {"c", 1}}), Json::parse("[-2]"));
    EXPECT_EQ(command(root, {{"a", "x"}}), Json::parse("[-2]"));
    // Sent with post because command would wrap the object in an array and hide the case under
    // test.
    auto notArray = post("/mega/cs?id=1&n=" + root, R"({"a":"f"})");
    ASSERT_TRUE(notArray);
    EXPECT_EQ(notArray->body, "[-2]");
    // The listing hands out seeded content whole.
    const Json address = command(root, download(made["handles"]["R/a.jpg"]));
    EXPECT_EQ(get(address[0]["g"].get<std::string>() + "/0-39").size(), 40u);
}

// Covers the tree options in one folder: junk key parts, replaced attributes, an empty file, and a
// subfolder with its own handle and time.
TEST_F(MegaApiTest, FoldersEncryptWithTheirOptions)
{
    const Json made = mega->createFolder(
        {{"tree",
          {{"name", "Top"},
           {"children", Json::array({{{"name", "x.jpg"}, {"junkKeyParts", 2}, {"attributes", {{"n", nullptr}}}, {"bytes", ""}},
                                      {{"name", "Sub"}, {"h", "subHndl1"}, {"ts", 5}, {"children", Json::array()}}})}}}});
    const Json& nodes = made["nodes"];
    ASSERT_EQ(nodes.size(), 3u);
    const std::string k = nodes[1]["k"];
    // Two junk parts each end in a slash and the good part has none, so two slashes are expected
    // and the text after the last one starts with the root handle.
    EXPECT_EQ(std::count(k.begin(), k.end(), '/'), 2);
    EXPECT_EQ(k.substr(k.rfind('/') + 1, made["handle"].get<std::string>().size()), made["handle"]);
    // Empty content still yields a size field of 0.
    EXPECT_EQ(nodes[1]["s"], 0);
    EXPECT_EQ(nodes[2]["h"], "subHndl1");
    EXPECT_EQ(nodes[2]["ts"], 5);
    EXPECT_EQ(made["handles"]["Top/Sub"], "subHndl1");
}

TEST_F(MegaApiTest, RawNodesAreServedVerbatim)
{
    // A node that is its own parent, a numeric handle and a bare string would all be invalid in a
    // built tree; the raw route must pass them through untouched.
    const Json nodes = Json::parse(R"([{"h":"x","p":"x","t":1,"k":"x:AAAA"},{"h":5},"junk"])");
    auto reply = post("/_local/mega/raw", Json{{"handle", "a&n=b"}, {"nodes", nodes},
                                              {"blobs", {{"x", megaBase64("abc")}}}}.dump());
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200);
    EXPECT_EQ(command("a&n=b", {{"a", "f"}, {"c", 1}, {"ca", 1}, {"r", 1}}), Json::array({Json{{"f", nodes}}}));
    const Json address = command("a&n=b", download("x"));
    // Raw blobs are served as decoded, without encryption, so the plain text comes back.
    EXPECT_EQ(get(address[0]["g"].get<std::string>() + "/0-2"), "abc");
}

TEST_F(MegaApiTest, CommandFaults)
{
    const Json made = mega->createFolder({{"tree", {{"name", "R"}, {"children", Json::array({{{"name", "a.jpg"}, {"seed", 1}, {"size", 10}}})}}}});
    const std::string root = made["handle"];
    const std::string file = made["handles"]["R/a.jpg"];
    const Json list = {{"a", "f"}, {"c", 1}, {"ca", 1}, {"r", 1}};

    // The reply is a JSON string, so its characters are sent without quotes and make a body that
    // does not parse.
    auto fault = post("/_local/mega/fault", R"({"route":"f","reply":"not json","status":500})");
    ASSERT_TRUE(fault);
    ASSERT_EQ(fault->status, 200);
    auto raw = post("/mega/cs?id=1&n=" + root, Json::array({list}).dump());
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->status, 500);
    EXPECT_EQ(raw->body, "not json");
    // One-shot: the next listing is normal.
    EXPECT_EQ(command(root, list)[0]["f"].size(), 2u);

    mega->addFault(MegaFault::fromJson({{"route", "g"}, {"s", nullptr}, {"gUrl", "https://elsewhere.example/x"}}));
    // The null size removes "s" altogether, so comparing the whole reply proves that the field is
    // gone and not merely null.
    EXPECT_EQ(command(root, download(file)), Json::parse(R"([{"g":"https://elsewhere.example/x"}])"));
    mega->addFault(MegaFault::fromJson({{"route", "g"}, {"s", 99}, {"gUrl", nullptr}}));
    EXPECT_EQ(command(root, download(file)), Json::parse(R"([{"s":99}])"));

    mega->addFault(MegaFault::fromJson({{"route", "f"}, {"hold", 300}}));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(command(root, list)[0]["f"].size(), 2u);
    // Only a lower bound is checked, so a slow machine cannot fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

TEST_F(MegaApiTest, DownloadFaults)
{
    const Json made = mega->createFolder({{"tree", {{"name", "R"}, {"children", Json::array({{{"name", "a.jpg"}, {"seed", 1}, {"size", 100}}})}}}});
    // One address serves all the downloads below, because fetching does not use up its token.
    const std::string url = command(made["handle"], download(made["handles"]["R/a.jpg"]))[0]["g"];
    const std::string whole = get(url + "/0-99");
    ASSERT_EQ(whole.size(), 100u);

    mega->addFault(MegaFault::fromJson({{"route", "dl"}, {"status", 509}}));
    get(url + "/0-99", 509);
    mega->addFault(MegaFault::fromJson({{"route", "dl"}, {"cutAfter", 30}}));
    // Cutting also shortens the declared length, so the client sees a complete answer of 30 bytes
    // and not a broken one.
    EXPECT_EQ(get(url + "/0-99"), whole.substr(0, 30));
    mega->addFault(MegaFault::fromJson({{"route", "dl"}, {"extraBytes", 1}}));
    EXPECT_EQ(get(url + "/0-99").substr(0, 100), whole);
    // The fault is queued again because the previous download spent it. The added byte is random,
    // so one download checks the content and the other the length.
    mega->addFault(MegaFault::fromJson({{"route", "dl"}, {"extraBytes", 1}}));
    EXPECT_EQ(get(url + "/0-99").size(), 101u);
    mega->addFault(MegaFault::fromJson({{"route", "dl"}, {"stallAfter", 10}, {"stall", 300}}));
    const auto start = std::chrono::steady_clock::now();
    // A stall only delays the rest, so the content must still arrive whole.
    EXPECT_EQ(get(url + "/0-99"), whole);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

    // Announcing more than is sent breaks the connection off.
    mega->addFault(MegaFault::fromJson({{"route", "dl"}, {"declaredLength", 200}}));
    httplib::Client client("127.0.0.1", service.port());
    // Called without get, which demands a reply: here the sender stops after 100 of the 200
    // announced bytes, and the client may report a failed request.
    auto broken = client.Get(url.substr(service.baseUrl().size()) + "/0-99");
    EXPECT_FALSE(broken && broken->body.size() == 200);
    get(url.substr(0, url.rfind('/')) + "/unknown/0-9", 404);
}

} // namespace
} // namespace vorqa::local
