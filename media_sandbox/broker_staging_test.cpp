// Workspace layout, the bounded copy and the staging of program, inputs and outputs.
#include "media_sandbox/staging.h"
#include "media_sandbox/testing/broker_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace vorqa::sandbox::test {
namespace {
namespace fs = std::filesystem;
using ::testing::MatchesRegex;

// Calls the staging functions directly on temporary folders, with no broker process or decoder.
// Thrown errors are turned into strings, an empty one meaning success, and matched against
// patterns derived from the broker's error line. The copy tests compare content, mode, inode and
// link count of source and target. The fixture tests build broker options, prepare a workspace,
// stage into it and then inspect the workspace and staged run left in the fixture's members. Where
// a test stages the same names again it removes the workspace first, because a leftover staged
// file makes the next copy fail.
template <typename Fn>
std::string failureOf(Fn&& fn)
{
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Reuses the pattern for the broker's whole error line: the leading anchor and prefix and the last
// two characters are cut off, then the rest is anchored again. A change to the form of
// errorLinePattern has to be followed here, or the cut lands in the wrong place.
std::string failurePattern(const std::string& message)
{
    std::string pattern = errorLinePattern(message);
    const std::string prefix = "^Isolated media processing failed: ";
    return "^" + pattern.substr(prefix.size(), pattern.size() - prefix.size() - 2) + "$";
}

// Looks at a link itself, not at what it points to. The mask keeps the set-id and sticky bits, so
// comparing with 0600 also proves those are absent.
mode_t modeOf(const fs::path& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Device and inode are compared together because inode numbers are unique only within one file
// system. If either path is missing the answer is false.
bool sameFile(const fs::path& a, const fs::path& b)
{
    struct stat x {}, y {};
    return ::lstat(a.c_str(), &x) == 0 && ::lstat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

constexpr std::uint64_t kLimit = 64;

struct CopyCase {
    std::string name;
    // Called once for each staging function, each time with a fresh folder, so it must build the
    // source from nothing.
    std::function<fs::path(const TempDir&)> source;  // makes the source
    std::uint64_t limit;
    std::string message;  // empty: copied
};

void PrintTo(const CopyCase& c, std::ostream* os)
{
    *os << c.name;
}

fs::path fileOf(const TempDir& dir, std::size_t size)
{
    writeFile(dir / "source", std::string(size, 'x'));
    return dir / "source";
}

// The limit is inclusive: 64 bytes pass, 65 do not. The other kinds of source are refused for
// their type, not their size; the link points to a file of 3 bytes, and /dev/zero would never
// reach an end if it were read.
std::vector<CopyCase> copyCases()
{
    return {
        {"FileAtLimit", [](const TempDir& d) { return fileOf(d, kLimit); }, kLimit, ""},
        {"FileAboveLimit", [](const TempDir& d) { return fileOf(d, kLimit + 1); }, kLimit, "Media file exceeds isolated processing limit"},
        {"SymlinkToFile", [](const TempDir& d) { fs::create_symlink(fileOf(d, 3), d / "link"); return d / "link"; }, kLimit, "Unsafe media file"},
        {"Directory", [](const TempDir& d) { fs::create_directory(d / "folder"); return d / "folder"; }, kLimit, "Unsafe media file"},
        // Without O_NONBLOCK this open would block until the caller gives up on the broker.
        {"Fifo", [](const TempDir& d) { ::mkfifo((d / "fifo").c_str(), 0600); return d / "fifo"; }, kLimit, "Unsafe media file"},
        {"DevZero", [](const TempDir&) { return fs::path("/dev/zero"); }, kLimit, "Unsafe media file"},
        // Size 0 in fstat, longer when read: the running total must stop it.
        {"GrowsWhileCopied", [](const TempDir&) { return fs::path("/proc/self/status"); }, 10, "Media grew during copying"},
        {"MissingSource", [](const TempDir& d) { return d / "absent"; }, kLimit, "Cannot read media file"},
    };
}

class CopyBounded : public ::testing::TestWithParam<CopyCase> {};

// Inputs are staged by stageInput, everything else by copyBounded: both hold the same checks.
TEST_P(CopyBounded, CopiesOrRefusesWithoutLeavingATarget)
{
    const CopyCase& c = GetParam();
    for (const bool input : {false, true}) {
        SCOPED_TRACE(input ? "stageInput" : "copyBounded");
        // A new folder for each pass, since a target left by the first function would make the
        // second fail for the wrong reason.
        TempDir dir;
        const fs::path source = c.source(dir);
        const fs::path target = dir / "target";
        const std::string failure = failureOf([&] {
            if (input)
                stageInput(source, target, c.limit);
            else
                copyBounded(source, target, c.limit);
        });
        if (c.message.empty()) {
            EXPECT_EQ(failure, "");
            EXPECT_EQ(readFile(target), readFile(source));
            // stageInput may have linked the source, and a hard link shows the mode of the source.
            if (!input)
                EXPECT_EQ(modeOf(target), 0600u);
        } else {
            EXPECT_THAT(failure, MatchesRegex(failurePattern(c.message)));
            // symlink_status does not follow links, so even a dangling link left at the target
            // would be noticed.
            EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, CopyBounded, ::testing::ValuesIn(copyCases()),
    [](const auto& info) { return info.param.name; });

// Both functions have to create the target themselves; neither may overwrite one that exists, nor
// touch the source while failing.
TEST(CopyBoundedTarget, ExistingTargetIsRefusedAndKept)
{
    TempDir dir;
    writeFile(dir / "source", "new");
    writeFile(dir / "target", "old");
    EXPECT_THAT(failureOf([&] { copyBounded(dir / "source", dir / "target", kLimit); }),
        MatchesRegex(failurePattern("Cannot create isolated output")));
    EXPECT_THAT(failureOf([&] { stageInput(dir / "source", dir / "target", kLimit); }),
        MatchesRegex(failurePattern("Cannot create isolated output")));
    EXPECT_EQ(readFile(dir / "target"), "old");
    EXPECT_EQ(readFile(dir / "source"), "new");
}

// The return type needs the word struct, because the function stat hides the type of the same
// name.
struct stat statOf(const fs::path& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// On the workspace's own file system an input costs no byte copy: it is the file itself (a hard
// link, which leaves the user's file as it was) or a reflink of it.
TEST(StageInput, SameFileSystemStagesTheFileWithoutACopy)
{
    TempDir dir;
    writeFile(dir / "source", std::string(100000, 'r'));
    ::chmod((dir / "source").c_str(), 0644);
    const StagedBy how = stageInput(dir / "source", dir / "target", kInputCopyLimit);
    // The checks below hold only for a link or a reflink, so a byte copy ends the test here.
    ASSERT_NE(how, StagedBy::Copy);
    EXPECT_EQ(readFile(dir / "target"), readFile(dir / "source"));
    const struct stat source = statOf(dir / "source");
    const struct stat staged = statOf(dir / "target");
    // A hard link is a second name for one inode, so the count rises from 1 to 2. A reflink has an
    // inode and a mode of its own and only shares the data.
    if (how == StagedBy::Link) {
        EXPECT_EQ(staged.st_ino, source.st_ino);
        EXPECT_EQ(source.st_nlink, 2u);
    } else {
        EXPECT_NE(staged.st_ino, source.st_ino);
        EXPECT_EQ(modeOf(dir / "target"), 0600u);
    }
    EXPECT_EQ(modeOf(dir / "source"), 0644u) << "the user's file keeps its permissions";
    // Cleaning up the staged name must cost the user nothing: the source stays and its link count
    // falls back to 1.
    ASSERT_EQ(::unlink((dir / "target").c_str()), 0);
    EXPECT_EQ(statOf(dir / "source").st_nlink, 1u);
}

// A file on another file system cannot be linked: it is copied, bounded as ever.
TEST(StageInput, InputOnAnotherFileSystemIsCopied)
{
    TempDir dir;
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char pattern[] = "/dev/shm/vorqa-stage-test-XXXXXX";
    if (!fs::is_directory("/dev/shm") || ::mkdtemp(pattern) == nullptr)
        GTEST_SKIP() << "no second file system at /dev/shm";
    const fs::path other(pattern);
    writeFile(other / "source", std::string(5000, 'o'));
    // On one shared device the link would succeed and there would be no copy to test. The folder
    // is removed before the skip because the skip returns at once.
    if (statOf(other / "source").st_dev == statOf(dir.path()).st_dev) {
        fs::remove_all(other);
        GTEST_SKIP() << "/dev/shm is on the workspace's file system here";
    }
    const StagedBy how = stageInput(other / "source", dir / "target", kInputCopyLimit);
    EXPECT_EQ(how, StagedBy::Copy);
    EXPECT_EQ(readFile(dir / "target"), std::string(5000, 'o'));
    EXPECT_EQ(modeOf(dir / "target"), 0600u);
    EXPECT_EQ(statOf(other / "source").st_nlink, 1u);
    // One byte under the file's 5000: falling back from link to copy must not lose the size check.
    EXPECT_THAT(failureOf([&] { stageInput(other / "source", dir / "too-big", 4999); }),
        MatchesRegex(failurePattern("Media file exceeds isolated processing limit")));
    // This folder lies outside the TempDir, so it has to be removed by hand.
    fs::remove_all(other);
}

// Set-id files are never given a second name; they are copied like any other.
TEST(StageInput, SetIdFilesAreCopied)
{
    for (const mode_t mode : {mode_t(04644), mode_t(02644)}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        writeFile(dir / "source", "set-id");
        // The mode is set after the content is written, since writing to a file can clear its
        // set-id bits.
        ASSERT_EQ(::chmod((dir / "source").c_str(), mode), 0);
        EXPECT_EQ(stageInput(dir / "source", dir / "target", kLimit), StagedBy::Copy);
        EXPECT_NE(statOf(dir / "target").st_ino, statOf(dir / "source").st_ino);
        EXPECT_EQ(modeOf(dir / "target"), 0600u);
    }
}

// The source has no execute bit, so the one on the target comes from the copy mode and not from
// the source.
TEST(CopyBoundedTarget, ProgramIsExecutableByOwnerOnly)
{
    TempDir dir;
    writeFile(dir / "source", "program");
    ::chmod((dir / "source").c_str(), 0644);
    copyBounded(dir / "source", dir / "target", kLimit, CopyMode::Program);
    EXPECT_EQ(modeOf(dir / "target"), 0700u);
}

class Staging : public ::testing::Test {
protected:
    // create_directory accepts a folder that already exists, so a test can fill the workspace
    // first and stage() then continues in it.
    fs::path makeWorkspace()
    {
        const fs::path root = dir / "vorqa-media-test";
        fs::create_directory(root);
        return root;
    }

    // Stages `inputs` (created in the source folder) and `outputs` with these decoder arguments.
    std::string stage(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
        std::vector<std::string> args, bool probe = false)
    {
        BrokerOptions options;
        options.probe = probe;
        fs::create_directories(dir / "src");
        for (const auto& input : inputs) {
            options.inputs.push_back((dir / "src" / input).native());
            // A file already there is kept, which lets a test declare the same input twice. The
            // content carries the name, so a check can tell which input was staged.
            if (!fs::exists(dir / "src" / input))
                writeFile(dir / "src" / input, "media " + input);
        }
        // Outputs are only declared as paths; neither the files nor their folder are created here.
        for (const auto& output : outputs)
            options.outputs.push_back((dir / "out" / output).native());
        // The markers expand by the same expression as the declared paths, so the strings are
        // equal: IN:a.jpg becomes a.jpg in the source folder. Anything else is passed as it
        // stands.
        for (auto& arg : args) {
            if (arg.starts_with("IN:"))
                arg = (dir / "src" / arg.substr(3)).native();
            else if (arg.starts_with("OUT:"))
                arg = (dir / "out" / arg.substr(4)).native();
        }
        options.decoderArgs = args;
        return failureOf([&] {
            // The folders have to exist before media is staged into them. Both steps run inside
            // failureOf, so the returned text may come from either, and the staged run is reset so
            // that a second call starts empty.
            workspace = prepareWorkspace(makeWorkspace());
            run = StagedRun{};
            stageMedia(options, workspace, run);
        });
    }

    TempDir dir;
    Workspace workspace;
    StagedRun run;
};

TEST_F(Staging, InputNamesKeepOnlyTheLastExtension)
{
    // The staged name is the input's position plus its last extension. A name that only starts
    // with a dot has no extension, and 13 characters after the dot are still accepted.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"shot.CR2", "media-0.CR2"}, {"noext", "media-0"}, {".hidden", "media-0"}, {"a.tar.gz", "media-0.gz"},
        {"x.abcdefghijklm", "media-0.abcdefghijklm"}};
    for (const auto& [input, staged] : rows) {
        SCOPED_TRACE(input);
        fs::remove_all(dir / "vorqa-media-test");
        EXPECT_EQ(stage({input}, {}, {"-i", "IN:" + input}), "");
        EXPECT_EQ(readFile(workspace.input / staged), "media " + input);
        EXPECT_EQ(run.arguments, (std::vector<std::string>{"-i", (workspace.input / staged).native()}));
        // The file itself behind the private 0700 folder, or a private copy.
        EXPECT_TRUE(sameFile(workspace.input / staged, dir / "src" / input) || modeOf(workspace.input / staged) == 0600u);
    }
}

TEST_F(Staging, InputExtensionsOutsideTheRuleFail)
{
    // Fourteen characters are one too many; the other two names fail for a hyphen and an
    // underscore.
    for (const std::string input : {"x.abcdefghijklmn", "x.a-b", "x.a_b"}) {
        SCOPED_TRACE(input);
        fs::remove_all(dir / "vorqa-media-test");
        EXPECT_THAT(stage({input}, {}, {"IN:" + input}), MatchesRegex(failurePattern("Invalid input extension")));
    }
}

TEST_F(Staging, OutputsAreNamedAndOnlyFourTypesPass)
{
    EXPECT_EQ(stage({}, {"a.jpg", "b.jpeg", "c.tiff", "d.png"}, {"OUT:a.jpg", "OUT:b.jpeg", "OUT:c.tiff", "OUT:d.png"}), "");
    EXPECT_EQ(run.stagedOutputs, (std::vector<fs::path>{workspace.output / "result-0.jpg", workspace.output / "result-1.jpeg",
                                     workspace.output / "result-2.tiff", workspace.output / "result-3.png"}));
    EXPECT_EQ(run.arguments[3], (workspace.output / "result-3.png").native());
    // Staging only picks the names of outputs. The files are left for the decoder to create.
    EXPECT_TRUE(fs::is_empty(workspace.output));
    // The type check is case-sensitive and exact: .JPG and .tif fail although .jpg and .tiff pass.
    for (const std::string output : {"a.JPG", "a.tif"}) {
        SCOPED_TRACE(output);
        fs::remove_all(dir / "vorqa-media-test");
        EXPECT_THAT(stage({}, {output}, {"OUT:" + output}), MatchesRegex(failurePattern("Invalid preview output type")));
    }
}

TEST_F(Staging, EveryDeclaredPathMustStandAsAWholeArgument)
{
    // Two declarations of the same path need two arguments; a single one satisfies only the first.
    EXPECT_THAT(stage({"a.jpg", "a.jpg"}, {}, {"IN:a.jpg"}),
        MatchesRegex(failurePattern("Declared input missing from decoder arguments")));
    fs::remove_all(dir / "vorqa-media-test");
    // The path is inside this argument but not equal to it, so it does not count as the declared
    // input.
    const std::string glued = "-i" + (dir / "src/b.jpg").native();
    EXPECT_THAT(stage({"b.jpg"}, {}, {glued}), MatchesRegex(failurePattern("Declared input missing from decoder arguments")));
    fs::remove_all(dir / "vorqa-media-test");
    EXPECT_EQ(stage({"b.jpg"}, {}, {glued, "IN:b.jpg"}), "");
    // The glued argument keeps its original path; only the one that matches as a whole is
    // rewritten to the staged name.
    EXPECT_EQ(run.arguments, (std::vector<std::string>{glued, (workspace.input / "media-0.jpg").native()}));
    fs::remove_all(dir / "vorqa-media-test");
    EXPECT_THAT(stage({}, {"r.png"}, {"x"}), MatchesRegex(failurePattern("Declared output missing from decoder arguments")));
}

TEST_F(Staging, ProbeNeedsNoInputArgumentButStillItsOutputs)
{
    EXPECT_EQ(stage({"canary.txt"}, {}, {"a", "b"}, true), "");
    // runIsolatedDecoder builds this very path for the probe child itself, so the staged name must
    // not change on one side alone.
    EXPECT_TRUE(fs::exists(workspace.input / "media-0.txt"));
    fs::remove_all(dir / "vorqa-media-test");
    EXPECT_THAT(stage({}, {"r.png"}, {"a", "b"}, true),
        MatchesRegex(failurePattern("Declared output missing from decoder arguments")));
}

TEST_F(Staging, ExistingStagedNameFailsTheCopy)
{
    // The leftover is planted before stage() runs, which then reuses the same root. It must be
    // refused, not replaced.
    const fs::path root = makeWorkspace();
    fs::create_directories(root / "input");
    writeFile(root / "input/media-0.jpg", "left over");
    EXPECT_THAT(stage({"a.jpg"}, {}, {"IN:a.jpg"}), MatchesRegex(failurePattern("Cannot create isolated output")));
    EXPECT_EQ(readFile(root / "input/media-0.jpg"), "left over");
}

TEST_F(Staging, ExistingFoldersAreReusedAndLockedDown)
{
    // One folder exists with contents and loose permissions while input and output are missing, so
    // reuse and creation are tested together.
    const fs::path root = makeWorkspace();
    fs::create_directories(root / "bin");
    writeFile(root / "bin/old", "x");
    ::chmod((root / "bin").c_str(), 0755);
    ::chmod(root.c_str(), 0755);
    EXPECT_EQ(stage({}, {}, {}), "");
    EXPECT_TRUE(fs::exists(root / "bin/old"));
    for (const auto& folder : {root, root / "bin", root / "input", root / "output"})
        EXPECT_EQ(modeOf(folder), 0700u) << folder;
}

TEST_F(Staging, LinkedOutputFolderIsRefusedAndItsTargetUntouched)
{
    const fs::path root = makeWorkspace();
    fs::create_directory(dir / "elsewhere");
    ::chmod((dir / "elsewhere").c_str(), 0755);
    fs::create_directory_symlink(dir / "elsewhere", root / "output");
    EXPECT_THAT(stage({}, {}, {}), MatchesRegex(failurePattern("Cannot isolate workspace permissions")));
    // Changing the mode through the link would have turned 0755 into 0700 here, so the old mode
    // shows that the link was not followed.
    EXPECT_EQ(modeOf(dir / "elsewhere"), 0755u);
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

// A plain .so and a versioned .so.3 both count as libraries; the text file beside them stays
// behind in either mode.
TEST(StageProgram, LibrariesBesideADecoderOnlyOutsideProbeMode)
{
    for (const bool withLibraries : {true, false}) {
        SCOPED_TRACE(withLibraries);
        TempDir dir;
        fs::create_directories(dir / "tools");
        fs::create_directories(dir / "bin");
        writeFile(dir / "tools/ffmpeg", "program");
        writeFile(dir / "tools/libx.so.3", "library");
        writeFile(dir / "tools/libz.so", "library z");
        writeFile(dir / "tools/readme.txt", "text");
        const fs::path staged = stageProgram(dir / "tools/ffmpeg", dir / "bin", withLibraries);
        EXPECT_EQ(staged, dir / "bin/ffmpeg");
        EXPECT_EQ(readFile(staged), "program");
        EXPECT_EQ(modeOf(staged), 0700u);
        EXPECT_EQ(fs::exists(dir / "bin/libx.so.3"), withLibraries);
        EXPECT_EQ(fs::exists(dir / "bin/libz.so"), withLibraries);
        EXPECT_FALSE(fs::exists(dir / "bin/readme.txt"));
    }
}

// The link leads to a regular file, yet it is refused: a library passes the same type check as
// media, and one bad library fails the whole staging.
TEST(StageProgram, LinkedLibraryFails)
{
    TempDir dir;
    fs::create_directories(dir / "tools");
    fs::create_directories(dir / "bin");
    writeFile(dir / "tools/ffmpeg", "program");
    writeFile(dir / "real.so", "library");
    fs::create_symlink(dir / "real.so", dir / "tools/liby.so");
    EXPECT_THAT(failureOf([&] { stageProgram(dir / "tools/ffmpeg", dir / "bin", true); }),
        MatchesRegex(failurePattern("Unsafe media file")));
}

} // namespace
} // namespace vorqa::sandbox::test
