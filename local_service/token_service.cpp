/*
 * Issues ID and refresh tokens and later recognises them, entirely from tables held in memory. A
 * custom token from mint() is exchanged at the sign-in route for an ID token and a refresh token,
 * and the refresh route trades a refresh token for a new pair; both routes end in issue(). The
 * bearer verifier then maps an ID token back to its uid and claims. The tokens carry no signature,
 * so acceptance rests on finding the exact string in those tables. The tables, request counters
 * and queued failures are shared between handlers and guarded by mutex_.
 */
#include "local_service/token_service.h"

#include <chrono>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "local_service/local_service.h"

namespace vorqa::local {

namespace {

// Seconds here, because JWT times are in seconds; the ID token default below is in milliseconds,
// the unit issue() and idTokenLifetimeMs() work in.
constexpr std::int64_t customTokenLifetimeSeconds = 3600;
constexpr std::int64_t defaultIdTokenLifetimeMs = 3600 * 1000;
constexpr const char* projectId = "vorqa-world";

std::int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Encodes with the standard alphabet, then strips the padding and swaps the two characters that
// differ in the URL form. The single byte "A" encodes to "QQ==" and comes out as "QQ".
std::string base64Url(const std::string& bytes)
{
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock appends; the resize below drops that NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& c : out) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return out;
}

// Reverses base64Url(): restores the standard alphabet and the padding, since EVP_DecodeBlock
// needs a length divisible by four. For "QQ" the text becomes "QQ==", the decoder reports 3 bytes,
// and the two padding signs bring that down to 1. Input the decoder rejects gives nullopt.
std::optional<std::string> fromBase64Url(std::string text)
{
    for (char& c : text) {
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
    }
    while (text.size() % 4 != 0) text.push_back('=');
    std::string out(3 * text.size() / 4 + 1, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    size_t size = static_cast<size_t>(n);
    // EVP_DecodeBlock counts the padding as zero bytes.
    for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) --size;
    out.resize(size);
    return out;
}

// Returns two hex digits per byte, so randomHex(8) is 16 characters long.
std::string randomHex(size_t bytes)
{
    std::string raw(bytes, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size()));
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : raw) {
        hex.push_back(digits[c >> 4]);
        hex.push_back(digits[c & 15]);
    }
    return hex;
}

// An unsigned JWT, as the emulator issues and accepts them.
std::string unsignedJwt(const Json& payload)
{
    // The trailing dot leaves the third, signature segment empty; jwtPayload() relies on that
    // second dot to find where the payload ends.
    return base64Url(R"({"alg":"none","typ":"JWT"})") + "." + base64Url(payload.dump()) + ".";
}

// Reads the middle segment without checking header or signature, so a caller must establish
// separately that the token is genuine. Fewer than two dots, undecodable base64 or a payload that
// is not a JSON object gives nullopt.
std::optional<Json> jwtPayload(const std::string& token)
{
    const size_t first = token.find('.');
    const size_t second = first == std::string::npos ? first : token.find('.', first + 1);
    if (second == std::string::npos) return std::nullopt;
    auto decoded = fromBase64Url(token.substr(first + 1, second - first - 1));
    if (!decoded) return std::nullopt;
    auto payload = tryParse(*decoded);
    if (!payload || !payload->is_object()) return std::nullopt;
    return payload;
}

// The REST interface's error form.
void refuse(httplib::Response& response, const std::string& name, int status = 400)
{
    // The status goes both into the HTTP response and into the body's code field, and the name is
    // repeated in the errors array.
    const Json body = {{"error",
                        {{"code", status},
                         {"message", name},
                         {"errors", Json::array({{{"message", name}, {"domain", "global"}, {"reason", "invalid"}}})}}}};
    response.status = status;
    response.set_content(body.dump(), "application/json");
}

// Decodes form encoding, where "+" means a space and a literal plus arrives as "%2B": "a%20b+c"
// becomes "a b c". A percent sign with fewer than two characters after it is kept as it is.
// std::stoi throws when no hex digit can be read, as in "%zz", and parseForm() catches that.
std::string percentDecode(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out.push_back(' ');
        } else if (text[i] == '%' && i + 2 < text.size()) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::map<std::string, std::string> parseForm(const std::string& body)
{
    std::map<std::string, std::string> fields;
    size_t start = 0;
    // The last pass sets end to body.size(), so start becomes size + 1 and the loop stops. An
    // empty body makes one pass with an empty pair, which is skipped.
    while (start <= body.size()) {
        size_t end = body.find('&', start);
        if (end == std::string::npos) end = body.size();
        const std::string pair = body.substr(start, end - start);
        const size_t eq = pair.find('=');
        if (!pair.empty()) {
            try {
                // A field without "=" gets an empty value, and a repeated name keeps its last one:
                // "a=1&b&a=2" gives a as "2" and b as "". The right side is evaluated first, so a
                // value that fails to decode does not leave an empty entry behind.
                fields[percentDecode(pair.substr(0, eq))] = eq == std::string::npos ? "" : percentDecode(pair.substr(eq + 1));
            } catch (const std::exception&) {
                // A malformed escape drops the field.
            }
        }
        start = end + 1;
    }
    return fields;
}

} // namespace

// The verifier and the handlers capture this, so the object must stay alive for as long as
// service_ can call them.
TokenService::TokenService(LocalService& service) : service_(service)
{
    service_.setBearerVerifier([this](const std::string& token) { return verifyIdToken(token); });

    service_.addRoute("POST", R"(/identitytoolkit\.googleapis\.com/v1/accounts:signInWithCustomToken)",
                      [this](const httplib::Request& request, httplib::Response& response) {
        {
            // Counted before any check, so the stats include refused requests. The lock ends with
            // the block because takeFailure() and issue() lock mutex_ themselves.
            std::lock_guard lock(mutex_);
            ++signInRequests_;
        }
        // A queued failure is used up even when the request would have been refused anyway for a
        // missing key or a bad token.
        if (auto failure = takeFailure("signIn")) return refuse(response, *failure);
        if (request.get_param_value("key").empty()) return refuse(response, "API key not valid. Please pass a valid API key.");
        const Json body = parseObjectOrEmpty(request.body);
        const std::string token = optString(body, "token").value_or("");
        auto payload = jwtPayload(token);
        bool known = false;
        {
            std::lock_guard lock(mutex_);
            known = minted_.count(token) > 0;
        }
        // Membership in minted_ is what proves the token came from mint(); the payload checks add
        // a non-empty uid and an expiry still ahead. Signing in does not remove the token, so it
        // can be exchanged repeatedly until exp.
        if (!known || !payload || optString(*payload, "uid").value_or("").empty() ||
            optInt64(*payload, "exp").value_or(0) * 1000 <= nowMs()) {
            return refuse(response, "INVALID_CUSTOM_TOKEN");
        }
        // The dereference of uid depends on the check above having refused tokens without one.
        const Grant grant{*optString(*payload, "uid"), optObject(*payload, "claims").value_or(Json::object())};
        const Issued issued = issue(grant);
        const Json reply = {{"kind", "identitytoolkit#VerifyCustomTokenResponse"},
                            {"idToken", issued.idToken},
                            {"refreshToken", issued.refreshToken},
                            {"expiresIn", std::to_string(issued.lifetimeMs / 1000)},
                            {"localId", grant.uid},
                            {"isNewUser", false}};
        response.set_content(reply.dump(), "application/json");
    });

    service_.addRoute("POST", R"(/securetoken\.googleapis\.com/v1/token)",
                      [this](const httplib::Request& request, httplib::Response& response) {
        {
            std::lock_guard lock(mutex_);
            ++refreshRequests_;
        }
        // Runs before the token lookup, so an injected failure leaves the refresh token unspent
        // and a retry with it can succeed.
        if (auto failure = takeFailure("refresh")) return refuse(response, *failure);
        if (request.get_param_value("key").empty()) return refuse(response, "API key not valid. Please pass a valid API key.");
        const auto form = parseForm(request.body);
        auto grantType = form.find("grant_type");
        auto refreshToken = form.find("refresh_token");
        if (grantType == form.end() || grantType->second != "refresh_token") {
            return refuse(response, "INVALID_GRANT_TYPE");
        }
        std::optional<Grant> grant;
        if (refreshToken != form.end()) {
            // Lookup and erase share one lock, so two simultaneous requests cannot both spend the
            // same refresh token. The grant is copied out because issue() locks mutex_ again.
            std::lock_guard lock(mutex_);
            auto it = refreshTokens_.find(refreshToken->second);
            if (it != refreshTokens_.end()) {
                grant = it->second;
                // Rotated: the old refresh token is spent.
                refreshTokens_.erase(it);
            }
        }
        if (!grant) return refuse(response, "INVALID_REFRESH_TOKEN");
        const Issued issued = issue(*grant);
        const std::string expiresIn = std::to_string(issued.lifetimeMs / 1000);
        const Json reply = {{"access_token", issued.idToken}, {"expires_in", expiresIn},
                            {"token_type", "Bearer"},         {"refresh_token", issued.refreshToken},
                            {"id_token", issued.idToken},     {"user_id", grant->uid},
                            {"project_id", projectId}};
        response.set_content(reply.dump(), "application/json");
    });

    service_.addRoute("POST", "/_local/auth/mint", [this](const httplib::Request& request, httplib::Response& response) {
        const Json body = parseObjectOrEmpty(request.body);
        const std::string uid = optString(body, "uid").value_or("");
        if (uid.empty()) return refuse(response, "MISSING_UID");
        const Json claims = optObject(body, "claims").value_or(Json::object());
        response.set_content(Json{{"token", mint(uid, claims)}}.dump(), "application/json");
    });

    service_.addRoute("POST", "/_local/auth/fail-next",
                      [this](const httplib::Request& request, httplib::Response& response) {
        const Json body = parseObjectOrEmpty(request.body);
        const std::string name = optString(body, "error").value_or("");
        if (name.empty()) return refuse(response, "MISSING_ERROR");
        // Without an endpoint the failure applies to either token route, and without a count it
        // applies once. The names that match are "signIn" and "refresh", as the handlers pass them
        // to takeFailure().
        failNext(name, optString(body, "endpoint").value_or("any"),
                 static_cast<int>(optInt64(body, "count").value_or(1)));
        response.set_content(R"({"ok":true})", "application/json");
    });

    service_.addRoute("GET", "/_local/auth/stats", [this](const httplib::Request&, httplib::Response& response) {
        const Json body = {{"refreshRequests", refreshRequests()}, {"signInRequests", signInRequests()}};
        response.set_content(body.dump(), "application/json");
    });
}

// Builds a custom token valid for an hour and records it for the sign-in route. It has no nonce,
// so the same uid and claims minted twice within one second give the same string. Claims that are
// not an object are replaced by an empty one.
std::string TokenService::mint(const std::string& uid, const Json& claims)
{
    const std::int64_t now = nowMs() / 1000;
    const Json payload = {{"aud", "https://identitytoolkit.googleapis.com/google.identity.identitytoolkit.v1.IdentityToolkit"},
                          {"iat", now},
                          {"exp", now + customTokenLifetimeSeconds},
                          {"iss", "local-service@vorqa-world.iam.gserviceaccount.com"},
                          {"sub", "local-service@vorqa-world.iam.gserviceaccount.com"},
                          {"uid", uid},
                          {"claims", claims.is_object() ? claims : Json::object()}};
    std::string token = unsignedJwt(payload);
    std::lock_guard lock(mutex_);
    minted_.insert(token);
    return token;
}

std::optional<Caller> TokenService::verifyIdToken(const std::string& token) const
{
    std::lock_guard lock(mutex_);
    auto it = idTokens_.find(token);
    // Expiry comes from the stored millisecond time, not from the exp inside the token. The bound
    // is inclusive, so a token with lifetime 0 is already expired when issued.
    if (it == idTokens_.end() || it->second.expiresAtMs <= nowMs()) return std::nullopt;
    return Caller{it->second.grant.uid, it->second.grant.claims};
}

void TokenService::failNext(std::string name, std::string endpoint, int count)
{
    std::lock_guard lock(mutex_);
    failures_.push_back(Failure{std::move(name), std::move(endpoint), count});
}

int TokenService::refreshRequests() const
{
    std::lock_guard lock(mutex_);
    return refreshRequests_;
}

int TokenService::signInRequests() const
{
    std::lock_guard lock(mutex_);
    return signInRequests_;
}

// Takes the oldest queued failure that fits the endpoint, leaving those for the other endpoint in
// place. With a count of 2 it answers two calls and is removed on the second; a count of 0 or less
// still fires once, because the decrement comes before the test.
std::optional<std::string> TokenService::takeFailure(const std::string& endpoint)
{
    std::lock_guard lock(mutex_);
    for (auto it = failures_.begin(); it != failures_.end(); ++it) {
        if (it->endpoint != "any" && it->endpoint != endpoint) continue;
        // Copied first, since erasing the entry invalidates the iterator.
        std::string name = it->name;
        if (--it->count <= 0) failures_.erase(it);
        return name;
    }
    return std::nullopt;
}

// Read from the configuration at each issue, so a change affects later tokens and not those
// already out. Negative values become 0.
std::int64_t TokenService::idTokenLifetimeMs() const
{
    const Json config = service_.config();
    return std::max<std::int64_t>(0, optInt64(config, "idTokenLifetimeMs").value_or(defaultIdTokenLifetimeMs));
}

TokenService::Issued TokenService::issue(const Grant& grant)
{
    // Done before mutex_ is taken, so the lock is not held during the call into service_.
    const std::int64_t lifetimeMs = idTokenLifetimeMs();
    const std::int64_t now = nowMs();
    Json payload = {{"iss", std::string("https://securetoken.google.com/") + projectId},
                    {"aud", projectId},
                    {"auth_time", now / 1000},
                    {"user_id", grant.uid},
                    {"sub", grant.uid},
                    {"iat", now / 1000},
                    {"exp", (now + lifetimeMs) / 1000},
                    {"firebase", {{"identities", Json::object()}, {"sign_in_provider", "custom"}}}};
    static const std::set<std::string> reserved = {"iss", "aud", "auth_time", "user_id", "sub",
                                                   "iat", "exp", "firebase", "jti"};
    // Custom claims sit at the top level of the payload, beside the standard fields. Reserved
    // names are skipped so that a claim such as "sub" cannot replace the real uid; the stored
    // grant still keeps the full claims.
    for (const auto& [key, value] : grant.claims.items()) {
        if (!reserved.count(key)) payload[key] = value;
    }
    // A nonce keeps two tokens issued in the same second apart.
    payload["jti"] = randomHex(8);
    Issued issued{unsignedJwt(payload), randomHex(32), lifetimeMs};
    std::lock_guard lock(mutex_);
    // Keeps milliseconds while the payload rounds down to seconds: issued at 10,900 ms with a
    // lifetime of 1,500, the token says exp 12 but is accepted until 12,400 ms.
    idTokens_[issued.idToken] = IssuedToken{grant, now + lifetimeMs};
    refreshTokens_[issued.refreshToken] = grant;
    return issued;
}

} // namespace vorqa::local
