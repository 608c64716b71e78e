/*
 * Drives the service over real HTTP on the loopback address and compares status, headers and bytes
 * of what comes back. The fixture starts a fresh service for each of its tests, so queues, log and
 * settings begin empty. A test sets up scripts or handlers through direct calls or the /_local
 * routes, sends requests, then reads the replies and the request log. Tests with a held reply send
 * from a second thread, because the sender blocks until the hold or the service ends. The last
 * test instead launches the separate program and talks to it as a child process.
 */
#include "local_service/local_service.h"

#include <future>

#include <gtest/gtest.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vorqa::local {
namespace {

class LocalServiceTest : public ::testing::Test {
protected:
    void SetUp() override { service.start(); }

    // Posts to "/" + name, so the same bare name serves here and in script(). The result is false
    // when no HTTP reply arrived, so callers assert it before reading through it. A client per
    // call means the threads started by std::async share no connection.
    httplib::Result call(const std::string& name, const std::string& body = R"({"data":{}})",
                         const httplib::Headers& headers = {})
    {
        httplib::Client client("127.0.0.1", service.port());
        return client.Post(("/" + name).c_str(), headers, body, "application/json");
    }

    LocalService service;
};

TEST_F(LocalServiceTest, ScriptedSuccessInResultAndDataForms)
{
    // "b" is put before "a" on purpose: the exact body compared below shows that replies keep
    // insertion order and don't sort keys.
    service.script("getThing", Reply::result({{"b", 1}, {"a", "x"}}));
    service.script("getThing", Reply::data({{"n", 2}}));

    auto first = call("getThing");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(first->body, R"({"result":{"b":1,"a":"x"}})");
    EXPECT_EQ(first->get_header_value("Content-Type"), "application/json");
    EXPECT_FALSE(first->get_header_value("Date").empty());

    auto second = call("getThing");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->body, R"({"data":{"n":2}})");

    // The queue is used up: with no handler registered the function does not exist.
    auto third = call("getThing");
    ASSERT_TRUE(third);
    EXPECT_EQ(third->status, 404);
    EXPECT_EQ(parseObjectOrEmpty(third->body)["error"]["status"], "NOT_FOUND");
}

TEST_F(LocalServiceTest, ErrorWithReasonAtTheChosenStatus)
{
    // The same error body has to come through under a success status and a failure status, since
    // the scripted status doesn't shape the body.
    for (int status : {200, 500}) {
        SCOPED_TRACE(status);
        // The with... calls work on temporaries only, so the chain starts from the factory's
        // return value and ends inside the script() call.
        service.script("startThing", Reply::error("Account suspended.", "PERMISSION_DENIED", "account-suspended", status)
                                         .withDate("Tue, 15 Nov 1994 08:12:31 GMT"));
        auto reply = call("startThing");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, status);
        EXPECT_EQ(reply->get_header_value("Date"), "Tue, 15 Nov 1994 08:12:31 GMT");
        EXPECT_EQ(reply->body,
                  R"({"error":{"message":"Account suspended.","status":"PERMISSION_DENIED","details":{"reason":"account-suspended"}}})");
    }
    // An empty reason drops the whole "details" object instead of sending an empty one.
    service.script("startThing", Reply::error("Plain.", "INTERNAL", {}, 500));
    auto plain = call("startThing");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->body, R"({"error":{"message":"Plain.","status":"INTERNAL"}})");
}

TEST_F(LocalServiceTest, NonJsonBodyAsScripted)
{
    service.script("gateway", Reply::raw("<html>Bad Gateway</html>", 502, "text/html"));
    auto reply = call("gateway");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 502);
    EXPECT_EQ(reply->body, "<html>Bad Gateway</html>");
    EXPECT_EQ(reply->get_header_value("Content-Type"), "text/html");
}

TEST_F(LocalServiceTest, HeldReplyWaitsUntilTheTestReleasesIt)
{
    auto hold = std::make_shared<ReplyHold>();
    // The queued reply and the test share one hold through the shared_ptr, so releasing it here
    // wakes the request waiting in the service.
    service.script("slow", Reply::result({{"ok", true}}).heldBy(hold));
    auto pending = std::async(std::launch::async, [this] { return call("slow"); });

    // Polls for up to about 5 seconds (1000 times 5 ms). Without this wait, the timeout check
    // below could pass merely because the request hadn't arrived yet.
    for (int i = 0; i < 1000 && !hold->reached(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(hold->reached());
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout);
    // The request is logged while it is held.
    EXPECT_EQ(service.requestsTo("/slow").size(), 1u);

    // Must come before get(), which blocks until the call has its reply.
    hold->release();
    auto reply = pending.get();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, R"({"result":{"ok":true}})");
}

TEST_F(LocalServiceTest, StopEndsAHeldReply)
{
    auto hold = std::make_shared<ReplyHold>();
    // Nothing releases this hold, so the wait has to end through stop().
    service.script("slow", Reply::result({}).heldBy(hold));
    auto pending = std::async(std::launch::async, [this] { return call("slow"); });
    for (int i = 0; i < 1000 && !hold->reached(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(hold->reached());
    service.stop();
    // Checks only that the call returns in time; whether it got a reply or a broken connection is
    // left open.
    EXPECT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST_F(LocalServiceTest, RequestLogKeepsOrderHeadersAndRawBodies)
{
    service.script("first", Reply::result({}));
    service.script("second", Reply::result({}));
    // The keys are out of alphabetical order at both levels and one value is null, so sorting or
    // dropping nulls anywhere would show.
    const std::string body = R"({"data":{"zeta":1,"alpha":{"y":2,"b":3},"mid":null}})";
    ASSERT_TRUE(call("first", body, {{"Authorization", "Bearer abc"}, {"X-Client-Version", "1.2.3"}}));
    ASSERT_TRUE(call("second"));

    const auto log = service.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].path, "/first");
    EXPECT_EQ(log[1].path, "/second");
    // Sent as "Authorization" and looked up in lower case.
    EXPECT_EQ(log[0].header("authorization").value_or(""), "Bearer abc");
    EXPECT_EQ(log[0].header("X-Client-Version").value_or(""), "1.2.3");
    EXPECT_EQ(log[0].header("Content-Type").value_or(""), "application/json");
    // cpp-httplib can add this entry to a request's headers itself; the log holds what the client
    // sent.
    EXPECT_FALSE(log[0].header("REMOTE_ADDR").has_value());
    EXPECT_EQ(log[0].body, body);

    // Copied, not bound by reference: json() returns a temporary that is gone after this
    // statement.
    const Json data = log[0].json().value()["data"];
    std::vector<std::string> keys;
    for (const auto& [key, value] : data.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "alpha", "mid"}));
    EXPECT_EQ(data["alpha"].dump(), R"({"y":2,"b":3})");

    httplib::Client client("127.0.0.1", service.port());
    auto listed = client.Get("/_local/requests");
    ASSERT_TRUE(listed);
    const Json requests = parseObjectOrEmpty(listed->body)["requests"];
    ASSERT_EQ(requests.size(), 2u);
    // The logged body is listed as nested JSON; a string would dump with quotes and escapes.
    EXPECT_EQ(requests[0]["body"].dump(), R"({"data":{"zeta":1,"alpha":{"y":2,"b":3},"mid":null}})");
}

TEST_F(LocalServiceTest, RegisteredFunctionGetsDataAndVerifiedCaller)
{
    service.registerFunction("echo", [](const FunctionCall& call) -> Json {
        // The thrown error supplies the message, status, reason and HTTP status of the reply, here
        // 404.
        if (call.data.contains("fail")) throw FunctionError{"No such project.", "NOT_FOUND", "project-missing", 404};
        return {{"uid", call.caller ? call.caller->uid : ""}, {"data", call.data}};
    });
    service.registerFunction("open", [](const FunctionCall& call) -> Json {
        return {{"signedIn", call.caller.has_value()}};
    }, /*needsToken=*/false);

    // A bearer is present, but the default verifier doesn't know "token-1", so the handler isn't
    // reached.
    auto refused = call("echo", R"({"data":{}})", {{"Authorization", "Bearer token-1"}});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    EXPECT_EQ(parseObjectOrEmpty(refused->body)["error"]["status"], "UNAUTHENTICATED");

    service.acceptAnyBearer();
    auto accepted = call("echo", R"({"data":{"k":[1,2]}})", {{"Authorization", "Bearer token-1"}});
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->status, 200);
    EXPECT_EQ(accepted->body, R"({"result":{"uid":"token-1","data":{"k":[1,2]}}})");

    auto failed = call("echo", R"({"data":{"fail":true}})", {{"Authorization", "Bearer token-1"}});
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, 404);
    EXPECT_EQ(failed->body,
              R"({"error":{"message":"No such project.","status":"NOT_FOUND","details":{"reason":"project-missing"}}})");

    // The bearer is accepted by now, so the 400 comes from the body.
    auto noBody = call("echo", "not json", {{"Authorization", "Bearer token-1"}});
    ASSERT_TRUE(noBody);
    EXPECT_EQ(noBody->status, 400);

    auto open = call("open");
    ASSERT_TRUE(open);
    EXPECT_EQ(open->body, R"({"result":{"signedIn":false}})");
}

TEST_F(LocalServiceTest, ControlRoutes)
{
    httplib::Client client("127.0.0.1", service.port());
    auto health = client.Get("/_local/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);

    auto scripted = client.Post("/_local/script", R"({"function":"viaHttp","error":{"message":"Nope.","reason":"r"},"httpStatus":200})",
                                "application/json");
    ASSERT_TRUE(scripted);
    EXPECT_EQ(scripted->status, 200);
    auto reply = call("viaHttp");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(parseObjectOrEmpty(reply->body)["error"]["details"]["reason"], "r");

    // "note" is no field of the fault, so it is expected in extra.
    auto fault = client.Post("/_local/storage-fault",
                             R"({"method":"PUT","fileId":"f1","partNumber":2,"cutAfter":1024,"count":2,"note":"x"})",
                             "application/json");
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->status, 200);
    // A wrong part or method finds nothing and uses nothing up: the count stays 2, the two
    // matching takes bring it to 0, and the third gets none.
    EXPECT_FALSE(service.takeStorageFault("PUT", "f1", 1).has_value());
    EXPECT_FALSE(service.takeStorageFault("GET", "f1", 2).has_value());
    auto taken = service.takeStorageFault("PUT", "f1", 2);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->cutAfter, 1024);
    EXPECT_EQ(taken->extra["note"], "x");
    EXPECT_TRUE(service.takeStorageFault("PUT", "f1", 2).has_value());
    EXPECT_FALSE(service.takeStorageFault("PUT", "f1", 2).has_value());

    ASSERT_TRUE(client.Post("/_local/config", R"({"idTokenLifetimeMs":5000,"other":1})", "application/json"));
    // Merging null removes a key, while keys not mentioned stay.
    ASSERT_TRUE(client.Post("/_local/config", R"({"other":null})", "application/json"));
    EXPECT_EQ(service.config().dump(), R"({"idTokenLifetimeMs":5000})");

    // Controls stay out of the request log.
    EXPECT_EQ(service.requests().size(), 1u);
}

TEST(LocalServiceProgram, ServesOnTheGivenPortUntilTerminated)
{
    // Built beside the test programs.
    const std::string program =
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "vorqa_local_service").string();

    // A free port: bind one, note it, let it go.
    int port = 0;
    {
        LocalService probe;
        probe.start();
        // Read after start(), because the port is picked when the service binds.
        port = probe.port();
    }
    const std::string portText = std::to_string(port);
    const std::string dataDir = ::testing::TempDir() + "vorqa-local-service-data-" + portText;
    // posix_spawn needs a null-terminated array of mutable pointers; they point into the strings
    // above, which must outlive the call.
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>("--port"),
                               const_cast<char*>(portText.c_str()), const_cast<char*>("--data"),
                               const_cast<char*>(dataDir.c_str()), nullptr};
    pid_t pid = 0;
    // Returns an error number directly, 0 on success.
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);

    httplib::Client client("127.0.0.1", port);
    int healthStatus = 0;
    // Connections fail until the program listens, so it retries every 10 ms, up to 500 times. Any
    // HTTP status ends the loop, and 200 is checked afterwards.
    for (int i = 0; i < 500 && healthStatus == 0; ++i) {
        if (auto health = client.Get("/_local/health")) {
            healthStatus = health->status;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_EQ(healthStatus, 200);
    EXPECT_TRUE(std::filesystem::is_directory(dataDir));

    // The program has to handle the signal and exit with 0; death by the signal itself would make
    // WIFEXITED false.
    kill(pid, SIGTERM);
    int status = 0;
    // Reaps the child, so it has finished with its data directory before that is removed.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::filesystem::remove_all(dataDir);
}

} // namespace
} // namespace vorqa::local
