/*
 * Turns failures into short user texts, formats byte counts and opens addresses through the
 * registered launcher. _cleanError sorts a captured error by its type: authentication and service
 * errors are looked up by code and fall back to their own trimmed message, while other exceptions
 * pass through textForm and cleanText. A value that is no exception, or no error at all, gets a
 * fixed sentence.
 */
#include "platform/ui/messages.h"

#include <QRegularExpression>

#include "platform/errors.h"
#include "platform/ui/url_launcher.h"

namespace vorqa {
namespace {

QString trimmedMessage(const ServiceClientError& error)
{
    return QString::fromStdString(error.message()).trimmed();
}

QString cleanAuthError(const AuthError& error)
{
    // Codes are compared exactly: "User-Disabled" matches nothing here and falls through to the
    // error's own message.
    const std::string& code = error.code();
    if (code == "network-request-failed") return QStringLiteral("The internet connection was interrupted while signing in.");
    if (code == "keychain-error") {
        return QStringLiteral("Vorqa World could not securely save this computer login. Close any other running copy of "
                              "the app and reopen it.");
    }
    if (code == "invalid-custom-token" || code == "custom-token-mismatch") {
        return QStringLiteral("The secure connection code could not be verified. Generate a new QR code and try again.");
    }
    if (code == "user-disabled") return QStringLiteral("This Vorqa World account is disabled. Contact support for help.");
    const QString message = trimmedMessage(error);
    return message.isEmpty() ? QStringLiteral("Vorqa World could not complete the secure sign-in.") : message;
}

QString cleanServiceError(const ServiceClientError& error)
{
    // Unlike cleanAuthError, this treats "unavailable" as a lost connection; an authentication
    // error with that code keeps its message.
    if (error.code() == "network-request-failed" || error.code() == "unavailable") {
        return QStringLiteral("The internet connection is unavailable. Check the connection and try again.");
    }
    const QString message = trimmedMessage(error);
    return message.isEmpty() ? QStringLiteral("The secure service could not complete this request.") : message;
}

QString cleanText(const QString& text)
{
    // The prefix goes first so that a tag behind it reaches the start, where the anchored pattern
    // below looks.
    const QString cleaned = withoutStatePrefix(text).trimmed();
    static const QRegularExpression tag(QStringLiteral("^\\[firebase_[^\\]]+\\]"),
                                        QRegularExpression::CaseInsensitiveOption);
    if (tag.match(cleaned).hasMatch()) return QStringLiteral("Vorqa World could not complete the secure sign-in. Please try again.");
    return cleaned;
}

} // namespace

QString textForm(const std::exception& error)
{
    const auto* own = dynamic_cast<const Error*>(&error);
    return QString::fromStdString(own ? own->toString() : std::string(error.what()));
}

// `error` must not be null, since rethrowing a null pointer is undefined.
QString textForm(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return textForm(e);
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

QString withoutStatePrefix(QString text)
{
    static const QRegularExpression prefix(QStringLiteral("^(Bad state|StateError):\\s*"),
                                           QRegularExpression::UseUnicodePropertiesOption);
    return text.remove(prefix);
}

QString _cleanError(std::exception_ptr error)
{
    try {
        // A null pointer throws nothing and drops to the last return.
        if (error) std::rethrow_exception(error);
    } catch (const AuthError& auth) {
        // AuthError derives from ServiceClientError, so its handler must stand first or the
        // service texts would be used.
        return cleanAuthError(auth);
    } catch (const ServiceClientError& service) {
        return cleanServiceError(service);
    } catch (const std::exception& other) {
        return cleanText(textForm(other));
    } catch (...) {
    }
    return QStringLiteral("The secure service could not complete this request.");
}

// `url` is taken by value because it then lives in the coroutine frame across the wait.
QCoro::Task<bool> _launchUserDocument(QUrl url)
{
    const auto launcher = ui::urlLauncher();
    if (!launcher) co_return false;
    co_return co_await launcher->open(std::move(url));
}

QString _formatBytes(qint64 bytes)
{
    // The unit is chosen on the count, before rounding: 999,999 bytes are "1000.0 KB".
    if (bytes < 1'000) return QString::number(bytes) + QStringLiteral(" B");
    // Negative counts never get here: -5 is below 1,000 and gives "-5 B".
    if (bytes < 1'000'000) return QString::number(double(bytes) / 1e3, 'f', 1) + QStringLiteral(" KB");
    if (bytes < 1'000'000'000) return QString::number(double(bytes) / 1e6, 'f', 1) + QStringLiteral(" MB");
    return QString::number(double(bytes) / 1e9, 'f', 2) + QStringLiteral(" GB");
}

} // namespace vorqa
