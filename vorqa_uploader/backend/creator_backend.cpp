/*
 * Posts JSON to a named backend function and turns the reply into data or an exception.
 * _callWithServerTime does the work: it checks the account, fetches an ID token if asked, sends,
 * checks the account again and sorts the reply. _call wraps it and drops the server time. Both
 * lean on _boundUid, fixed at construction, and on _invalidated, which invalidateAccountContext
 * sets while requests may still be running. Each wait is therefore followed by a fresh check
 * before its outcome is used.
 */
#include "vorqa_uploader/backend/creator_backend.h"

#include "platform/async.h"
#include "platform/errors.h"
#include "platform/http_date.h"
#include "platform/http_text.h"
#include "platform/suspended_account.h"

namespace vorqa {

namespace {

// The reply body as a JSON object; a body that does not decode or parse gives an empty object.
Json replyObject(const HttpResponse& response)
{
    const std::optional<QString> text = decodeHttpText(response.headers, response.body);
    return text ? parseObjectOrEmpty(text->toStdString()) : Json::object();
}

// The "reason" of an error object's "details", when both are objects and it is a string.
std::optional<std::string> detailsReason(const Json& error)
{
    if (!error.is_object()) return std::nullopt;
    auto details = error.find("details");
    if (details == error.end() || !details->is_object()) return std::nullopt;
    auto reason = details->find("reason");
    if (reason == details->end() || !reason->is_string()) return std::nullopt;
    return reason->get<std::string>();
}

} // namespace

std::shared_ptr<CreatorBackend> CreatorBackend::create(AuthClient* auth, const ServiceConfig& config)
{
    // The constructor is private, so std::make_shared cannot reach it; the object is built with
    // new here.
    return std::shared_ptr<CreatorBackend>(new CreatorBackend(auth, config));
}

CreatorBackend::CreatorBackend(AuthClient* auth, const ServiceConfig& config)
    : _auth(auth),
      _boundUid(auth && auth->currentUser() ? std::optional<QString>(auth->currentUser()->uid) : std::nullopt),
      _client(std::make_shared<HttpClient>()),
      sleep(sleepFor),
      config_(config)
{
    // Captures a bare this: a shared_ptr held in the object's own member would keep the backend
    // alive for ever, and shared_from_this does not work inside a constructor.
    _releaseLinkedCollections = [this] { _releaseLinkedWork(); };
}

CreatorBackend::~CreatorBackend() = default;

std::optional<QString> CreatorBackend::currentUid() const
{
    // _auth is a QPointer, so it turns null if the auth client is destroyed first; that reads as
    // nobody signed in.
    if (!_auth) return std::nullopt;
    const std::optional<AuthUser> user = _auth->currentUser();
    return user ? std::optional<QString>(user->uid) : std::nullopt;
}

QCoro::Task<std::pair<Json, std::optional<QDateTime>>> CreatorBackend::_callWithServerTime(QString name, Json data,
                                                                                           bool withToken)
{
    // A request may outlive its owner's interest in this backend; it keeps the backend alive.
    const std::shared_ptr<CreatorBackend> self = shared_from_this();
    if (_invalidated) throw DesktopSessionRevokedException();

    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(config_.backendBaseUrl.toString() + QLatin1Char('/') + name);
    request.headers = {{"Content-Type", "application/json; charset=utf-8"}};

    std::optional<QString> rememberedUid;
    if (withToken) {
        rememberedUid = currentUid();
        if (!rememberedUid) throw StateError(connectFirstText);
        // A backend made while nobody was signed in has no _boundUid and skips this comparison, so
        // it can serve whoever signs in later.
        if (_boundUid && *_boundUid != *rememberedUid) throw DesktopSessionRevokedException();
        const QString token = co_await _auth->getIdToken(/*forceRefresh=*/false);
        // The user can change while the token is fetched. Without this check, a request begun for
        // one account could go out with another's token.
        if (_invalidated || currentUid() != rememberedUid) throw DesktopSessionRevokedException();
        request.headers.append({QByteArray("Authorization"), "Bearer " + token.toUtf8()});
    }
    request.body = QByteArray::fromStdString(Json{{"data", std::move(data)}}.dump());

    HttpResponse response;
    try {
        response = co_await _client->send(std::move(request));
    } catch (const HttpTransportError&) {
        // Invalidation closes the client; the caller hears of the invalidation, not the abort.
        if (_invalidated) throw DesktopSessionRevokedException();
        throw;
    }
    // Even a successful reply is dropped here, so this exception does not prove that the server
    // left the request undone.
    if (_invalidated) throw DesktopSessionRevokedException();
    if (withToken && currentUid() != rememberedUid) throw DesktopSessionRevokedException();

    const Json reply = replyObject(response);
    const Json* error = member(reply, "error");
    // A 200 reply that carries an error object still counts as a failure.
    if (response.status >= 200 && response.status <= 299 && !error) {
        std::optional<QDateTime> serverTime;
        if (auto date = response.header("Date")) serverTime = parseHttpDate(QString::fromLatin1(*date));
        std::optional<Json> result = optObject(reply, "result");
        // "data" is consulted only when there is no "result"; with neither, the caller gets an
        // empty object.
        if (!member(reply, "result")) result = optObject(reply, "data");
        co_return std::pair<Json, std::optional<QDateTime>>(result.value_or(Json::object()), serverTime);
    }

    const Json errorValue = error ? *error : Json();
    const std::optional<std::string> reason = detailsReason(errorValue);
    if (reason == "account-suspended") {
        suspendedAccountUid().set(withToken ? rememberedUid : currentUid());
        throw ServerReplyError(suspendedText);
    }
    if (reason == "desktop-session-revoked") {
        // Copied: the callback may clear or replace itself.
        const std::function<void()> callback = onSessionRevoked;
        // Runs before the throw, so an exception from the callback would replace
        // DesktopSessionRevokedException.
        if (callback) callback();
        throw DesktopSessionRevokedException();
    }
    if (errorValue.is_object()) {
        auto message = errorValue.find("message");
        if (message != errorValue.end() && message->is_string() && !message->get<std::string>().empty()) {
            throw ServerReplyError(message->get<std::string>());
        }
    }
    throw ServerReplyError(serviceFailedText);
}

QCoro::Task<Json> CreatorBackend::_call(QString name, Json data, bool withToken)
{
    auto [result, serverTime] = co_await _callWithServerTime(std::move(name), std::move(data), withToken);
    co_return std::move(result);
}

void CreatorBackend::invalidateAccountContext()
{
    // Set before the client closes, so that a send aborted by the closing finds the flag and
    // reports the revocation instead of a transport error.
    _invalidated = true;
    onSessionRevoked = nullptr;
    _linkedPhotos.clear();
    _linkedCategories.clear();
    try {
        _client->close();
    } catch (...) {
        // Closing never matters more than the invalidation itself.
    }
}

} // namespace vorqa
