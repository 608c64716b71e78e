#pragma once
// Where tests leave files for a person to look at (screenshots, generated fixtures).

#include <QDir>
#include <QString>

namespace vorqa::test {

// The build tree this test was built in (VORQA_BUILD_DIR overrides it).
inline QString buildDir()
{
    QString build = qEnvironmentVariable("VORQA_BUILD_DIR");
#ifdef VORQA_BUILD_DIR_DEFAULT
    if (build.isEmpty()) build = QStringLiteral(VORQA_BUILD_DIR_DEFAULT);
#endif
    return build;
}

// "<build>/test-output" (VORQA_TEST_OUTPUT_DIR overrides it); created on first use.
inline QString testOutputDir()
{
    QString dir = qEnvironmentVariable("VORQA_TEST_OUTPUT_DIR");
    if (dir.isEmpty() && !buildDir().isEmpty()) dir = QDir(buildDir()).filePath(QStringLiteral("test-output"));
    if (dir.isEmpty()) dir = QDir::temp().filePath(QStringLiteral("vorqa-test-output"));
    QDir().mkpath(dir);
    return dir;
}

// The build tree's bin/ folder (programs built beside the tests).
inline QString buildBinDir()
{
    const QString build = buildDir();
    return build.isEmpty() ? QString() : QDir(build).filePath(QStringLiteral("bin"));
}

} // namespace vorqa::test
