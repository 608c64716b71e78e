#pragma once
// Where tests leave files for a person to look at (screenshots, generated fixtures).

#include <QDir>
#include <QString>

namespace vorqa::test {

inline QString testOutputDir()
{
    QString dir = qEnvironmentVariable("VORQA_TEST_OUTPUT_DIR");
    if (dir.isEmpty()) dir = QDir::temp().filePath("vorqa-test-output");
    QDir().mkpath(dir);
    return dir;
}

// The build tree's bin/ folder (programs built beside the tests).
inline QString buildBinDir()
{
    QString build = qEnvironmentVariable("VORQA_BUILD_DIR");
    return build.isEmpty() ? QString() : QDir(build).filePath("bin");
}

} // namespace vorqa::test
