/*
 * Runs the real XdgUrlLauncher against a fake xdg-open, so the arguments it hands on can be read
 * back from a file. OpenerShim puts a shell script first in PATH; a test picks its behaviour with
 * setMode(), launches, then reads calls(). The shim must exist before the launch and stay alive
 * until the script has finished, because its temporary directory holds the script and its files.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include "platform/ui/url_launcher.h"
#include "testsupport/run_task.h"

namespace vorqa::ui {
namespace {

// An xdg-open first in PATH: records its arguments, one per line, then acts as "mode" says.
class OpenerShim {
public:
    OpenerShim() : oldPath_(qgetenv("PATH"))
    {
        // The script locates its directory through $0, so it finds "mode" and "calls" whatever the
        // working directory is.
        const QString script = QStringLiteral(
            "#!/bin/sh\n"
            "dir=$(dirname \"$0\")\n"
            "{ echo \"argc=$#\"; for a in \"$@\"; do echo \"arg=$a\"; done; } >> \"$dir/calls\"\n"
            "case $(cat \"$dir/mode\") in\n"
            "  fail) exit 1 ;;\n"
            "  hang) sleep 6; echo ended >> \"$dir/ended\" ;;\n"
            "  *) exit 0 ;;\n"
            "esac\n");
        QFile shim(dir_.filePath(QStringLiteral("xdg-open")));
        EXPECT_TRUE(shim.open(QIODevice::WriteOnly));
        shim.write(script.toUtf8());
        // Closing writes out the buffered script, and Linux can refuse to execute a file that is
        // still open for writing.
        shim.close();
        shim.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        setMode("ok");
        // The old PATH stays behind the new entry because the script itself needs dirname, cat and
        // sleep.
        qputenv("PATH", dir_.path().toLocal8Bit() + ':' + oldPath_);
    }
    // Restored before dir_ is removed, so later tests do not search a deleted directory.
    ~OpenerShim() { qputenv("PATH", oldPath_); }

    void setMode(const char* mode)
    {
        QFile file(dir_.filePath(QStringLiteral("mode")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(mode);
    }

    QStringList calls() const
    {
        QFile file(dir_.filePath(QStringLiteral("calls")));
        // No file means the script has not run since clear(), which gives an empty list.
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // The script appends to "calls", so without this a row would also see the launches of earlier
    // rows.
    void clear() { QFile::remove(dir_.filePath(QStringLiteral("calls"))); }
    // A hanging opener has ended.
    bool hangEnded() const { return QFile::exists(dir_.filePath(QStringLiteral("ended"))); }

private:
    QTemporaryDir dir_;
    QByteArray oldPath_;
};

TEST(UrlLauncher, OnlyAllowedAddressesReachTheOpener)
{
    OpenerShim shim;
    XdgUrlLauncher launcher;
    struct Row {
        const char* url;
        bool opened;
    };
    const Row rows[] = {
        {"https://vorqa.example/support?from=desktop&x=a%20b", true},
        {"mailto:support@vorqa.example?subject=Help", true},
        {"http://127.0.0.1:8799/_local/approve", true},
        {"http://[::1]:8080/", true},
        {"http://localhost/docs", true},
        {"HTTPS://VORQA.EXAMPLE/", true},
        {"http://vorqa.example/", false},
        {"http://127.0.0.2/", false},
        {"file:///etc/passwd", false},
        {"file:///usr/share/applications/evil.desktop", false},
        {"javascript:alert(1)", false},
        {"ftp://vorqa.example/file", false},
        {"vorqaworld://desktop-connect?code=1", false},
        {"https:///no-host", false},
        {"", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        shim.clear();
        const QUrl url(QString::fromUtf8(row.url));
        // Checked apart from open(), so a failure shows whether the rule or the launch is at
        // fault.
        EXPECT_EQ(UrlLauncher::allowed(url), row.opened);
        EXPECT_EQ(test::runTask(launcher.open(url)), row.opened);
        if (row.opened) {
            // One argument, exactly the address (no shell in between).
            EXPECT_EQ(shim.calls(), (QStringList{QStringLiteral("argc=1"), QStringLiteral("arg=") + url.toString(QUrl::FullyEncoded)}));
        } else {
            EXPECT_TRUE(shim.calls().isEmpty()) << shim.calls().join(' ').toStdString();
        }
    }
}

TEST(UrlLauncher, ExitStatusDecidesAndARunningOpenerCountsAfterFiveSeconds)
{
    OpenerShim shim;
    XdgUrlLauncher launcher;
    const QUrl url(QStringLiteral("https://vorqa.example/terms"));
    shim.setMode("ok");
    EXPECT_TRUE(test::runTask(launcher.open(url)));
    shim.setMode("fail");
    EXPECT_FALSE(test::runTask(launcher.open(url)));

    shim.setMode("hang");
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(test::runTask(launcher.open(url)));
    // The default settle time is 5000 ms and the script sleeps for 6 s, so the timer answers
    // first. The bound leaves 100 ms for timer tolerance.
    EXPECT_GE(clock.elapsed(), 4900);
    EXPECT_LT(clock.elapsed(), 9000);
    // The opener goes on after the answer; its process object goes when it ends. Let it, so
    // nothing of the launch outlives the test.
    EXPECT_TRUE(test::waitUntil([&] { return shim.hangEnded(); }, std::chrono::seconds(10)));
    // Gives the event loop time to deliver finished and then the deferred deletion of the process.
    test::processEvents(std::chrono::milliseconds(200));

    // An absolute path bypasses the shim in PATH, so this exercises the failed start.
    XdgUrlLauncher missing(QStringLiteral("/nonexistent/xdg-open"));
    EXPECT_FALSE(test::runTask(missing.open(url)));
}

TEST(UrlLauncher, RegisteredLauncher)
{
    auto launcher = std::make_shared<XdgUrlLauncher>();
    setUrlLauncher(launcher);
    EXPECT_EQ(urlLauncher(), launcher);
    // The registration lasts as long as the process, so it is emptied again for other tests.
    setUrlLauncher(nullptr);
    EXPECT_EQ(urlLauncher(), nullptr);
}

} // namespace
} // namespace vorqa::ui
