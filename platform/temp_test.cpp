/*
 * Runs private folders and atomic file writes against the real file system and checks what is left
 * on disk: permission bits, links, leftover files. Each test makes its own temporary folder
 * through PrivateFolder and relies on the destructor to clear it, so the class under test is also
 * the fixture of the AtomicFile tests. Refusals are expected as FileSystemError, and several tests
 * then check that the refused or failed call changed nothing.
 */
#include "platform/temp.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/atomic_file.h"
#include "platform/errors.h"

namespace vorqa {
namespace {

// Uses lstat, so a symbolic link would report its own mode and not its target's. The mask keeps
// the setuid, setgid and sticky bits, so a match with 0700 also proves those are clear. If lstat
// fails, the expectation is recorded and the zeroed struct gives 0.
mode_t modeOf(const QString& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
    return info.st_mode & 07777;
}

TEST(OwnPrivateFolder, MadeWhenMissingAndAcceptedOnlyAsARealPrivateDirectory)
{
    auto parent = PrivateFolder::create(QStringLiteral("vorqa-test-own-"));
    const QString made = parent.filePath(QStringLiteral("made"));
    ensureOwnPrivateFolder(made, "unsafe");
    EXPECT_EQ(modeOf(made), 0700u);
    EXPECT_NO_THROW(ensureOwnPrivateFolder(made, "unsafe")) << "an existing private folder is reused";

    const QString open = parent.filePath(QStringLiteral("open"));
    ASSERT_TRUE(QDir().mkdir(open));
    // The mode mkdir gives depends on the umask, so it is set explicitly; the last check of this
    // test compares against exactly 0755.
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0755), 0);
    const QString link = parent.filePath(QStringLiteral("link"));
    // The link points at a folder that was accepted above, so a refusal can only come from the
    // link itself.
    ASSERT_TRUE(QFile::link(made, link));
    const QString file = parent.createFile(QStringLiteral("file"));
    for (const QString& unsafe : {open, link, file}) {
        try {
            ensureOwnPrivateFolder(unsafe, "unsafe");
            // Records the failure without leaving the loop, so the remaining paths are still
            // tried.
            ADD_FAILURE() << unsafe.toStdString() << " was accepted";
        } catch (const FileSystemError& error) {
            EXPECT_EQ(error.message(), "unsafe");
            EXPECT_EQ(error.path(), unsafe.toStdString());
        }
    }
    EXPECT_EQ(modeOf(open), 0755u) << "a refused folder is left as it was";
}

TEST(PrivateFolder, IsPrivateAndRemovedWithItsOwner)
{
    // Declared outside the block, so the path can still be checked once the folder's owner is
    // gone.
    QString path;
    {
        auto folder = PrivateFolder::create(QStringLiteral("vorqa-test-"));
        path = folder.path();
        EXPECT_TRUE(QFileInfo(path).fileName().startsWith(QLatin1String("vorqa-test-")));
        EXPECT_EQ(modeOf(path), 0700u);
        const QString file = folder.createFile(QStringLiteral("a.bin"));
        EXPECT_EQ(modeOf(file), 0600u);
        EXPECT_THROW(folder.createFile(QStringLiteral("a.bin")), FileSystemError) << "O_EXCL";
        EXPECT_THROW(folder.createFile(QStringLiteral("../escape")), FileSystemError);

        // Both objects end with this block, and the moved-from one must no longer own the path.
        // The folder still exists after the move and goes when the block closes.
        PrivateFolder moved = std::move(folder);
        EXPECT_TRUE(folder.isNull());
        EXPECT_EQ(moved.path(), path);
        EXPECT_TRUE(QFileInfo::exists(path));
    }
    EXPECT_FALSE(QFileInfo::exists(path)) << "the destructor removes it";
}

TEST(PrivateFolder, RemoveUnlocksReadOnlyFoldersAndKeepsLinkTargets)
{
    auto outside = PrivateFolder::create(QStringLiteral("vorqa-test-outside-"));
    const QString kept = outside.createFile(QStringLiteral("kept.txt"));

    auto folder = PrivateFolder::create(QStringLiteral("vorqa-test-"));
    const QString inner = folder.filePath(QStringLiteral("locked/deeper"));
    ASSERT_TRUE(QDir().mkpath(inner));
    // The temporary QFile closes at the end of the statement and leaves an empty file. It has to
    // be made before the folders become 0500, because adding or deleting an entry needs write
    // permission on the folder holding it.
    QFile(inner + QStringLiteral("/f")).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QFile::link(outside.path(), folder.filePath(QStringLiteral("link"))));
    ::chmod(QFile::encodeName(inner).constData(), 0500);
    ::chmod(QFile::encodeName(folder.filePath(QStringLiteral("locked"))).constData(), 0500);

    // Taken before remove(), which leaves the object null.
    const QString path = folder.path();
    folder.remove();
    EXPECT_TRUE(folder.isNull());
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(QFileInfo::exists(kept)) << "links are removed, never followed";
}

TEST(PrivateFolder, FailuresAreFileSystemErrors)
{
    EXPECT_THROW(PrivateFolder::create(QStringLiteral("x-"), QStringLiteral("/nonexistent/folder")), FileSystemError);
    if (::geteuid() == 0) return; // root may write into any folder
    auto parent = PrivateFolder::create(QStringLiteral("vorqa-test-"));
    ::chmod(QFile::encodeName(parent.path()).constData(), 0500);
    EXPECT_THROW(PrivateFolder::create(QStringLiteral("x-"), parent.path()), FileSystemError);
}

TEST(AtomicFile, ReplacesWholeAndLeavesNoTemporaries)
{
    auto folder = PrivateFolder::create(QStringLiteral("vorqa-test-"));
    const QString target = folder.filePath(QStringLiteral("state.json"));
    writeFileAtomically(target, "first");
    writeFileAtomically(target, "second, longer");
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "second, longer");
    // Hidden entries are listed too, so a leftover temporary with a leading dot would also fail
    // the comparison.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("state.json")});
}

TEST(AtomicFile, FailureKeepsTheOldContent)
{
    auto folder = PrivateFolder::create(QStringLiteral("vorqa-test-"));
    const QString asFolder = folder.filePath(QStringLiteral("busy"));
    ASSERT_TRUE(QDir().mkpath(asFolder + QStringLiteral("/child")));
    EXPECT_THROW(writeFileAtomically(asFolder, "x"), FileSystemError) << "a non-empty folder cannot be replaced";
    EXPECT_TRUE(QFileInfo(asFolder).isDir());
    // The folder "busy" is not counted by the Files filter, so any entry here would be a temporary
    // left by the failed write.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 0);
    EXPECT_THROW(writeFileAtomically(QStringLiteral("/nonexistent/folder/file"), "x"), FileSystemError);
}

} // namespace
} // namespace vorqa
