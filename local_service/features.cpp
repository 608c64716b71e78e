/*
 * Installs the features on a service one after another; it has to run before the service's
 * start(), which copies the registered routes into the server.
 */
#include "local_service/features.h"

namespace vorqa::local {

void installFeatures(LocalService& service)
{
    // One line per feature.
    installVersionPolicy(service);
    installMegaFolders(service);
    installAccountWorkspace(service);
    installDesktopSignIn(service);
    installObjectStore(service);
    installObjectDownloads(service);
    installObjectUploads(service);
    installConnections(service);
    installWatermarkSettings(service);
    installCreatorTrash(service);
    installEditingRequests(service);
}

} // namespace vorqa::local
