/*
 * Drives DownloadDestination and PartialWriter against real files in a private folder and checks
 * what each outcome leaves on disk. Most tests follow one path: build a destination, run prepare,
 * write the partial by hand in place of the transfer, then run commit. Between those calls they
 * alter the target, receipt, partial or backup to provoke a refusal, and compare its exact text.
 * Every test gets its own root, but the step observer is static and shared by the process, so a
 * test that sets it must clear it again.
 */
#include "vorqa_uploader/backend/download_destination.h"

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/crypto.h"
#include "platform/errors.h"
#include "platform/temp.h"
#include "testsupport/run_task.h"

namespace vorqa {
namespace {

using test::runTask;

// The pattern repeats every 23 bytes and depends only on the index and seed, so a shorter result
// is a true prefix of a longer one: bytesOf(400) equals the first 400 bytes of bytesOf(1000). With
// the default seed the bytes run from 'a' to 'w', for example index 4 gives 28 % 23 = 5, an 'f'.
QByteArray bytesOf(int size, char seed = 'a')
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + (i * 7) % 23);
    return bytes;
}

// Creates parent folders, so a test can plant staging files before prepare has run. An existing
// file is truncated in place and keeps its inode. A failed open is recorded as a failure but
// returns only from this helper; the calling test carries on.
void put(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A file that is missing or cannot be opened reads as empty, the same as an empty file, so absence
// has to be checked with exists().
QByteArray get(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// QFileInfo::exists follows links and reports false for a dangling one; the second check makes
// such a link count as present.
bool exists(const QString& path)
{
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

// Uses lstat so that a link reports its own inode, not that of the file it points to. Gives 0 when
// the path cannot be examined.
ino_t inodeOf(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// Turns the outcome into text, so one comparison covers both the throw and its message: a task
// that succeeds yields "no failure" and fails the comparison. Only Error is caught; other
// exceptions reach the test framework.
template <typename Task>
std::string failureOf(Task task)
{
    try {
        runTask(std::move(task));
    } catch (const Error& error) {
        return error.toString();
    }
    return "no failure";
}

class DownloadDestinationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = PrivateFolder::create(QStringLiteral("vorqa-destination-"));
        // Destinations refuse a path with a symbolic link in any ancestor, so a temporary folder
        // reached through a link must be resolved first, or every prepare here would be refused.
        root_ = QFileInfo(folder_.path()).canonicalFilePath();
        target_ = root_ + QStringLiteral("/Shoot/photo.jpg");
        QDir().mkpath(root_ + QStringLiteral("/Shoot"));
    }

    // The default identity is the one spelled out in the receipts that tests plant and compare;
    // changing it here means changing those literals too. The size comes from the content, so a
    // partial matches only at that length.
    DownloadDestination make(const QByteArray& content, bool withSha = true, bool overwrite = false,
                             const QString& identity = QStringLiteral("u1:p1:f1:1000:sha"))
    {
        return DownloadDestination(target_, identity, content.size(), withSha ? sha256Hex(content) : QString(),
                                   overwrite);
    }

    // Prepares, writes the content as the transfer would, and commits.
    void download(DownloadDestination& destination, const QByteArray& content)
    {
        // Stops only this helper if prepare finds nothing to transfer; the calling test continues
        // with its own checks.
        ASSERT_FALSE(runTask(destination.prepare()));
        put(destination.partial(), content);
        runTask(destination.commit());
    }

    PrivateFolder folder_;
    QString root_;
    QString target_;
};

TEST_F(DownloadDestinationTest, NewFileIsCommittedWithACompleteReceipt)
{
    const QByteArray content = bytesOf(1000);
    auto destination = make(content);
    ASSERT_FALSE(runTask(destination.prepare()));
    put(destination.partial(), content);
    // Taken before commit, because a rename keeps the inode while a copy would get a new one.
    const ino_t partialInode = inodeOf(destination.partial());
    runTask(destination.commit());
    EXPECT_EQ(get(target_), content);
    EXPECT_EQ(inodeOf(target_), partialInode) << "the verified bytes are put in place, not copied";
    // Compared byte for byte, so field order and the lack of spaces are part of the expected
    // format.
    EXPECT_EQ(get(destination._receipt()),
              QByteArray(R"({"identity":"u1:p1:f1:1000:sha","size":1000,"complete":true,"sha256":")")
                  + sha256Hex(content).toLatin1() + "\"}");
    EXPECT_FALSE(exists(destination.partial()));
    EXPECT_FALSE(exists(destination._backup()));
    // Hidden files are listed too, so a dot-named leftover would show up; the receipt is the only
    // file allowed to remain.
    EXPECT_EQ(QDir(destination._staging()).entryList(QDir::Files | QDir::Hidden),
              QStringList(destination._key() + QStringLiteral(".json")));
    EXPECT_EQ(destination._staging(), root_ + QStringLiteral("/Shoot/.vorqa-downloads"));
    EXPECT_EQ(destination._key(),
              sha256Hex(QByteArray("u1:p1:f1:1000:sha\n") + target_.toUtf8()));
}

TEST_F(DownloadDestinationTest, IncompleteReceiptWhilePending)
{
    const QByteArray content = bytesOf(10);
    auto destination = make(content);
    EXPECT_FALSE(runTask(destination.prepare()));
    // A pending receipt has no sha256 field at all; the hash is added with the completed one.
    EXPECT_EQ(get(destination._receipt()), R"({"identity":"u1:p1:f1:1000:sha","size":10,"complete":false})");
}

TEST_F(DownloadDestinationTest, TargetAlreadyHoldingTheFileNeedsNoTransfer)
{
    const QByteArray content = bytesOf(1000);
    put(target_, content);
    auto destination = make(content);
    // No receipt exists at this point: the listed hash, matched against the target's own bytes, is
    // proof enough.
    EXPECT_TRUE(runTask(destination.prepare()));
    EXPECT_FALSE(exists(destination._receipt())) << "the receipt is not rewritten";
    EXPECT_EQ(get(target_), content);
}

TEST_F(DownloadDestinationTest, WithoutAListedHashOnlyACompletedReceiptVouchesForTheTarget)
{
    const QByteArray content = bytesOf(1000);
    {
        auto first = make(content, /*withSha=*/false);
        download(first, content);
    }
    auto again = make(content, false);
    // The first download left a completed receipt, which stands in for the hash the listing does
    // not give.
    EXPECT_TRUE(runTask(again.prepare()));

    // The target bytes stay correct and only the receipt changes to unfinished, so the refusal
    // that follows comes from the lost proof, not from the content.
    put(again._receipt(), R"({"identity":"u1:p1:f1:1000:sha","size":1000,"complete":false})");
    auto different = make(content, false);
    EXPECT_EQ(failureOf(different.prepare()),
              "Bad state: A different file already exists at " + target_.toStdString()
                  + ". Choose another folder or open this photo and confirm Replace.");
}

// One row of the table: the receipt and partial length found on disk, and whether prepare should
// keep that partial.
struct PartialCase {
    const char* name;
    const char* receipt; // nullptr: none
    int partialSize;
    bool kept;
};

// Found by the test framework through argument-dependent lookup, so a failing row is shown by name
// instead of as raw bytes.
void PrintTo(const PartialCase& c, std::ostream* out)
{
    *out << c.name;
}

class DownloadPartials : public DownloadDestinationTest, public ::testing::WithParamInterface<PartialCase> {};

TEST_P(DownloadPartials, KeptOnlyForAMatchingUnfinishedTransfer)
{
    const QByteArray content = bytesOf(1000);
    auto destination = make(content);
    if (GetParam().receipt) put(destination._receipt(), GetParam().receipt);
    put(destination.partial(), bytesOf(GetParam().partialSize));
    EXPECT_FALSE(runTask(destination.prepare()));
    EXPECT_EQ(exists(destination.partial()), GetParam().kept);
    // Whatever was found, kept or not, prepare ends with a fresh pending receipt for this
    // download.
    EXPECT_EQ(get(destination._receipt()), R"({"identity":"u1:p1:f1:1000:sha","size":1000,"complete":false})");
}

// Against the 1000-byte download, a partial of 400 or exactly 1000 bytes can be kept, while 1200
// cannot be a prefix of it. The remaining rows hold a 400-byte partial whose receipt is absent,
// unreadable, already complete or for something else.
INSTANTIATE_TEST_SUITE_P(
    Table, DownloadPartials,
    ::testing::Values(
        PartialCase{"matching", R"({"identity":"u1:p1:f1:1000:sha","size":1000,"complete":false})", 400, true},
        PartialCase{"full", R"({"identity":"u1:p1:f1:1000:sha","size":1000,"complete":false})", 1000, true},
        PartialCase{"too_long", R"({"identity":"u1:p1:f1:1000:sha","size":1000,"complete":false})", 1200, false},
        PartialCase{"other_identity", R"({"identity":"u2:p1:f1:1000:sha","size":1000,"complete":false})", 400, false},
        PartialCase{"other_size", R"({"identity":"u1:p1:f1:1000:sha","size":999,"complete":false})", 400, false},
        PartialCase{"completed", R"({"identity":"u1:p1:f1:1000:sha","size":1000,"complete":true,"sha256":"x"})", 400, false},
        PartialCase{"invalid_json", "{not json", 400, false},
        PartialCase{"not_an_object", "[1]", 400, false},
        PartialCase{"wrong_types", R"({"identity":7,"size":"1000","complete":false})", 400, false},
        PartialCase{"no_receipt", nullptr, 400, false}));

TEST_F(DownloadDestinationTest, PathRulesCoverThePartialFile)
{
    // Pads the folder to exactly 154 characters whatever the root's length: a root of 40 gives 40
    // + 1 + 113. The target is then only 160 characters, but the receipt in the staging folder
    // reaches 154 + 17 + 1 + 64 + 5 = 241.
    const QString longFolder = root_ + QLatin1Char('/') + QString(154 - root_.size() - 1, QLatin1Char('d'));
    ASSERT_EQ(longFolder.size(), 154);
    ASSERT_TRUE(QDir().mkpath(longFolder));
    DownloadDestination destination(longFolder + QStringLiteral("/a.jpg"), QStringLiteral("id"), 3, QString(), false);
    const std::string failure = failureOf(destination.prepare());
    EXPECT_EQ(failure.rfind("FormatException: ", 0), 0u) << failure;
    // The refusal has to come before the staging folder is created.
    EXPECT_FALSE(exists(destination._staging()));
}

TEST_F(DownloadDestinationTest, CorruptPartialIsDeletedSoTheNextTransferStartsOver)
{
    const QByteArray content = bytesOf(1000);
    auto destination = make(content);
    ASSERT_FALSE(runTask(destination.prepare()));
    // Same length as the real content, so the size check passes and only the hash can tell them
    // apart.
    put(destination.partial(), bytesOf(1000, 'x'));
    EXPECT_EQ(failureOf(destination.commit()), "Bad state: Downloaded file failed its integrity check. Please retry.");
    EXPECT_FALSE(exists(destination.partial()));
    EXPECT_FALSE(exists(target_));
}

TEST_F(DownloadDestinationTest, CommitRefusals)
{
    const QByteArray content = bytesOf(100);
    auto unchecked = make(content);
    EXPECT_EQ(failureOf(unchecked.commit()), "Bad state: Download destination was not checked.");

    auto destination = make(content);
    ASSERT_FALSE(runTask(destination.prepare()));
    EXPECT_THROW(runTask(destination.commit()), FileSystemError) << "no partial file";
    // One byte short of 100. Unlike a corrupt partial, a short one is kept, since the transfer can
    // still append to it.
    put(destination.partial(), content.left(99));
    EXPECT_EQ(failureOf(destination.commit()), "Bad state: The download is incomplete.");
    EXPECT_TRUE(exists(destination.partial()));

    put(destination.partial(), content);
    // prepare saw no target, so a file there now belongs to someone else. The same destination is
    // still prepared after the two earlier refusals.
    put(target_, "appeared meanwhile");
    EXPECT_EQ(failureOf(destination.commit()),
              "Bad state: The destination changed during download. Your existing file was preserved.");
    EXPECT_EQ(get(target_), "appeared meanwhile");
    EXPECT_TRUE(exists(destination.partial()));
}

TEST_F(DownloadDestinationTest, ReplacementKeepsTheUsersFileUntilTheNewOneIsInPlace)
{
    put(target_, "the user's old file");
    const QByteArray content = bytesOf(500);
    auto destination = make(content, true, /*overwrite=*/true);
    download(destination, content);
    EXPECT_EQ(get(target_), content);
    EXPECT_FALSE(exists(destination._backup()));
}

TEST_F(DownloadDestinationTest, ReplacementRefusesAnEditedTargetAndALeftOverBackup)
{
    put(target_, "old");
    const QByteArray content = bytesOf(500);
    auto destination = make(content, true, true);
    ASSERT_FALSE(runTask(destination.prepare()));
    put(destination.partial(), content);
    // prepare saw "old"; permission to overwrite covers that content only, not what was saved
    // there later.
    put(target_, "edited during the transfer");
    EXPECT_EQ(failureOf(destination.commit()),
              "Bad state: The destination changed during download. Your existing file was preserved.");
    EXPECT_EQ(get(target_), "edited during the transfer");

    // Same identity and target, hence the same staging key. Its prepare accepts the edited file as
    // the one to replace, so the earlier refusal does not recur.
    auto second = make(content, true, true);
    ASSERT_FALSE(runTask(second.prepare()));
    // Planted after prepare, so commit is what must find it. That backup may be the only copy of a
    // user's file, so neither it nor the target may be touched.
    put(second._backup(), "left by a crash");
    EXPECT_EQ(failureOf(second.commit()),
              "Bad state: A previous replacement backup exists. Choose another download folder.");
    EXPECT_EQ(get(target_), "edited during the transfer");
    EXPECT_EQ(get(second._backup()), "left by a crash");
}

TEST_F(DownloadDestinationTest, FailedReceiptWriteRollsBackToTheUsersFile)
{
    put(target_, "old");
    const QByteArray content = bytesOf(500);
    auto destination = make(content, true, true);
    ASSERT_FALSE(runTask(destination.prepare()));
    put(destination.partial(), content);
    // A non-empty folder where the receipt goes: the rename over it fails.
    QFile::remove(destination._receipt());
    // The receipt file is removed first because a folder cannot be made over it. Commit completes
    // the receipt after placing the new file, so this failure arrives with the target already
    // replaced and forces the placement to be undone.
    ASSERT_TRUE(QDir().mkpath(destination._receipt() + QStringLiteral("/blocker")));
    EXPECT_THROW(runTask(destination.commit()), FileSystemError);
    EXPECT_EQ(get(target_), "old") << "the user's file is back";
    EXPECT_FALSE(exists(destination._backup()));
    EXPECT_EQ(get(destination.partial()), content) << "the downloaded bytes are kept";
}

// The bytes are hashed as they are written; a resumed partial hashes what it already holds once.
TEST_F(DownloadDestinationTest, WriterHashesWhatItWritesAndResumesAfterAFullDisk)
{
    put(target_, "old");
    const QByteArray content = bytesOf(3 * 1024 * 1024 + 123);
    auto destination = make(content, true, true);
    ASSERT_FALSE(runTask(destination.prepare()));
    {
        auto writer = runTask(PartialWriter::open(destination.partial(), false));
        // Writes past 1 MiB fail with EFBIG, as a full disk would fail them.
        const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit saved {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit small = saved;
        // Only the soft limit is lowered; the hard limit stays, so the process may raise it again
        // afterwards.
        small.rlim_cur = 1024 * 1024;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        // Does not throw here: a chunk's failure is raised by the next write or by finish.
        runTask(writer->write(content.first(2 * 1024 * 1024)));
        EXPECT_THROW(runTask(writer->finish()), FileSystemError);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousSignal);
    }
    EXPECT_EQ(get(target_), "old");
    EXPECT_TRUE(get(destination._receipt()).endsWith(R"(,"complete":false})"));
    const QByteArray kept = get(destination.partial());
    // Of the 2 MiB chunk, exactly the first 1 MiB fits under the limit and stays. The writer was
    // destroyed at the end of the block above, and its chunk lands before that, so the file no
    // longer changes.
    ASSERT_EQ(kept, content.first(1024 * 1024));

    // The next attempt appends in odd pieces; the hash covers the kept prefix and the new bytes.
    auto writer = runTask(PartialWriter::open(destination.partial(), true));
    // The 2097275 missing bytes go in as 32 pieces of 65521 and a last one of 603, where mid()
    // stops at the end of the content.
    for (qsizetype at = kept.size(); at < content.size(); at += 65521) runTask(writer->write(content.mid(at, 65521)));
    const QString hash = runTask(writer->finish());
    EXPECT_EQ(hash, sha256Hex(content));
    runTask(destination.commit(hash));
    EXPECT_EQ(get(target_), content);
    EXPECT_FALSE(exists(destination._backup()));
}

// A hash handed in is the one checked against the listing: a wrong one never passes.
TEST_F(DownloadDestinationTest, HandedInHashIsHeldAgainstTheListing)
{
    const QByteArray content = bytesOf(400);
    auto destination = make(content);
    ASSERT_FALSE(runTask(destination.prepare()));
    put(destination.partial(), content);
    // The partial itself is correct; only the hash is wrong. The refusal shows that commit relies
    // on the hash it is given instead of reading the file again.
    EXPECT_EQ(failureOf(destination.commit(sha256Hex("something else"))),
              "Bad state: Downloaded file failed its integrity check. Please retry.");
    EXPECT_FALSE(exists(destination.partial()));
    EXPECT_FALSE(exists(target_));
}

TEST_F(DownloadDestinationTest, AFileAppearingAtTheLastMomentWins)
{
    const QByteArray content = bytesOf(300);
    auto destination = make(content);
    ASSERT_FALSE(runTask(destination.prepare()));
    put(destination.partial(), content);
    // Something takes the target between the flush and the placing.
    DownloadDestination::setStepObserver([this](std::string_view step) {
        // Runs inside commit, after the partial has been verified, so the placing step itself must
        // refuse an existing target; an earlier check cannot catch this.
        if (step == "commit:synced") put(target_, "theirs");
    });
    const std::string failure = failureOf(destination.commit());
    DownloadDestination::setStepObserver(nullptr);
    EXPECT_EQ(failure, "Bad state: The destination changed during download. Your existing file was preserved.");
    EXPECT_EQ(get(target_), "theirs");
    EXPECT_EQ(get(destination.partial()), content);

    QFile::remove(target_);
    // The refused commit kept both the partial and the prepared state, so once the target is free
    // the same destination commits without a new prepare or transfer.
    runTask(destination.commit());
    EXPECT_EQ(get(target_), content);
}

TEST_F(DownloadDestinationTest, SymbolicLinksAnywhereAboveAreRefused)
{
    const QString real = root_ + QStringLiteral("/real");
    QDir().mkpath(real);
    ASSERT_TRUE(QFile::link(real, root_ + QStringLiteral("/Shoot/linked")));
    // The link is a parent folder, not the target itself, and it is refused already in prepare.
    DownloadDestination viaLink(root_ + QStringLiteral("/Shoot/linked/a.jpg"), QStringLiteral("id"), 3, QString(),
                                false);
    EXPECT_EQ(failureOf(viaLink.prepare()), "Bad state: Choose a download destination without symbolic links.");

    const QByteArray content = bytesOf(10);
    auto destination = make(content);
    ASSERT_FALSE(runTask(destination.prepare()));
    put(destination.partial(), content);
    QFile::remove(target_);
    // The link appears after prepare and points to a file that does not exist, so commit must
    // check links again and must not create that file through it.
    ASSERT_TRUE(QFile::link(real + QStringLiteral("/x"), target_));
    EXPECT_EQ(failureOf(destination.commit()), "Bad state: Choose a download destination without symbolic links.");
    EXPECT_FALSE(exists(real + QStringLiteral("/x")));
}

TEST_F(DownloadDestinationTest, StepsAreObservable)
{
    std::vector<std::string> steps;
    // The observer refers to the local vector, so it must be cleared before the test returns.
    DownloadDestination::setStepObserver([&](std::string_view step) { steps.emplace_back(step); });
    const QByteArray content = bytesOf(20);
    auto destination = make(content);
    download(destination, content);
    DownloadDestination::setStepObserver(nullptr);
    EXPECT_EQ(steps.front(), "prepare:begin");
    EXPECT_EQ(steps.back(), "commit:done");
    EXPECT_NE(std::find(steps.begin(), steps.end(), "commit:placed"), steps.end());
}

} // namespace
} // namespace vorqa
