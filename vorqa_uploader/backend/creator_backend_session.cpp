// Pairing a computer, checking its desktop session, and signing out.
#include "vorqa_uploader/backend/creator_backend.h"

#include "platform/async.h"
#include "platform/errors.h"
#include "vorqa_auth/auth_session_operations.h"
#include "vorqa_auth/backend_functions.h"

namespace vorqa {

// Asks for a pairing code without a token, since nobody is signed in yet. The returned session
// goes into each pollDesktopSignIn call. A reply lacking a needed field ends in a TypeError.
QCoro::Task<DesktopSession> CreatorBackend::startDesktopSignIn()
{
    const std::shared_ptr<CreatorBackend> self = shared_from_this();
    auto [reply, serverTime] = co_await _callWithServerTime(
        QString::fromLatin1(backend_functions::startDesktopSignIn), Json{{"deviceName", desktopDeviceName().toStdString()}},
        /*withToken=*/false);

    // This check must stay ahead of the dereference of optEpochMs below, which relies on the field
    // being there and being a number.
    const Json* expires = member(reply, "expiresAt");
    if (!expires || !expires->is_number()) throw TypeError("\"expiresAt\" is not a number of milliseconds");
    // Bounded to representable times, so the skew correction below cannot overflow.
    const qint64 expiresMs = *optEpochMs(reply, "expiresAt");
    // Stands as sent when the reply brought no server time. Otherwise it is replaced: with a
    // server clock 600 s ahead and an expiry 900 s from our now, 900 - 600 leaves 300 s from our
    // now.
    QDateTime expiresAt = QDateTime::fromMSecsSinceEpoch(expiresMs);
    // The code's remaining life as the server counts it, measured on our own clock.
    if (serverTime) expiresAt = QDateTime::currentDateTime().addMSecs(expiresMs - serverTime->toMSecsSinceEpoch());

    DesktopSession session;
    session.sessionId = QString::fromStdString(requireString(reply, "sessionId"));
    session.verifier = QString::fromStdString(requireString(reply, "verifier"));
    session.code = QString::fromStdString(requireString(reply, "code"));
    session.expiresAt = expiresAt;
    co_return session;
}

// Asks once and returns the server's status; repeating the poll is up to the caller. Just
// "approved" leads on to the sign-in.
QCoro::Task<QString> CreatorBackend::pollDesktopSignIn(DesktopSession session, std::function<void()> onApproved)
{
    const std::shared_ptr<CreatorBackend> self = shared_from_this();
    const Json reply = co_await _call(QString::fromLatin1(backend_functions::pollDesktopSignIn),
                                      Json{{"sessionId", session.sessionId.toStdString()},
                                           {"verifier", session.verifier.toStdString()}},
                                      /*withToken=*/false);
    // Looked at before the status, so a reply that says both cancelled and approved signs nobody
    // in.
    if (isTrue(reply, "cancelled")) co_return QStringLiteral("cancelled");
    const QString status = QString::fromStdString(optString(reply, "status").value_or("pending"));
    if (status != QLatin1String("approved")) co_return status;

    // The request was waited for, so the backend, the auth client or the user may have changed
    // meanwhile. An approval does not replace a user who is already signed in.
    if (_invalidated || !_auth || _auth->currentUser()) throw DesktopSessionRevokedException();
    if (onApproved) onApproved();
    // Checked again because the callback is foreign code that may have invalidated this backend or
    // removed the auth client.
    if (_invalidated || !_auth) throw DesktopSessionRevokedException();
    AuthClient* auth = _auth.data();
    // The operation reads the token itself: a missing one fails inside the serialised run.
    auto signIn = [auth, reply]() -> QCoro::Task<UserCredential> {
        const QString token = QString::fromStdString(requireString(reply, "customToken"));
        co_return co_await auth->signInWithCustomToken(token);
    };
    co_await AuthSessionOperations::signedOut(*auth, std::move(signIn));
    co_return status;
}

bool CreatorBackend::isSignedIn() const
{
    return _auth && _auth->currentUser().has_value();
}

// Checks the token's claims first and asks the server after that, so a session with the wrong
// claims is refused without a getDesktopSession request.
QCoro::Task<SharedDesktopAccount> CreatorBackend::checkDesktopSession()
{
    const std::shared_ptr<CreatorBackend> self = shared_from_this();
    // Remembered because fetching the token can suspend; the claims must not be applied to a user
    // who came in meanwhile.
    const std::optional<QString> firstUid = currentUid();
    std::optional<Json> claims;
    if (firstUid) {
        const IdTokenResult result = co_await _auth->getIdTokenResult(/*forceRefresh=*/false);
        if (result.claims.is_object() && !result.claims.empty()) {
            claims = result.claims;
        } else {
            // Without usable claims in the result, they are read from the token itself.
            claims = _desktopTokenClaims(result.token);
        }
    }
    if (_invalidated) throw DesktopSessionRevokedException();
    if (currentUid() != firstUid) throw DesktopSessionRevokedException();
    // With nobody signed in, claims is still empty and the check ends here.
    if (!claims || !isTrue(*claims, "desktopUploader")) throw DesktopSessionRevokedException();
    if (isTrue(*claims, "passwordLogin")) throw DesktopSessionRevokedException();

    const Json reply = co_await _call(QString::fromLatin1(backend_functions::getDesktopSession));
    co_return std::make_shared<const DesktopAccount>(DesktopAccount::fromJson(reply));
}

// Ends the session on the server unless told remotely or already invalidated, then shuts this
// backend down and signs out locally. Failures on the way are kept until the end, so none of them
// stops the local sign-out.
QCoro::Task<void> CreatorBackend::signOut(bool remotely)
{
    const std::shared_ptr<CreatorBackend> self = shared_from_this();
    std::exception_ptr kept;
    try {
        if (_auth) AuthSessionOperations::cancelForSignOut(*_auth);
        // Must come before _invalidated is set, since _call refuses to send once it is.
        if (!remotely && !_invalidated) {
            try {
                co_await withTimeout(_call(QString::fromLatin1(backend_functions::endDesktopSession)), endDesktopSessionLimit,
                                     "The desktop session could not be ended in time.");
            } catch (...) {
                // The server may be unreachable; signing out here goes on regardless.
            }
        }
        // Set before the client closes, so that a request cut off by the close finds the backend
        // invalidated and ends as a revocation.
        _invalidated = true;
        try {
            _client->close();
        } catch (...) {
            kept = std::current_exception();
        }
        try {
            // Runs a copy, so the callback may replace or clear the member while it runs.
            if (const auto release = _releaseLinkedCollections) release();
        } catch (...) {
            if (!kept) kept = std::current_exception();
        }
        _linkedPhotos.clear();
        _linkedCategories.clear();
    } catch (...) {
        // Reached when a step outside the inner handlers threw, such as the cancelling above; the
        // flag may not have been set by then.
        _invalidated = true;
        if (!kept) kept = std::current_exception();
    }
    // Always signs out of the identity provider; its own error reaches the caller instead.
    if (_auth) co_await _auth->signOut();
    if (kept) std::rethrow_exception(kept);
}

} // namespace vorqa
