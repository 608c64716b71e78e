/*
 * Splits version text at its plus signs and keeps the running program's own result: "1.4.2+77"
 * gives "1.4.2" and "77".
 */
#include "platform/app_version.h"

#include <QStringList>

#ifndef VORQA_VERSION_TEXT
#define VORQA_VERSION_TEXT "0.0.0+0"
#endif

namespace vorqa {

AppVersionText splitVersionText(const QString& productVersion)
{
    const QStringList parts = productVersion.split(QLatin1Char('+'));
    // value() gives an empty string for a missing part instead of failing.
    return AppVersionText{parts.value(0), parts.value(1)};
}

const AppVersionText& runningAppVersion()
{
    static const AppVersionText version = splitVersionText(QStringLiteral(VORQA_VERSION_TEXT));
    return version;
}

} // namespace vorqa
