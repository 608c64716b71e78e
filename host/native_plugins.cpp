#include "host/native_plugins.h"

#include <cstdio>
#include <exception>

#include "platform/credential_store.h"
#include "platform/service_config.h"
#include "platform/ui/url_launcher.h"

namespace vorqa::host {

std::vector<NativePlugin> hostNativePlugins()
{
    return {
        {QStringLiteral("authentication"),
            [](HostContext& context) {
                context.credentialStore = std::make_shared<KeychainCredentialStore>();
            }},
        {QStringLiteral("core"), [](HostContext& context) { context.config = compiledServiceConfig(); }},
        {QStringLiteral("url launch"),
            [](HostContext& context) { context.urlLauncher = std::make_shared<ui::XdgUrlLauncher>(); }},
    };
}

void registerNativePlugins(HostContext& context, const std::vector<NativePlugin>& plugins)
{
    for (const NativePlugin& plugin : plugins) {
        try {
            plugin.install(context);
        } catch (const std::exception& error) {
            std::fprintf(
                stderr, "Could not register the %s plug-in: %s\n", qUtf8Printable(plugin.name), error.what());
        } catch (...) {
            std::fprintf(
                stderr, "Could not register the %s plug-in: unknown error\n", qUtf8Printable(plugin.name));
        }
    }
}

} // namespace vorqa::host
