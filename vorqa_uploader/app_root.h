#pragma once
// The application module's entry: the host fills a HostContext from its plug-ins and takes the root
// widget. Errors leave appRoot; the host prints them and exits 1.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>
#include <QWidget>

#include "platform/credential_store.h"
#include "platform/service_config.h"
#include "platform/ui/url_launcher.h"

namespace vorqa {

class CreatorBackend;

// What the host hands the module; a member stays empty where its plug-in failed.
struct HostContext {
    QStringList arguments; // not read
    QString productVersion;
    std::optional<ServiceConfig> config;
    std::shared_ptr<CredentialStore> credentialStore;
    std::shared_ptr<ui::UrlLauncher> urlLauncher;
};

// One app-side platform registration: its name (for the failure line) and what it does.
struct AppPluginRegistration {
    QString name;
    std::function<void()> run;
};

// Runs each registration by itself: a failure prints one line naming it and its error, and the next
// still runs.
void runPluginRegistrations(const std::vector<AppPluginRegistration>& registrations);

// The root: the version gate around the authentication gate, and the notice bar. Throws StateError
// without a configuration or a credential store.
std::unique_ptr<QWidget> appRoot(HostContext& context);

// What the authentication gate shows for a signed-in user.
QWidget* signedInScreen(std::shared_ptr<CreatorBackend> backend, QString uid);

} // namespace vorqa
