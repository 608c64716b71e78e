#include "local_service/features.h"

#include "local_service/token_service.h"

namespace vorqa::local {

void installFeatures(LocalService& service)
{
    // The token service first: it verifies every other feature's callers.
    service.feature<TokenService>();
    // One line per feature.
    installVersionPolicy(service);
    installMegaFolders(service);
    installDesktopSignIn(service);
}

} // namespace vorqa::local
