/*
 * Checks the image loader against a local HTTP service, real files and hand-built bytes. The
 * fixture starts the service, makes requests whose guard admits only the service's host, and
 * stores pictures to obtain their addresses. Where a refusal must come before or instead of a
 * fetch, the requests the service has seen are counted. Loader results are collected through
 * runTask, while the widget test waits for the picture to appear, as its load is detached.
 */
#include <zlib.h>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <QtEndian>

#include "local_service/features.h"
#include "local_service/local_service.h"
#include "local_service/object_store.h"
#include "platform/http_client.h"
#include "platform/ui/image_loader.h"
#include "testsupport/run_task.h"

namespace vorqa::ui {
namespace {

using local::LocalService;
using local::Reply;
using test::runTask;

QByteArray pngOf(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(0xC8, 0xF5, 0x6A));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

void appendChunk(QByteArray& png, const char* type, const QByteArray& data)
{
    char field[4];
    // The length counts the data alone, while the checksum below covers type and data: for IHDR
    // that is 13 against 17 bytes.
    qToBigEndian(quint32(data.size()), field);
    png.append(field, 4);
    const QByteArray chunk = QByteArray(type) + data;
    png.append(chunk);
    qToBigEndian(quint32(crc32(0, reinterpret_cast<const Bytef*>(chunk.constData()), uInt(chunk.size()))), field);
    png.append(field, 4);
}

// A well-formed PNG head whose IHDR claims width x height, then a few bytes of image data.
QByteArray pngHeaderClaiming(quint32 width, quint32 height)
{
    // Width and height take four bytes each, then come depth and colour type; the last three stay
    // zero for compression, filter and interlacing.
    QByteArray header(13, '\0');
    qToBigEndian(width, header.data());
    qToBigEndian(height, header.data() + 4);
    header[8] = 8; // 8-bit RGBA
    header[9] = 6;
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", QByteArray::fromHex("789c030000000001"));
    appendChunk(png, "IEND", {});
    return png;
}

class ImageLoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        local::installFeatures(service);
        service.acceptAnyBearer();
        service.start();
    }

    QString base() const { return QString::fromStdString(service.baseUrl()); }

    ImageRequest request(const QString& path) const
    {
        ImageRequest r;
        r.url = QUrl(base() + path);
        // 1 MiB, far below the default, so that a test can exceed it with a small body.
        r.byteBudget = 1024 * 1024;
        r.addressAllowed = [](const QUrl& url) { return url.host() == QLatin1String("127.0.0.1"); };
        return r;
    }

    // A stored object's address, as the screens get it from "getR2FileUrl".
    QUrl storedImage(const QByteArray& bytes)
    {
        local::StoredObject record;
        record.projectId = "p1";
        record.uid = "alice";
        record.name = "cover.png";
        record.contentType = "image/png";
        const local::StoredObject stored =
            service.feature<local::ObjectStore>()->seedBytes(record, std::string_view(bytes.constData(), bytes.size()));
        HttpClient client;
        const QByteArray body = QByteArray::fromStdString(
            Json{{"data", {{"projectId", "p1"}, {"fileId", stored.fileId}}}}.dump());
        // The bearer names the same user as the seeded record's uid.
        const HttpResponse reply = runTask(client.post(QUrl(base() + "/getR2FileUrl"), body, "application/json",
                                                       {{"Authorization", "Bearer alice"}}));
        EXPECT_EQ(reply.status, 200);
        return QUrl(QString::fromStdString(Json::parse(reply.body.toStdString())["result"]["url"].get<std::string>()));
    }

    LocalService service;
    ImageLoader loader;
};

TEST_F(ImageLoaderTest, GoodImageIsScaledToTheDisplayWidth)
{
    ImageRequest r = request({});
    r.url = storedImage(pngOf(400, 300));
    r.displayWidth = 100;
    const auto image = runTask(loader.load(r));
    ASSERT_TRUE(image.has_value());
    // The ratio is kept: (300 * 100 + 200) / 400 gives 75 in whole numbers.
    EXPECT_EQ(image->size(), QSize(100, 75));
    // The same address with scaling off comes back at its stored size.
    r.displayWidth = 0;
    EXPECT_EQ(runTask(loader.load(r))->size(), QSize(400, 300));
}

TEST_F(ImageLoaderTest, RefusalsGiveNone)
{
    // 3 MiB of body against the 1 MiB budget that request() sets.
    service.script("big.png", Reply::raw(std::string(3 * 1024 * 1024, 'x'), 200, "image/png"));
    EXPECT_EQ(runTask(loader.load(request("/big.png"))), std::nullopt);

    // A good picture as the redirect's target: a loader that followed it would return an image,
    // and the check would fail.
    const QUrl good = storedImage(pngOf(40, 30));
    service.script("moved.png",
                   Reply::raw("", 302, "text/plain").withHeader("Location", good.toString().toStdString()));
    // Forgets the request storedImage() made, so the count below is that of the load alone.
    service.clearRequests();
    EXPECT_EQ(runTask(loader.load(request("/moved.png"))), std::nullopt);
    EXPECT_EQ(service.requests().size(), 1u); // the redirect is not followed

    // Both default caps are exceeded: 50000 against a side of 12000, and 2.5 billion pixels
    // against 50 million.
    const QByteArray huge = pngHeaderClaiming(50000, 50000);
    {
        // The header itself reads fine: the refusal below comes from the caps.
        QBuffer buffer;
        buffer.setData(huge);
        buffer.open(QIODevice::ReadOnly);
        EXPECT_EQ(QImageReader(&buffer).size(), QSize(50000, 50000));
    }
    // The body is only a few dozen bytes, so the byte budget has no part in this refusal.
    service.script("huge.png", Reply::raw(huge.toStdString(), 200, "image/png"));
    EXPECT_EQ(runTask(loader.load(request("/huge.png"))), std::nullopt);
    // The same header is refused by the decoder's caps alone, without any fetch.
    ImageRequest caps;
    EXPECT_EQ(ImageLoader::decode(huge, caps), std::nullopt);

    service.script("missing.png", Reply::raw("gone", 404));
    EXPECT_EQ(runTask(loader.load(request("/missing.png"))), std::nullopt);
    service.script("text.png", Reply::raw("not an image at all", 200, "image/png"));
    EXPECT_EQ(runTask(loader.load(request("/text.png"))), std::nullopt);

    // Starts from an empty list, so that its being empty at the end shows that neither a refusing
    // guard nor an absent one let a request out.
    service.clearRequests();
    ImageRequest refused = request({});
    // The address is known to be good, which leaves the guard as the reason for both refusals.
    refused.url = good;
    refused.addressAllowed = [](const QUrl&) { return false; };
    EXPECT_EQ(runTask(loader.load(refused)), std::nullopt);
    refused.addressAllowed = {};
    EXPECT_EQ(runTask(loader.load(refused)), std::nullopt);
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(ImageLoaderTest, SideAndPixelCapsComeFromTheCall)
{
    // 2000 x 10 makes 20,000 pixels. The caps are inclusive: 1999 and 19,999 refuse the image,
    // 2000 and 20,000 let it through.
    const QByteArray wide = pngOf(2000, 10);
    ImageRequest limits;
    limits.maxSide = 1999;
    EXPECT_EQ(ImageLoader::decode(wide, limits), std::nullopt);
    limits.maxSide = 2000;
    limits.maxPixels = 19'999;
    EXPECT_EQ(ImageLoader::decode(wide, limits), std::nullopt);
    limits.maxPixels = 20'000;
    EXPECT_TRUE(ImageLoader::decode(wide, limits).has_value());
    // A 40 MP preview decodes when the call allows it (Qt's own 128 MB default would refuse it).
    QImage big(8000, 5000, QImage::Format_RGB32);
    big.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    big.save(&buffer, "JPEG", 50);
    // Both caps are met exactly, as 8000 * 5000 is 40,000,000. At 4 bytes a pixel that is about
    // 152 MiB, which is above Qt's default.
    limits.maxSide = 8000;
    limits.maxPixels = 40'000'000;
    limits.displayWidth = 800;
    const auto preview = ImageLoader::decode(bytes, limits);
    ASSERT_TRUE(preview.has_value());
    EXPECT_EQ(preview->size(), QSize(800, 500));
}

TEST_F(ImageLoaderTest, OnlyJpegPngAndWebp)
{
    QImage image(30, 20, QImage::Format_RGB32);
    image.fill(Qt::white);
    const ImageRequest limits;
    for (const char* format : {"JPEG", "PNG", "WEBP", "BMP", "GIF", "XPM"}) {
        SCOPED_TRACE(format);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // Only GIF may fail to be written. A missing WebP plugin therefore fails the test and does
        // not quietly shorten it.
        if (!image.save(&buffer, format)) {
            EXPECT_TRUE(qstrcmp(format, "GIF") == 0) << "cannot write " << format; // Qt reads GIF only
            continue;
        }
        // Qt reads BMP and XPM on its own, so their refusal comes from the loader's list of
        // formats.
        const bool allowed = qstrcmp(format, "JPEG") == 0 || qstrcmp(format, "PNG") == 0 || qstrcmp(format, "WEBP") == 0;
        EXPECT_EQ(ImageLoader::decode(bytes, limits).has_value(), allowed);
    }
}

TEST_F(ImageLoaderTest, FileAddressesOnlyInsideTheirFolder)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkdir(QStringLiteral("cache"));
    const QString folder = dir.filePath(QStringLiteral("cache"));
    auto write = [](const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    write(folder + "/inside.png", pngOf(20, 10));
    write(dir.filePath(QStringLiteral("outside.png")), pngOf(20, 10));
    // The link lies in the folder but its target does not, and the target is what must count.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("outside.png")), folder + "/link.png"));

    ImageRequest r;
    r.fileFolder = folder;
    r.url = QUrl::fromLocalFile(folder + "/inside.png");
    EXPECT_EQ(runTask(loader.load(r))->size(), QSize(20, 10));
    // Each path has its own reason to fail: it lies outside, climbs out by "..", leaves through
    // the link, is a folder and not a file, or does not exist.
    for (const QString& path : {dir.filePath(QStringLiteral("outside.png")), folder + "/../outside.png", folder + "/link.png",
                                folder, folder + "/none.png"}) {
        SCOPED_TRACE(path.toStdString());
        r.url = QUrl::fromLocalFile(path);
        EXPECT_EQ(runTask(loader.load(r)), std::nullopt);
    }
    // Back to the file that loaded above, so the last two refusals come from the changed limits
    // alone.
    r.url = QUrl::fromLocalFile(folder + "/inside.png");
    r.fileFolder.clear();
    EXPECT_EQ(runTask(loader.load(r)), std::nullopt);
    r.fileFolder = folder;
    // Ten bytes hold little more than the eight-byte PNG signature, so the file is over the
    // budget.
    r.byteBudget = 10;
    EXPECT_EQ(runTask(loader.load(r)), std::nullopt);
}

TEST_F(ImageLoaderTest, AtMostFourFetchesAtOnce)
{
    // Held replies keep their fetches open, and with them their slots, until the test releases
    // them.
    auto hold = std::make_shared<local::ReplyHold>();
    const QByteArray png = pngOf(8, 8);
    for (int i = 0; i < 6; ++i) {
        service.script("held" + std::to_string(i) + ".png", Reply::raw(png.toStdString(), 200, "image/png").heldBy(hold));
    }
    std::vector<QCoro::Task<std::optional<QImage>>> loads;
    // QCoro tasks start when called, so all six are under way here: four send their request and
    // two wait for a slot.
    for (int i = 0; i < 6; ++i) loads.push_back(loader.load(request(QStringLiteral("/held%1.png").arg(i))));
    EXPECT_TRUE(test::waitUntil([&] { return service.requests().size() >= 4; }));
    // Gives a fifth request time to arrive, in case the limit let one through.
    test::processEvents(std::chrono::milliseconds(300));
    EXPECT_EQ(service.requests().size(), 4u);
    hold->release();
    // As the first four finish, their slots pass to the two waiting loads, which then send their
    // own requests.
    for (auto& load : loads) EXPECT_TRUE(runTask(std::move(load)).has_value());
    EXPECT_EQ(service.requests().size(), 6u);
}

TEST_F(ImageLoaderTest, ClearBlanksALiveImage)
{
    ImageRequest r = request({});
    r.url = storedImage(pngOf(64, 48));
    NetworkImage image(r);
    EXPECT_TRUE(test::waitUntil([&] { return image.hasImage(); }));
    EXPECT_EQ(image.pixmap().size(), QSize(64, 48));
    // No event loop runs between this and the check, so a picture that had to be fetched could not
    // be there yet.
    NetworkImage again(r); // served from the cache at once
    EXPECT_TRUE(again.hasImage());

    // Both widgets registered themselves when they were built, so clear() finds them although the
    // test does not pass them.
    ImageCache::clear();
    EXPECT_FALSE(image.hasImage());
    EXPECT_FALSE(again.hasImage());
    NetworkImage fresh(r);
    EXPECT_FALSE(fresh.hasImage()); // nothing cached any more: it loads anew
    EXPECT_TRUE(test::waitUntil([&] { return fresh.hasImage(); }));
}

} // namespace
} // namespace vorqa::ui
