/*
 * Tests desktop pairing over real HTTP against a service with every feature installed. A test
 * starts a pairing, plays the phone through the "/_local/" routes, polls for the custom token and
 * trades it for an ID token, which it then uses as the bearer of further calls. The first test
 * ends the session from the desktop, the second revokes it from outside and tries the refusals.
 */
#include <gtest/gtest.h>

#include "local_service/features.h"
#include "local_service/local_service.h"
#include "local_service/token_service.h"
#include "platform/http_client.h"
#include "testsupport/run_task.h"

namespace vorqa::local {
namespace {

class LocalDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Has to come before start(), which copies the registered routes into the server.
        installFeatures(service);
        service.start();
    }

    std::pair<int, Json> post(const std::string& path, const Json& body, const std::string& bearer = {})
    {
        HttpHeaders headers;
        if (!bearer.empty()) headers.append({QByteArray("Authorization"), QByteArray::fromStdString("Bearer " + bearer)});
        const auto response = test::runTask(client.post(QUrl(QString::fromStdString(service.baseUrl() + path)),
                                                        QByteArray::fromStdString(body.dump()), "application/json",
                                                        headers));
        return {response.status, parseObjectOrEmpty(response.body.toStdString())};
    }

    // Drops the HTTP status and returns the whole body, so a test picks "result" or "error"
    // itself. Tests that check the status use post().
    Json call(const std::string& name, const Json& data, const std::string& bearer = {})
    {
        return post("/" + name, {{"data", data}}, bearer).second;
    }

    // Signs the custom token in at the token service and returns the ID token.
    std::string idTokenFor(const std::string& customToken)
    {
        const auto [status, reply] = post(
            "/identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken?key=local",
            {{"token", customToken}, {"returnSecureToken", true}});
        EXPECT_EQ(status, 200) << reply.dump();
        // A failed sign-in gives an empty string, and post() then sends no Authorization header.
        return optString(reply, "idToken").value_or("");
    }

    LocalService service;
    // Declared after the service, so it is destroyed first, while the server still runs.
    HttpClient client;
};

TEST_F(LocalDesktop, PairingHandsTheTokenOverOnceAndEndingTheSessionRevokesIt)
{
    const Json started = call("startDesktopSignIn", {{"deviceName", "studio · Vorqa Desktop"}})["result"];
    const std::string code = started["code"];
    EXPECT_EQ(code.size(), 8u);
    EXPECT_EQ(code.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ23456789"), std::string::npos);
    // The same request is sent at each stage, so a different answer can only come from the
    // session's state: pending, approved, consumed, then signed_out.
    const Json poll{{"sessionId", started["sessionId"]}, {"verifier", started["verifier"]}};
    EXPECT_EQ(call("pollDesktopSignIn", poll)["result"], Json({{"status", "pending"}}));

    const auto [approveStatus, approved] =
        post("/_local/desktop-sign-in/approve", {{"code", code}, {"uid", "u7"}, {"account", {{"email", "u7@x.test"}}}});
    EXPECT_EQ(approveStatus, 200);
    EXPECT_EQ(approved["uid"], "u7");

    const Json handedOver = call("pollDesktopSignIn", poll)["result"];
    EXPECT_EQ(handedOver["status"], "approved");
    // The second poll after approval no longer carries the token.
    EXPECT_EQ(call("pollDesktopSignIn", poll)["result"], Json({{"status", "consumed"}}));

    const std::string idToken = idTokenFor(handedOver["customToken"]);
    const Json account = call("getDesktopSession", Json::object(), idToken)["result"];
    EXPECT_EQ(account["uid"], "u7");
    EXPECT_EQ(account["email"], "u7@x.test");

    EXPECT_EQ(call("endDesktopSession", Json::object(), idToken)["result"], Json::object());
    // The ID token is the one that worked above; the ended session alone makes the caller check
    // refuse it.
    const Json afterEnd = call("getDesktopSession", Json::object(), idToken);
    EXPECT_EQ(afterEnd["error"]["details"]["reason"], "desktop-session-revoked");
    // Polling needs no bearer token, so it still reports the state after the session has ended.
    EXPECT_EQ(call("pollDesktopSignIn", poll)["result"], Json({{"status", "signed_out"}}));
}

TEST_F(LocalDesktop, RevokeControlAndRefusals)
{
    const Json started = call("startDesktopSignIn", Json::object())["result"];
    post("/_local/desktop-sign-in/approve", Json::object()); // the newest pending one, as "local-user"
    const Json poll{{"sessionId", started["sessionId"]}, {"verifier", started["verifier"]}};
    const std::string idToken = idTokenFor(call("pollDesktopSignIn", poll)["result"]["customToken"]);
    EXPECT_EQ(call("getDesktopSession", Json::object(), idToken)["result"]["uid"], "local-user");

    // Exactly 1, because each test has a service of its own and this one holds a single session.
    EXPECT_EQ(post("/_local/desktop-sessions/revoke", {{"uid", "local-user"}}).second["revoked"], 1);
    EXPECT_EQ(call("getDesktopSession", Json::object(), idToken)["error"]["details"]["reason"],
              "desktop-session-revoked");
    EXPECT_EQ(call("pollDesktopSignIn", poll)["result"], Json({{"status", "revoked"}}));

    // The session id is real here and only the verifier is wrong; the next request has an unknown
    // id. Both must give 404.
    const auto [wrongStatus, wrong] =
        post("/pollDesktopSignIn", {{"data", {{"sessionId", started["sessionId"]}, {"verifier", "forged"}}}});
    EXPECT_EQ(wrongStatus, 404);
    EXPECT_TRUE(wrong.contains("error"));
    EXPECT_EQ(post("/pollDesktopSignIn", {{"data", {{"sessionId", "nope"}, {"verifier", "x"}}}}).first, 404);
    EXPECT_EQ(post("/getDesktopSession", {{"data", Json::object()}}).first, 401) << "needs a token";
    // Shaped like a real code, eight characters of the right alphabet, but given without a session
    // that has it.
    EXPECT_EQ(post("/_local/desktop-sign-in/approve", {{"code", "NOSUCH22"}}).first, 404);
}

} // namespace
} // namespace vorqa::local
