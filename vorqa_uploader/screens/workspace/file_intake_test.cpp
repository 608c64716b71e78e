/*
 * Tests the file intake at two levels: the text rules are called directly with hand-made
 * summaries, and the rest drives a real workspace screen with a scripted service and file picker.
 * The screen tests start intake coroutines, let the event loop run until a flag or dialog appears,
 * then compare the screen's state and the number of backend calls. Calls that must not happen are
 * checked as well, since a stopped intake is mostly visible by what it leaves undone. Several
 * tests replace shared things such as the folder lister or the size of the global thread pool.
 */
#include "vorqa_uploader/screens/workspace/upload_test_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include <QLabel>
#include <QPushButton>
#include <QThreadPool>

#include "platform/async.h"
#include "platform/errors.h"
#include "testsupport/screenshot.h"

namespace vorqa {
namespace {

using test::processEvents;
using test::runTask;
using test::waitUntil;
using namespace std::chrono_literals;

// Numbers start at 1, so lines("r", 7) gives r1 to r7 and the expected texts can show exactly
// where the list is cut.
QStringList lines(const QString& prefix, int count)
{
    QStringList out;
    for (int i = 1; i <= count; ++i) out << prefix + QString::number(i);
    return out;
}

TEST(IntakeSummaryRules, TitlesAndTextsFollowTheCounts)
{
    struct Row {
        const char* name;
        // Filled in by position: rejected, nameProblems, rejection lines, failure lines. The
        // counts are written by hand and must agree with the number of rejection lines, or the
        // remainder in the text would not fit the lines shown.
        IntakeSummary summary;
        QString title;
        QString text;
    };
    // The rows cover the limits: 3 of 3 rejections being name problems changes the title, 7
    // rejections print five lines and a remainder of 2, and five failures with one repeat print
    // three lines.
    const Row rows[] = {
        {"three renames",
         {3, 3, {"a.jpg: R1", "b.jpg: R2", "c.jpg: R3"}, {}},
         "Files need renaming",
         "3 files were skipped and will not be listed or uploaded.\n\na.jpg: R1\n\nb.jpg: R2\n\nc.jpg: R3"},
        {"seven rejections and one failure",
         {7, 0, lines("r", 7), {"x.jpg: F"}},
         "Files could not be checked",
         "7 files were skipped and will not be listed or uploaded.\n\n1 file could not be checked and was not "
         "uploaded.\n\nx.jpg: F\n\nr1\n\nr2\n\nr3\n\nr4\n\nr5\n\n2 more files were not uploaded."},
        {"six rejections: plural for one more",
         {6, 1, lines("r", 6), {}},
         "Some files were not uploaded",
         "6 files were skipped and will not be listed or uploaded.\n\nr1\n\nr2\n\nr3\n\nr4\n\nr5\n\n1 more files "
         "were not uploaded."},
        {"repeated failure lines count once, three at most",
         {0, 0, {}, {"a: F", "a: F", "b: F", "c: F", "d: F"}},
         "Files could not be checked",
         "5 files could not be checked and were not uploaded.\n\na: F\n\nb: F\n\nc: F"},
        {"one rejection",
         {1, 0, {"a.txt: T"}, {}},
         "Some files were not uploaded",
         "1 file was skipped and will not be listed or uploaded.\n\na.txt: T"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(summaryTitle(row.summary), row.title) << row.name;
        EXPECT_EQ(summaryText(row.summary), row.text) << row.name;
    }
}

TEST(IntakeSummaryRules, RejectionAndFailureTexts)
{
    EXPECT_EQ(rejectionText("Blocked: the file could not be decoded as a real image."),
              "Image processing failed. Please try again or export a fresh copy of this image.");
    EXPECT_EQ(rejectionText("Blocked: the file could not be decoded as real media."),
              "Media processing failed. Please try again or export a fresh copy of this file.");
    EXPECT_EQ(rejectionText("Blocked: the camera RAW data is invalid or unsupported."),
              "RAW image processing failed. This file may be damaged or use a camera format that is not supported.");
    // Only the first prefix goes, with all the spaces after it; the second "Blocked:" is part of
    // the message.
    EXPECT_EQ(rejectionText("Blocked:   the file is empty. Blocked: again"), "the file is empty. Blocked: again");
    EXPECT_EQ(rejectionText("blocked: lower case stays"), "blocked: lower case stays");
    EXPECT_EQ(rejectionText("TXT files are not supported in Instagram."), "TXT files are not supported in Instagram.");

    // The lambda is generic so that make_exception_ptr sees the concrete type. Taking a base class
    // here would slice the error, and every case would end in the general sentence.
    const auto line = [](auto error) { return checkerFailureLine("a.jpg", std::make_exception_ptr(error)); };
    EXPECT_EQ(line(FileSystemError("gone")),
              "a.jpg: The image checker could not start or read the file. Check free disk space and file access, or "
              "reinstall Vorqa World, then retry.");
    EXPECT_EQ(line(TimeoutError("slow", std::chrono::milliseconds(1))), "a.jpg: Media checking took too long. Please try again.");
    EXPECT_EQ(line(StateError("odd")), "a.jpg: The file could not be checked. Please try again.");
}

class FileIntakeTest : public test::UploadFixture {};

TEST_F(FileIntakeTest, ATreeBecomesOneSortedListWithoutSkippedNamesLinksOrFifos)
{
    openCollection();
    const QString root = files.filePath("drop");
    // Of these eight names three are skipped: Thumbs.db, .DS_Store and the one starting with "._".
    // A.jpg and a.jpg need a file system that tells upper and lower case apart.
    for (const char* name : {"Thumbs.db", ".DS_Store", "._IMG_0001.JPG", "B.jpg", "a.jpg", "A.jpg", "sub/c.jpg",
                             "<b>x&amp;.jpg"})
        writeFile(QStringLiteral("drop/") + name, "x");
    ASSERT_EQ(::symlink((root + "/a.jpg").toUtf8().constData(), (root + "/link.jpg").toUtf8().constData()), 0);
    // A link to itself gives an error as soon as something follows it, so this entry would make
    // the listing throw if it used status instead of symlink_status.
    ASSERT_EQ(::symlink((root + "/loop").toUtf8().constData(), (root + "/loop").toUtf8().constData()), 0);
    ASSERT_EQ(::mkfifo((root + "/pipe.jpg").toUtf8().constData(), 0600), 0);
    // The byte 0xff can never occur in UTF-8, so this name does not survive a trip through
    // QString. The file is created with the native open call for that reason.
    const QByteArray raw = QFile::encodeName(root) + "/bad\xff.jpg";
    QFile bad(QString::fromUtf8(raw));
    const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);

    // The folder and a file inside it again: that path is taken once, at its first place.
    const QStringList found = state()->_filesFromPaths({root, root + "/B.jpg", root + "/link.jpg", root + "/missing"});
    const QString fffd = QString(QChar(0xFFFD));
    // Five ordinary names and the one with the bad byte remain. "<" sorts before the letters,
    // A.jpg comes before a.jpg by its bytes, and B.jpg comes before "bad" because "." is smaller
    // than "a" once both are in lower case.
    EXPECT_EQ(found, (QStringList{root + "/<b>x&amp;.jpg", root + "/A.jpg", root + "/a.jpg", root + "/B.jpg",
                                  root + "/bad" + fffd + ".jpg", root + "/sub/c.jpg"}));
}

TEST_F(FileIntakeTest, AFolderThatCannotBeReadAbortsWithItsName)
{
    openCollection();
    const QString root = files.filePath("photos");
    writeFile("photos/a.jpg", "x");
    // The lister is replaced instead of changing folder permissions, which would not stop a test
    // run by a privileged user. The path it throws is the folder itself, and its last component
    // becomes the name in the message.
    folderLister() = [](const std::filesystem::path& folder) -> std::vector<std::filesystem::path> {
        throw FileSystemError("This folder could not be read.", folder.native(), EACCES);
    };
    picker->answerFolder(root);
    runTask(state()->_selectFolder());
    EXPECT_EQ(state()->_lastError, "photos: This folder could not be read. Check file access, then retry.");
    EXPECT_FALSE(state()->_checking);
    EXPECT_TRUE(state()->_uploadRows.empty());
    // The listing fails before _prepareAndUpload is reached, so the accepted-use question is never
    // sent.
    EXPECT_EQ(calls("getAcceptableUseStatus"), 0u);
    EXPECT_EQ(picker->folderCalls, QStringList{"Choose Instagram folder"});
}

TEST_F(FileIntakeTest, AllAcceptedUploadsAtOnceWithoutADialog)
{
    openCollection();
    const QString photo = copyFixture("photo.jpg");
    picker->answerFiles({photo});
    bool done = false;
    // The lambda has no captures and takes everything as parameters. Parameters are copied into
    // the coroutine frame, while captures would live in the temporary lambda, which is gone after
    // this statement although the coroutine is still suspended.
    startDetached([](UploaderWorkspaceScreenState* s, bool* d) -> QCoro::Task<void> {
        co_await s->_selectFiles();
        *d = true;
    }(state(), &done));
    ASSERT_TRUE(waitUntil([&] { return done; }, 120s));
    EXPECT_EQ(picker->fileCalls.size(), 1);
    EXPECT_EQ(picker->fileCalls.front().title, "Choose Instagram files");
    EXPECT_TRUE(picker->fileCalls.front().multiple);
    ASSERT_EQ(state()->_uploadRows.size(), 1u);
    EXPECT_TRUE(state()->_uploadRows.front()->transferred);
    EXPECT_EQ(calls("completeCreatorProjectUpload"), 1u);
    EXPECT_EQ(window->findChild<QDialog*>(QStringLiteral("upload-summary-dialog")), nullptr);
    // The hold was released before the upload began, and the finished run must leave the next
    // intake free to start.
    EXPECT_FALSE(state()->_intakeOpen);
    EXPECT_TRUE(test::leftovers(*temp).isEmpty()) << test::leftovers(*temp).join(", ").toStdString();
}

TEST_F(FileIntakeTest, NoneAcceptedShowsTheSummaryAndNoRun)
{
    openCollection();
    const QString png = copyFixture("photo.png", "disguised.jpg");
    const QString tiny = writeFile("tiny.jpg", "12345678901");
    // The literal is split because a hex escape takes in every hex digit that follows; written as
    // one string, the E would become part of the escape. Four bytes plus 60 zeros make a 64-byte
    // file.
    QByteArray elf("\x7f" "ELF", 4);
    elf.append(QByteArray(60, '\0'));
    const QString program = writeFile("program.jpg", elf);
    QByteArray cut;
    {
        QFile whole(test::fixture("photo.jpg"));
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        cut = whole.readAll();
        // The headers without the scan: no picture to decode.
        cut.truncate(cut.indexOf("\xff\xda"));
    }
    const QString broken = writeFile("cut.jpg", cut);
    // cut.jpg comes first both in this list and in alphabetical order, so its line is the first
    // one after the count and startsWith can check the two together.
    intake({broken, png, program, tiny}, true);
    EXPECT_TRUE(state()->_uploadRows.empty());
    EXPECT_EQ(calls("beginCreatorProjectUpload"), 0u);
    EXPECT_EQ(summaryTitleSeen, "Some files were not uploaded");
    EXPECT_TRUE(summaryTextSeen.startsWith("4 files were skipped and will not be listed or uploaded.\n\ncut.jpg: "
                                           "Media processing failed. Please try again or export a fresh copy of "
                                           "this file."))
        << summaryTextSeen.toStdString();
    EXPECT_TRUE(summaryTextSeen.contains("program.jpg: this is a program, script, document, or archive—not media."))
        << summaryTextSeen.toStdString();
    EXPECT_TRUE(summaryTextSeen.contains("tiny.jpg: the file is empty or too small to be valid media."));
    EXPECT_FALSE(state()->_intakeOpen);
}

TEST_F(FileIntakeTest, AMovInAPrivateCollectionIsARawVideoAndTextIsRejected)
{
    openCollection();
    // The project is copied, marked private and put back, so only this screen's selection changes.
    // The flag alone switches the intake from the selected category to one chosen per file.
    UploaderProject own = *state()->_selectedProject;
    own.privateCollection = true;
    state()->_selectedProject = own;
    const QString mov = copyFixture("clip.mov");
    const QString text = writeFile("notes.txt", "hello there, this is text");
    intake({mov, text}, true);
    ASSERT_EQ(state()->_uploadRows.size(), 1u);
    EXPECT_EQ(state()->_uploadRows.front()->category, UploadCategory::rawVideos);
    // The intake itself sets "Compatibility check passed", so this status shows that a later step
    // has already taken over the row.
    EXPECT_EQ(state()->_uploadRows.front()->status, "Checking file");
    // A .txt path is not a supported raw video, so it falls back to rawPhotos, and the message
    // names that category.
    EXPECT_TRUE(summaryTextSeen.contains("notes.txt: TXT files are not supported in RAW & original photos."))
        << summaryTextSeen.toStdString();
}

TEST_F(FileIntakeTest, AcceptableUseDeclinedOrFailingChecksNothing)
{
    openCollection();
    const QString photo = copyFixture("photo.jpg");
    seed({{"acceptableUse", nullptr}});
    bool done = false;
    startDetached([](UploaderWorkspaceScreenState* s, QStringList f, bool* d) -> QCoro::Task<void> {
        co_await s->_prepareAndUpload(std::move(f));
        *d = true;
    }(state(), {photo}, &done));
    QDialog* rules = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        rules = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        return rules != nullptr;
    }));
    // _checking is set before the question is asked, so the screen is already busy while the rules
    // are showing.
    EXPECT_TRUE(state()->_checking);
    rules->reject();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_FALSE(state()->_checking);
    EXPECT_FALSE(state()->_lastError);
    EXPECT_TRUE(state()->_uploadRows.empty());

    service.script("getAcceptableUseStatus", local::Reply::error("The rules could not be loaded."));
    // This second run also proves that the declined one cleaned up. Had _checking or _intakeOpen
    // stayed set, the guard would return at once and _lastError would remain empty.
    runTask(state()->_prepareAndUpload({photo}));
    EXPECT_FALSE(state()->_checking);
    EXPECT_EQ(state()->_lastError, "The rules could not be loaded.");
    EXPECT_EQ(calls("beginCreatorProjectUpload"), 0u);
}

// The screen retired (a sign-out, say) while a file's check is failing: the intake ends there and
// touches nothing of the screen.
TEST_F(FileIntakeTest, AScreenRetiredWhileACheckFailsIsLeftAlone)
{
    openCollection();
    // The checks wait in the pool's one thread until the screen is gone; hidden, the window paints
    // nothing, which would need the pool too.
    window->hide();
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    std::promise<void> gate;
    // The task occupies the only thread until the promise is fulfilled. The future is shared
    // because a plain std::future is move-only, and a lambda holding one could not be stored in a
    // std::function.
    pool->start([opened = gate.get_future().share()] { opened.wait(); });
    const auto done = std::make_shared<bool>(false);
    startDetached([](UploaderWorkspaceScreenState* s, QStringList f, std::shared_ptr<bool> d) -> QCoro::Task<void> {
        co_await s->_prepareAndUpload(std::move(f));
        *d = true;
    }(state(), {files.filePath("gone-1.jpg"), files.filePath("gone-2.jpg")}, done));
    EXPECT_TRUE(waitUntil([&] { return calls("getAcceptableUseStatus") == 1u; }));
    processEvents(300ms); // the rules' answer arrives; the first check waits in the pool
    EXPECT_FALSE(*done);
    // The order matters: the screen goes first and the gate opens afterwards, so the check of the
    // first missing file fails when there is no screen left. The second file would still be
    // waiting its turn if the loop went on.
    window.reset();
    gate.set_value();
    EXPECT_TRUE(waitUntil([&] { return *done; }));
    // The pool belongs to the whole process, so its work must be finished and its thread count
    // restored before the next test uses it.
    pool->waitForDone();
    pool->setMaxThreadCount(threads);
}

TEST_F(FileIntakeTest, ASecondIntakeWhileTheSummaryIsOpenIsDropped)
{
    openCollection();
    const QString photo = copyFixture("photo.jpg");
    const QString text = writeFile("notes.txt", "hello there, this is text");
    bool done = false;
    startDetached([](UploaderWorkspaceScreenState* s, QStringList f, bool* d) -> QCoro::Task<void> {
        co_await s->_prepareAndUpload(std::move(f));
        *d = true;
    }(state(), {photo, text}, &done));
    QDialog* summary = waitForDialog(QStringLiteral("upload-summary-dialog"));
    ASSERT_NE(summary, nullptr);
    // Checking is already over at this point, so only _intakeOpen can refuse the drop that
    // follows.
    EXPECT_FALSE(state()->_checking);
    EXPECT_TRUE(state()->_intakeOpen);
    state()->refreshNow();
    test::saveScreenshot(summary, QStringLiteral("file_intake_summary"));
    // The second drop while the dialog is open: nothing of it, and the first run keeps its row.
    runTask(state()->_handleDrop({copyFixture("photo.png")}));
    EXPECT_EQ(state()->_uploadRows.size(), 1u);
    summary->findChild<QPushButton*>(QStringLiteral("upload-summary-continue"))->click();
    ASSERT_TRUE(waitUntil([&] { return done; }, 120s));
    ASSERT_EQ(state()->_uploadRows.size(), 1u);
    EXPECT_TRUE(state()->_uploadRows.front()->transferred);
    // One upload address was requested in total, so the dropped PNG never reached a run of its
    // own.
    EXPECT_EQ(calls("createR2UploadUrl"), 1u);
    EXPECT_FALSE(state()->_intakeOpen);
}

} // namespace
} // namespace vorqa
