#pragma once
// The values of pairing a computer: a pending QR sign-in and the signed-in account as the session
// check reports it.

#include <memory>
#include <optional>

#include <QDateTime>
#include <QString>
#include <QUrl>

#include "platform/json.h"

namespace vorqa {

// A pending QR sign-in.
struct DesktopSession {
    QString sessionId;
    QString verifier; // leaves the computer only in the poll request
    QString code;
    QDateTime expiresAt; // local, corrected for the server's clock

    // "vorqaworld://desktop-connect?code=<code, form-encoded>"
    QUrl connectionUri() const;
};

// The signed-in account; immutable and shared with the screens.
struct DesktopAccount {
    QString sharingRevision;
    bool hasCustomPhoto = false;
    QString photoUrl;
    qint64 photoVersion = 0;
    QString uid;
    QString displayName;
    QString editableDisplayName;
    bool nameManagedByAdmin = false;
    QString email;

    // From a "getDesktopSession" reply; "uid" is required. Throws TypeError.
    static DesktopAccount fromJson(const Json& reply);

    QString label() const;
    QString identifier() const;
};

using SharedDesktopAccount = std::shared_ptr<const DesktopAccount>;

// The computer's name as the sign-in request gives it: the host name, " · Vorqa Desktop".
QString desktopDeviceName();

// A query value form-encoded: ALPHA, DIGIT and "*-._" kept, a space as "+", every other UTF-8 byte %XX.
QString formEncodeQueryValue(const QString& value);

// The claims in an ID token's payload, unverified; none when the token is not three parts of base64
// (either alphabet, padding optional) over strict UTF-8 JSON object text.
std::optional<Json> desktopTokenClaims(const std::optional<QString>& token);

} // namespace vorqa
