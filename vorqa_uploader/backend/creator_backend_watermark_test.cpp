/*
 * Tests logo preparation on its own and then the whole save against a local service. The first
 * group feeds generated PNG, JPEG and WebP bytes straight to the preparation step and decodes the
 * result to check size, channels and orientation. The WatermarkSave fixture writes real files to a
 * temporary folder, saves through a signed-in backend and inspects both the recorded requests and
 * the service's answer. Refusals are compared by message text, and refused files must leave no
 * request behind.
 */
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <httplib.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "codec_guards/exif_blob.h"
#include "local_service/features.h"
#include "platform/errors.h"
#include "testsupport/codec_fixtures.h"
#include "testsupport/jpeg_fixture_builder.h"
#include "vorqa_media/bounded_decoding.h"
#include "vorqa_uploader/backend/creator_backend.h"
#include "vorqa_uploader/backend/workspace_test_backend.h"

namespace vorqa {
namespace {

using test::Bytes;
using test::runTask;

// Written out again here, not shared with the backend, so a changed user message shows up as a
// failing test.
constexpr const char* invalidText = "Choose a valid PNG, WebP, or JPEG logo.";
constexpr const char* largeText = "The prepared logo is too large. Choose a simpler logo under 2 MB.";

QByteArray bytesOf(const Bytes& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// Builds an 8-bit PNG. Seed 0 gives smooth, compressible samples, while another seed gives noise,
// which is how a case is pushed over the byte limit.
Bytes png(std::uint32_t width, std::uint32_t height, int colorType = 2, std::uint32_t seed = 0)
{
    test::PngSpec spec;
    spec.width = width;
    spec.height = height;
    spec.colorType = colorType;
    if (seed != 0) {
        spec.samples = test::randomSamples(width, height, colorType, 8, seed);
    } else {
        // Smooth rows compress well: the size limit is not what these cases are about.
        spec.samples.resize(test::pngRowBytes(width, colorType, 8) * height);
        // The value rises by one every 4,096 bytes and wraps to 0 after 256 steps, so long runs of
        // equal bytes remain for the compressor.
        for (std::size_t i = 0; i < spec.samples.size(); ++i) spec.samples[i] = static_cast<std::uint8_t>(i / 4096);
    }
    return test::buildPng(spec);
}

Image decodePng(const QByteArray& bytes)
{
    auto image = decodeBoundedImage(std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                              static_cast<std::size_t>(bytes.size())));
    // Throws instead of asserting, since a fatal GoogleTest assertion cannot be used in a function
    // that returns a value. The exception fails the calling test.
    if (!image) throw std::runtime_error("the prepared logo does not decode");
    return std::move(*image);
}

// Returns the refusal's text, or the marker "<prepared>" when the bytes are accepted, so a wrongly
// accepted logo shows up as a readable mismatch. Exceptions other than FormatError are not caught
// here and fail the test.
std::string formatErrorOf(const QByteArray& bytes)
{
    try {
        CreatorBackend::_prepareWatermarkLogo(bytes);
    } catch (const FormatError& e) {
        return e.message();
    }
    return "<prepared>";
}

// Input and expected output of one resize. The colour type is PNG's own number: 0 is grey, 2 is
// RGB and 6 is RGBA.
struct SizeCase {
    const char* name;
    std::uint32_t width, height;
    int colorType;
    std::uint32_t outWidth, outHeight;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const SizeCase& c, std::ostream* os)
{
    *os << c.name;
}

class LogoSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(LogoSizes, PreparedPngHasTheFittedSize)
{
    const SizeCase& c = GetParam();
    const QByteArray prepared = CreatorBackend::_prepareWatermarkLogo(bytesOf(png(c.width, c.height, c.colorType)));
    // The eight-byte PNG signature is checked first, because the decoder below might accept other
    // formats too. It is an ASSERT, so a wrong format ends the case here.
    ASSERT_TRUE(prepared.startsWith("\x89PNG\r\n\x1a\n"));
    const Image image = decodePng(prepared);
    EXPECT_EQ(image.width(), c.outWidth);
    EXPECT_EQ(image.height(), c.outHeight);
    EXPECT_EQ(image.channels(), test::pngChannels(c.colorType)) << "the image's own channels";
}

// The cases cover both sides of the 1,400 limit and both branches of the fit. 1400 x 1000 is on
// the limit and stays; 100 x 2800 gives 100 * 1400 / 2800 = 50 columns; the one-pixel strips would
// round to 0 and are held at 1. The names become part of the test names, so they must be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Watermark, LogoSizes,
                         ::testing::Values(SizeCase{"kept1400x1000", 1400, 1000, 2, 1400, 1000},
                                           SizeCase{"wide1401x100", 1401, 100, 2, 1400, 100},
                                           SizeCase{"tall100x2800", 100, 2800, 2, 50, 1400},
                                           SizeCase{"square2000", 2000, 2000, 2, 1400, 1400},
                                           SizeCase{"strip40000x1", 40000, 1, 2, 1400, 1},
                                           SizeCase{"column1x40000", 1, 40000, 0, 1, 1400},
                                           SizeCase{"alpha3000x1500", 3000, 1500, 6, 1400, 700}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WatermarkLogo, AlphaSurvives)
{
    test::PngSpec spec;
    spec.width = 2;
    spec.height = 1;
    spec.colorType = 6;
    // Two RGBA pixels: red with alpha 0, then green with alpha 128. The alpha values therefore sit
    // at byte offsets 3 and 7, which are the ones read below.
    spec.samples = {255, 0, 0, 0, 0, 255, 0, 128};
    const Image image = decodePng(CreatorBackend::_prepareWatermarkLogo(bytesOf(test::buildPng(spec))));
    ASSERT_EQ(image.channels(), 4);
    EXPECT_EQ(image.data()[3], 0);
    EXPECT_EQ(image.data()[7], 128);
}

// Orientation 6 stands for a quarter turn, so 2000 x 1000 becomes 1000 x 2000 upright and then 700
// x 1400. Without the turn the result would be 1400 x 700, so the two size checks show that the
// orientation was applied.
TEST(WatermarkLogo, JpegTurnedUprightThenScaled)
{
    test::JpegFixtureOptions options;
    options.width = 2000;
    options.height = 1000;
    options.orientation = 6;
    options.subsampling = test::Subsampling::s444;
    // Flat: a noisy photo at 700 x 1,400 would pass the PNG size limit.
    options.flat = std::vector<std::uint8_t>{200, 120, 40};
    const Image image = decodePng(CreatorBackend::_prepareWatermarkLogo(bytesOf(test::makeJpegFixture(options))));
    EXPECT_EQ(image.width(), 700u);
    EXPECT_EQ(image.height(), 1400u);
    EXPECT_EQ(image.channels(), 3);
    // The pixels are already turned; a tag left in place would make a viewer turn them again.
    EXPECT_FALSE(image.exif.orientation().has_value()) << "no orientation tag left";
}

// The lossy image is within the limit and keeps its size. The lossless one, 2800 x 100 with alpha,
// is halved to 1400 x 50 and must keep its fourth channel.
TEST(WatermarkLogo, WebPLogos)
{
    const Bytes lossy = test::encodeWebP(test::webpTestPixels(300, 200, 3, 1), 300, 200, 3, false);
    Image image = decodePng(CreatorBackend::_prepareWatermarkLogo(bytesOf(lossy)));
    EXPECT_EQ(image.width(), 300u);
    EXPECT_EQ(image.height(), 200u);

    const Bytes alpha = test::encodeWebP(test::webpTestPixels(2800, 100, 4, 2), 2800, 100, 4, true);
    image = decodePng(CreatorBackend::_prepareWatermarkLogo(bytesOf(alpha)));
    EXPECT_EQ(image.width(), 1400u);
    EXPECT_EQ(image.height(), 50u);
    EXPECT_EQ(image.channels(), 4);
}

TEST(WatermarkLogo, Refusals)
{
    // Two different frames: the animation encoder merges identical ones.
    const Bytes animated =
        test::encodeAnimatedWebP({test::webpTestPixels(16, 16, 4, 3), test::webpTestPixels(16, 16, 4, 4)}, 16, 16);
    const QByteArray gif = QByteArray::fromHex("4749463839610100010080000000000000ffffff21f90401000000002c00000000010001000002024401003b");
    // Half of a noisy PNG: the header is whole but the pixel data breaks off, so the refusal has
    // to come from decoding and not from a check of the signature.
    Bytes cut = png(64, 64, 2, 9);
    cut.resize(cut.size() / 2);
    const std::pair<const char*, QByteArray> invalid[] = {
        {"animated webp", bytesOf(animated)}, {"gif", gif}, {"cut png", bytesOf(cut)}, {"empty", QByteArray()},
        {"text", QByteArray("not an image")}};
    for (const auto& [name, bytes] : invalid) EXPECT_EQ(formatErrorOf(bytes), invalidText) << name;
    // 1400 x 1400 RGBA noise is 7,840,000 bytes of samples. It decodes and needs no resize, so it
    // gets as far as the size check on the encoded PNG and receives the other message.
    EXPECT_EQ(formatErrorOf(bytesOf(png(1400, 1400, 6, 77))), largeText) << "noise does not compress";
}

// Saving over a signed-in backend and the local service.
class WatermarkSave : public test::SignedInBackend {
protected:
    void SetUp() override
    {
        // The watermark handlers are installed before the base set-up runs. A failed ASSERT in
        // SetUp makes GoogleTest skip the test body, so no test runs without its folder.
        local::installWatermarkSettings(service);
        SignedInBackend::SetUp();
        ASSERT_TRUE(folder.isValid());
    }

    // Writes a file into the test's folder and returns its path. The QFile closes as it goes out
    // of scope, so the bytes are on disk before the backend opens the path.
    QString write(const char* name, const Bytes& bytes)
    {
        const QString path = folder.filePath(QString::fromUtf8(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytesOf(bytes));
        return path;
    }

    // Runs a whole save and reduces the outcome to a string: the type name for file system errors,
    // the message for format errors, and a marker for success. The two error kinds stay
    // distinguishable, because a path that cannot be read is reported differently from a file that
    // is no usable logo.
    std::string failureOf(WatermarkSaveRequest request)
    {
        try {
            runTask(backend->saveWatermarkSettings(std::move(request)), std::chrono::seconds(20));
        } catch (const FileSystemError& e) {
            return "FileSystemError";
        } catch (const FormatError& e) {
            return e.message();
        }
        return "<saved>";
    }

    // QTemporaryDir deletes the folder and its contents when the fixture is destroyed.
    QTemporaryDir folder;
};

// Bytes read by this process so far (every thread's read calls).
std::int64_t bytesReadByProcess()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    std::int64_t value = 0;
    // The file holds lines such as "rchar: 12345", so each pass reads one name and one number. The
    // count grows over the life of the process; callers compare two readings.
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return -1;
}

// Compares the dumped text and not the parsed value, so the order of the members is checked as
// well. The text is sent trimmed, and neither logo key appears because no file was chosen.
TEST_F(WatermarkSave, WithoutLogoSendsTheFieldsInOrder)
{
    WatermarkSaveRequest request;
    request.kind = WatermarkContentKind::text;
    request.text = u"  By Ann \n"_qs;
    request.opacity = 1.0;
    request.scale = 0.25;
    request.positionX = 0.5;
    request.positionY = 0.0;
    request.rawEnabled = true;
    request.removeLogo = true;
    const UploaderWatermarkSettings saved = runTask(backend->saveWatermarkSettings(request));
    ASSERT_EQ(sent("saveCreatorWatermarkSettings").size(), 1u);
    EXPECT_EQ(service.requestsTo("/saveCreatorWatermarkSettings").front().json()->at("data").dump(),
              R"({"rawEnabled":true,"signatureEnabled":false,"kind":"text","text":"By Ann","opacity":1.0,)"
              R"("scale":0.25,"positionX":0.5,"positionY":0.0,"removeLogo":true})");
    EXPECT_EQ(saved.kind, WatermarkContentKind::text);
    EXPECT_EQ(saved.text, u"By Ann"_qs);
    EXPECT_DOUBLE_EQ(saved.opacity, 1.0);
    EXPECT_FALSE(saved.logoUrl.has_value());
    // The snapshot shows the stored settings too.
    EXPECT_EQ(runTask(backend->loadWorkspace())->watermark.text, u"By Ann"_qs);
}

TEST_F(WatermarkSave, LogoIsServedAsThePreparedPng)
{
    WatermarkSaveRequest request;
    request.logoFile = write("logo.png", png(2000, 1000, 6));
    const UploaderWatermarkSettings saved = runTask(backend->saveWatermarkSettings(request));
    const Json data = sent("saveCreatorWatermarkSettings").back();
    EXPECT_EQ(data.value("logoContentType", ""), "image/png");
    const QByteArray prepared = QByteArray::fromBase64(QByteArray::fromStdString(data.value("logoBase64", "")));
    // Encoding the decoded bytes again gives the same text only if the original was standard
    // Base64 with padding; the URL-safe alphabet or missing padding would differ.
    EXPECT_EQ(QByteArray::fromStdString(data.value("logoBase64", "")), prepared.toBase64()) << "standard, padded";
    const Image image = decodePng(prepared);
    EXPECT_EQ(image.width(), 1400u);
    // 2000 x 1000 is scaled by 0.7 to 1400 x 700.
    EXPECT_EQ(image.height(), 700u);

    ASSERT_TRUE(saved.logoUrl.has_value());
    const QUrl url(*saved.logoUrl);
    httplib::Client client("127.0.0.1", service.port());
    // Only the path and query of the returned URL are used, and the request goes to the local
    // service's port. The query has to be kept, as it is part of the URL the service handed out.
    auto reply = client.Get((url.path() + u'?' + url.query()).toStdString());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    // The served bytes equal the uploaded PNG exactly, so the service stores the logo without
    // encoding it again.
    EXPECT_EQ(QByteArray::fromStdString(reply->body), prepared);

    // Removing clears it; saving without a logo and without removing keeps it.
    WatermarkSaveRequest keep;
    EXPECT_TRUE(runTask(backend->saveWatermarkSettings(keep)).logoUrl.has_value());
    WatermarkSaveRequest remove;
    remove.removeLogo = true;
    EXPECT_FALSE(runTask(backend->saveWatermarkSettings(remove)).logoUrl.has_value());
}

// Sends every kind of refused file through the full save. The final check on recorded requests
// covers them all at once: a logo that fails must stop the save before the call, so the other
// settings are not stored without it.
TEST_F(WatermarkSave, RefusedLogosSendNothing)
{
    const auto request = [](QString path) {
        WatermarkSaveRequest r;
        r.logoFile = std::move(path);
        return r;
    };
    EXPECT_EQ(failureOf(request(write("noise.png", png(1400, 1400, 6, 5)))), largeText);
    Bytes cut = png(64, 64, 2, 9);
    cut.resize(cut.size() / 2);
    EXPECT_EQ(failureOf(request(write("cut.png", cut))), invalidText);
    EXPECT_EQ(failureOf(request(folder.filePath(u"missing.png"_qs))), "FileSystemError");
    EXPECT_EQ(failureOf(request(folder.path())), "FileSystemError") << "a folder";

    // A sparse 200 MiB file is refused by its size, without being read.
    const QString big = folder.filePath(u"logo.png"_qs);
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Extends the file without writing data. The inner scope closes it before the backend
        // opens it.
        ASSERT_TRUE(file.resize(200LL * 1024 * 1024));
    }
    const std::int64_t before = bytesReadByProcess();
    // A file over the input limit is a format refusal, unlike a missing path or a folder, which
    // are file system errors.
    EXPECT_EQ(failureOf(request(big)), invalidText);
    // Allows 8,388,608 bytes for whatever else the process reads meanwhile, far below the
    // 209,715,200 bytes of the file.
    EXPECT_LT(bytesReadByProcess() - before, 8 * 1024 * 1024);

    // A FIFO neither blocks nor is read.
    const QString fifo = folder.filePath(u"logo-fifo.png"_qs);
    // An ordinary open for reading would wait here for a writer, and this test never provides one.
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    EXPECT_EQ(failureOf(request(fifo)), "FileSystemError");

    EXPECT_TRUE(sent("saveCreatorWatermarkSettings").empty());
}

TEST_F(WatermarkSave, ServiceRefusesOversizedOrForeignLogos)
{
    const Bytes bigPng = png(1400, 1400, 6, 5);
    // Calls the service directly and so skips the client's own preparation, which would have
    // stopped both logos before they were sent.
    const auto call = [&](Json data) { return runTask(backend->_call(u"saveCreatorWatermarkSettings"_qs, data)); };
    EXPECT_THROW(call({{"logoBase64", bytesOf(bigPng).toBase64().toStdString()}, {"logoContentType", "image/png"}}),
                 StateError);
    EXPECT_THROW(call({{"logoBase64", QByteArray("GIF89a....").toBase64().toStdString()}, {"logoContentType", "image/png"}}),
                 StateError);
    // Saves without a logo to read back the stored state. A null logoUrl shows that neither
    // refused logo was kept.
    const Json stored = call({{"kind", "logo"}, {"opacity", 0.5}});
    EXPECT_TRUE(stored["logoUrl"].is_null());
}

} // namespace
} // namespace vorqa
