#pragma once
// The running program's own version, as the build wrote it: "<version>+<build>".

#include <QString>

namespace vorqa {

struct AppVersionText {
    QString version; // before the first "+"
    QString build;   // after it, up to a further "+"; empty when missing
};

// Splits a product version text as the version check reads it.
AppVersionText splitVersionText(const QString& productVersion);

// Read once per process.
const AppVersionText& runningAppVersion();

} // namespace vorqa
