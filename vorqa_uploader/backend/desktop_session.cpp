/*
 * Turns a pairing code into the link for the QR sign-in, reads the account from a session reply,
 * and decodes the claims in an ID token. The functions share no state and differ in how they fail:
 * fromJson throws on a malformed reply, while desktopTokenClaims gives nullopt for a token it
 * cannot read.
 */
#include "vorqa_uploader/backend/desktop_session.h"

#include <QByteArray>
#include <QStringDecoder>
#include <QSysInfo>

namespace vorqa {
namespace {

// Absent and null both become an empty string; a value of another type throws.
QString stringOr(const Json& reply, std::string_view key)
{
    return QString::fromStdString(optString(reply, key).value_or(""));
}

} // namespace

QString formEncodeQueryValue(const QString& value)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    QString out;
    for (const char byte : value.toUtf8()) {
        // Bytes above 0x7F can be negative as plain char, which would make the table index
        // negative. "é" is the bytes C3 A9 and becomes "%C3%A9".
        const auto c = static_cast<unsigned char>(byte);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-'
            || c == '.' || c == '_') {
            out += QLatin1Char(static_cast<char>(c));
        } else if (c == ' ') {
            out += QLatin1Char('+');
        } else {
            out += QLatin1Char('%');
            out += QLatin1Char(hex[c >> 4]);
            out += QLatin1Char(hex[c & 0xF]);
        }
    }
    return out;
}

QUrl DesktopSession::connectionUri() const
{
    // The code is encoded before joining, so a "+" or "&" in it cannot change the query.
    return QUrl(QStringLiteral("vorqaworld://desktop-connect?code=") + formEncodeQueryValue(code), QUrl::StrictMode);
}

DesktopAccount DesktopAccount::fromJson(const Json& reply)
{
    DesktopAccount account;
    account.sharingRevision = stringOr(reply, "sharingRevision");
    account.hasCustomPhoto = isTrue(reply, "hasCustomPhoto");
    account.photoUrl = stringOr(reply, "photoUrl");
    account.photoVersion = optInt64(reply, "photoVersion").value_or(0);
    account.uid = QString::fromStdString(requireString(reply, "uid"));
    account.displayName = stringOr(reply, "displayName");
    account.editableDisplayName = stringOr(reply, "editableDisplayName");
    account.nameManagedByAdmin = isTrue(reply, "nameManagedByAdmin");
    account.email = stringOr(reply, "email");
    return account;
}

QString DesktopAccount::label() const
{
    // Trimmed before the test, so a name of only spaces falls through to the email.
    if (const QString name = displayName.trimmed(); !name.isEmpty()) return name;
    if (const QString mail = email.trimmed(); !mail.isEmpty()) return mail;
    return QStringLiteral("Vorqa World account");
}

QString DesktopAccount::identifier() const
{
    if (const QString mail = email.trimmed(); !mail.isEmpty()) return mail;
    return QStringLiteral("Account ID: ") + uid;
}

QString desktopDeviceName()
{
    return QSysInfo::machineHostName() + QStringLiteral(" \u00B7 Vorqa Desktop");
}

std::optional<Json> desktopTokenClaims(const std::optional<QString>& token)
{
    if (!token) return std::nullopt;
    const QStringList parts = token->split(QLatin1Char('.'));
    if (parts.size() != 3) return std::nullopt;
    QByteArray payload = parts[1].toLatin1();
    // Maps the URL alphabet onto the standard one, so a single decoding path serves both.
    payload.replace('-', '+').replace('_', '/');
    // Restores dropped padding: 6 characters leave 2 and get "==", making 8. Text already padded
    // leaves 0 and stays as it is.
    switch (payload.size() % 4) {
    case 1:
        return std::nullopt; // no base64 text has this length
    case 2:
        payload += "==";
        break;
    case 3:
        payload += "=";
        break;
    default:
        break;
    }
    // By default Qt skips characters outside the alphabet, so "***" would decode to nothing
    // instead of failing.
    const auto decoded = QByteArray::fromBase64Encoding(payload, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    // Stateless makes a sequence cut off at the end an error rather than input awaiting more;
    // hasError() is meaningful only after decode().
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(*decoded);
    if (utf8.hasError()) return std::nullopt;
    auto parsed = tryParse(text.toStdString());
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return parsed;
}

} // namespace vorqa
