// RAW admission: a RAW file passes only when dcraw_emu, through the broker, writes a TIFF from it.
#include <QRegularExpression>
#include <gtest/gtest.h>

#include "platform/errors.h"
#include "testsupport/dng_builder.h"
#include "testsupport/run_task.h"
#include "vorqa_uploader/media/media_process_runner.h"
#include "vorqa_uploader/media/raw_admission.h"
#include "vorqa_uploader/media/runner_test_support.h"

namespace vorqa {
namespace {

using namespace std::chrono_literals;
using test::FakeHost;
using test::runTask;

QByteArray dngBytes(const test::TestDngOptions& options = {})
{
    const std::vector<std::uint8_t> bytes = test::buildTestDng(options);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// The host is declared before the folder override, so its own folder is made before TMPDIR is
// redirected. The DNG is written into the redirected folder, which is why shot.dng is the one
// entry expected there after a check.
class RawAdmission : public ::testing::Test {
protected:
    RawAdmission()
    {
        raw = temp.path() + QStringLiteral("/shot.dng");
        test::writeBytes(raw, dngBytes());
    }
    ~RawAdmission() override { QFile::remove(raw); }

    // Runs the coroutine to its end, so a test sees the result or the exception as from a plain
    // call.
    bool check(const MediaProcessRunner& runner) { return runTask(checkLibRawFile(runner, raw, host.dcrawEmu())); }

    FakeHost host;
    test::TemporaryFolderOverride temp;
    QString raw;
};

TEST_F(RawAdmission, OutcomesOfTheDevelopRun)
{
    struct Case {
        std::map<QString, QString> behaviour;
        bool admitted;
    };
    const Case cases[] = {
        {{{"exit", "0"}}, false},                                       // no file written
        {{{"output", "49492a00000000"}}, false},                        // 7 bytes: too short
        {{{"output", "4d4d002a00000000"}}, true},                       // 8 bytes, big-endian TIFF
        {{{"output", "49492a0008000000"}}, true},                       // little-endian TIFF
        {{{"output", "89504e470d0a1a0a"}}, false},                      // a PNG is no TIFF
        {{{"output", "4d4d002a00000000"}, {"exit", "1"}}, false},       // dcraw_emu failed
    };
    const MediaProcessRunner runner(host.path());
    for (const Case& c : cases) {
        // The map is sorted by key, so the last case is traced by its exit value "1", not by its
        // output bytes.
        SCOPED_TRACE(c.behaviour.begin()->second.toStdString());
        host.setBehaviour(c.behaviour);
        EXPECT_EQ(check(runner), c.admitted);
        // Checked for refusals as well as admissions: neither may leave the check folder behind.
        EXPECT_EQ(temp.entries(), QStringList{"shot.dng"});
    }
}

TEST_F(RawAdmission, DevelopCommandLine)
{
    const MediaProcessRunner runner(host.path());
    // The result is ignored, because this test is only about the logged command line.
    check(runner);
    const std::vector<test::LoggedRun> runs = host.runs();
    ASSERT_FALSE(runs.empty());
    const QStringList& arguments = runs[0].arguments;
    // Two leading arguments that are not compared, nine up to and including "--", and seven for
    // dcraw_emu make 18. The output path is thus at index 9.
    ASSERT_EQ(arguments.size(), 18);
    const QString output = arguments[9];
    // The folder name has a random part, so the path is matched by pattern here and then reused as
    // the expected value below. Escaping keeps a dot in the temporary path from matching other
    // characters.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^%1/vorqa-raw-check-[A-Za-z0-9]{6}/check\\.tiff$")
                                       .arg(QRegularExpression::escape(temp.path())))
                    .match(output).hasMatch()) << output.toStdString();
    EXPECT_EQ(arguments.mid(2),
              (QStringList{"--tool", host.dcrawEmu(), "--timeout-ms", "45000", "--input", raw, "--output", output, "--",
                           "-h", "-q", "0", "-T", "-Z", output, raw}));
}

// Exit code 124 from the broker must surface as a TimeoutError, unlike exit code 1, which is a
// plain refusal.
TEST_F(RawAdmission, BrokerTimeOutReachesTheCallerAndTheFolderGoes)
{
    host.setBehaviour({{"exit", "124"}});
    const MediaProcessRunner runner(host.path());
    try {
        check(runner);
        // Without this line a call that raises nothing would let the test pass.
        ADD_FAILURE() << "no error";
    } catch (const TimeoutError& error) {
        EXPECT_EQ(error.message(), "Media checking took too long. The decoder was stopped.");
    }
    EXPECT_EQ(temp.entries(), QStringList{"shot.dng"});
}

TEST_F(RawAdmission, RunnerErrorsAreNeverFalse)
{
    // This host has both fake decoders but no broker, so the error comes from the runner being
    // unable to start a run, not from the RAW file.
    const FakeHost bare(false);
    const MediaProcessRunner runner(bare.path());
    EXPECT_THROW(runTask(checkLibRawFile(runner, raw, bare.dcrawEmu())), FileSystemError);
    EXPECT_EQ(temp.entries(), QStringList{"shot.dng"});
}

TEST_F(RawAdmission, EarlierErrorBeatsTheDeletionError)
{
    int removals = 0;
    // This remover really deletes other folders but throws for the check folder, so the deletion
    // failure hits exactly the step that checkLibRawFile does itself.
    const MediaProcessRunner runner(host.path(), {}, [&removals](PrivateFolder& folder) {
        ++removals;
        if (QFileInfo(folder.path()).fileName().startsWith(QLatin1String("vorqa-raw-check-"))) {
            throw FileSystemError("deletion failed", folder.path().toStdString());
        }
        folder.remove();
    });
    // First round: the run times out and the deletion fails too. The time-out must win.
    host.setBehaviour({{"exit", "124"}});
    EXPECT_THROW(check(runner), TimeoutError);
    EXPECT_EQ(removals, 2); // the workspace, then the check folder

    // Second round: the run would admit the file, so the deletion error is the only one and
    // replaces the result.
    host.setBehaviour({{"output", "4d4d002a00000000"}});
    try {
        check(runner);
        ADD_FAILURE() << "no error";
    } catch (const FileSystemError& error) {
        EXPECT_EQ(error.message(), "deletion failed");
    }
    // The remover left the check folder in place both times, so this holds only because
    // PrivateFolder deletes its directory when it is destroyed.
    EXPECT_EQ(temp.entries(), QStringList{"shot.dng"});
}

// The real broker and Debian's dcraw_emu, with the build's bin/ as the host folder.
TEST(RawAdmissionEndToEnd, RealDngIsAdmittedAndACutOneIsNot)
{
    const QString bin = test::realBrokerHost();
    // The macro leaves the test body when the sandbox cannot run, so it stands before any file is
    // written.
    VORQA_SKIP_WITHOUT_SANDBOX(bin);
    test::TemporaryFolderOverride temp;
    const MediaProcessRunner runner(bin);
    const QString raw = temp.path() + QStringLiteral("/shot.dng");
    test::writeBytes(raw, dngBytes());
    EXPECT_TRUE(runTask(checkLibRawFile(runner, raw, runner.dcrawEmuPath()), 120s));

    // The broker opens inputs without following links; the runner hands it the resolved path.
    const QString link = temp.path() + QStringLiteral("/link.dng");
    ASSERT_TRUE(QFile::link(raw, link));
    EXPECT_TRUE(runTask(checkLibRawFile(runner, link, runner.dcrawEmuPath()), 120s));

    // dcraw_emu exits with 0 on a truncated file but writes nothing.
    const QString cut = temp.path() + QStringLiteral("/cut.dng");
    // The first 200 bytes keep the start of the DNG but not the whole file, so the refusal must
    // come from the missing output.
    test::writeBytes(cut, dngBytes().left(200));
    EXPECT_FALSE(runTask(checkLibRawFile(runner, cut, runner.dcrawEmuPath()), 120s));

    // The size is a parameter of the fixture.
    const QString small = temp.path() + QStringLiteral("/small.dng");
    test::writeBytes(small, dngBytes({64, 48}));
    EXPECT_TRUE(runTask(checkLibRawFile(runner, small, runner.dcrawEmuPath()), 120s));

    // The test's own files go first, so whatever is still listed was left by the checks.
    for (const QString& file : {raw, link, cut, small}) QFile::remove(file);
    EXPECT_TRUE(temp.entries().isEmpty()) << temp.entries().join(' ').toStdString();
}

} // namespace
} // namespace vorqa
