/*
 * Runs the thumbnail widget and the list delegate against the fixtures' local service, checking
 * both what is shown and how many addresses were asked for. Loading is asynchronous, so the tests
 * pump the event loop: they wait on a condition where something must happen, and for a fixed time
 * where something must not. Request counts add up over a whole test, including the addresses a
 * test asks for itself, so the order of steps within a test matters.
 */
#include "vorqa_uploader/screens/project_file_thumbnail.h"

#include <limits>

#include <QAbstractListModel>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QListView>
#include <QScrollBar>

#include "vorqa_uploader/backend/linked_test_fixture.h"
#include "vorqa_uploader/screens/file_preview_dialog.h"
#include "vorqa_uploader/screens/file_screens_test_fixture.h"

namespace vorqa {
namespace {

using test::processEvents;
using test::runTask;
using test::waitUntil;

const QColor lime{0xC8, 0xF5, 0x6A};

// Fills in a record in memory only. The fields left out keep their defaults, previewFileId among
// them.
DesktopDownloadFile fileOf(const QString& id, const QString& name, const QString& category,
                           const QString& type = u"image/jpeg"_qs)
{
    DesktopDownloadFile file;
    file.id = id;
    file.name = name;
    file.category = category;
    file.contentType = type;
    return file;
}

class Thumbnail : public test::FileScreens {
protected:
    // The thumbnail becomes a child of home, which owns it from then on.
    ProjectFileThumbnail* make(const DesktopDownloadFile& file, SharedUrlRequestPtr url = {},
                               std::function<void()> tap = {}, DeleteAction del = {})
    {
        // Counted before the new thumbnail exists, so it doesn't count itself. The first lands at
        // x = 20, the second at 180, the third at 340, leaving 20 px between tiles 140 px wide.
        const auto before = home->findChildren<ProjectFileThumbnail*>().size();
        auto* thumb = new ProjectFileThumbnail(backend, projectId, file, lime, 140, 140, std::move(url),
                                               std::move(tap), std::move(del), home);
        thumb->move(20 + 160 * int(before), 20);
        thumb->show();
        return thumb;
    }

    // Tells only that the address request has answered, perhaps with no address; the image may
    // still be loading.
    static bool settled(ProjectFileThumbnail* thumb) { return thumb->_url() && thumb->_url()->isFinished(); }

    // The thumbnail as shown, once its request has answered and any image has had time to arrive.
    static QImage shownAfterSettling(ProjectFileThumbnail* thumb)
    {
        EXPECT_TRUE(waitUntil([&] { return settled(thumb); }));
        // A fixed wait, since nothing signals that an image is not going to come.
        processEvents(std::chrono::milliseconds(300));
        return thumb->grab().toImage();
    }
};

TEST_F(Thumbnail, PlaceholderIsTheCameraForVideosAndThePictureOtherwiseAndAsksNothingWithoutAnImage)
{
    auto* video = make(fileOf(u"v1"_qs, u"clip.mov"_qs, u"raw_videos"_qs, u"video/quicktime"_qs));
    auto* raw = make(fileOf(u"r1"_qs, u"shot.CR2"_qs, u"raw_photos"_qs, u"image/x-canon-cr2"_qs));
    const QImage videoShown = shownAfterSettling(video);
    const QImage rawShown = shownAfterSettling(raw);

    // The request did finish, and its answer is that there is no address.
    EXPECT_EQ(video->_url()->result(), std::nullopt);
    EXPECT_FALSE(video->hasImage());
    EXPECT_FALSE(raw->hasImage());
    EXPECT_EQ(addressRequests(), 0u) << "neither file names an image to ask for";

    // The same box (the accent at 12 % over the page), a different mark in its centre.
    const QColor page = home->palette().window().color();
    // This point lies inside the box but left of the icon, which covers 58 to 82, so it shows the
    // bare fill.
    const QColor fill = videoShown.pixelColor(20, 70);
    EXPECT_EQ(fill, rawShown.pixelColor(20, 70));
    // Each channel should lie 12 % of the way from the page to the accent: over a page red of 100,
    // lime's 200 gives 112. The tolerance of 3 absorbs rounding in the alpha and the blending.
    EXPECT_NEAR(fill.red(), page.red() + (lime.red() - page.red()) * 0.12, 3);
    EXPECT_NEAR(fill.green(), page.green() + (lime.green() - page.green()) * 0.12, 3);
    EXPECT_NEAR(fill.blue(), page.blue() + (lime.blue() - page.blue()) * 0.12, 3);
    // The icon's square: the box centre at 70 less half of 24 is 58.
    EXPECT_NE(videoShown.copy(58, 58, 24, 24), rawShown.copy(58, 58, 24, 24));
    // Counts the pixels that differ from the fill among the 576 of the icon's square. The exact
    // shape isn't fixed, only that a good part of it is drawn.
    int marked = 0;
    for (int y = 58; y < 82; ++y) {
        for (int x = 58; x < 82; ++x) marked += videoShown.pixelColor(x, y) != fill ? 1 : 0;
    }
    EXPECT_GT(marked, 40) << "the camera is drawn";
    test::saveScreenshot(home, u"file_thumbnail_placeholders"_qs, QSize(360, 180));
}

TEST_F(Thumbnail, AnEqualCopyAsksNothingAndANewGivenRequestShowsItsAnswer)
{
    const DesktopDownloadFile file = image("a.jpg", test::jpegBytes(300, 200));
    auto* thumb = make(file);
    // The later checks compare against this state, so the first image must have arrived before
    // anything is changed.
    ASSERT_TRUE(waitUntil([&] { return thumb->hasImage(); }));
    EXPECT_EQ(addressRequests(), 1u);
    const SharedUrlRequestPtr first = thumb->_url();

    DesktopDownloadFile copy = file;
    copy.name = u"renamed.jpg"_qs; // the name is not part of the identity
    thumb->setArguments(projectId, copy);
    processEvents(std::chrono::milliseconds(100));
    // The same pointer proves that no new request was started, which the unchanged count alone
    // would not show for a request that never reached the service.
    EXPECT_EQ(thumb->_url(), first);
    EXPECT_TRUE(thumb->hasImage());
    EXPECT_EQ(addressRequests(), 1u);

    // A given request replaces the thumbnail's own; one that answers nothing shows the placeholder.
    const SharedUrlRequestPtr none = SharedUrlRequest::ready(std::nullopt);
    thumb->setArguments(projectId, copy, none);
    EXPECT_EQ(thumb->_url(), none);
    // Checked without waiting, because setArguments() drops the old image before it returns.
    EXPECT_FALSE(thumb->hasImage());
    // Asked directly by the test, so it adds one to the count checked below.
    const std::optional<QUrl> address = runTask(backend->projectFileThumbnailUrl(file, projectId));
    const SharedUrlRequestPtr other = SharedUrlRequest::ready(address);
    thumb->setArguments(projectId, copy, other);
    ASSERT_TRUE(waitUntil([&] { return thumb->hasImage(); }));
    EXPECT_EQ(thumb->_url(), other);
    // The same given request again: nothing new.
    thumb->setArguments(projectId, copy, other);
    EXPECT_TRUE(thumb->hasImage());
    EXPECT_EQ(addressRequests(), 2u) << "one by the thumbnail, one by the test";

    // Another preview file id is another identity.
    DesktopDownloadFile withPreview = copy;
    withPreview.previewFileId = file.id;
    // No request is given here, so the thumbnail stops using the earlier one and asks for itself,
    // which makes the third address request.
    thumb->setArguments(projectId, withPreview);
    EXPECT_NE(thumb->_url(), other);
    ASSERT_TRUE(waitUntil([&] { return settled(thumb); }));
    EXPECT_EQ(addressRequests(), 3u);
}

TEST_F(Thumbnail, AnAllowedStorageAddressShowsAndHostileOnesKeepThePlaceholder)
{
    const DesktopDownloadFile good = image("good.jpg", test::jpegBytes(640, 400));
    // Shows first that this file's picture does load. The rows below reuse the same file with
    // other addresses, so a missing image there comes from the address.
    auto* shown = make(good);
    ASSERT_TRUE(waitUntil([&] { return shown->hasImage(); }));

    // A picture on this disk outside the backend's preview folder.
    const QString outside = root + u"/outside.jpg"_qs;
    {
        // The inner block closes the file, and so flushes it, before a thumbnail is pointed at it.
        QFile file(outside);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(test::jpegBytes(64, 64)));
    }
    // A redirect to a real picture, and a body far over the thumbnail budget (1,900 MiB).
    const DesktopDownloadFile redirected = image("moved.jpg", test::jpegBytes(64, 64));
    // Makes the service answer this file with status 302 in place of its bytes.
    fault(redirected, Json{{"status", 302}});
    local::StoredObject huge;
    huge.uid = uid;
    huge.projectId = projectId.toStdString();
    huge.name = "huge.jpg";
    huge.category = "signature_full";
    huge.contentType = "image/jpeg";
    // 1,992,294,400 bytes are 1,900 x 1,048,576, far beyond the 67,108,864 bytes that
    // thumbnailImageLimits allows.
    const DesktopDownloadFile big = listed(store->seedGenerated(huge, 7, 1'992'294'400));

    const QUrl storageUrl = *runTask(backend->projectFileThumbnailUrl(good, projectId));
    QUrl plainHttp = storageUrl;
    // Only the host changes; scheme, port and path stay those of an address that works.
    plainHttp.setHost(u"example.com"_qs);
    struct Row {
        const char* name;
        SharedUrlRequestPtr url;
    };
    const std::vector<Row> rows{
        {"file outside the preview folder", SharedUrlRequest::ready(QUrl::fromLocalFile(outside))},
        {"http to a foreign host", SharedUrlRequest::ready(plainHttp)},
        {"redirect", SharedUrlRequest::ready(*runTask(backend->projectFileThumbnailUrl(redirected, projectId)))},
        {"over budget", SharedUrlRequest::ready(*runTask(backend->projectFileThumbnailUrl(big, projectId)))},
    };
    std::vector<ProjectFileThumbnail*> thumbs;
    for (const Row& row : rows) thumbs.push_back(make(good, row.url));
    // All four thumbnails load during this one wait, after which none may have an image.
    processEvents(std::chrono::milliseconds(1500));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // A finished request shows that the address was handed over, so the missing image isn't
        // just a request still pending.
        EXPECT_TRUE(thumbs[i]->_url()->isFinished()) << rows[i].name;
        EXPECT_FALSE(thumbs[i]->hasImage()) << rows[i].name;
    }
    // The redirect's target was never asked for, so the picture was not merely fetched and then
    // thrown away.
    EXPECT_TRUE(service.requestsTo("/redirected/" + redirected.id.toStdString()).empty());

    // A server reply naming a file: or http: address gives no address at all.
    for (const std::string& address : {QUrl::fromLocalFile(outside).toString().toStdString(),
                                       std::string("http://example.com/x.jpg")}) {
        // Here the address comes from the service's reply, so it is the backend that has to turn
        // it down, before the image loader is involved.
        service.script("getR2FileUrl", local::Reply::result(Json{{"url", address}}));
        EXPECT_EQ(runTask(backend->projectFileThumbnailUrl(good, projectId)), std::nullopt) << address;
    }
}

class LinkedThumbnail : public test::LinkedBackend {
protected:
    // The theme is applied once for the whole suite. The cast's result is dereferenced, so the
    // running application must be a QApplication.
    static void SetUpTestSuite() { ui::applyAppTheme(*qobject_cast<QApplication*>(QCoreApplication::instance())); }
};

TEST_F(LinkedThumbnail, ALinkedCollectionsLocalPictureIsReadFromThePreviewFolder)
{
    // The embedded thumbnail is 120 x 80, smaller than the 300 x 200 picture it belongs to.
    const std::string thumbnail = test::jpegBytes(120, 80);
    Json photo{{"name", "a.jpg"},
               {"bytes", QByteArray::fromStdString(test::jpegBytes(300, 200)).toBase64().toStdString()},
               {"thumbnail", QByteArray::fromStdString(thumbnail).toBase64().toStdString()}};
    seedLinked(Json::array({{{"id", "L"}, {"collectionUrl", linkTo(test::dir("Shoot", Json::array({photo})))}}}));
    const std::vector<UploaderProject> linked = linkedOf(runTask(backend->loadWorkspace()));
    ASSERT_EQ(linked.size(), 1u);
    const std::vector<DesktopDownloadFile> files = runTask(backend->projectFiles(linked[0].id));
    ASSERT_EQ(files.size(), 1u);

    QWidget page;
    // Declared after its parent so that it is destroyed first and takes itself off the page;
    // otherwise the page would try to delete an object on the stack.
    ProjectFileThumbnail thumb(backend, linked[0].id, files[0], lime, 54, 54, {}, {}, {}, &page);
    page.show();
    ASSERT_TRUE(waitUntil([&] { return thumb.hasImage(); }));
    // The result is tested before it is read, and it must be a file on disk, not a web address.
    // The next check places that file under the preview folder.
    ASSERT_TRUE(thumb._url()->result() && thumb._url()->result()->isLocalFile());
    EXPECT_TRUE(thumb._url()->result()->toLocalFile().startsWith(*backend->_previewCacheDirectory));
}

TEST_F(Thumbnail, ATapOpensThePreviewWithTrashOnlyWhenADeleteActionIsGiven)
{
    const DesktopDownloadFile file = image("a.jpg", test::jpegBytes(300, 200));
    auto* plain = make(file);
    QTest::mouseClick(plain, Qt::LeftButton);
    auto* dialog = shown<ProjectFilePreviewDialog>();
    // The lambda stores the dialog as well as testing it, so the pointer is valid once the wait
    // succeeds.
    ASSERT_TRUE(waitUntil([&] { return (dialog = shown<ProjectFilePreviewDialog>()); }));
    // A plain thumbnail passes on no delete action, no neighbouring files and no sharer, and the
    // dialog must leave out the matching controls.
    EXPECT_EQ(dialog->findChild<QAbstractButton*>(u"delete-preview-file"_qs), nullptr);
    EXPECT_EQ(dialog->findChild<QAbstractButton*>(u"preview-previous"_qs), nullptr);
    EXPECT_EQ(dialog->findChild<QWidget*>(u"preview-shared-by"_qs), nullptr);
    dialog->reject();
    // The first dialog has to be gone before the next click, or the next search could find it
    // again.
    ASSERT_TRUE(waitUntil([&] { return !shown<ProjectFilePreviewDialog>(); }));

    int deletes = 0;
    // The action counts its calls and answers false; the test closes the dialog itself afterwards.
    auto* withDelete = make(file, {}, {}, [&deletes]() -> QCoro::Task<bool> {
        ++deletes;
        co_return false;
    });
    QTest::mouseClick(withDelete, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return (dialog = shown<ProjectFilePreviewDialog>()); }));
    ASSERT_NE(dialog->findChild<QAbstractButton*>(u"delete-preview-file"_qs), nullptr);
    click(dialog, u"delete-preview-file"_qs);
    ASSERT_TRUE(waitUntil([&] { return deletes == 1; }));
    dialog->reject();
    ASSERT_TRUE(waitUntil([&] { return !shown<ProjectFilePreviewDialog>(); }));

    // The caller's own tap replaces the preview.
    int taps = 0;
    auto* tapped = make(file, {}, [&taps] { ++taps; });
    QTest::mouseClick(tapped, Qt::LeftButton);
    // Gives a preview time to appear, so that its absence below means something.
    processEvents(std::chrono::milliseconds(50));
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(shown<ProjectFilePreviewDialog>(), nullptr);
}

TEST_F(Thumbnail, AnInfiniteWidthFillsTheParent)
{
    auto* holder = new QWidget(home);
    auto* layout = new QHBoxLayout(holder);
    // Without margins the holder's 250 px go entirely to the thumbnail, which makes the width
    // check exact.
    layout->setContentsMargins(0, 0, 0, 0);
    // Created without a parent; adding it to the layout hands it to the holder. The height must
    // stay 140 although the holder is 200 high.
    auto* thumb = new ProjectFileThumbnail(backend, projectId, fileOf(u"x"_qs, u"x.cr2"_qs, u"raw_photos"_qs), lime,
                                           std::numeric_limits<qreal>::infinity(), 140);
    layout->addWidget(thumb);
    holder->resize(250, 200);
    holder->show();
    processEvents(std::chrono::milliseconds(20));
    EXPECT_EQ(thumb->width(), 250);
    EXPECT_EQ(thumb->height(), 140);
}

// Rows painted by the delegate; every row names a displayable image, so each row asked would be
// one "getR2FileUrl".
class Rows final : public QAbstractListModel {
public:
    explicit Rows(int count)
    {
        for (int i = 0; i < count; ++i) {
            // Ids are padded to four digits, so row 7 is "f0007" with the name "photo-7.jpg". All
            // 2,000 ids differ, which the count of distinct files below relies on.
            files.push_back(fileOf(u"f%1"_qs.arg(i, 4, 10, QLatin1Char('0')), u"photo-%1.jpg"_qs.arg(i),
                                   u"signature_full"_qs));
        }
    }
    int rowCount(const QModelIndex& = {}) const override { return int(files.size()); }
    // Rows carry the whole file record under the role the delegate reads; a role not handled here
    // gets an empty value.
    QVariant data(const QModelIndex& index, int role) const override
    {
        const DesktopDownloadFile& file = files.at(std::size_t(index.row()));
        if (role == thumbnail_roles::file) return QVariant::fromValue(file);
        if (role == thumbnail_roles::key) return u"row-"_qs + file.id;
        if (role == Qt::DisplayRole) return file.name;
        return {};
    }
    std::vector<DesktopDownloadFile> files;
};

TEST_F(Thumbnail, AListOfTwoThousandAsksOnlyForTheRowsItPaints)
{
    Rows rows(2000);
    auto* view = new QListView(home);
    // Lets the view take one row's size for all, so layout doesn't have to measure 2,000 rows.
    view->setUniformItemSizes(true);
    auto* delegate = new ProjectFileThumbnailDelegate(backend, projectId, lime, view);
    view->setItemDelegate(delegate);
    view->setModel(&rows);
    view->setGeometry(0, 0, 600, 700);
    view->show();
    ASSERT_TRUE(waitUntil([&] { return addressRequests() > 0; }));
    processEvents(std::chrono::milliseconds(300));
    const std::size_t firstScreen = addressRequests();
    RecordProperty("askedBeforeScrolling", int(firstScreen));
    // Rows are 66 px high, so a 700 px view shows about 11. The limit of 50 leaves room to spare
    // while still ruling out a request for each of the 2,000 rows.
    EXPECT_LT(firstScreen, 50u);

    // Scrolling to the end asks for the rows shown there, once each; scrolling back asks nothing.
    view->scrollToBottom();
    processEvents(std::chrono::milliseconds(300));
    const std::size_t afterScroll = addressRequests();
    EXPECT_GT(afterScroll, firstScreen);
    // Scrolling may add about one more screenful: with 11 rows asked at first the limit is 2 x 11
    // + 20 = 42.
    EXPECT_LT(afterScroll, 2 * firstScreen + 20);
    view->scrollToTop();
    view->scrollToBottom();
    view->viewport()->repaint();
    processEvents(std::chrono::milliseconds(300));
    EXPECT_EQ(addressRequests(), afterScroll);
    // A set drops repeats, so its size equals the number of requests only when each file id was
    // asked for once.
    std::set<std::string> asked;
    for (const auto& request : service.requestsTo("/getR2FileUrl")) asked.insert((*request.json())["data"]["fileId"]);
    EXPECT_EQ(asked.size(), afterScroll) << "no file asked twice";

    // A new load forgets them: the next paint asks again.
    delegate->reset();
    // reset() doesn't repaint by itself, so the test triggers the paint that asks again.
    view->viewport()->repaint();
    processEvents(std::chrono::milliseconds(300));
    EXPECT_GT(addressRequests(), afterScroll);
    // The view takes the delegate, its child, along. Both must go before the model, a local that
    // the view still points to.
    delete view;
}

// Puts one loaded picture beside the two kinds of placeholder. The screenshot is compared with
// nothing; the test checks only that a path came back.
TEST_F(Thumbnail, Snapshot)
{
    const DesktopDownloadFile photo = image("a.jpg", test::jpegBytes(640, 400, 3));
    auto* first = make(photo);
    make(fileOf(u"v"_qs, u"clip.mov"_qs, u"raw_videos"_qs, u"video/quicktime"_qs));
    make(fileOf(u"r"_qs, u"raw.cr2"_qs, u"raw_photos"_qs, u"image/x-canon-cr2"_qs));
    ASSERT_TRUE(waitUntil([&] { return first->hasImage(); }));
    processEvents(std::chrono::milliseconds(100));
    const QString path = test::saveScreenshot(window.get(), u"file_thumbnail_tiles"_qs, QSize(1280, 720));
    EXPECT_FALSE(path.isEmpty());
}

} // namespace
} // namespace vorqa
