// The broker's command line as its caller sees it: exit code, the one error line, nothing on stdout.
#include "media_sandbox/testing/broker_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

namespace vorqa::sandbox::test {
namespace {
namespace fs = std::filesystem;

// Serves as a marker: a row that ends in "Too many media files" proves that the option under test
// was accepted, because the broker checks the timeout and the workspace name before it counts the
// inputs.
const std::vector<std::string> kFiveInputs = {"--input", "a", "--input", "b", "--input", "c", "--input", "d", "--input", "e"};
// The same idea for tool rows: "Invalid input extension" shows that the tool was accepted and the
// broker went on to the inputs. No decoder needs to run for that.
const std::vector<std::string> kBadExtension = {"--input", "x.a-b"};

struct CliCase {
    std::string name;
    std::vector<std::string> args;  // $D is the install tree, $W a fresh workspace in it
    int exitCode;
    std::string message;            // empty: no output at all
    std::string cwd = "";           // below $D
};

// GoogleTest finds this by its name and argument types, and prints the row's name in failures
// instead of its raw bytes.
void PrintTo(const CliCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The prefix has 12 bytes, so these names have 12 + 47 = 59 and 12 + 48 = 60 bytes: the longest
// accepted name and the shortest one refused for its length.
const std::string kName59 = "vorqa-media-" + std::string(47, 'a');
const std::string kName60 = "vorqa-media-" + std::string(48, 'a');

std::vector<CliCase> cliCases()
{
    const auto workspaceNamed = [](const std::string& name) {
        return std::vector<std::string>{"--workspace", "$D/work/" + name, "--tool", "$D/native_tools/ffmpeg/ffmpeg"};
    };
    // The value is read by stoul's rules: " 100" is 100 and "45000abc" is 45000, both within 100
    // to 120000. A minus sign wraps around, so "-1" becomes a huge number above the range, while
    // "-0" is 0 and below it. 4294967296 must fail as it would with a 32-bit unsigned long,
    // although a 64-bit stoul accepts it.
    const auto timeout = [](const std::string& value) {
        return with({"--workspace", "$W", "--tool", "$D/native_tools/ffmpeg/ffmpeg", "--timeout-ms", value}, kFiveInputs);
    };
    // The tool is compared by its path after "." and ".." are resolved textually against the
    // working directory. Another case, or a link to the right file, is a different path and is
    // refused.
    const auto tool = [](const std::string& value) {
        return with({"--workspace", "$W", "--tool", value}, kBadExtension);
    };
    // The expected message also fixes the order of the broker's checks, so moving a check can fail
    // rows that seem to be about another option. In the last row "--" ends the broker's options:
    // "--probe" then belongs to the decoder, no tool has been named, and the refusal is about the
    // tool.
    return {
        {"NoArguments", {}, 125, "Missing private workspace"},
        {"WorkspaceIsDoubleDash", {"--workspace", "--"}, 125, "Missing private workspace"},
        {"WorkspaceSymlinkToFolder", {"--workspace", "$D/work/vorqa-media-link"}, 125, "Missing private workspace"},
        {"WorkspaceIsFile", {"--workspace", "$D/work/vorqa-media-file"}, 125, "Missing private workspace"},
        {"WorkspaceMissing", {"--workspace", "$D/work/vorqa-media-gone"}, 125, "Missing private workspace"},
        {"CleanupAlone", {"--cleanup"}, 125, "Missing broker option"},
        {"UnknownWordLast", {"--frob"}, 125, "Missing broker option"},
        {"CleanupWithTwoMore", {"--cleanup", "a", "b"}, 125, "Unsupported broker option"},
        {"UnknownWordWithValue", {"--frob", "v"}, 125, "Unsupported broker option"},
        {"CleanupOfAbsentWorkspace", {"--cleanup", "$D/vorqa-media-ok"}, 0, ""},
        {"CleanupOfNoSuchFolder", {"--cleanup", "/no/such/vorqa-media-ok"}, 0, ""},
        {"ProbeGrandchild", {"--probe-grandchild", "x", "y"}, 0, ""},
        {"CleanupBadName", {"--cleanup", "$D/Vorqa-media-x"}, 125, "Invalid private workspace"},
        {"TimeoutWithTrailingLetters", timeout("45000abc"), 125, "Too many media files"},
        {"TimeoutLeadingBlank", timeout(" 100"), 125, "Too many media files"},
        {"TimeoutUpperBound", timeout("120000"), 125, "Too many media files"},
        {"TimeoutBelowRange", timeout("99"), 125, "Invalid decoder timeout"},
        {"TimeoutAboveRange", timeout("120001"), 125, "Invalid decoder timeout"},
        {"TimeoutMinusOne", timeout("-1"), 125, "Invalid decoder timeout"},
        {"TimeoutMinusZero", timeout("-0"), 125, "Invalid decoder timeout"},
        {"TimeoutBeyond32Bits", timeout("4294967296"), 125, "stoul argument out of range"},
        {"TimeoutNegativeBeyond32Bits", timeout("-4294967296"), 125, "stoul argument out of range"},
        {"TimeoutLetters", timeout("abc"), 125, "invalid stoul argument"},
        {"TimeoutEmpty", timeout(""), 125, "invalid stoul argument"},
        {"TimeoutSignOnly", timeout("+"), 125, "invalid stoul argument"},
        {"NamePrefixOnly", with(workspaceNamed("vorqa-media-"), kFiveInputs), 125, "Too many media files"},
        {"Name59Bytes", with(workspaceNamed(kName59), kFiveInputs), 125, "Too many media files"},
        {"Name60Bytes", with(workspaceNamed(kName60), kFiveInputs), 125, "Invalid private workspace"},
        {"NameCapitalPrefix", with(workspaceNamed("VORQA-MEDIA-x"), kFiveInputs), 125, "Invalid private workspace"},
        {"NameWithDot", with(workspaceNamed("vorqa-media-a.b"), kFiveInputs), 125, "Invalid private workspace"},
        {"NameWithBlank", with(workspaceNamed("vorqa-media-a b"), kFiveInputs), 125, "Invalid private workspace"},
        {"NameTrailingSlash", with(workspaceNamed("vorqa-media-ok/"), kFiveInputs), 125, "Invalid private workspace"},
        {"ToolIsFfmpegCandidate", tool("$D/native_tools/ffmpeg/ffmpeg"), 125, "Invalid input extension"},
        {"ToolIsDcrawEmuCandidate", tool("$D/native_tools/libraw/dcraw_emu"), 125, "Invalid input extension"},
        {"ToolWithDotSlash", tool("./ffmpeg/ffmpeg"), 125, "Invalid input extension", "native_tools"},
        {"ToolWithDotDot", tool("../native_tools/./libraw/../ffmpeg/ffmpeg"), 125, "Invalid input extension", "native_tools"},
        {"ProbeWithoutTool", with({"--probe", "--workspace", "$W"}, kBadExtension), 125, "Invalid input extension"},
        {"ToolOtherCase", tool("$D/native_tools/ffmpeg/FFmpeg"), 125, "Only bundled decoders may run"},
        {"ToolSymlinkToCandidate", tool("$D/ffmpeg-link"), 125, "Only bundled decoders may run"},
        {"ToolSystemFfmpeg", tool("/usr/bin/ffmpeg"), 125, "Only bundled decoders may run"},
        {"DoubleDashProbeIsDecoderArgument", {"--workspace", "$W", "--", "--probe"}, 125, "Only bundled decoders may run"},
    };
}

class BrokerTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        tree = makeInstallTree(dir.path());
        // Creates the "work" folder too, which the entries below need.
        fs::create_directories(workspace);
        // The target is relative and resolves inside "work", so the link leads to a valid
        // workspace. It is refused for being a link, not for leading nowhere.
        fs::create_directory_symlink("vorqa-media-ok", dir / "work/vorqa-media-link");
        writeFile(dir / "work/vorqa-media-file", "x");
        // The folders for the refused names exist as well, so those rows fail on the name and not
        // on a missing folder.
        for (const auto& name : {std::string("vorqa-media-"), kName59, kName60, std::string("VORQA-MEDIA-x"),
                 std::string("vorqa-media-a.b"), std::string("vorqa-media-a b")})
            fs::create_directory(dir / "work" / name);
        // Points at the genuine candidate, so only the path can be the reason for refusing it.
        fs::create_symlink(tree.ffmpeg(), dir / "ffmpeg-link");
    }

    std::vector<std::string> expand(const std::vector<std::string>& args) const
    {
        // The broker's own path comes first, as argv[0].
        std::vector<std::string> out{tree.broker()};
        for (std::string arg : args) {
            // Each placeholder is replaced once per argument, at its first occurrence, so an
            // argument must not repeat one.
            for (const auto& [key, value] : {std::pair{std::string("$W"), workspace.native()}, {"$D", dir.path().native()}}) {
                if (const auto at = arg.find(key); at != std::string::npos)
                    arg.replace(at, key.size(), value);
            }
            out.push_back(arg);
        }
        return out;
    }

    ProcessResult run(const std::vector<std::string>& args, const std::string& cwd = "") const
    {
        RunOptions options;
        // A fixed environment keeps the error text independent of the language and PATH of the
        // machine running the tests.
        options.env = {"PATH=/usr/bin:/bin", "LANG=C", "LC_ALL=C"};
        options.cwd = cwd.empty() ? dir.path() : dir / cwd;
        return runProcess(expand(args), options);
    }

    TempDir dir;
    InstallTree tree;
    // Initialised from dir, so it has to be declared after it: members are initialised in
    // declaration order.
    fs::path workspace = dir / "work/vorqa-media-ok";
};

class BrokerCli : public BrokerTree, public ::testing::WithParamInterface<CliCase> {};

TEST_P(BrokerCli, ExitCodeAndErrorLine)
{
    const CliCase& c = GetParam();
    const ProcessResult result = run(c.args, c.cwd);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    // Holds for every row, whether it succeeds or fails.
    EXPECT_EQ(result.out, "");
    // MatchesRegex has to match the whole of stderr, so a second line of output fails the row too.
    if (c.message.empty())
        EXPECT_EQ(result.err, "");
    else
        EXPECT_THAT(result.err, ::testing::MatchesRegex(errorLinePattern(c.message)));
}

// The row names become test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Rows, BrokerCli, ::testing::ValuesIn(cliCases()),
    [](const auto& info) { return info.param.name; });

// native_tools/x/../ffmpeg/ffmpeg reads lexically as the candidate, while the kernel would walk x
// (a link) and open a foreign program: the broker must stage the candidate's bytes.
TEST_F(BrokerTree, DotDotThroughLinkStagesTheCandidate)
{
    fs::create_directories(dir / "y");
    fs::create_directories(dir / "ffmpeg");
    writeFile(dir / "ffmpeg/ffmpeg", "foreign program\n");
    // The kernel would follow x to $D/y, go up to $D and open $D/ffmpeg/ffmpeg, the foreign
    // program written above. Read as text, "x/.." cancels out and leaves the bundled one.
    fs::create_directory_symlink(dir / "y", dir / "native_tools/x");
    const ProcessResult result = run(with({"--workspace", "$W", "--tool", "$D/native_tools/x/../ffmpeg/ffmpeg"}, kBadExtension));
    EXPECT_THAT(result.err, ::testing::MatchesRegex(errorLinePattern("Invalid input extension")));
    // The bad extension stops the run only after the tool has been staged, so the copy in "bin" is
    // there to compare.
    EXPECT_EQ(readFile(workspace / "bin/ffmpeg"), readFile(tree.ffmpeg()));
}

TEST_F(BrokerTree, CleanupLeavesTheFolderUntouched)
{
    // The file shows that --cleanup reports success without deleting anything from the workspace.
    writeFile(workspace / "keep.txt", "kept");
    const ProcessResult result = run({"--cleanup", "$W"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(readFile(workspace / "keep.txt"), "kept");
}

} // namespace
} // namespace vorqa::sandbox::test
