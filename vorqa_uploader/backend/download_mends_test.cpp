// What a killed download left and the next run must clear: a receipt's temporary file, the name
// check's scratch folder, and a commit killed between placing the target and writing its receipt.
// Each scene is made by a real child process killed at a named step.

#include <QDir>

#include "platform/crypto.h"
#include "vorqa_uploader/backend/download_destination.h"
#include "vorqa_uploader/backend/download_test_fixture.h"
#include "vorqa_uploader/backend/kill_child_runner.h"

namespace vorqa {
namespace {

// One way of running the same scenes: whether the listing carries a SHA-256, and whether the
// download replaces a file already at the target.
struct Row {
    const char* label;
    bool listSha256;
    bool replace;
};

// GoogleTest finds this by argument-dependent lookup, so a failing case shows its label instead of
// the raw bytes of the struct.
void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.label;
}

// The service and the folder belong to this process and only the download runs in the child. A
// kill therefore leaves the disk and the request log for the test to inspect, and a second child
// can carry on from them.
class KilledDownloadLeftovers : public test::DownloadFixture, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override
    {
        DownloadFixture::SetUp();
        newBytes = QByteArray(96 * 1024, 'n');
        // Breaks up the filler so that a misplaced piece can show in a comparison: bytes 0, 7 and
        // 14 become 0, 217 and 178 (434 wrapped to eight bits).
        for (qsizetype i = 0; i < newBytes.size(); i += 7) newBytes[i] = char(i * 31);
        file = seed("photo.jpg", newBytes.toStdString(), GetParam().listSha256);
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Shoot")));
        target = root + QStringLiteral("/Shoot/photo.jpg");
        // Replace rows start with other content at the target, which is why download() adds
        // --overwrite for them.
        if (GetParam().replace) {
            QFile old(target);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("the photographer's earlier file");
        }
        token = service.tokens().mint(uid);
    }

    // Builds the child's command line from the seeded file and the row. With an empty dieAt the
    // kill option is left out, so the killed run and the run after it differ in nothing else.
    test::ChildResult download(const std::string& dieAt = {})
    {
        std::vector<std::string> args = {"--port", std::to_string(service.port()), "--project", projectId.toStdString(),
                                         "--file-id", file.id.toStdString(), "--name", file.name.toStdString(),
                                         "--size", std::to_string(file.size), "--target", target.toStdString()};
        // A row without a listed hash omits the option altogether rather than passing an empty
        // value.
        if (!file.sha256.isEmpty()) args.insert(args.end(), {"--sha256", file.sha256.toStdString()});
        if (GetParam().replace) args.push_back("--overwrite");
        if (!dieAt.empty()) args.insert(args.end(), {"--die-at", dieAt});
        return test::runKillChild(std::move(args), token, root);
    }

    // Worked out here from the same project, file, target and replace flag the child gets, so the
    // test looks at the staging paths the child used.
    DownloadDestination destination() const
    {
        return backend->_destinationFor(projectId, file, target, GetParam().replace);
    }

    // Hidden and system entries are asked for because QDir leaves them out otherwise, and a
    // leftover would then escape the exact comparisons below.
    QStringList stagingEntries() const
    {
        return QDir(destination()._staging()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    QByteArray newBytes;
    DesktopDownloadFile file;
    QString target;
    std::string token;
};

TEST_P(KilledDownloadLeftovers, AReceiptWriteKilledMidwayLeavesNoTemporaryFileBehind)
{
    const test::ChildResult killed = download("receipt:temporary-written");
    ASSERT_TRUE(killed.killed) << killed.output;
    const QString key = destination()._key();
    // Proves that the kill struck while the temporary file existed. Without this the test could
    // pass on a run that left nothing to clear.
    ASSERT_EQ(stagingEntries().filter(key + QStringLiteral(".json.tmp-")).size(), 1) << stagingEntries().join(u' ').toStdString();

    const test::ChildResult resumed = download();
    ASSERT_EQ(resumed.exitCode, 0) << resumed.output;
    EXPECT_EQ(contentOf(target), newBytes);
    // Comparing the whole list, not just the temporary name, also rules out a partial left behind.
    EXPECT_EQ(stagingEntries(), QStringList{key + QStringLiteral(".json")});
}

// Killed after placing the verified file and before recording it: the next run must take the file
// as its own (without a listed SHA-256 it was refused as "a different file") and clear the rest.
TEST_P(KilledDownloadLeftovers, ACommitKilledBeforeItsReceiptIsFinishedByTheNextRun)
{
    const test::ChildResult killed = download("commit:placed");
    ASSERT_TRUE(killed.killed) << killed.output;
    // These two checks pin the moment of the kill: the target already has the new bytes, yet the
    // partial has not been removed.
    ASSERT_EQ(contentOf(target), newBytes);
    ASSERT_TRUE(QFileInfo::exists(destination().partial()));

    // The log lives in this process and outlasts the child, so the count taken here is the
    // baseline for both later runs.
    const std::size_t fetched = objectGets(file).size();
    const test::ChildResult resumed = download();
    ASSERT_EQ(resumed.exitCode, 0) << resumed.output;
    EXPECT_EQ(contentOf(target), newBytes);
    const DownloadDestination done = destination();
    EXPECT_EQ(stagingEntries(), QStringList{done._key() + QStringLiteral(".json")}) << "partial or backup left";
    const Json receipt = Json::parse(contentOf(done._receipt()).toStdString());
    EXPECT_EQ(receipt.value("complete", false), true);
    // Expected in the rows without a listed hash too, where the receipt has to get it from the
    // file's own bytes.
    EXPECT_EQ(receipt.value("sha256", ""), sha256Hex(newBytes).toStdString());
    EXPECT_EQ(objectGets(file).size(), fetched) << "the finished file is not fetched again";

    // And a later run takes it as complete without touching anything.
    const test::ChildResult again = download();
    EXPECT_EQ(again.exitCode, 0) << again.output;
    EXPECT_EQ(objectGets(file).size(), fetched);
    EXPECT_EQ(stagingEntries(), QStringList{done._key() + QStringLiteral(".json")});
}

// The four rows are all the pairings of the two flags.
INSTANTIATE_TEST_SUITE_P(Rows, KilledDownloadLeftovers,
                         ::testing::Values(Row{"listed_sha256", true, false}, Row{"no_sha256", false, false},
                                           Row{"replace", true, true}, Row{"replace_no_sha256", false, true}));

class KilledCollectionDownload : public test::DownloadFixture {};

// The scratch folder of the killed run must go, while entries that merely resemble it must stay.
TEST_F(KilledCollectionDownload, TheNameCheckFolderOfAKilledRunIsRemovedByTheNext)
{
    seed("a.jpg", "first photo");
    seed("b.jpg", "second photo");
    const QString collection = root + QStringLiteral("/Shoot");
    // Not ours to remove: a link that looks like a scratch folder, and a name of another length.
    const QString elsewhere = root + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // The unnamed QFile closes at the end of the statement and leaves an empty keep.txt, which
    // would vanish if the cleanup followed the link.
    ASSERT_TRUE(QFile(elsewhere + QStringLiteral("/keep.txt")).open(QIODevice::WriteOnly));
    ASSERT_TRUE(QDir().mkpath(collection + QStringLiteral("/.vorqa-name-check-mine")));
    ASSERT_TRUE(QFile::link(elsewhere, collection + QStringLiteral("/.vorqa-name-check-linked")));

    const std::string token = service.tokens().mint(uid);
    const std::vector<std::string> args = {"--port", std::to_string(service.port()), "--project", projectId.toStdString(),
                                           "--collection", "Shoot", "--root", root.toStdString()};
    // Evaluated afresh at each call. QDir sorts by name, so the last comparison can rely on
    // "linked" coming before "mine".
    const auto scratch = [&] {
        return QDir(collection).entryList({QStringLiteral(".vorqa-name-check-*")},
                                          QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    };

    std::vector<std::string> dying = args;
    dying.insert(dying.end(), {"--die-at", "project:name-check-made"});
    const test::ChildResult killed = test::runKillChild(dying, token, root);
    ASSERT_TRUE(killed.killed) << killed.output;
    // The two planted entries and the one folder the killed run made.
    ASSERT_EQ(scratch().size(), 3) << scratch().join(u' ').toStdString();

    const test::ChildResult resumed = test::runKillChild(args, token, root);
    ASSERT_EQ(resumed.exitCode, 0) << resumed.output;
    EXPECT_EQ(scratch(), (QStringList{QStringLiteral(".vorqa-name-check-linked"), QStringLiteral(".vorqa-name-check-mine")}));
    // The link surviving is not enough: its contents could have been emptied through it.
    EXPECT_TRUE(QFileInfo::exists(elsewhere + QStringLiteral("/keep.txt")));
}

} // namespace
} // namespace vorqa
