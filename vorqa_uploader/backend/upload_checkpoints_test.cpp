/*
 * Runs the checkpoint store against real files in a new temporary folder for each test. SetUp
 * points the data location there through the environment, and the store follows because it works
 * out its path on each call. The tests plant and inspect files with put and get, which bypass the
 * store, so its reading and its writing can be checked apart. They cover the place and modes of
 * the file, recovery from a backup, damaged content, the order of entries, the makeup of keys and
 * changes to a single entry.
 */
#include "vorqa_uploader/backend/upload_checkpoints.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <QDir>
#include <QFile>

#include "platform/errors.h"
#include "platform/temp.h"

#include <QCryptographicHash>

namespace vorqa {
namespace {

class UploadCheckpoints : public ::testing::Test {
protected:
    void SetUp() override
    {
        home_ = PrivateFolder::create(QStringLiteral("vorqa-checkpoints-"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home_.path()));
    }
    // The variable belongs to the whole process, so it is cleared before another test can see a
    // folder of this one.
    void TearDown() override { qunsetenv("XDG_DATA_HOME"); }

    QString folder() const { return home_.filePath(QStringLiteral("Vorqa World")); }
    QString file() const { return folder() + QStringLiteral("/resumable_uploads.json"); }

    // Returns void because ASSERT_TRUE needs that. A failed assertion leaves just this helper, and
    // the calling test goes on.
    static void put(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes);
    }
    // A file that cannot be opened and an empty file give the same empty result.
    static QByteArray get(const QString& path)
    {
        QFile in(path);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }

    PrivateFolder home_;
};

TEST_F(UploadCheckpoints, LivesInAPrivateFolderOfTheDataLocation)
{
    EXPECT_EQ(UploadCheckpointStore::checkpointFile(), file());
    struct stat info {};
    // The test itself creates no folder, so it must exist as a result of the checkpointFile call
    // above.
    ASSERT_EQ(::lstat(QFile::encodeName(folder()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    UploadCheckpointStore::write(Json::parse(R"({"k":{"fileId":"f"}})"));
    ASSERT_EQ(::lstat(QFile::encodeName(file()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(get(file()), R"({"k":{"fileId":"f"}})") << "compact JSON";
    // The exact list shows that neither the temporary nor the backup file outlives a successful
    // write.
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("resumable_uploads.json")});
}

TEST_F(UploadCheckpoints, OlderFolderIsMovedOnce)
{
    put(home_.filePath(QStringLiteral("Vorqa World Uploader/resumable_uploads.json")), R"({"old":{"fileId":"x"}})");
    // Nothing but read is called before the checks, so the older folder must be moved on the way
    // to the path, before the file is opened.
    EXPECT_EQ(UploadCheckpointStore::read(), Json::parse(R"({"old":{"fileId":"x"}})"));
    EXPECT_TRUE(QFileInfo(file()).exists());
    EXPECT_FALSE(QFileInfo::exists(home_.filePath(QStringLiteral("Vorqa World Uploader"))));
}

TEST_F(UploadCheckpoints, BackupIsReadOnlyWhenTheMainFileIsMissing)
{
    put(file() + QStringLiteral(".bak"), R"({"b":{"fileId":"from-backup"}})");
    EXPECT_EQ(UploadCheckpointStore::read(), Json::parse(R"({"b":{"fileId":"from-backup"}})"));

    // This write starts with a backup and no main file, so it also covers the case where the first
    // rename is skipped.
    UploadCheckpointStore::write(Json::parse(R"({"n":{"fileId":"new"}})"));
    EXPECT_FALSE(QFileInfo::exists(file() + QStringLiteral(".bak")));
    EXPECT_EQ(UploadCheckpointStore::read(), Json::parse(R"({"n":{"fileId":"new"}})"));

    put(file(), "not json");
    put(file() + QStringLiteral(".bak"), R"({"b":{"fileId":"good"}})");
    EXPECT_EQ(UploadCheckpointStore::read(), Json::object()) << "a damaged main file wins over a good backup";
}

TEST_F(UploadCheckpoints, DamagedContentReadsAsEmpty)
{
    // "[]" and "42" parse but are no objects, "{" and the empty text do not parse, and the last
    // two hold a member that is no object. The good entry "a" beside the bad "b" is lost with it.
    for (const char* content : {"[]", "{", "", "42", R"({"a":{"fileId":"x"},"b":1})", R"({"a":null})"}) {
        put(file(), content);
        EXPECT_EQ(UploadCheckpointStore::read(), Json::object()) << content;
    }
    put(file() + QStringLiteral(".tmp"), R"({"t":{"fileId":"never read"}})");
    QFile::remove(file());
    EXPECT_EQ(UploadCheckpointStore::read(), Json::object()) << "a left-over .tmp is never read";
}

TEST_F(UploadCheckpoints, EntriesKeepTheirPlaceAndOthersStayByteExact)
{
    // "zzz" stands before "aaa" on purpose: a map that sorts its keys would swap them and fail the
    // comparison of bytes.
    const QByteArray others =
        R"({"zzz":{"fileId":"other-user","transport":"single","transferred":true,"projectId":"p9","category":"raw_photos"},)"
        R"("aaa":{"fileId":"m","size":20000000,"modified":1700000000123,"projectId":"p1","category":"raw_videos"}})";
    put(file(), others);
    Json map = UploadCheckpointStore::read();
    map["mine"] = Json::parse(R"({"fileId":"f1","transport":"single","transferred":false})");
    // The value was true already, so the assignment must leave both the bytes and the position as
    // they were.
    map["zzz"]["transferred"] = true; // replaced in place
    UploadCheckpointStore::write(map);
    const QByteArray written = get(file());
    // The last byte of the old text is its closing brace. Without it, the old text must be an
    // exact prefix of the new one, with the added entry following after a comma.
    EXPECT_TRUE(written.startsWith(others.left(others.size() - 1))) << written.toStdString();
    EXPECT_TRUE(written.endsWith(R"(,"mine":{"fileId":"f1","transport":"single","transferred":false}})"));
}

TEST_F(UploadCheckpoints, KeyChangesWithEveryIdentifyingValue)
{
    const QString media = home_.filePath(QStringLiteral("shot.cr3"));
    put(media, "raw bytes");
    const QString key = UploadCheckpointStore::key("u1", "p1", "raw_photos", media);
    // SHA-256 has 32 bytes, written as two hex digits each.
    EXPECT_EQ(key.size(), 64);
    EXPECT_EQ(key, UploadCheckpointStore::key("u1", "p1", "raw_photos", media)) << "stable";
    EXPECT_NE(key, UploadCheckpointStore::key("u2", "p1", "raw_photos", media));
    EXPECT_NE(key, UploadCheckpointStore::key("u1", "p2", "raw_photos", media));
    EXPECT_NE(key, UploadCheckpointStore::key("u1", "p1", "raw_videos", media));
    EXPECT_NE(key, UploadCheckpointStore::key("u1", "p1", "raw_photos", home_.path() + "/./shot.cr3"))
        << "the path is used as given, never cleaned";

    // The fixed time gives a known value to compare with, whatever the clock says while the test
    // runs.
    struct utimbuf times {1700000000, 1700000000};
    ASSERT_EQ(::utime(QFile::encodeName(media).constData(), &times), 0);
    const QString touched = UploadCheckpointStore::key("u1", "p1", "raw_photos", media);
    EXPECT_NE(touched, key);
    put(media, "raw bytes, longer");
    // Writing the file changed its modification time, so the time is set back to leave the length
    // as the one difference from the touched key.
    ASSERT_EQ(::utime(QFile::encodeName(media).constData(), &times), 0);
    EXPECT_NE(UploadCheckpointStore::key("u1", "p1", "raw_photos", media), touched) << "the length counts";

    // Builds the key independently of the store: "raw bytes, longer" has 17 bytes, and 1700000000
    // s is 1700000000000 ms.
    const QString expected = QString::fromLatin1(
        QCryptographicHash::hash(QStringLiteral("u1|p1|raw_photos|%1|17|1700000000000").arg(media).toUtf8(),
                                 QCryptographicHash::Sha256)
            .toHex());
    EXPECT_EQ(UploadCheckpointStore::key("u1", "p1", "raw_photos", media), expected);

    // A relative path must give the same key as the current folder, a slash and that path joined
    // as plain text, with any ".." left in.
    const QString relative = QDir(QDir::currentPath()).relativeFilePath(media);
    EXPECT_EQ(UploadCheckpointStore::key("u1", "p1", "raw_photos", relative),
              UploadCheckpointStore::key("u1", "p1", "raw_photos", QDir::currentPath() + "/" + relative));
    EXPECT_THROW(UploadCheckpointStore::key("u1", "p1", "raw_photos", home_.filePath("missing")), FileSystemError);
}

TEST_F(UploadCheckpoints, UpdateChangesOneKeyOverWhatTheFileHoldsNow)
{
    UploadCheckpointStore::update("a", Json{{"fileId", "1"}});
    // Someone else wrote meanwhile: their entry stays.
    UploadCheckpointStore::write(Json::parse(R"({"a":{"fileId":"1"},"b":{"fileId":"2"}})"));
    UploadCheckpointStore::update("c", Json{{"fileId", "3"}});
    EXPECT_EQ(UploadCheckpointStore::read(), Json::parse(R"({"a":{"fileId":"1"},"b":{"fileId":"2"},"c":{"fileId":"3"}})"));
    // Removing "a" changes the file, while removing "missing" must leave "b" and "c" as they are.
    UploadCheckpointStore::update("a", std::nullopt);
    UploadCheckpointStore::update("missing", std::nullopt);
    EXPECT_EQ(UploadCheckpointStore::read(), Json::parse(R"({"b":{"fileId":"2"},"c":{"fileId":"3"}})"));
}

} // namespace
} // namespace vorqa
