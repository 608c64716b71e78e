#include "platform/service_config.h"

#include <QHostAddress>

#ifndef VORQA_SERVICE_LOCAL
#define VORQA_SERVICE_LOCAL 0
#endif
#ifndef VORQA_LOCAL_PORT
#define VORQA_LOCAL_PORT 8799
#endif
#ifndef VORQA_FIREBASE_API_KEY
#define VORQA_FIREBASE_API_KEY "AIzaSyVorqaWorldDesktopKeyNotConfigured"
#endif

namespace vorqa {
namespace {

FirebaseOptions firebaseOptions()
{
    return FirebaseOptions{
        QStringLiteral(VORQA_FIREBASE_API_KEY),
        QStringLiteral("1:48213305717:web:4f1d0c2b7a9e6d35c81a02"),
        QStringLiteral("48213305717"),
        QStringLiteral("vorqa-world"),
        QStringLiteral("vorqa-world.firebaseapp.com"),
        QStringLiteral("vorqa-world.appspot.com"),
    };
}

} // namespace

ServiceConfig ServiceConfig::production()
{
    ServiceConfig config;
    config.backendBaseUrl = QUrl(QStringLiteral("https://us-central1-vorqa-world.cloudfunctions.net"));
    config.versionPolicyUrl = QUrl(config.backendBaseUrl.toString() + QStringLiteral("/getAppVersionPolicy"));
    config.firebase = firebaseOptions();
    config.identityToolkitUrl = QUrl(QStringLiteral("https://identitytoolkit.googleapis.com"));
    config.secureTokenUrl = QUrl(QStringLiteral("https://securetoken.googleapis.com"));
    config.helpSiteUrl = QUrl(QStringLiteral("https://vorqaworld.com"));
    config.labHostSuffix = QStringLiteral("vorqa-world-lab.web.app");
    config.supportEmail = QStringLiteral("support@vorqaworld.com");
    config.megaApiUrl = QUrl(QStringLiteral("https://g.api.mega.co.nz"));
    config.megaDomains = {QStringLiteral("mega.nz"), QStringLiteral("mega.co.nz")};
    config.objectStorageDomain = QStringLiteral("r2.cloudflarestorage.com");
    return config;
}

ServiceConfig ServiceConfig::local(quint16 port)
{
    const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(port);
    ServiceConfig config = production();
    config.backendBaseUrl = QUrl(origin);
    config.versionPolicyUrl = QUrl(origin + QStringLiteral("/getAppVersionPolicy"));
    // The local service answers at the emulator's paths.
    config.identityToolkitUrl = QUrl(origin + QStringLiteral("/identitytoolkit.googleapis.com"));
    config.secureTokenUrl = QUrl(origin + QStringLiteral("/securetoken.googleapis.com"));
    config.helpSiteUrl = QUrl(origin + QStringLiteral("/site"));
    config.megaApiUrl = QUrl(origin + QStringLiteral("/mega"));
    config.loopbackMedia = true;
    return config;
}

const ServiceConfig& compiledServiceConfig()
{
    static const ServiceConfig config =
        VORQA_SERVICE_LOCAL ? ServiceConfig::local(VORQA_LOCAL_PORT) : ServiceConfig::production();
    return config;
}

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    QString bare = host;
    if (bare.startsWith(QLatin1Char('[')) && bare.endsWith(QLatin1Char(']'))) bare = bare.mid(1, bare.size() - 2);
    QHostAddress address;
    return address.setAddress(bare) && address.isLoopback();
}

} // namespace vorqa
