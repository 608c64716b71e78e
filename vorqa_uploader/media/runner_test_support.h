#pragma once
// Test-only helpers of the decoder runner's tests: a host folder with the fake broker and fake
// decoders, its run log, and a private temporary folder standing in for the system's.

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <ostream>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include "platform/temp.h"
#include "testsupport/qstring_print.h"

namespace vorqa::test {

inline QString fakeToolPath() { return QStringLiteral(VORQA_FAKE_TOOL); }
inline QString fakeBrokerPath() { return QStringLiteral(VORQA_FAKE_BROKER); }
// The build's bin/: the real broker with its bundled decoders.
inline QString realBrokerHost() { return QStringLiteral(VORQA_BROKER_HOST); }

inline void copyProgram(const QString& from, const QString& to)
{
    QDir().mkpath(QFileInfo(to).path());
    QFile::remove(to);
    if (!QFile::copy(from, to)) throw std::runtime_error("cannot copy " + from.toStdString());
    QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

inline void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
}

inline QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One run of the fake broker as it logged it.
struct LoggedRun {
    QString mode; // "decode" or "cleanup"
    QStringList arguments;
    QStringList environment;
    QString workspaceMode; // octal, empty when the workspace did not exist
};

// A host folder: the fake broker as "vorqa_media_sandbox" and the fake tool as both decoders.
class FakeHost {
public:
    explicit FakeHost(bool withBroker = true)
        : folder_(PrivateFolder::create(QStringLiteral("vorqa-test-host-")))
    {
        path_ = QFileInfo(folder_.path()).canonicalFilePath();
        if (withBroker) copyProgram(fakeBrokerPath(), path_ + QStringLiteral("/vorqa_media_sandbox"));
        copyProgram(fakeToolPath(), ffmpeg());
        copyProgram(fakeToolPath(), dcrawEmu());
    }

    const QString& path() const { return path_; }
    QString ffmpeg() const { return path_ + QStringLiteral("/native_tools/ffmpeg/ffmpeg"); }
    QString dcrawEmu() const { return path_ + QStringLiteral("/native_tools/libraw/dcraw_emu"); }

    void setBehaviour(const std::map<QString, QString>& behaviour) const
    {
        QByteArray text;
        for (const auto& [key, value] : behaviour) text += (key + QLatin1Char(' ') + value + QLatin1Char('\n')).toUtf8();
        writeBytes(path_ + QStringLiteral("/behaviour"), text);
    }

    std::vector<LoggedRun> runs() const
    {
        std::vector<LoggedRun> runs;
        const QString log = QString::fromUtf8(readBytes(path_ + QStringLiteral("/log")));
        for (const QString& line : log.split(QLatin1Char('\n'))) {
            const QString key = line.section(QLatin1Char(' '), 0, 0);
            const QString value = line.section(QLatin1Char(' '), 1);
            if (key == QLatin1String("run")) runs.push_back(LoggedRun{value, {}, {}, {}});
            else if (runs.empty()) continue;
            else if (key == QLatin1String("arg")) runs.back().arguments << value;
            else if (key == QLatin1String("env")) runs.back().environment << value;
            else if (key == QLatin1String("workspace-mode")) runs.back().workspaceMode = value;
        }
        return runs;
    }

private:
    PrivateFolder folder_;
    QString path_;
};

// Points the system temporary folder (TMPDIR, read anew by QDir::tempPath()) at a private folder
// for the test's lifetime, so the test can see exactly what a call leaves behind.
class TemporaryFolderOverride {
public:
    TemporaryFolderOverride()
        : previous_(qgetenv("TMPDIR")), hadPrevious_(qEnvironmentVariableIsSet("TMPDIR")),
          folder_(PrivateFolder::create(QStringLiteral("vorqa-test-tmp-")))
    {
        path_ = QFileInfo(folder_.path()).canonicalFilePath();
        qputenv("TMPDIR", path_.toUtf8());
    }
    ~TemporaryFolderOverride()
    {
        if (hadPrevious_) qputenv("TMPDIR", previous_);
        else qunsetenv("TMPDIR");
    }
    const QString& path() const { return path_; }
    // What is left in it, apart from the tests' own "vorqa-test-" folders.
    QStringList entries() const
    {
        QStringList left = QDir(path_).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        left.removeIf([](const QString& name) { return name.startsWith(QLatin1String("vorqa-test-")); });
        return left;
    }

private:
    QByteArray previous_;
    bool hadPrevious_;
    PrivateFolder folder_; // made under the real temporary folder, removed with the override
    QString path_;
};

// Whether this machine lets an unprivileged process make a user namespace (the broker's sandbox).
inline bool userNamespacesWork()
{
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(::unshare(CLONE_NEWUSER) == 0 ? 0 : 1);
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace vorqa::test

// End-to-end cases need the real broker and decoders in `host` and user namespaces; they skip
// without them, unless VORQA_REQUIRE_SANDBOX=1 makes that a failure.
#define VORQA_SKIP_WITHOUT_SANDBOX(host)                                                                 \
    do {                                                                                                 \
        const bool required = qEnvironmentVariable("VORQA_REQUIRE_SANDBOX") == QLatin1String("1");    \
        const bool present = QFileInfo::exists((host) + QStringLiteral("/vorqa_media_sandbox"))        \
                             && QFileInfo((host) + QStringLiteral("/native_tools/libraw/dcraw_emu")).isFile() \
                             && QFileInfo((host) + QStringLiteral("/native_tools/ffmpeg/ffmpeg")).isFile(); \
        const bool namespaces = ::vorqa::test::userNamespacesWork();                                     \
        if (!present || !namespaces) {                                                                   \
            const std::string why = !present ? "no broker or decoders in " + (host).toStdString()       \
                                             : std::string("no user namespaces here");                  \
            if (required) FAIL() << "the sandbox is required but cannot run: " << why;                  \
            GTEST_SKIP() << why;                                                                         \
        }                                                                                                \
    } while (false)
