// The direct road: programs other than the two decoders run under the runner's bounds.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <set>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "testsupport/run_task.h"
#include "vorqa_uploader/media/media_process_runner.h"
#include "vorqa_uploader/media/runner_test_support.h"

namespace vorqa {
namespace {

using namespace std::chrono_literals;
using test::fakeToolPath;
using test::runTask;

// Runs the fake tool, whose arguments are small commands that script the child, for example "out
// 10" to print ten bytes. The call blocks until the task ends, and a failure comes out as an
// exception.
MediaProcessResult runDirect(const MediaProcessRunner& runner, QStringList arguments,
                             std::optional<QString> workingDirectory = {})
{
    return runTask(runner.runMediaProcess(fakeToolPath(), std::move(arguments), {}, {}, std::move(workingDirectory)));
}

// Returns the matching lines without their prefix: with "env ", the line "env LANG=C" gives
// "LANG=C".
QStringList linesWith(const QString& text, const QString& prefix)
{
    QStringList found;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (line.startsWith(prefix)) found << line.mid(prefix.size());
    }
    return found;
}

// Signal 0 delivers nothing and just asks whether the process exists; ESRCH means it does not. A
// child that has died but was not waited for still exists, so this also checks that it was reaped.
// An unreadable pid file reads as 0, which kill() would take for the test's own process group,
// hence the test for a positive pid.
bool processGone(const QString& pidFile)
{
    const pid_t pid = test::readBytes(pidFile).toInt();
    return pid > 0 && ::kill(pid, 0) == -1 && errno == ESRCH;
}

class BoundedProcess : public ::testing::Test {
protected:
    test::TemporaryFolderOverride temp;
    // The host path does not exist, so these runs can succeed only if they do not depend on it.
    MediaProcessRunner runner{QStringLiteral("/nonexistent-host")};
};

TEST_F(BoundedProcess, ChildSeesExactlyThreeVariables)
{
    qputenv("VORQA_RUNNER_CANARY", "leak");
    qputenv("HOME", "/root-of-the-parent");
    const MediaProcessResult result = runDirect(runner, {QStringLiteral("env")});
    qunsetenv("VORQA_RUNNER_CANARY");
    EXPECT_EQ(result.exitCode, 0);
    const QStringList variables = linesWith(result.standardOutput, QStringLiteral("env "));
    EXPECT_EQ(std::set<QString>(variables.begin(), variables.end()),
              (std::set<QString>{"PATH=/usr/bin:/bin", "LANG=C", "LC_ALL=C"}));
    // A set hides duplicates, so the count is checked as well.
    EXPECT_EQ(variables.size(), 3);
}

TEST_F(BoundedProcess, OutputBudgetCountsBothStreams)
{
    struct Case {
        QStringList arguments;
        bool accepted;
    };
    // The budget is 4,194,304 bytes for both streams together, and reaching it exactly is allowed.
    // 2,097,152 + 2,097,153 is one byte too many although each stream alone stays far below the
    // limit.
    const Case cases[] = {
        {{"out", "4194304"}, true},
        {{"out", "2097152", "err", "2097152"}, true},
        {{"out", "4194305"}, false},
        {{"out", "2097152", "err", "2097153"}, false},
        {{"err", "4194305"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        if (c.accepted) {
            const MediaProcessResult result = runDirect(runner, c.arguments);
            EXPECT_EQ(result.exitCode, 0);
            EXPECT_EQ(result.standardOutput.size() + result.standardError.size(), 4194304);
        } else {
            try {
                runDirect(runner, c.arguments);
                ADD_FAILURE() << "no error";
            } catch (const FormatError& error) {
                EXPECT_EQ(error.message(), "The decoder produced too much diagnostic output and was stopped.");
            }
        }
    }
}

TEST_F(BoundedProcess, FloodingChildIsKilledNotDrained)
{
    // 64 GiB would take minutes to drain; killed at once it ends the call quickly.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(runDirect(runner, {"out", "68719476736"}), FormatError);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST_F(BoundedProcess, TimeLimitKillsAChildThatIgnoresSigterm)
{
    const QString pidFile = temp.path() + QStringLiteral("/pid");
    const auto started = std::chrono::steady_clock::now();
    try {
        // SIGTERM is ignored before the pid is written and the sleep starts, so when the 300 ms
        // run out a polite request to stop has no effect.
        runTask(runner.runBoundedMediaProcess(
            fakeToolPath(), {"ignore-term", "pidfile", pidFile, "sleep", "20000"}, 300ms));
        ADD_FAILURE() << "no time-out";
    } catch (const TimeoutError& error) {
        EXPECT_EQ(error.message(), "Media checking took too long. The decoder was stopped.");
        EXPECT_EQ(error.duration(), 300ms);
    }
    // Far less than the 20 seconds the child wants to sleep, so passing means it was killed and
    // not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_TRUE(processGone(pidFile));
    QFile::remove(pidFile);
}

TEST_F(BoundedProcess, ExitCodesAreReturnedUnmapped)
{
    // 124 to 127 are codes that shells and the timeout tool use for their own reports, and 255 is
    // the highest exit status. They must arrive as the child gave them.
    for (int code : {0, 1, 3, 124, 125, 126, 127, 255}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(runDirect(runner, {"exit", QString::number(code)}).exitCode, code);
    }
}

TEST_F(BoundedProcess, SignalDeathReportsOneHundredTwentyEightPlusSignal)
{
    // A child killed by a signal has no exit code, so the shell convention is used: SIGSEGV is 11
    // on Linux, which gives 139.
    EXPECT_EQ(runDirect(runner, {"segv"}).exitCode, 128 + SIGSEGV);
}

TEST_F(BoundedProcess, NoDescriptorAboveTwoReachesTheChild)
{
    // Such a descriptor survives exec by default, so the runner itself has to keep it from the
    // child.
    const int leaked = ::open("/dev/null", O_RDONLY); // deliberately without O_CLOEXEC
    ASSERT_GT(leaked, 2);
    const MediaProcessResult result = runDirect(runner, {"fds"});
    ::close(leaked);
    EXPECT_EQ(linesWith(result.standardOutput, QStringLiteral("fd ")), (QStringList{"0", "1", "2"}));
}

TEST_F(BoundedProcess, GrandchildHoldingTheStreamsDoesNotHangTheCall)
{
    const QString pidFile = temp.path() + QStringLiteral("/grandchild");
    const auto started = std::chrono::steady_clock::now();
    // The grandchild inherits both streams and holds them open for 20 seconds after the child has
    // exited. Waiting for end of file would last that long, so the call must end with the child
    // and still return the ten bytes already written.
    const MediaProcessResult result = runDirect(runner, {"out", "10", "grandchild", "20000", pidFile});
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.standardOutput, QString(10, QLatin1Char('o')));
    const pid_t grandchild = test::readBytes(pidFile).toInt();
    // The grandchild outlives the call and is stopped here by its pid. A pid of 0 would send the
    // signal to the test's own process group.
    ASSERT_GT(grandchild, 0);
    ::kill(grandchild, SIGKILL);
    QFile::remove(pidFile);
}

TEST_F(BoundedProcess, ResultCarriesPidAndUtf8TextWithReplacement)
{
    const QString pidFile = temp.path() + QStringLiteral("/pid");
    const MediaProcessResult result =
        runDirect(runner, {"pidfile", pidFile, "write", "/dev/stdout", "41ff42", "write", "/dev/stderr", "c3a9"});
    EXPECT_EQ(result.processId, test::readBytes(pidFile).toLongLong());
    // The byte ff cannot occur in UTF-8 and becomes U+FFFD. The literal is split before "B"
    // because a hex escape takes in every hex digit that follows.
    EXPECT_EQ(result.standardOutput, QString::fromUtf8("A\xEF\xBF\xBD" "B"));
    EXPECT_EQ(result.standardError, QString::fromUtf8("\xC3\xA9"));
    QFile::remove(pidFile);
}

TEST_F(BoundedProcess, WorkingDirectoryIsHonoured)
{
    // The file name is relative, so where it lands shows which directory the child ran in.
    const MediaProcessResult result = runDirect(runner, {"write", "here.bin", "0102"}, temp.path());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(test::readBytes(temp.path() + QStringLiteral("/here.bin")), QByteArray("\x01\x02"));
    QFile::remove(temp.path() + QStringLiteral("/here.bin"));
}

TEST_F(BoundedProcess, UnstartableProgramIsAFileSystemError)
{
    const QString notExecutable = temp.path() + QStringLiteral("/plain.txt");
    test::writeBytes(notExecutable, "text");
    // Two different causes, a path that does not exist and a file that cannot be executed, must
    // surface as the same error type carrying the program's path.
    for (const QString& program : {temp.path() + QStringLiteral("/missing"), notExecutable}) {
        SCOPED_TRACE(program.toStdString());
        try {
            runTask(runner.runMediaProcess(program, {}));
            ADD_FAILURE() << "started";
        } catch (const FileSystemError& error) {
            EXPECT_EQ(error.path(), program.toStdString());
            EXPECT_FALSE(error.message().empty());
        }
    }
    QFile::remove(notExecutable);
}

TEST_F(BoundedProcess, DirectRunsLeaveNothingInTheTemporaryFolder)
{
    runDirect(runner, {"out", "5"});
    // The killed run matters as much as the finished one, since clean-up must not depend on a
    // normal exit. No pid file is requested, because it would itself be an entry in the folder.
    EXPECT_THROW(runTask(runner.runBoundedMediaProcess(fakeToolPath(), {"sleep", "5000"}, 100ms)), TimeoutError);
    EXPECT_TRUE(temp.entries().isEmpty()) << temp.entries().join(QLatin1Char(' ')).toStdString();
}

} // namespace
} // namespace vorqa
