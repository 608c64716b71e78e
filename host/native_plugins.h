#pragma once
// The platform services the host hands the application module. File drop needs no native part
// here: Qt delivers drops to the upload panel's own drop area.

#include <functional>
#include <vector>

#include <QString>

#include "vorqa_uploader/app_root.h"

namespace vorqa::host {

struct NativePlugin {
    QString name;
    std::function<void(HostContext&)> install; // fills its part of the context; may throw
};

// Authentication (the Secret Service credential store), core (the compiled-in service
// configuration) and URL launch (xdg-open), in this order.
std::vector<NativePlugin> hostNativePlugins();

// Installs each in turn. One that throws leaves its part empty and prints one line naming it and
// its error; the next still runs.
void registerNativePlugins(HostContext& context, const std::vector<NativePlugin>& plugins);

} // namespace vorqa::host
