#pragma once
// The guard on every media address a server hands us: an allow-list of storage hosts over https.

#include <QUrl>

#include "platform/service_config.h"

namespace vorqa {

// Returns `uri` unchanged when it is https, carries no user information, has no port or 443, and names
// a public-folder host (or a sub-domain of one) or an object-storage account host. The local
// configuration also admits 127.0.0.1 over http on any port. Otherwise raises FormatError.
QUrl checkedMediaUri(const QUrl& uri, const ServiceConfig& config = compiledServiceConfig());

} // namespace vorqa
