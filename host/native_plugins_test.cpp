/*
 * Runs registerNativePlugins with made-up plugins and with the host's own, and checks both the
 * filled context and the text on standard error. It also pins the product version. capturedStderr
 * swaps descriptor 2 for a temporary file, so it catches what the whole process writes meanwhile.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <unistd.h>

#include <QTemporaryFile>

#include "host/host_main.h"
#include "host/native_plugins.h"
#include "platform/errors.h"

namespace vorqa::host {
namespace {

// Runs `body` with standard error going to a file and gives back what it wrote.
template <typename Body> QByteArray capturedStderr(Body body)
{
    QTemporaryFile file;
    EXPECT_TRUE(file.open());
    // Text buffered earlier would otherwise end up in the file.
    std::fflush(stderr);
    const int saved = ::dup(2);
    ::dup2(file.handle(), 2);
    body();
    // Flushed before descriptor 2 is switched back, or the body's last output would miss the file.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    // The duplicated descriptor shares its offset with the file, which now stands at the end of
    // the output.
    file.seek(0);
    return file.readAll();
}

TEST(Plugins, AFailingOneIsNamedOnceAndTheNextStillRuns)
{
    HostContext context;
    std::vector<QString> ran;
    // The thrown int is no std::exception, so the runner also has to cope with an error that
    // carries no message.
    const std::vector<NativePlugin> plugins = {
        {"first", [&](HostContext&) { ran.push_back("first"); }},
        {"broken", [&](HostContext&) { throw StateError("no keyring here"); }},
        {"odd", [&](HostContext&) { throw 42; }},
        {"last",
            [&](HostContext& c) {
                ran.push_back("last");
                c.productVersion = "set";
            }},
    };
    const QByteArray err = capturedStderr([&] { registerNativePlugins(context, plugins); });
    EXPECT_EQ(ran, (std::vector<QString>{"first", "last"}));
    EXPECT_EQ(context.productVersion, "set");
    // Trimming drops the final newline, which split would turn into a third, empty entry.
    const QList<QByteArray> lines = err.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2) << err.constData();
    EXPECT_TRUE(lines[0].contains("broken")) << lines[0].constData();
    EXPECT_TRUE(lines[0].contains("Bad state: no keyring here")) << lines[0].constData();
    EXPECT_TRUE(lines[1].contains("odd")) << lines[1].constData();
}

TEST(Plugins, TheHostsOwnFillEveryPartInOrder)
{
    const std::vector<NativePlugin> plugins = hostNativePlugins();
    std::vector<QString> names;
    for (const NativePlugin& plugin : plugins)
        names.push_back(plugin.name);
    EXPECT_EQ(names, (std::vector<QString>{"authentication", "core", "url launch"}));

    HostContext context;
    const QByteArray err = capturedStderr([&] { registerNativePlugins(context, plugins); });
    EXPECT_TRUE(err.isEmpty()) << err.constData();
    EXPECT_NE(context.credentialStore, nullptr);
    // An ASSERT, since the next line dereferences the optional.
    ASSERT_TRUE(context.config.has_value());
    EXPECT_EQ(context.config->backendBaseUrl, compiledServiceConfig().backendBaseUrl);
    EXPECT_NE(context.urlLauncher, nullptr);
}

TEST(Version, IsTheBuildsVersionAndNumber)
{
    EXPECT_EQ(productVersion(), "1.1.1+128");
}

} // namespace
} // namespace vorqa::host
