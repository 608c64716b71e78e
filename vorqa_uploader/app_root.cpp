/*
 * Builds the application's root widget from what the host supplies. appRoot registers the
 * resources, runs the plug-in registrations, checks the configuration and credential store, sets
 * theme and locale, and only then constructs AppRoot. The screens nest through factories: the
 * version gate gets one for the authentication gate, which is handed signedInScreen, whose session
 * guard gets a builder for the profile gate around the workspace. A failed registration is printed
 * and startup goes on, while a missing configuration or store throws.
 */
#include "vorqa_uploader/app_root.h"

#include <cstdio>

#include <QApplication>
#include <QLocale>
#include <QVBoxLayout>

#include "platform/app_version.h"
#include "platform/auth_client.h"
#include "platform/errors.h"
#include "platform/ui/file_picker.h"
#include "platform/ui/messages.h"
#include "platform/ui/navigator.h"
#include "platform/ui/notice_bar.h"
#include "platform/ui/palette.h"
#include "platform/ui/plain_label.h"
#include "vorqa_uploader/backend/creator_backend.h"
#include "vorqa_uploader/screens/account_screen.h"
#include "vorqa_uploader/screens/desktop_authentication_gate.h"
#include "vorqa_uploader/screens/desktop_profile_gate.h"
#include "vorqa_uploader/screens/desktop_session_guard.h"
#include "vorqa_uploader/screens/timings.h"
#include "vorqa_uploader/screens/workspace/uploader_workspace_screen.h"
#include "vorqa_uploader/screens/desktop_version_gate.h"

// Resources compiled into the static rooms are registered by hand (outside any namespace).
static void initRoomResources()
{
    // The macro declares the initialiser where it is used, so inside a namespace it would name a
    // function that does not exist there and linking would fail.
    Q_INIT_RESOURCE(vorqa_licences);
    Q_INIT_RESOURCE(vorqa_screen_assets);
    Q_INIT_RESOURCE(vorqa_fonts);
}

namespace vorqa {
namespace {

// The root: the navigator (its first page the gate chain) and the notice bar over its bottom edge.
// It owns the authentication client every backend is made on.
class AppRoot final : public QWidget {
public:
    AppRoot(const ServiceConfig& config, std::shared_ptr<CredentialStore> store, AppVersionText version)
    {
        setObjectName(QStringLiteral("app-root"));
        auto* auth = new AuthClient(config, std::move(store), this);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* navigator = new ui::Navigator(this);
        navigator->addWidget(new DesktopVersionGate(
            [auth, config] { return new DesktopAuthenticationGate(auth, config, signedInScreen); }, config,
            std::move(version)));
        layout->addWidget(navigator);
        // Created after the navigator and left out of the layout, so it takes no room from the
        // pages.
        new ui::NoticeBar(this);
    }
};

} // namespace

void runPluginRegistrations(const std::vector<AppPluginRegistration>& registrations)
{
    for (const AppPluginRegistration& registration : registrations) {
        try {
            registration.run();
        } catch (...) {
            std::fprintf(stderr, "Registering the %s plug-in failed: %s\n", registration.name.toUtf8().constData(),
                         textForm(std::current_exception()).toUtf8().constData());
            std::fflush(stderr);
        }
    }
}

QWidget* signedInScreen(std::shared_ptr<CreatorBackend> backend, QString uid)
{
    // backend and uid are captured by copy because the guard below needs them too; the account is
    // known only when the builder is called.
    auto builder = [backend, uid](SharedDesktopAccount account) -> AccountScreen* {
        return new DesktopProfileGate(backend, new UploaderWorkspaceScreen(backend, std::move(account)), uid);
    };
    return new DesktopSessionGuard(backend, std::move(builder), timings().sessionCheckInterval, uid);
}

std::unique_ptr<QWidget> appRoot(HostContext& context)
{
    initRoomResources();
    // The fallback: it stays in place if the host gave no product version or splitting it throws.
    AppVersionText version = runningAppVersion();
    // The lambdas may capture locals by reference because each one runs before this call returns
    // and none is kept. Their throws become printed lines, not startup failures.
    runPluginRegistrations({
        {QStringLiteral("version information"),
         [&] {
             if (context.productVersion.isEmpty()) throw StateError("The host gave no product version.");
             version = splitVersionText(context.productVersion);
         }},
        {QStringLiteral("URL launcher"),
         [&] {
             if (!context.urlLauncher) throw StateError("The host gave no URL launcher.");
             ui::setUrlLauncher(context.urlLauncher);
         }},
        {QStringLiteral("file picker"), [] { ui::setFilePicker(std::make_shared<ui::DialogFilePicker>()); }},
    });

    // The sign-in client's start: without its options or its store nothing can run.
    if (!context.config) throw StateError("The service configuration could not be loaded.");
    if (!context.credentialStore) throw StateError("The credential store could not be opened.");

    // The cast gives null when there is no application object or it is not a QApplication, and the
    // theme is then skipped.
    if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance())) ui::applyAppTheme(*application);
    // A default-constructed QLocale now formats as US English, whatever the system's setting.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    return std::make_unique<AppRoot>(*context.config, context.credentialStore, std::move(version));
}

} // namespace vorqa
