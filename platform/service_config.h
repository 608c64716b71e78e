#pragma once
// The service's addresses and options, compiled in. `VORQA_SERVICE=local` compiles in the loopback
// addresses of vorqa_local_service. Tests build a ServiceConfig of their own.

#include <QString>
#include <QStringList>
#include <QUrl>

namespace vorqa {

struct FirebaseOptions {
    QString apiKey;
    QString appId;
    QString messagingSenderId;
    QString projectId;
    QString authDomain;
    QString storageBucket;
};

struct ServiceConfig {
    QUrl backendBaseUrl;       // origin of the callable functions; "/<function>" is appended
    QUrl versionPolicyUrl;     // the app-version policy request
    FirebaseOptions firebase;
    QUrl identityToolkitUrl;   // ".../identitytoolkit.googleapis.com" (or the emulator's path)
    QUrl secureTokenUrl;       // ".../securetoken.googleapis.com"
    QUrl helpSiteUrl;          // the public web site, no trailing slash
    QString labHostSuffix;     // the lab edition's web hosting
    QString supportEmail;      // where "Contact support" writes to
    QUrl megaApiUrl;           // the public-folder API
    QStringList megaDomains;    // public-folder hosts: the whole host or any sub-domain
    QString objectStorageDomain; // object-storage account hosts: "<32 hex>.<domain>", optional prefix
    bool loopbackMedia = false;  // the local configuration: 127.0.0.1 over http, any port, too

    // The configuration for a local service listening on 127.0.0.1:port.
    static ServiceConfig local(quint16 port);
    static ServiceConfig production();
};

// The configuration this build was compiled with.
const ServiceConfig& compiledServiceConfig();

// Plain http is acceptable only for loopback hosts, as the emulators do.
bool isLoopbackHost(const QString& host);

} // namespace vorqa
