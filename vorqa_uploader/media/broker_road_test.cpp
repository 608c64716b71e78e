// The broker road: FFmpeg and dcraw_emu only ever run through the broker, in a fresh private
// workspace, with the broker's exit codes turned into fixed errors and a clean-up after every run.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <set>

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include "platform/errors.h"
#include "testsupport/run_task.h"
#include "vorqa_uploader/media/ffmpeg_arguments.h"
#include "vorqa_uploader/media/media_process_runner.h"
#include "vorqa_uploader/media/runner_test_support.h"

namespace vorqa {
namespace {

using namespace std::chrono_literals;
using test::FakeHost;
using test::LoggedRun;
using test::runTask;

// Built from the constant itself, so the expectations below follow the list when it changes. The
// size goes along with the pointer because a string_view need not end in a null character.
QStringList leadingArguments()
{
    QStringList list;
    for (std::string_view argument : ffmpegLeadingArguments) list << QString::fromLatin1(argument.data(), argument.size());
    return list;
}

// The first "--" ends the broker's own options, and what follows is the decoder's command line. A
// later "--" would stay in the result. A run without one gives an empty list, so a comparison with
// expected arguments fails instead of reading out of range.
QStringList decoderArguments(const LoggedRun& run)
{
    const qsizetype dashes = run.arguments.indexOf(QStringLiteral("--"));
    return dashes < 0 ? QStringList() : run.arguments.mid(dashes + 1);
}

// Fixture for the runs against a fake broker, which logs its arguments, environment and mode for
// host.runs(). temp is declared first, so it is in place before host is built and goes after it.
// An empty temp.entries() at the end of a test shows that no workspace was left.
class BrokerRoad : public ::testing::Test {
protected:
    // The workspace of the one decode run so far, after checking that a clean-up for it followed.
    QString onlyWorkspace()
    {
        // The log must hold this run alone, so a test that runs the broker more than once deletes
        // the "log" file before the next run. The count is tested again with a plain if because
        // gtest's ASSERT macros cannot be used in a function that returns a value, and the
        // indexing below needs two entries.
        const std::vector<LoggedRun> runs = host.runs();
        EXPECT_EQ(runs.size(), 2u);
        if (runs.size() != 2) return {};
        EXPECT_EQ(runs[0].mode, "decode");
        EXPECT_EQ(runs[1].mode, "cleanup");
        EXPECT_GE(runs[0].arguments.size(), 2);
        // A decode command line starts with "--workspace" and the path, so the path is at index 1.
        // value() gives an empty string for a short list, where operator[] would go out of range.
        const QString workspace = runs[0].arguments.value(1);
        EXPECT_EQ(runs[1].arguments, (QStringList{"--cleanup", workspace}));
        EXPECT_FALSE(QFileInfo::exists(workspace)) << workspace.toStdString();
        return workspace;
    }

    test::TemporaryFolderOverride temp;
    FakeHost host;
};

TEST_F(BrokerRoad, ToolNameChoosesTheRoad)
{
    // broker says whether the run goes through the broker at all, leading whether FFmpeg's fixed
    // arguments are put before the caller's. dcraw_emu has the first without the second.
    struct Case {
        QString executable;
        bool broker;
        bool leading;
    };
    // Two near misses of the decoder names. They are real copies of the fake tool because a direct
    // run needs a program to start, while on the broker road the path is just handed on and may
    // name nothing on this machine.
    const QString direct = host.path() + QStringLiteral("/tools/ffmpeg2");
    const QString directDcraw = host.path() + QStringLiteral("/tools/dcraw_emu.bak");
    test::copyProgram(test::fakeToolPath(), direct);
    test::copyProgram(test::fakeToolPath(), directDcraw);
    // The file name alone decides: the folder does not matter, letter case is ignored, ".exe" is
    // accepted and a backslash counts as a separator. "ffmpeg2" and "dcraw_emu.bak" show that the
    // name must match as a whole, not by its beginning.
    const Case cases[] = {
        {host.ffmpeg(), true, true},
        {host.path() + QStringLiteral("/native_tools/ffmpeg/FFMPEG.EXE"), true, true},
        {QStringLiteral("C:\\Program Files\\Vorqa\\native_tools\\ffmpeg\\ffmpeg.exe"), true, true},
        {host.dcrawEmu(), true, false}, // dcraw_emu never runs directly
        {QStringLiteral("/elsewhere/DCRAW_EMU.EXE"), true, false},
        {direct, false, false},
        {directDcraw, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.executable.toStdString());
        // Without this, the entries of the case before would still be counted, and a direct run
        // could not be told by its empty log.
        QFile::remove(host.path() + QStringLiteral("/log"));
        const MediaProcessRunner runner(host.path());
        const MediaProcessResult result = runTask(runner.runMediaProcess(c.executable, {"args"}));
        EXPECT_EQ(result.exitCode, 0);
        const std::vector<LoggedRun> runs = host.runs();
        if (!c.broker) {
            EXPECT_TRUE(runs.empty());
            // The fake tool prints its arguments, so its output shows that the caller's argument
            // arrived and that the direct road put nothing like "-nostdin" in front.
            EXPECT_TRUE(result.standardOutput.contains(QStringLiteral("arg args")));
            EXPECT_FALSE(result.standardOutput.contains(QStringLiteral("-nostdin")));
            continue;
        }
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_EQ(runs[0].arguments.value(3), c.executable); // the tool path unchanged
        const QStringList expected = c.leading ? leadingArguments() + QStringList{"args"} : QStringList{"args"};
        EXPECT_EQ(decoderArguments(runs[0]), expected);
    }
}

TEST_F(BrokerRoad, CommandLinesAreExactAndTheWorkspaceIsPrivate)
{
    // The media folder sits inside the temporary folder on purpose: the last check then expects
    // "media" and nothing beside it, so a workspace left behind would show up as a second entry.
    const QString media = temp.path() + QStringLiteral("/media");
    QDir().mkpath(media);
    test::writeBytes(media + QStringLiteral("/a.mov"), "a");
    test::writeBytes(media + QStringLiteral("/b.jpg"), "b");
    const QString a = media + QStringLiteral("/a.mov");
    const QString b = media + QStringLiteral("/b.jpg");
    const QString x = media + QStringLiteral("/x.jpg");
    const QString y = media + QStringLiteral("/y.png");
    const MediaProcessRunner runner(host.path());
    runTask(runner.runMediaProcess(host.ffmpeg(), {"-i", a, "-i", b, x, y}, {a, b}, {x, y},
                                   QStringLiteral("/ignored-on-this-road")));

    const QString workspace = onlyWorkspace();
    // The pattern is mkdtemp's: a fixed prefix and six characters filled in by the system, which
    // keep two runs from getting the same folder.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^vorqa-media-[A-Za-z0-9]{6}$"))
                    .match(QFileInfo(workspace).fileName()).hasMatch()) << workspace.toStdString();
    EXPECT_EQ(QFileInfo(workspace).path(), temp.path());
    const LoggedRun decode = host.runs()[0];
    // The fake broker notes the mode while it runs, since the folder is gone by the time the test
    // could look. 700 gives access to the owner and nobody else.
    EXPECT_EQ(decode.workspaceMode, "700");
    // The order is part of the contract: workspace, tool, limit, inputs and outputs as the caller
    // listed them, then "--". 45000 is the runner's default limit in milliseconds. The folder
    // passed as the last argument of the call must not appear anywhere.
    const QStringList expected = QStringList{"--workspace", workspace, "--tool", host.ffmpeg(), "--timeout-ms", "45000",
                                             "--input", a, "--input", b, "--output", x, "--output", y, "--"}
                                 + leadingArguments() + QStringList{"-i", a, "-i", b, x, y};
    EXPECT_EQ(decode.arguments, expected);
    EXPECT_TRUE(temp.entries() == QStringList{"media"}) << temp.entries().join(' ').toStdString();
}

TEST_F(BrokerRoad, DeclaredInputsReachTheBrokerResolved)
{
    const QString real = temp.path() + QStringLiteral("/real.dng");
    const QString link = temp.path() + QStringLiteral("/link.dng");
    test::writeBytes(real, "raw");
    ASSERT_TRUE(QFile::link(real, link));
    const MediaProcessRunner runner(host.path());
    runTask(runner.runMediaProcess(host.dcrawEmu(), {"-T", link}, {link}, {}));
    const LoggedRun decode = host.runs().at(0);
    // Indexes 0 to 5 hold the workspace, tool and time-out pairs, so the declared input starts at
    // 6. The "--" at index 8 shows that no output was declared. The comparison needs temp.path()
    // to be free of links itself, or the resolved path would differ from real.
    EXPECT_EQ(decode.arguments.mid(6, 3), (QStringList{"--input", real, "--"}));
    // The decoder's own argument is swapped along with the declared input, so that both name the
    // same file. If just the "--input" were resolved, dcraw_emu would still ask for the link.
    EXPECT_EQ(decoderArguments(decode), (QStringList{"-T", real}));
    QFile::remove(link);
    QFile::remove(real);
}

TEST_F(BrokerRoad, BrokerSeesExactlyThreeVariables)
{
    // A runner that handed on its own environment would show this variable as a fourth entry in
    // the log.
    qputenv("VORQA_RUNNER_CANARY", "leak");
    const MediaProcessRunner runner(host.path());
    runTask(runner.runMediaProcess(host.ffmpeg(), {}));
    qunsetenv("VORQA_RUNNER_CANARY");
    for (const LoggedRun& run : host.runs()) {
        SCOPED_TRACE(run.mode.toStdString());
        // The set makes the order irrelevant but would also hide a variable given twice, which is
        // why the size of the list is checked as well. The loop covers the clean-up run as much as
        // the decode run.
        EXPECT_EQ(std::set<QString>(run.environment.begin(), run.environment.end()),
                  (std::set<QString>{"PATH=/usr/bin:/bin", "LANG=C", "LC_ALL=C"}));
        EXPECT_EQ(run.environment.size(), 3);
    }
}

TEST_F(BrokerRoad, ExitCodesBecomeFixedErrors)
{
    // Result stands for a normal return. The other three name the type of error that must be
    // thrown, and each catch block compares with it, so a right message on the wrong type still
    // fails.
    enum class Outcome { Result, Timeout, Format, FileSystem };
    struct Case {
        int code;
        Outcome outcome;
        std::string message;
    };
    // 0, 1 and 3 are handed back unchanged: a decoder that fails by itself is a result for the
    // caller to judge, not an error. 124 to 127 are the broker's own codes and turn into
    // exceptions.
    const Case cases[] = {
        {0, Outcome::Result, {}},
        {1, Outcome::Result, {}},
        {3, Outcome::Result, {}},
        {124, Outcome::Timeout, "Media checking took too long. The decoder was stopped."},
        {125, Outcome::FileSystem,
         "Protected media processing could not start. Check available disk space or reinstall Vorqa World."},
        {126, Outcome::Format, "The decoder produced too much diagnostic output and was stopped."},
        {127, Outcome::Format, "The preview exceeded its temporary storage limit and was stopped."},
    };
    const MediaProcessRunner runner(host.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        QFile::remove(host.path() + QStringLiteral("/log"));
        host.setBehaviour({{"exit", QString::number(c.code)}});
        try {
            const MediaProcessResult result = runTask(runner.runMediaProcess(host.ffmpeg(), {}));
            EXPECT_EQ(c.outcome, Outcome::Result);
            EXPECT_EQ(result.exitCode, c.code);
        } catch (const TimeoutError& error) {
            EXPECT_EQ(c.outcome, Outcome::Timeout);
            EXPECT_EQ(error.message(), c.message);
            // The broker reports nothing but 124, so the duration comes from the runner's limit,
            // the same 45000 that it sends as "--timeout-ms".
            EXPECT_EQ(error.duration(), 45000ms);
        } catch (const FormatError& error) {
            EXPECT_EQ(c.outcome, Outcome::Format);
            EXPECT_EQ(error.message(), c.message);
        } catch (const FileSystemError& error) {
            EXPECT_EQ(c.outcome, Outcome::FileSystem);
            EXPECT_EQ(error.message(), c.message);
            EXPECT_EQ(error.path(), "");
        }
        // The codes that end in an exception must also be followed by a clean-up run and the
        // removal of the workspace.
        onlyWorkspace();
    }
    EXPECT_TRUE(temp.entries().isEmpty());
}

TEST_F(BrokerRoad, BrokerOutputBudget)
{
    const MediaProcessRunner runner(host.path());
    // 4194304 bytes are 4 * 1024 * 1024, or 4 MiB. Output of exactly that size is returned whole,
    // and one byte more turns the run into an error, so the limit itself is still allowed.
    host.setBehaviour({{"flood", "4194304"}});
    EXPECT_EQ(runTask(runner.runMediaProcess(host.ffmpeg(), {})).standardOutput.size(), 4194304);
    onlyWorkspace();

    QFile::remove(host.path() + QStringLiteral("/log"));
    host.setBehaviour({{"flood", "4194305"}});
    try {
        runTask(runner.runMediaProcess(host.ffmpeg(), {}));
        ADD_FAILURE() << "no error";
    } catch (const FormatError& error) {
        EXPECT_EQ(error.message(), "The decoder produced too much diagnostic output and was stopped.");
    }
    onlyWorkspace();
}

TEST_F(BrokerRoad, BrokerTimeLimitStillCleansUp)
{
    MediaProcessLimits limits;
    // This is the runner's own limit on the broker process. The fake sleeps for 20 s and reports
    // no code of its own, so the time-out here can come from nowhere but the runner.
    limits.brokerLimit = 300ms;
    const MediaProcessRunner runner(host.path(), limits);
    host.setBehaviour({{"sleep", "20000"}});
    const auto started = std::chrono::steady_clock::now();
    try {
        runTask(runner.runMediaProcess(host.dcrawEmu(), {}));
        ADD_FAILURE() << "no time-out";
    } catch (const TimeoutError& error) {
        EXPECT_EQ(error.message(), "Media checking took too long. The decoder was stopped.");
        EXPECT_EQ(error.duration(), 300ms);
    }
    // Shows that the broker was stopped and not waited for: 5 s leaves a slow machine ample room
    // above the 300 ms limit, yet stays far below the 20 s sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    onlyWorkspace();
}

TEST(BrokerRoadAsUser, WorkspaceGoesEvenWithALockedSubfolder)
{
    if (::geteuid() == 0) {
        // Root ignores the missing permissions, so the case only shows something as another user:
        // run this very test again as nobody, with a temporary folder nobody may write.
        PrivateFolder scratch = PrivateFolder::create(QStringLiteral("vorqa-test-nobody-"));
        // 65534 is the user and group the child runs as. The folder was made by root, so without
        // the change of owner the child could not create its workspace there.
        ASSERT_EQ(::chown(scratch.path().toLocal8Bit().constData(), 65534, 65534), 0);
        QProcess self;
        // Starts out empty, so the child sees these two variables and nothing of the parent's
        // environment. TMPDIR sends its temporary files into scratch.
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("TMPDIR"), scratch.path());
        environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        self.setProcessEnvironment(environment);
        self.setProcessChannelMode(QProcess::MergedChannels);
        // The child finds a user id other than 0 and takes the lower half of this test, so it does
        // not start itself again. The filter repeats the test's name as text and must be changed
        // along with it. Clearing the groups drops rights that root's groups would still give.
        self.start(QStringLiteral("/usr/bin/setpriv"),
                   {"--reuid=65534", "--regid=65534", "--clear-groups", "--", QCoreApplication::applicationFilePath(),
                    "--gtest_filter=BrokerRoadAsUser.WorkspaceGoesEvenWithALockedSubfolder"});
        ASSERT_TRUE(self.waitForFinished(60000));
        const QString output = QString::fromUtf8(self.readAll());
        EXPECT_EQ(self.exitCode(), 0) << output.toStdString();
        // The exit code is not enough: a filter that matches no test also ends with 0. The text
        // shows that one test did run and pass.
        EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
        return;
    }
    test::TemporaryFolderOverride temp;
    const FakeHost host;
    host.setBehaviour({{"locked-folder", "1"}});
    const MediaProcessRunner runner(host.path());
    EXPECT_EQ(runTask(runner.runMediaProcess(host.ffmpeg(), {})).exitCode, 0);
    const std::vector<LoggedRun> runs = host.runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_FALSE(QFileInfo::exists(runs[0].arguments.value(1)));
    EXPECT_TRUE(temp.entries().isEmpty()) << temp.entries().join(' ').toStdString();
}

TEST_F(BrokerRoad, CleanupOutcomes)
{
    // Its exit code is ignored.
    host.setBehaviour({{"cleanup-exit", "125"}});
    // The temporary runner lives until the end of this full expression, so it is still there while
    // runTask drives the coroutine that uses it.
    EXPECT_EQ(runTask(MediaProcessRunner(host.path()).runMediaProcess(host.ffmpeg(), {})).exitCode, 0);
    onlyWorkspace();

    // A clean-up that overruns its limit replaces a good result.
    QFile::remove(host.path() + QStringLiteral("/log"));
    host.setBehaviour({{"cleanup-sleep", "20000"}});
    MediaProcessLimits limits;
    // Only the clean-up's limit is shortened. The decode keeps its default, so a duration of 300
    // ms in the error shows which of the two runs was cut off.
    limits.cleanupLimit = 300ms;
    try {
        runTask(MediaProcessRunner(host.path(), limits).runMediaProcess(host.ffmpeg(), {}));
        ADD_FAILURE() << "no error";
    } catch (const TimeoutError& error) {
        EXPECT_EQ(error.duration(), 300ms);
    }
    onlyWorkspace();
}

TEST_F(BrokerRoad, CleanupThatCannotStartBeatsAGoodResult)
{
    // The broker removes its own program during the decode run. That run ends well, but the
    // clean-up then has nothing to start, so the log holds one entry and onlyWorkspace(), which
    // wants two, cannot be used.
    host.setBehaviour({{"delete-self", "1"}});
    const MediaProcessRunner runner(host.path());
    const QString broker = host.path() + QStringLiteral("/vorqa_media_sandbox");
    try {
        runTask(runner.runMediaProcess(host.ffmpeg(), {}));
        ADD_FAILURE() << "no error";
    } catch (const FileSystemError& error) {
        // Here the error names the program that would not start, unlike the error for exit code
        // 125, whose path is empty.
        EXPECT_EQ(error.path(), broker.toStdString());
    }
    const std::vector<LoggedRun> runs = host.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_FALSE(QFileInfo::exists(runs[0].arguments.value(1)));
    EXPECT_TRUE(temp.entries().isEmpty());
}

TEST_F(BrokerRoad, DeletionErrorBeatsEverything)
{
    struct Case {
        std::map<QString, QString> behaviour;
        const char* name;
    };
    const Case cases[] = {
        {{}, "good result"},
        {{{"exit", "124"}}, "broker time-out"},
        {{{"delete-self", "1"}}, "clean-up cannot start"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The "delete-self" case takes the broker away, so a fresh copy is put in place before
        // each case and their order does not matter.
        test::copyProgram(test::fakeBrokerPath(), host.path() + QStringLiteral("/vorqa_media_sandbox"));
        host.setBehaviour(c.behaviour);
        QStringList removed;
        // The third argument takes the place of the runner's deletion step. It writes to removed
        // by reference, so that list is declared before the runner and outlives it.
        const MediaProcessRunner runner(host.path(), {}, [&removed](PrivateFolder& folder) {
            removed << folder.path();
            throw FileSystemError("deletion failed", folder.path().toStdString());
        });
        try {
            runTask(runner.runMediaProcess(host.ffmpeg(), {}));
            ADD_FAILURE() << "no error";
        } catch (const FileSystemError& error) {
            // The message has to be compared because a clean-up that cannot start throws the same
            // type. For exit code 124, a TimeoutError would pass this catch by and fail the test.
            EXPECT_EQ(error.message(), "deletion failed");
        }
        // One call per run: a deletion that throws is not tried a second time through the seam.
        EXPECT_EQ(removed.size(), 1);
    }
    // The folder owner still removes what the failing seam left.
    EXPECT_TRUE(temp.entries().isEmpty());
}

TEST_F(BrokerRoad, MissingBrokerMakesNoFolder)
{
    // A host folder without the broker program. The runner must notice this before it makes a
    // workspace, because no broker could clean it up. Both decoders get the same answer.
    const FakeHost bare(false);
    const MediaProcessRunner runner(bare.path());
    for (const QString& tool : {bare.ffmpeg(), bare.dcrawEmu()}) {
        try {
            runTask(runner.runMediaProcess(tool, {}));
            ADD_FAILURE() << "no error";
        } catch (const FileSystemError& error) {
            EXPECT_EQ(error.message(), "The protected media decoder is missing. Reinstall Vorqa World.");
            EXPECT_EQ(error.path(), "");
        }
    }
    EXPECT_TRUE(temp.entries().isEmpty()) << temp.entries().join(' ').toStdString();
}

TEST_F(BrokerRoad, WorkspaceThatCannotBeMadeRunsNoBroker)
{
    // A temporary folder whose path leaves no room for the workspace's name: mkdtemp fails, even
    // for root (Qt ignores a TMPDIR that is not a folder, so a missing one would not do).
    QString deep = temp.path();
    while (deep.size() < 4085) deep += QLatin1Char('/') + QString(std::min<qsizetype>(200, 4085 - deep.size()), QLatin1Char('d'));
    // The loop ends at 4085 or 4086 characters, in names of at most 200, so the folder itself can
    // still be made. A slash and the 18 characters of "vorqa-media-XXXXXX" bring the path to at
    // least 4104, past Linux's limit of 4096.
    ASSERT_TRUE(QDir().mkpath(deep));
    const QByteArray previous = qgetenv("TMPDIR");
    qputenv("TMPDIR", deep.toUtf8());
    // If Qt had turned the long path down and used another folder, the run below would succeed and
    // the test would say nothing about a failing mkdtemp.
    ASSERT_EQ(QDir::tempPath(), deep);
    EXPECT_THROW(runTask(MediaProcessRunner(host.path()).runMediaProcess(host.ffmpeg(), {})), FileSystemError);
    qputenv("TMPDIR", previous);
    EXPECT_TRUE(host.runs().empty());
    // Picks the first folder name below temp.path() out of the long path and removes the whole
    // chain from there.
    QDir(temp.path() + QLatin1Char('/') + deep.mid(temp.path().size() + 1).section(QLatin1Char('/'), 0, 0)).removeRecursively();
}

TEST_F(BrokerRoad, ConcurrentRunsUseSeparateWorkspaces)
{
    host.setBehaviour({{"sleep", "200"}});
    const MediaProcessRunner runner(host.path());
    // The coroutine reaches runner and host through the lambda's captures, so the lambda needs a
    // name: a temporary one could be gone while the coroutine is suspended.
    auto all = [&]() -> QCoro::Task<int> {
        // QCoro tasks start when they are called, so all three runs are under way before the first
        // co_await. Awaiting each call on the spot would run them one after another and prove
        // nothing about sharing.
        auto one = runner.runMediaProcess(host.ffmpeg(), {});
        auto two = runner.runMediaProcess(host.dcrawEmu(), {});
        auto three = runner.runMediaProcess(host.ffmpeg(), {});
        int sum = (co_await std::move(one)).exitCode;
        sum += (co_await std::move(two)).exitCode;
        sum += (co_await std::move(three)).exitCode;
        co_return sum;
    };
    EXPECT_EQ(runTask(all()), 0);
    std::set<QString> decodeWorkspaces;
    std::set<QString> cleanedWorkspaces;
    // The path is at index 1 in both kinds of run, after "--workspace" or "--cleanup". Sets are
    // used because the entries of the three runs may mix in the log. Two runs sharing a folder
    // would leave fewer than three names.
    for (const LoggedRun& run : host.runs()) {
        (run.mode == "decode" ? decodeWorkspaces : cleanedWorkspaces).insert(run.arguments.value(run.mode == "decode" ? 1 : 1));
    }
    EXPECT_EQ(decodeWorkspaces.size(), 3u);
    EXPECT_EQ(decodeWorkspaces, cleanedWorkspaces);
    EXPECT_TRUE(temp.entries().isEmpty());
}

TEST_F(BrokerRoad, OutputsComeBackThroughTheBroker)
{
    // Makes the fake broker run the tool it is given and hand back its output, so the file travels
    // the whole way. The hex text "ffd8ffd9" becomes the four bytes compared below.
    host.setBehaviour({{"passthrough", "1"}});
    const QString output = temp.path() + QStringLiteral("/frame.jpg");
    const MediaProcessRunner runner(host.path());
    // The fake decoder skips FFmpeg's leading arguments and fails on anything it does not know,
    // so exit 0 also shows they arrived first and intact.
    const MediaProcessResult result =
        runTask(runner.runMediaProcess(host.ffmpeg(), {"write", output, "ffd8ffd9"}, {}, {output}));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(test::readBytes(output), QByteArray("\xff\xd8\xff\xd9"));
    QFile::remove(output);
    onlyWorkspace();
}

// The real broker and Debian's FFmpeg, with the build's bin/ as the host folder.
TEST(BrokerRoadEndToEnd, FfmpegVersionRunsInTheSandbox)
{
    const QString bin = test::realBrokerHost();
    VORQA_SKIP_WITHOUT_SANDBOX(bin);
    test::TemporaryFolderOverride temp;
    const MediaProcessRunner runner(bin);
    // The wait of 120 s is longer than the runner's 45 s decode limit, so a decoder that hangs
    // ends in the runner's own time-out first.
    const MediaProcessResult result = runTask(runner.runMediaProcess(runner.ffmpegPath(), {"-version"}), 120s);
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    EXPECT_TRUE(result.standardOutput.startsWith(QStringLiteral("ffmpeg version"))) << result.standardOutput.toStdString();
    EXPECT_TRUE(temp.entries().isEmpty()) << temp.entries().join(' ').toStdString();
}

TEST(BrokerRoadEndToEnd, LinkedHostFolderStillNamesTheBundledDecoder)
{
    // The broker compares the tool with its own resolved location, letter by letter.
    const QString bin = test::realBrokerHost();
    VORQA_SKIP_WITHOUT_SANDBOX(bin);
    test::TemporaryFolderOverride temp;
    const QString link = temp.path() + QStringLiteral("/vorqa-test-linked-bin");
    ASSERT_TRUE(QFile::link(QFileInfo(bin).canonicalFilePath(), link));
    const MediaProcessRunner runner(link);
    // The runner is given the link but must build the decoder's path from the folder behind it. A
    // path through the link would differ from the broker's own, and the run below would be
    // refused.
    EXPECT_EQ(runner.ffmpegPath(), QFileInfo(bin).canonicalFilePath() + QStringLiteral("/native_tools/ffmpeg/ffmpeg"));
    EXPECT_EQ(runTask(runner.runMediaProcess(runner.ffmpegPath(), {"-version"}), 120s).exitCode, 0);
    QFile::remove(link);
}

TEST(BrokerRoadEndToEnd, BundledDecodersAreRealFiles)
{
    const QString bin = test::realBrokerHost();
    VORQA_SKIP_WITHOUT_SANDBOX(bin);
    const MediaProcessRunner runner(bin);
    for (const QString& decoder : {runner.ffmpegPath(), runner.dcrawEmuPath()}) {
        const QFileInfo info(decoder);
        // isFile() and isExecutable() follow links and would accept one that points to a good
        // program, so the link has to be ruled out separately.
        EXPECT_FALSE(info.isSymLink()) << decoder.toStdString(); // the broker refuses a link
        EXPECT_TRUE(info.isFile() && info.isExecutable()) << decoder.toStdString();
    }
}

} // namespace
} // namespace vorqa
