// Kills a downloading child process at every step of the destination and at random moments of a
// slow transfer, and checks that the target is only ever absent, the old file or the complete new
// one, that a replaced file survives at the target or in the backup, and that a fault-free run then
// finishes the download.

#include <cstring>
#include <cstdlib>
#include <random>

#include <QDir>
#include <QDirIterator>

#include "platform/crypto.h"
#include "vorqa_uploader/backend/download_test_fixture.h"
#include "vorqa_uploader/backend/kill_child_runner.h"

namespace vorqa {
namespace {

using namespace std::chrono_literals;

struct Row {
    const char* label;
    bool listSha256;
    bool replace;
};

void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.label;
}

using test::ChildResult;

class DownloadKill : public test::DownloadFixture, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override
    {
        DownloadFixture::SetUp();
        std::string content(4 * 1024 * 1024, '\0');
        std::mt19937_64 random(99);
        for (std::size_t i = 0; i < content.size(); i += 8) {
            const std::uint64_t word = random();
            std::memcpy(content.data() + i, &word, 8);
        }
        newBytes = QByteArray::fromStdString(content);
        file = seed("photo.jpg", content, GetParam().listSha256);
        target = root + QStringLiteral("/Shoot/photo.jpg");
        token = service.tokens().mint(uid);
        reset();
    }

    // The scene before a download: no staging files, and the old file when replacing.
    void reset()
    {
        QDir(root + QStringLiteral("/Shoot")).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Shoot")));
        if (GetParam().replace) {
            QFile old(target);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write(oldBytes);
        }
    }

    // Runs the child; with killAfter it is killed from here after that long (if still running).
    ChildResult runChild(const std::string& dieAt, std::optional<std::chrono::milliseconds> killAfter = std::nullopt)
    {
        std::vector<std::string> args = {"--port", std::to_string(service.port()),
                                         "--project", projectId.toStdString(),
                                         "--file-id", file.id.toStdString(),
                                         "--name", file.name.toStdString(),
                                         "--size", std::to_string(file.size),
                                         "--target", target.toStdString()};
        if (!file.sha256.isEmpty()) {
            args.push_back("--sha256");
            args.push_back(file.sha256.toStdString());
        }
        if (GetParam().replace) args.push_back("--overwrite");
        if (!dieAt.empty()) {
            args.push_back("--die-at");
            args.push_back(dieAt);
        }
        return test::runKillChild(std::move(args), token, root, killAfter);
    }

    QString backup() const
    {
        return backend->_destinationFor(projectId, file, target, GetParam().replace)._backup();
    }

    // What a kill may leave: the target absent, old or new; the old bytes never lost when replacing.
    void checkAfterKill(const std::string& moment)
    {
        SCOPED_TRACE(moment);
        const bool present = QFileInfo::exists(target);
        const QByteArray now = present ? contentOf(target) : QByteArray();
        EXPECT_TRUE(!present || now == newBytes || (GetParam().replace && now == oldBytes))
            << "target of " << now.size() << " bytes";
        if (GetParam().replace && now != newBytes) {
            EXPECT_TRUE(now == oldBytes || contentOf(backup()) == oldBytes) << "the old file is lost";
        }
    }

    // A fault-free run finishes the download (or, without a listed hash, may refuse a target it
    // cannot vouch for, leaving it as it was).
    void checkResume(const std::string& moment)
    {
        SCOPED_TRACE(moment);
        const QByteArray before = QFileInfo::exists(target) ? contentOf(target) : QByteArray();
        const ChildResult resumed = runChild({});
        if (resumed.exitCode == 0) {
            EXPECT_EQ(contentOf(target), newBytes);
            return;
        }
        EXPECT_FALSE(GetParam().listSha256 || GetParam().replace) << resumed.output;
        EXPECT_EQ(resumed.output.rfind("Bad state: A different file already exists at " + target.toStdString(), 0), 0u)
            << resumed.output;
        EXPECT_EQ(contentOf(target), before);
    }

    QByteArray oldBytes = QByteArray("the photographer's earlier file");
    QByteArray newBytes;
    DesktopDownloadFile file;
    QString target;
    std::string token;
};

TEST_P(DownloadKill, EveryStepAndRandomMomentsLeaveAWholeFile)
{
    const std::vector<std::string> steps = {
        "prepare:begin", "prepare:hashed-target", "prepare:partial-checked", "prepare:receipt-written",
        "after chunk 1", "after chunk 3", "partial:hashed", "partial:synced", "commit:begin", "commit:hashed-partial",
        "commit:synced", "commit:backup-made", "commit:placed", "commit:receipt-written",
        "commit:partial-deleted", "commit:done"};
    int killedAtSteps = 0;
    for (const std::string& step : steps) {
        reset();
        const ChildResult child = runChild(step);
        if (child.killed) {
            ++killedAtSteps;
            checkAfterKill(step);
        } else {
            // Steps this row never reaches (no old target: nothing hashed or backed up).
            EXPECT_EQ(child.exitCode, 0) << step << ": " << child.output;
            EXPECT_TRUE(step == "prepare:hashed-target" || step == "commit:backup-made") << step;
        }
        checkResume(step);
    }
    EXPECT_GE(killedAtSteps, GetParam().replace ? 16 : 14);

    // A resumed transfer hashes the bytes it keeps before appending: killed there, and again.
    reset();
    ASSERT_TRUE(runChild("after chunk 3").killed);
    const ChildResult atPrefix = runChild("partial:prefix-hashed");
    EXPECT_TRUE(atPrefix.killed) << "the resume never hashed a prefix: " << atPrefix.output;
    checkAfterKill("partial:prefix-hashed");
    checkResume("partial:prefix-hashed");

    // Random moments of a slow transfer: 4 MiB in 128 KiB pieces every 20 ms.
    const char* seedText = std::getenv("VORQA_KILL_SEED");
    std::mt19937 random(seedText ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10)) : 2024u);
    std::uniform_int_distribution<int> moment(30, 900);
    const int kills = GetParam().replace ? 14 : 13;  // 40 over the three rows
    reset();
    int killedMidway = 0;
    for (int i = 0; i < kills; ++i) {
        fault(file, {{"slow", true}, {"chunkBytes", 128 * 1024}, {"delayMs", 20}});
        const int afterMs = moment(random);
        const ChildResult child = runChild({}, std::chrono::milliseconds(afterMs));
        const std::string label = "random kill " + std::to_string(i) + " at " + std::to_string(afterMs) + " ms";
        while (service.takeStorageFault("GET", file.id.toStdString(), std::nullopt)) {
        }
        checkAfterKill(label);
        if (child.killed) ++killedMidway;
        // Once a run got through, start the scene over so later kills land in transfers again.
        if (!child.killed || contentOf(target) == newBytes) reset();
    }
    // Most moments fall inside the transfer (it takes about 0.7 s after the child's start).
    EXPECT_GE(killedMidway, kills / 2);
    checkResume("after the random kills");
}

INSTANTIATE_TEST_SUITE_P(Rows, DownloadKill,
                         ::testing::Values(Row{"listed_sha256_no_old_target", true, false},
                                           Row{"no_sha256", false, false}, Row{"replace", true, true}));

} // namespace
} // namespace vorqa
