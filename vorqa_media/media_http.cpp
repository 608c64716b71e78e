#include "vorqa_media/media_http.h"

#include <QRegularExpression>

#include "platform/errors.h"

namespace vorqa {
namespace {

[[noreturn]] void refuse()
{
    throw FormatError("The media download address is not an approved secure storage provider.");
}

bool isOnDomain(const QString& host, const QString& domain)
{
    return host == domain || host.endsWith(QLatin1Char('.') + domain);
}

bool isObjectStorageAccountHost(const QString& host, const QString& domain)
{
    if (domain.isEmpty()) return false;
    const QRegularExpression shape(QRegularExpression::anchoredPattern(
        QStringLiteral("(?:[a-z0-9][a-z0-9.-]{0,62}\\.)?[a-f0-9]{32}\\.") + QRegularExpression::escape(domain)));
    return shape.match(host).hasMatch();
}

} // namespace

QUrl checkedMediaUri(const QUrl& uri, const ServiceConfig& config)
{
    if (!uri.isValid() || !uri.userInfo().isEmpty()) refuse();
    const QString host = uri.host(QUrl::FullyEncoded).toLower();
    const QString scheme = uri.scheme().toLower();

    if (config.loopbackMedia && scheme == QLatin1String("http") && host == QLatin1String("127.0.0.1")) return uri;

    if (scheme != QLatin1String("https")) refuse();
    if (uri.port() != -1 && uri.port() != 443) refuse();
    for (const QString& domain : config.megaDomains) {
        if (isOnDomain(host, domain.toLower())) return uri;
    }
    if (isObjectStorageAccountHost(host, config.objectStorageDomain.toLower())) return uri;
    refuse();
}

} // namespace vorqa
