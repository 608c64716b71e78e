/*
 * Drives a real local service over HTTP to check how sign-in tokens are minted, exchanged,
 * refreshed and refused. Each test gets its own service from the fixture, and requests go through
 * small helpers that check the status and hand back the parsed JSON body. The usual path is mint,
 * then sign in, then use the ID token on the whoAmI function or the refresh token on the refresh
 * path. Failure injection and request counts are reached both by HTTP routes and directly through
 * service.tokens(), so both ways must act on the same state.
 */
#include "local_service/token_service.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include "local_service/local_service.h"

namespace vorqa::local {
namespace {

// Both REST hosts appear as the first path segment, which is how the Authentication emulator
// serves several APIs from one port.
constexpr const char* signInPath = "/identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken?key=test-key";
constexpr const char* refreshPath = "/securetoken.googleapis.com/v1/token?key=test-key";

// Collects 6 bits per character and emits a byte whenever 8 or more are waiting. For "eyJ" the
// indexes are 30, 50 and 9: after two characters 12 bits are held and the top 8 give 123, '{'; the
// third brings the count to 10 and gives 34, a double quote. The 2 bits left over are dropped.
std::string base64UrlDecode(std::string text)
{
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        const auto index = alphabet.find(c);
        // Stops at the first character outside the alphabet, so padding ends the text instead of
        // adding bits.
        if (index == std::string::npos) break;
        // Old bits run off the top of the unsigned buffer, which is well defined; at most 13 low
        // bits still matter here.
        buffer = (buffer << 6) | static_cast<unsigned>(index);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xff));
        }
    }
    return out;
}

// Part 0 is the header and part 1 the payload. For "a.b." and part 1, start becomes 2 and end 3,
// which cuts out "b". Without a closing dot, end is npos and substr runs to the end of the token.
Json jwtPart(const std::string& token, int part)
{
    size_t start = 0;
    for (int i = 0; i < part; ++i) start = token.find('.', start) + 1;
    const size_t end = token.find('.', start);
    return parseObjectOrEmpty(base64UrlDecode(token.substr(start, end - start)));
}

class TokenServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Echoes what the service made of the bearer token. It dereferences call.caller, so it
        // depends on calls without a live token being refused before they get here.
        service.registerFunction("whoAmI", [](const FunctionCall& call) -> Json {
            return {{"uid", call.caller->uid}, {"claims", call.caller->claims}};
        });
        service.start();
    }

    httplib::Client client() { return httplib::Client("127.0.0.1", service.port()); }

    std::string mint(const std::string& uid, const Json& claims = Json::object())
    {
        auto reply = client().Post("/_local/auth/mint", Json{{"uid", uid}, {"claims", claims}}.dump(), "application/json");
        return parseObjectOrEmpty(reply->body)["token"].get<std::string>();
    }

    // The status check is an EXPECT, so the body is still returned on an expected refusal and the
    // test can look at its error message.
    Json signIn(const std::string& customToken, int expectedStatus = 200)
    {
        auto reply = client().Post(signInPath, Json{{"token", customToken}, {"returnSecureToken", true}}.dump(),
                                   "application/json");
        EXPECT_EQ(reply->status, expectedStatus) << reply->body;
        return parseObjectOrEmpty(reply->body);
    }

    Json refresh(const std::string& refreshToken, int expectedStatus = 200)
    {
        // The token is appended to the form as it is, so it must contain no character that form
        // encoding would have to escape.
        auto reply = client().Post(refreshPath, "grant_type=refresh_token&refresh_token=" + refreshToken,
                                   "application/x-www-form-urlencoded");
        EXPECT_EQ(reply->status, expectedStatus) << reply->body;
        return parseObjectOrEmpty(reply->body);
    }

    int callWhoAmI(const std::string& idToken, std::string* body = nullptr)
    {
        auto reply = client().Post("/whoAmI", {{"Authorization", "Bearer " + idToken}}, R"({"data":{}})", "application/json");
        if (body) *body = reply->body;
        return reply->status;
    }

    LocalService service;
};

TEST_F(TokenServiceTest, MintedTokenSignsInAndItsIdTokenOpensFunctions)
{
    // The "sub" claim collides with a member the service sets itself; the ID token must still
    // carry the uid there, while ordinary claims are copied to the top level of its payload.
    const std::string custom = mint("user-1", {{"desktopUploader", true}, {"sub", "not-overridden"}});
    EXPECT_EQ(jwtPart(custom, 0)["alg"], "none");
    EXPECT_EQ(jwtPart(custom, 1)["uid"], "user-1");
    EXPECT_EQ(jwtPart(custom, 1)["claims"]["desktopUploader"], true);

    const Json session = signIn(custom);
    EXPECT_EQ(session["localId"], "user-1");
    EXPECT_EQ(session["expiresIn"], "3600");
    ASSERT_TRUE(session["refreshToken"].is_string());
    const std::string idToken = session["idToken"].get<std::string>();
    // Comparing the dumped text also catches an additional header member, which a check of single
    // members would miss.
    EXPECT_EQ(jwtPart(idToken, 0).dump(), R"({"alg":"none","typ":"JWT"})");
    const Json payload = jwtPart(idToken, 1);
    EXPECT_EQ(payload["user_id"], "user-1");
    EXPECT_EQ(payload["sub"], "user-1");
    EXPECT_EQ(payload["desktopUploader"], true);
    EXPECT_EQ(payload["exp"].get<std::int64_t>() - payload["iat"].get<std::int64_t>(), 3600);

    std::string body;
    EXPECT_EQ(callWhoAmI(idToken, &body), 200);
    EXPECT_EQ(parseObjectOrEmpty(body)["result"]["uid"], "user-1");
    // The same shape, never issued.
    const std::string forged = idToken.substr(0, idToken.find('.')) + ".eyJ1c2VyX2lkIjoidXNlci0xIn0.";
    // The tokens are unsigned, so a well-formed one proves nothing: this one is refused because
    // the service has no record of issuing it.
    EXPECT_EQ(callWhoAmI(forged), 401);
    EXPECT_EQ(callWhoAmI(""), 401);
}

TEST_F(TokenServiceTest, RefreshRotatesAndIsCounted)
{
    const Json session = signIn(mint("user-1"));
    const std::string first = session["refreshToken"];
    const Json renewed = refresh(first);
    EXPECT_EQ(renewed["user_id"], "user-1");
    EXPECT_NE(renewed["refresh_token"], first);
    EXPECT_NE(renewed["id_token"], session["idToken"]);
    EXPECT_EQ(callWhoAmI(renewed["id_token"]), 200);
    // The spent refresh token is refused.
    EXPECT_EQ(refresh(first, 400)["error"]["message"], "INVALID_REFRESH_TOKEN");
    // The refused attempt with the spent token counts as well: one renewal and one refusal make 2.
    EXPECT_EQ(service.tokens().refreshRequests(), 2);
    EXPECT_EQ(service.tokens().signInRequests(), 1);
}

TEST_F(TokenServiceTest, RefusalsOnRequestAndShortLifetimes)
{
    EXPECT_EQ(signIn("eyJhbGciOiJub25lIn0.eyJ1aWQiOiJ1c2VyLTEifQ.", 400)["error"]["message"], "INVALID_CUSTOM_TOKEN");

    const Json session = signIn(mint("user-1"));
    // Arms a single refusal for the refresh endpoint. The sign-in that follows must neither fail
    // nor use it up.
    ASSERT_EQ(client().Post("/_local/auth/fail-next", R"({"error":"USER_DISABLED","endpoint":"refresh"})", "application/json")->status, 200);
    EXPECT_EQ(signIn(mint("user-2"))["localId"], "user-2");  // the sign-in is not the refresh
    EXPECT_EQ(refresh(session["refreshToken"], 400)["error"]["message"], "USER_DISABLED");
    // The defaults apply here: any endpoint, one request. The next request is the refresh below,
    // so that is the one it hits.
    service.tokens().failNext("TOKEN_EXPIRED");
    EXPECT_EQ(refresh(session["refreshToken"], 400)["error"]["message"], "TOKEN_EXPIRED");

    // With a lifetime of 0 the ID token has already expired when it is issued, so sign-in succeeds
    // but the first call with the token gets 401.
    ASSERT_EQ(client().Post("/_local/config", R"({"idTokenLifetimeMs":0})", "application/json")->status, 200);
    const Json shortLived = signIn(mint("user-3"));
    EXPECT_EQ(shortLived["expiresIn"], "0");
    EXPECT_EQ(callWhoAmI(shortLived["idToken"]), 401);

    auto stats = client().Get("/_local/auth/stats");
    // Both refreshes in this test were refused by injected failures, and both are counted.
    EXPECT_EQ(parseObjectOrEmpty(stats->body)["refreshRequests"], 2);
}

TEST_F(TokenServiceTest, SuspendedAccountAnswersTheSuspensionReason)
{
    const std::string idToken = signIn(mint("user-1"))["idToken"];
    ASSERT_EQ(client().Post("/_local/account/suspend", R"({"uid":"user-1"})", "application/json")->status, 200);
    std::string body;
    EXPECT_EQ(callWhoAmI(idToken, &body), 403);
    EXPECT_EQ(parseObjectOrEmpty(body)["error"]["details"]["reason"], "account-suspended");

    // Lifting the suspension makes the same ID token work again, so suspending must block the
    // account at call time without revoking its tokens.
    ASSERT_EQ(client().Post("/_local/account/suspend", R"({"uid":"user-1","suspended":false})", "application/json")->status, 200);
    EXPECT_EQ(callWhoAmI(idToken), 200);
}

} // namespace
} // namespace vorqa::local
