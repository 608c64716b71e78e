/*
 * Drives the file preview dialog as a user would, by clicks, keys and gestures, and checks the
 * zoom, the arrow keys, the busy state, deletion, downloads and the panel shown when no picture
 * can be. The Preview fixture opens a dialog detached, so a test goes on while the dialog is up
 * and waits for each state by polling with waitUntil. A held folder picker freezes a download at
 * its first question, which makes the busy state last long enough to inspect. Download tests add a
 * real target folder and compare the bytes that land there. A step that sets an answer, such as
 * the picker's folder, has to come before the click that asks for it.
 */
#include "vorqa_uploader/screens/file_preview_dialog.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QGestureEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNativeGestureEvent>
#include <QPinchGesture>
#include <QPointingDevice>
#include <QPushButton>
#include <QWheelEvent>

#include "platform/async.h"
#include "platform/errors.h"
#include "platform/ui/messages.h"
#include "vorqa_uploader/screens/file_screens_test_fixture.h"

namespace vorqa {
namespace {

using test::processEvents;
using test::runTask;
using test::waitUntil;

const QColor lime{0xC8, 0xF5, 0x6A};

// A picker whose folder answer waits until the test releases it, so a download stays busy.
class HeldPicker final : public ui::FilePicker {
public:
    // What openFolder answers once released; left unset it is none, which a download takes as a
    // cancelled choice.
    std::optional<QString> folder;
    // Turns true when the download has reached the folder question, so a test waiting on it knows
    // the dialog is busy and will stay so.
    bool asked = false;
    bool released = false;

    // Answers at once with no files; only the folder question is held.
    QCoro::Task<QStringList> openFiles(QString, QStringList, bool) override { co_return QStringList(); }
    QCoro::Task<std::optional<QString>> openFolder(QString) override
    {
        // Set before the first suspension, then released is polled every 5 ms; a test that never
        // sets released leaves the download busy.
        asked = true;
        while (!released) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        co_return std::optional<QString>(folder);
    }
};

// Opens a dialog as its openers do, without waiting for it.
void showDetached(QDialog* dialog)
{
    // The dialog is passed as an argument, not captured: a coroutine keeps its parameters in its
    // own frame, while captures would die with this temporary lambda. The QPointer turns null if
    // the dialog is deleted before the coroutine looks at it.
    startDetached([](QPointer<QDialog> shown) -> QCoro::Task<void> {
        if (shown) co_await ui::Navigator::showDialog(shown);
    }(dialog));
}

// Gives an empty string for a label that is missing or hidden within root, so comparing the text
// also checks that the line is shown. isVisibleTo ignores whether root itself is on screen.
QString text(QWidget* root, const QString& name)
{
    auto* label = root->findChild<QLabel*>(name);
    return label && label->isVisibleTo(root) ? label->text() : QString();
}

// Opens preview dialogs on the fixture's backend and project, and reads back how a download ended.
class Preview : public test::FileScreens {
protected:
    // What a test may vary about a dialog; the rest stays empty, which means no such action. Tests
    // fill it with designated initialisers, which must follow the order of these fields.
    struct Options {
        std::function<void()> previous;
        std::function<void()> next;
        std::optional<QString> position;
        DeleteAction del;
        SharedUrlRequestPtr url;
    };

    // Builds the dialog with home as parent, shows it detached and returns once it is visible. The
    // preview may still be loading then, so a test that needs the picture has to wait for it.
    ProjectFilePreviewDialog* open(const DesktopDownloadFile& file, Options options = {})
    {
        // Without a request from the test, a real one is started for this file; passing a finished
        // request lets a test choose the outcome.
        SharedUrlRequestPtr url = options.url ? options.url
                                              : SharedUrlRequest::start(backend->projectFilePreviewUrl(file, projectId));
        auto* dialog = new ProjectFilePreviewDialog(backend, projectId, file, lime, url, std::nullopt,
                                                    options.previous, options.next, options.position, options.del, home);
        showDetached(dialog);
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns one.
        EXPECT_TRUE(waitUntil([&] { return dialog->isVisible(); }));
        return dialog;
    }

    QString downloadsTo(ProjectFilePreviewDialog* dialog)
    {
        click(dialog, u"preview-download"_qs);
        // This also holds before a download begins, so the wait relies on the click having set the
        // busy flag already.
        EXPECT_TRUE(waitUntil([&] { return !dialog->content()->_downloading(); }, std::chrono::milliseconds(30000)));
        return dialog->content()->_message().value_or(dialog->content()->_errorMessage().value_or(u"<none>"_qs));
    }
};

TEST(SaveAsName, KeepsTheExtensionAndTheNameRules)
{
    // 251 letters and the 4 bytes of ".jpg" make exactly 255 bytes, the longest name accepted; the
    // next name has one letter more and is refused at 256.
    const QString name255 = QString(251, u'a') + u".jpg"_qs;
    const QString name256 = QString(252, u'a') + u".jpg"_qs;
    // The accented letter takes two bytes in UTF-8, so these 130 characters fill the limit to the
    // last byte.
    const QString longUtf8 = QString(125, QChar(0x00E9)) + u"a.jpg"_qs; // 250 + 5 bytes
    struct Row {
        QString typed;
        std::optional<QString> problem;
    };
    // The name rules come before the extension rule: "x.jpg " is told about its whitespace, not
    // about an extension that no longer matches. ".jpg" alone counts as a name without an
    // extension, and "x.JPG" passes because case is ignored.
    const std::vector<Row> rows{
        {u"CON.jpg"_qs, u"Rename this file: this name is reserved by Windows."_qs},
        {name255, std::nullopt},
        {longUtf8, std::nullopt},
        {name256, u"Shorten this filename: its encoded name exceeds the 255-byte limit."_qs},
        {u"x.JPG"_qs, std::nullopt},
        {u"x.jpg"_qs, std::nullopt},
        {u"x.png"_qs, u"Keep the original .jpg file extension."_qs},
        {u"x"_qs, u"Keep the original .jpg file extension."_qs},
        {u".jpg"_qs, u"Keep the original .jpg file extension."_qs},
        {u"x.jpg "_qs, u"Rename this file: filenames cannot start or end with whitespace, or end with a dot."_qs},
        {u"x.jpg."_qs, u"Rename this file: filenames cannot start or end with whitespace, or end with a dot."_qs},
    };
    for (const Row& row : rows) EXPECT_EQ(saveAsProblem(row.typed, u".jpg"_qs), row.problem) << row.typed.toStdString();
    // A file without an extension keeps having none.
    EXPECT_EQ(saveAsProblem(u"README"_qs, {}), std::nullopt);
}

TEST_F(Preview, ZoomStaysBetweenFittedAndEightTimesByWheelAndPinch)
{
    ZoomableImageView view(home);
    // A 1200 × 800 picture in a 600 × 400 view fits at 600/1200 = 400/800 = 0.5, so the transform
    // should read 0.5 at zoom 1 and 4.0 at zoom 8.
    view.resize(600, 400);
    view.show();
    QImage picture(1200, 800, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    view.setImage(picture);
    const QPointF centre(300, 200);
    // One wheel notch is a delta of 120. The event goes to the viewport, where a scroll area
    // receives its mouse input.
    auto wheel = [&](int delta) {
        QWheelEvent event(centre, view.viewport()->mapToGlobal(centre), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view.viewport(), &event);
    };
    // Far more notches than the range needs, so both ends are reached whatever a single notch
    // multiplies by, and the extra ones must change nothing.
    for (int i = 0; i < 40; ++i) wheel(120);
    EXPECT_DOUBLE_EQ(view.zoom(), ZoomableImageView::maximumZoom);
    EXPECT_NEAR(view.transform().m11(), 0.5 * 8, 1e-9) << "8× the fitted scale of one half";
    for (int i = 0; i < 40; ++i) wheel(-120);
    EXPECT_DOUBLE_EQ(view.zoom(), 1.0);
    EXPECT_NEAR(view.transform().m11(), 0.5, 1e-9);

    // The value of a native zoom gesture is a change and not a factor: 0.5 means times 1.5.
    auto native = [&](double value) {
        QNativeGestureEvent event(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, centre, centre,
                                  view.viewport()->mapToGlobal(centre), value, QPointF());
        QCoreApplication::sendEvent(view.viewport(), &event);
    };
    native(0.5);
    EXPECT_DOUBLE_EQ(view.zoom(), 1.5);
    // Each step doubles: 1.5, 3, 6, then 12 is held at 8.
    for (int i = 0; i < 10; ++i) native(1.0);
    EXPECT_DOUBLE_EQ(view.zoom(), 8.0);
    // Each step multiplies by 0.1: 8 becomes 0.8, which is held at 1.
    for (int i = 0; i < 10; ++i) native(-0.9);
    EXPECT_DOUBLE_EQ(view.zoom(), 1.0);

    auto pinch = [&](double factor) {
        // The event only points to the gesture, so the gesture is declared first and outlives it.
        QPinchGesture gesture;
        // The flag marks the scale factor as the part that changed in this step.
        gesture.setChangeFlags(QPinchGesture::ScaleFactorChanged);
        gesture.setScaleFactor(factor);
        gesture.setCenterPoint(view.viewport()->mapToGlobal(centre));
        QGestureEvent event(QList<QGesture*>{&gesture});
        QCoreApplication::sendEvent(view.viewport(), &event);
    };
    pinch(3.0);
    EXPECT_DOUBLE_EQ(view.zoom(), 3.0);
    // The factor is relative to the current zoom: 3 × 4 = 12 is held at 8, and below 8 × 0.01 =
    // 0.08 is held at 1.
    pinch(4.0);
    EXPECT_DOUBLE_EQ(view.zoom(), 8.0);
    pinch(0.01);
    EXPECT_DOUBLE_EQ(view.zoom(), 1.0);
}

TEST_F(Preview, ArrowsActOnAFirstPressOnlyAndNotWhileBusy)
{
    const DesktopDownloadFile file = image("a.jpg", test::jpegBytes(64, 64));
    int previous = 0;
    int next = 0;
    auto* dialog = open(file, {.previous = [&] { ++previous; }, .next = [&] { ++next; }, .position = u"2 of 3"_qs});
    // Sends one key press to the dialog and tells whether it was taken. Key events start out
    // accepted, so false means that the dialog explicitly ignored it.
    auto press = [&](Qt::Key key, bool repeat) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, QString(), repeat);
        QCoreApplication::sendEvent(dialog, &event);
        return event.isAccepted();
    };
    EXPECT_TRUE(press(Qt::Key_Right, false));
    EXPECT_TRUE(press(Qt::Key_Left, false));
    EXPECT_FALSE(press(Qt::Key_Right, true)) << "a repeat is left to the application";
    EXPECT_FALSE(press(Qt::Key_Left, true));
    EXPECT_EQ(next, 1);
    EXPECT_EQ(previous, 1);
    // Also when a button has the focus (a focused button would move the focus instead).
    auto* download = dialog->findChild<QPushButton*>(u"preview-download"_qs);
    // Sent to the button itself, so it has to be caught by the content's event filter before the
    // button handles it.
    QKeyEvent onButton(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QCoreApplication::sendEvent(download, &onButton);
    EXPECT_EQ(next, 2);
    EXPECT_EQ(text(dialog, u"preview-info"_qs),
              u"2 of 3 · "_qs + _formatBytes(file.size) + u" · Drag to inspect · Pinch or scroll to zoom"_qs);

    // From here on downloads ask this picker, and the dialog stays busy until released is set.
    auto held = std::make_shared<HeldPicker>();
    ui::setFilePicker(held);
    click(dialog, u"preview-download"_qs);
    ASSERT_TRUE(waitUntil([&] { return held->asked; }));
    // While busy the key is refused as well as without effect: it is not accepted and the counters
    // stand still.
    EXPECT_FALSE(press(Qt::Key_Right, false));
    EXPECT_FALSE(press(Qt::Key_Left, false));
    EXPECT_EQ(next, 2);
    EXPECT_EQ(previous, 1);
    EXPECT_FALSE(dialog->findChild<QPushButton*>(u"preview-next"_qs)->isEnabled());
    held->released = true; // cancelled
    ASSERT_TRUE(waitUntil([&] { return !dialog->content()->busy(); }));
    EXPECT_TRUE(dialog->findChild<QPushButton*>(u"preview-next"_qs)->isEnabled());

    // Without the action, the arrow is not taken.
    auto* single = open(file);
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QCoreApplication::sendEvent(single, &right);
    EXPECT_FALSE(right.isAccepted());
    // Without a next action the button is not there at all, rather than being disabled.
    EXPECT_EQ(single->findChild<QPushButton*>(u"preview-next"_qs), nullptr);
}

TEST_F(Preview, WhileDownloadingEscapeCloseAndTrashDoNothing)
{
    const DesktopDownloadFile file = image("a.jpg", test::jpegBytes(64, 64));
    int deletes = 0;
    // Counts its runs, so a single deletion slipping through during the download shows up below.
    auto* dialog = open(file, {.del = [&deletes]() -> QCoro::Task<bool> {
                                   ++deletes;
                                   co_return true;
                               }});
    auto held = std::make_shared<HeldPicker>();
    ui::setFilePicker(held);
    click(dialog, u"preview-download"_qs);
    ASSERT_TRUE(waitUntil([&] { return held->asked; }));
    EXPECT_TRUE(dialog->isBusy());
    EXPECT_EQ(dialog->findChild<QPushButton*>(u"preview-download"_qs)->text(), u"Downloading…"_qs);

    // Three separate ways to close: the key, reject() and the window's close; each has to be
    // refused while busy.
    QTest::keyClick(dialog, Qt::Key_Escape);
    dialog->reject();
    dialog->close();
    for (const QString& name : {u"preview-close"_qs, u"delete-preview-file"_qs, u"preview-download"_qs}) {
        auto* button = dialog->findChild<QPushButton*>(name);
        EXPECT_FALSE(button->isEnabled()) << name.toStdString();
        // click() on a disabled button does nothing, so this checks the buttons and not yet the
        // actions behind them.
        button->click();
    }
    // Calls the actions directly, past the disabled buttons, so their own busy check has to stop
    // them.
    startDetached(dialog->content()->_delete());
    startDetached(dialog->content()->_download());
    // Lets queued events run before looking, since a close or a delete might otherwise take effect
    // only later.
    processEvents(std::chrono::milliseconds(50));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(deletes, 0);

    held->released = true;
    ASSERT_TRUE(waitUntil([&] { return !dialog->isBusy(); }));
    EXPECT_TRUE(dialog->findChild<QPushButton*>(u"preview-close"_qs)->isEnabled());
    EXPECT_EQ(dialog->content()->_errorMessage(), std::nullopt) << "a cancelled folder choice shows nothing";
    click(dialog, u"preview-close"_qs);
    EXPECT_TRUE(waitUntil([&] { return !dialog->isVisible(); }));
}

TEST_F(Preview, TheDeleteActionsAnswerDecidesWhetherTheDialogCloses)
{
    const DesktopDownloadFile file = image("a.jpg", test::jpegBytes(64, 64));
    // The delete action's current behaviour, replaced between clicks. The lambdas' captures live
    // inside this function object and not in the running coroutine, so it must not be assigned
    // again until the delete in progress has ended.
    std::function<QCoro::Task<bool>()> answer;
    auto* dialog = open(file, {.del = [&answer]() -> QCoro::Task<bool> { co_return co_await answer(); }});

    // False means that nothing was deleted and that is no failure: the dialog stays, with neither
    // a notice nor an error.
    answer = []() -> QCoro::Task<bool> { co_return false; };
    click(dialog, u"delete-preview-file"_qs);
    ASSERT_TRUE(waitUntil([&] { return !dialog->content()->_deleting(); }));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(notices->text(), QString());
    EXPECT_EQ(dialog->content()->_errorMessage(), std::nullopt);

    answer = []() -> QCoro::Task<bool> {
        // Suspends once before throwing, so the exception arrives through an await that really
        // waited.
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        throw StateError("The file could not be moved.");
    };
    click(dialog, u"delete-preview-file"_qs);
    ASSERT_TRUE(waitUntil([&] { return dialog->content()->_errorMessage().has_value(); }));
    EXPECT_EQ(*dialog->content()->_errorMessage(), u"The file could not be moved."_qs);
    EXPECT_EQ(text(dialog, u"preview-error"_qs), u"The file could not be moved."_qs);
    EXPECT_TRUE(dialog->isVisible());

    auto release = std::make_shared<bool>(false);
    // Keeps the delete running until released, so the button's busy text can be read.
    answer = [release]() -> QCoro::Task<bool> {
        while (!*release) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        co_return true;
    };
    click(dialog, u"delete-preview-file"_qs);
    processEvents(std::chrono::milliseconds(20));
    EXPECT_EQ(dialog->findChild<QPushButton*>(u"delete-preview-file"_qs)->text(), u"Moving to Trash…"_qs);
    EXPECT_EQ(dialog->content()->_errorMessage(), std::nullopt) << "cleared when the next attempt starts";
    *release = true;
    // The dialog closes and may be deleted right after: watch it through a guarded pointer.
    const QPointer<QWidget> closing = dialog;
    ASSERT_TRUE(waitUntil([&] { return !closing || !closing->isVisible(); }));
    EXPECT_EQ(notices->text(), u"File moved to Trash."_qs);
}

// Adds an existing folder for the picker to answer with, so downloads write real files.
class PreviewDownload : public Preview {
protected:
    void SetUp() override
    {
        // Runs first because the folder is made below root, which comes from the base fixture.
        Preview::SetUp();
        folderPath = root + u"/chosen"_qs;
        ASSERT_TRUE(QDir().mkpath(folderPath));
    }
    QString folderPath;
};

TEST_F(PreviewDownload, DownloadsTheRealBytesUnderTheFilesName)
{
    const std::string bytes = test::jpegBytes(320, 200, 9);
    const DesktopDownloadFile file = image("Sunset & dusk.jpg", bytes);
    auto* dialog = open(file);
    // The answer is set before the click, because the download asks for the folder first.
    picker->answerFolder(folderPath);
    const QString target = folderPath + u"/Sunset & dusk.jpg"_qs;
    EXPECT_EQ(downloadsTo(dialog), u"Downloaded to "_qs + target);
    EXPECT_EQ(picker->folderCalls, QStringList{u"Choose download folder"_qs});
    // Compared as one truth value, so a mismatch does not print the binary bytes.
    EXPECT_TRUE(contentOf(target).toStdString() == bytes);
    EXPECT_EQ(transfers(), 1u);
    EXPECT_DOUBLE_EQ(dialog->content()->_progress(), 1.0);
    EXPECT_EQ(text(dialog, u"preview-message"_qs), u"Downloaded to "_qs + target);
    test::saveScreenshot(dialog, u"file_preview_downloaded"_qs);

    // Cancelling the folder choice changes nothing and clears the line of a failure.
    EXPECT_EQ(downloadsTo(dialog), u"Downloaded to "_qs + target) << "the message stays until a transfer starts";
}

TEST_F(PreviewDownload, ANameWindowsRefusesGoesThroughSaveAsAndIsNamedInTheQuestion)
{
    const std::string bytes = test::jpegBytes(64, 64, 4);
    const DesktopDownloadFile file = image("CON.jpg", bytes);
    auto* dialog = open(file);
    // The chosen name exists already: the question names it, Cancel downloads nothing.
    const QString chosen = folderPath + u"/Console copy.JPG"_qs;
    {
        QFile old(chosen);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    // Runs a download up to an accepted Save As name: answers the folder, clicks download, waits
    // for the name dialog, tries a wrong extension and then saves the typed name. Whatever
    // follows, such as the replace question, is left to the caller.
    auto saveAs = [&](const QString& typed) -> SaveFilenameDialog* {
        picker->answerFolder(folderPath);
        click(dialog, u"preview-download"_qs);
        SaveFilenameDialog* asked = nullptr;
        EXPECT_TRUE(waitUntil([&] { return (asked = shown<SaveFilenameDialog>()); }));
        if (!asked) return nullptr;
        EXPECT_EQ(text(asked, u"save-as-text"_qs),
                  u"Rename this file: this name is reserved by Windows. The original cloud filename will stay unchanged."_qs);
        auto* field = asked->findChild<QLineEdit*>(u"save-as-name"_qs);
        // The field starts empty; the refused name is not offered again.
        EXPECT_TRUE(field->text().isEmpty());
        // A wrong extension must leave the dialog open with an error, and the same field must then
        // accept a better name.
        field->setText(u"x.png"_qs);
        click(asked, u"save-as-save"_qs);
        EXPECT_EQ(text(asked, u"save-as-error"_qs), u"Keep the original .jpg file extension."_qs);
        EXPECT_TRUE(asked->isVisible());
        field->setText(typed);
        click(asked, u"save-as-save"_qs);
        return asked;
    };
    saveAs(u"Console copy.JPG"_qs);
    QMessageBox* question = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (question = shown<QMessageBox>(u"replace-existing-file"_qs)); }));
    EXPECT_EQ(question->text(), u"Console copy.JPG already exists in this folder. Downloading will replace it."_qs);
    EXPECT_EQ(question->windowTitle(), u"Replace existing file?"_qs);
    click(question, u"replace-cancel"_qs);
    ASSERT_TRUE(waitUntil([&] { return !dialog->content()->_downloading(); }));
    // The old content and a transfer count of zero show that the question comes before anything is
    // fetched or written.
    EXPECT_EQ(contentOf(chosen), QByteArray("old"));
    EXPECT_EQ(transfers(), 0u);

    // Replace downloads with overwrite, under the name as typed.
    saveAs(u"Console copy.JPG"_qs);
    ASSERT_TRUE(waitUntil([&] { return (question = shown<QMessageBox>(u"replace-existing-file"_qs)); }));
    click(question, u"replace-confirm"_qs);
    ASSERT_TRUE(waitUntil([&] { return !dialog->content()->_downloading(); }, std::chrono::milliseconds(30000)));
    // The path keeps the capital .JPG: case is ignored when checking the extension, and the name
    // is used as typed.
    EXPECT_EQ(dialog->content()->_message(), u"Downloaded to "_qs + chosen);
    EXPECT_TRUE(contentOf(chosen).toStdString() == bytes);
    // The stored name is not written beside the chosen one.
    EXPECT_FALSE(QFileInfo::exists(folderPath + u"/CON.jpg"_qs));

    // Cancelled Save As: nothing.
    picker->answerFolder(folderPath);
    click(dialog, u"preview-download"_qs);
    SaveFilenameDialog* asked = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (asked = shown<SaveFilenameDialog>()); }));
    click(asked, u"save-as-cancel"_qs);
    ASSERT_TRUE(waitUntil([&] { return !dialog->content()->_downloading(); }));
    EXPECT_EQ(dialog->content()->_errorMessage(), std::nullopt);
}

TEST_F(PreviewDownload, OnlyAFileOrALinkAtTheTargetIsAskedAbout)
{
    const DesktopDownloadFile file = image("a.jpg", test::jpegBytes(64, 64));
    auto* dialog = open(file);
    const QString target = folderPath + u"/a.jpg"_qs;

    // A dangling link is there to be replaced, and the destination then refuses the link.
    ASSERT_EQ(::symlink("/nonexistent/elsewhere.jpg", QFile::encodeName(target).constData()), 0);
    // QFileInfo::exists follows the link to a file that is not there and says no, while lstat sees
    // the link itself.
    EXPECT_FALSE(QFileInfo::exists(target)) << "why QFileInfo::exists() is not the test";
    EXPECT_TRUE(downloadTargetExists(target));
    picker->answerFolder(folderPath);
    click(dialog, u"preview-download"_qs);
    QMessageBox* question = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (question = shown<QMessageBox>(u"replace-existing-file"_qs)); }));
    click(question, u"replace-confirm"_qs);
    ASSERT_TRUE(waitUntil([&] { return !dialog->content()->_downloading(); }, std::chrono::milliseconds(30000)));
    EXPECT_EQ(dialog->content()->_errorMessage(), u"Choose a download destination without symbolic links."_qs);
    // After the refusal the link is still there and still points to the same place.
    EXPECT_EQ(QFileInfo(target).symLinkTarget(), u"/nonexistent/elsewhere.jpg"_qs);
    // The link has to go before a folder can be made under the same name.
    ASSERT_EQ(::unlink(QFile::encodeName(target).constData()), 0);

    // A folder of that name is no file to replace: not asked, refused, left as it was.
    ASSERT_TRUE(QDir().mkpath(target + u"/inside"_qs));
    EXPECT_FALSE(downloadTargetExists(target));
    picker->answerFolder(folderPath);
    click(dialog, u"preview-download"_qs);
    ASSERT_TRUE(waitUntil([&] { return !dialog->content()->_downloading(); }, std::chrono::milliseconds(30000)));
    EXPECT_EQ(shown<QMessageBox>(), nullptr);
    EXPECT_EQ(dialog->content()->_errorMessage(), u"Could not read the file to check it."_qs)
        << "the destination's own refusal";
    EXPECT_EQ(dialog->content()->_message(), std::nullopt);
    EXPECT_TRUE(QFileInfo(target).isDir());
    // The folder's content shows that it was not emptied or replaced by the refused download.
    EXPECT_EQ(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{u"inside"_qs});
}

TEST_F(Preview, ALargePhotoShowsAndABombIsUnavailable)
{
    // 8000 × 5000 is 40,000,000 pixels, under the limit of 120,000,000; at four bytes each that is
    // 160,000,000 bytes, which also fits in 256 MiB.
    const DesktopDownloadFile large = image("s_8000x5000.jpg", test::jpegBytes(8000, 5000));
    auto* dialog = open(large);
    ASSERT_TRUE(waitUntil([&] { return dialog->content()->viewer()->hasImage(); }, std::chrono::milliseconds(30000)));
    EXPECT_TRUE(dialog->content()->viewer()->isVisibleTo(dialog));
    EXPECT_EQ(dialog->content()->viewer()->imageSize(), QSize(8000, 5000)) << "decoded at its full size";
    test::saveScreenshot(dialog, u"file_preview_large"_qs);
    dialog->reject();

    const DesktopDownloadFile bomb = image("bomb.png", test::bombPng(), "signature_full", "image/png");
    // 4096 equal bytes are no JPEG, so this one fails in decoding whatever its size.
    const DesktopDownloadFile broken = image("broken.jpg", std::string(4096, '\x5a'));
    // A refused picture and an unreadable one end alike: the unavailable panel, no image in the
    // viewer, and a download button that still works.
    for (const DesktopDownloadFile& file : {bomb, broken}) {
        auto* refused = open(file);
        auto* unavailable = refused->findChild<QWidget*>(u"preview-unavailable"_qs);
        ASSERT_TRUE(waitUntil([&] { return unavailable->isVisibleTo(refused); }, std::chrono::milliseconds(30000)))
            << file.name.toStdString();
        EXPECT_FALSE(refused->content()->viewer()->hasImage());
        EXPECT_TRUE(refused->findChild<QPushButton*>(u"preview-download"_qs)->isEnabled());
        refused->reject();
    }

    // A video without a picture: the camera, the note, downloading still possible.
    DesktopDownloadFile video;
    // Built by hand with no stored bytes, which is enough because nothing is downloaded here.
    video.id = u"v1"_qs;
    video.name = u"clip.mov"_qs;
    video.category = u"raw_videos"_qs;
    // An already finished request without an address: there is nothing to load, so the dialog goes
    // to the unavailable panel.
    auto* clip = open(video, {.url = SharedUrlRequest::ready(std::nullopt)});
    auto* unavailable = clip->findChild<QWidget*>(u"preview-unavailable"_qs);
    ASSERT_TRUE(waitUntil([&] { return unavailable->isVisibleTo(clip); }));
    EXPECT_EQ(text(clip, u"preview-video-note"_qs), u"Video thumbnail · Download the original video to play it."_qs);
    test::saveScreenshot(clip, u"file_preview_video"_qs);
}

} // namespace
} // namespace vorqa
