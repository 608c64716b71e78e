/*
 * Lists the installers of the platform services and runs a given list against one HostContext.
 * Each installer is wrapped as a call without arguments, the form runPluginRegistrations takes.
 */
#include "host/native_plugins.h"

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
    // The module's own registrations run the same way: one runner reports for both.
    std::vector<AppPluginRegistration> registrations;
    for (const NativePlugin& plugin : plugins) {
        // The closure refers to the context and to the caller's vector element, without copies, so
        // it must not be kept beyond this call.
        registrations.push_back({plugin.name, [&context, &plugin] { plugin.install(context); }});
    }
    runPluginRegistrations(registrations);
}

} // namespace vorqa::host
