#pragma once
// Every feature's backend functions, routes and controls. The program and the tests install them
// the same way; each feature has an installer in a file of its own.

#include "local_service/local_service.h"

namespace vorqa::local {

void installFeatures(LocalService& service);

// One line per feature.
void installVersionPolicy(LocalService& service);
void installMegaFolders(LocalService& service);
void installAccountWorkspace(LocalService& service);
void installDesktopSignIn(LocalService& service);
void installObjectStore(LocalService& service);
void installObjectDownloads(LocalService& service);
void installObjectUploads(LocalService& service);
void installConnections(LocalService& service);
void installWatermarkSettings(LocalService& service);
void installCreatorTrash(LocalService& service);
void installEditingRequests(LocalService& service);

} // namespace vorqa::local
