/*
 * Checks the photo rules on real files, and the dialog against a scripted service and file picker.
 * The free helpers build image bytes in memory; ProfileMedia writes them to a temporary folder and
 * gets back either the prepared JPEG or the text of the failure. Profile shows the dialog through
 * the navigator and works it by clicks and keys. There result stays -1 until the dialog has
 * closed, and savedAccount is filled just before it changes. The work goes on in the event loop,
 * so the tests wait for a condition after a click instead of reading the outcome at once.
 */
#include "vorqa_uploader/screens/profile_photo_dialog.h"

#include <sys/stat.h>

#include <array>
#include <variant>

#include <QDir>
#include <QKeyEvent>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>

#include "codec_guards/jpeg_encoder.h"
#include "platform/async.h"
#include "platform/errors.h"
#include "platform/ui/navigator.h"
#include "testsupport/codec_fixtures.h"
#include "testsupport/jpeg_fixture_builder.h"
#include "vorqa_uploader/media/profile_photo.h"
#include "vorqa_uploader/screens/settings_test_fixture.h"

namespace vorqa {
namespace {

using test::Bytes;
using test::processEvents;
using test::runTask;
using test::waitUntil;

// Full-resolution colour and quality 95 keep flat areas close to the colours put in, which near()
// relies on. The pixels must be width * height * 3 bytes, as canvas() returns them.
Bytes jpeg(int width, int height, std::vector<std::uint8_t> pixels, std::optional<int> orientation = {})
{
    test::JpegFixtureOptions options;
    options.width = width;
    options.height = height;
    options.pixels = std::move(pixels);
    options.orientation = orientation;
    options.subsampling = test::Subsampling::s444;
    options.quality = 95;
    return test::makeJpegFixture(options);
}

// Grey, with a rectangle of `patch` colour.
std::vector<std::uint8_t> canvas(int width, int height, QRect rect, std::array<std::uint8_t, 3> patch,
                                 std::optional<std::pair<int, std::array<std::uint8_t, 3>>> topBand = {})
{
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * 3, 128);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = pixels.data() + (std::size_t(y) * width + x) * 3;
            // The patch wins where it overlaps the band. A default QRect contains no point, so
            // passing {} gives a plain grey picture whatever the patch colour.
            if (rect.contains(x, y)) std::copy(patch.begin(), patch.end(), p);
            else if (topBand && y < topBand->first) std::copy(topBand->second.begin(), topBand->second.end(), p);
        }
    }
    return pixels;
}

// An EXIF APP1 with a GPS latitude (IFD0 points to a GPS IFD), put right after SOI.
Bytes withGpsExif(const Bytes& file)
{
    // Offsets count from the first of these bytes. The header takes 8 and IFD0 takes 2 + 12 + 4 =
    // 18, so the GPS IFD starts at 26; another entry in IFD0 would move it by 12.
    const Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0,
                        // IFD0: one entry, GPSInfo (LONG) -> 26
                        1, 0, 0x25, 0x88, 4, 0, 1, 0, 0, 0, 26, 0, 0, 0, 0, 0, 0, 0,
                        // GPS IFD: GPSLatitudeRef "N"
                        1, 0, 1, 0, 2, 0, 2, 0, 0, 0, 'N', 0, 0, 0, 0, 0, 0, 0};
    Bytes segment = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    segment.insert(segment.end(), tiff.begin(), tiff.end());
    // A JPEG segment's length counts its own two bytes and the payload but not the marker, high
    // byte first. Here 10 + 44 = 54 bytes give 52, written as 0 and 52 over the two zeros held
    // open above.
    const std::size_t length = segment.size() - 2;
    segment[2] = std::uint8_t(length >> 8);
    segment[3] = std::uint8_t(length & 0xFF);
    Bytes out(file.begin(), file.begin() + 2);
    out.insert(out.end(), segment.begin(), segment.end());
    out.insert(out.end(), file.begin() + 2, file.end());
    return out;
}

// One bit a pixel keeps the large samples cheap: a row of 8000 pixels packs into 1000 bytes, so 40
// million pixels take about 5 MB and not the 120 MB of full colour.
Bytes grayPng(std::uint32_t width, std::uint32_t height, std::vector<test::PngChunk> after = {})
{
    test::PngSpec spec;
    spec.width = width;
    spec.height = height;
    spec.colorType = 0;
    spec.bitDepth = 1;
    spec.samples.assign(test::pngRowBytes(width, 0, 1) * height, 0);
    spec.afterImageData = std::move(after);
    return test::buildPng(spec);
}

// A small PNG padded with a private chunk to exactly `size` bytes.
Bytes paddedPng(std::size_t size)
{
    // A chunk costs 12 bytes besides its data: length, type and checksum, 4 each. With a base of
    // 100, a size of 1000 needs 1000 - 100 - 12 = 888 bytes of padding. The size must be at least
    // base + 12, or the unsigned subtraction wraps round.
    const std::size_t base = grayPng(32, 32).size();
    return grayPng(32, 32, {test::PngChunk{"vpAd", Bytes(size - base - 12, 7)}});
}

// Claims its size in the header and carries no pixels at all, so a 20,000 square costs 45 bytes. A
// refusal for its size can only come from reading the header.
Bytes headerOnlyPng(std::uint32_t side)
{
    Bytes out(std::begin(test::pngSignature), std::end(test::pngSignature));
    const Bytes ihdr = test::pngChunk("IHDR", test::ihdrData(side, side, 1, 0, 0));
    const Bytes end = test::pngChunk("IEND", {});
    out.insert(out.end(), ihdr.begin(), ihdr.end());
    out.insert(out.end(), end.begin(), end.end());
    return out;
}

Bytes animatedWebP()
{
    const Bytes frame = test::webpTestPixels(16, 16, 4, 1);
    return test::encodeAnimatedWebP({frame, test::webpTestPixels(16, 16, 4, 2)}, 16, 16);
}

// Fills up with zeros to the given size; a longer head is kept whole. A plain literal ends at its
// first zero byte on the way into string_view, so pass an explicit length, as the TIFF row does,
// when bytes after a zero matter.
Bytes text(std::string_view head, std::size_t size = 64)
{
    Bytes out(head.begin(), head.end());
    out.resize(std::max(size, out.size()), 0);
    return out;
}

// Rows are taken as packed, three bytes a pixel, and nothing checks the range, so the caller must
// stay inside the picture.
std::array<int, 3> pixelAt(const test::OracleImage& image, int x, int y)
{
    const std::uint8_t* p = image.rgb.data() + (std::size_t(y) * image.width + x) * 3;
    return {p[0], p[1], p[2]};
}

// The slack of 24 a channel allows for JPEG loss and scaling: a wanted 128 accepts 104 to 152. The
// colours told apart here are much further away; the red patch differs from grey by 102 or more in
// every channel.
bool near(std::array<int, 3> got, std::array<int, 3> want)
{
    for (int c = 0; c < 3; ++c) {
        if (std::abs(got[c] - want[c]) > 24) return false;
    }
    return true;
}

class ProfileMedia : public ::testing::Test {
protected:
    QString write(const QString& name, const Bytes& bytes)
    {
        const QString path = folder.filePath(name);
        // Closed, and so flushed, when the function returns, so the preparation finds the whole
        // file.
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
        return path;
    }

    // The prepared JPEG, or the refusal's text as the dialog shows it.
    std::variant<Bytes, QString> prepare(const QString& path)
    {
        try {
            const QByteArray out = runTask(prepareProfilePhotoFile(path));
            return Bytes(out.begin(), out.end());
        } catch (const FormatError& refusal) {
            return QString::fromStdString(refusal.message());
        } catch (const std::exception& failure) {
            // The prefix keeps an unexpected exception from being taken for a refusal with the
            // same text.
            return QStringLiteral("other: ") + QString::fromUtf8(failure.what());
        }
    }

    QTemporaryDir folder;
};

// The middle square of 3000 x 4000 covers rows 500 to 3499, so the blue band of 500 rows falls
// just outside it. The patch is centred at (1500, 2000), the middle of the square, and so lands at
// (256, 256) in the output.
TEST_F(ProfileMedia, PortraitComesOutAsItsMiddleSquareWithoutExif)
{
    // Blue top band: a crop from the top would show it in the corners.
    const Bytes photo = withGpsExif(jpeg(3000, 4000, canvas(3000, 4000, QRect(1000, 1500, 1000, 1000), {230, 20, 20},
                                                            std::pair{500, std::array<std::uint8_t, 3>{20, 20, 230}})));
    const char exifHeader[] = {'E', 'x', 'i', 'f', 0, 0};
    // Shows that the header is in the input; without this the search in the output could succeed
    // for the wrong reason.
    ASSERT_NE(std::search(photo.begin(), photo.end(), exifHeader, exifHeader + 6), photo.end());
    const auto result = prepare(write(u"portrait.jpg"_qs, photo));
    // The streamed text is evaluated only when the assertion fails. The variant then holds the
    // QString, so this get() does not throw.
    ASSERT_TRUE(std::holds_alternative<Bytes>(result)) << std::get<QString>(result).toStdString();
    const Bytes& out = std::get<Bytes>(result);
    EXPECT_EQ(std::search(out.begin(), out.end(), exifHeader, exifHeader + 6), out.end()) << "no EXIF, so no GPS";
    const test::OracleImage image = test::oracleDecode(out);
    ASSERT_EQ(image.width, 512);
    ASSERT_EQ(image.height, 512);
    EXPECT_TRUE(near(pixelAt(image, 256, 256), {230, 20, 20}));
    EXPECT_TRUE(near(pixelAt(image, 4, 4), {128, 128, 128}));
    EXPECT_TRUE(near(pixelAt(image, 507, 507), {128, 128, 128}));
}

TEST_F(ProfileMedia, SidewaysPhotoComesOutUpright)
{
    // Stored 400 x 300 with orientation 6 (shown turned a quarter clockwise): the patch in the
    // stored top-left corner is shown at the top right.
    const Bytes photo = jpeg(400, 300, canvas(400, 300, QRect(0, 0, 150, 100), {20, 200, 20}), 6);
    const auto result = prepare(write(u"side.jpg"_qs, photo));
    ASSERT_TRUE(std::holds_alternative<Bytes>(result)) << std::get<QString>(result).toStdString();
    const test::OracleImage image = test::oracleDecode(std::get<Bytes>(result));
    ASSERT_EQ(image.width, 512);
    // Upright, the picture is 300 x 400 with the patch at x 200 to 299 and y 0 to 149. The square
    // drops 50 rows at the top and scales by 512 / 300, so the patch covers x from about 341 and y
    // up to about 171. Left unturned, the patch would show at (20, 40), which must be grey.
    EXPECT_TRUE(near(pixelAt(image, 490, 40), {20, 200, 20}));
    EXPECT_TRUE(near(pixelAt(image, 20, 40), {128, 128, 128}));
    EXPECT_TRUE(near(pixelAt(image, 490, 490), {128, 128, 128}));
}

// Runs one table of files through the preparation and compares the exact text, so a file refused
// for the wrong reason fails as well.
TEST_F(ProfileMedia, RefusalsReadAsThePhotoRulesSay)
{
    const QString still = QString::fromUtf8(photoStillText);
    const QString format = QString::fromUtf8(photoFormatText);
    const QString large = QString::fromUtf8(photoTooLargeText);
    const QString unreadable = QString::fromUtf8(photoUnreadableText);
    // Whole and well formed, but its pixel stream stops half way: the header reads, the pixels do not.
    Bytes cut(std::begin(test::pngSignature), std::end(test::pngSignature));
    {
        const Bytes rows = test::randomSamples(64, 65, 2, 8, 3);
        Bytes stream = test::zlibCompress(rows);
        // Halved before pngChunk() wraps it, so the chunk's length and checksum fit the shorter
        // data. Cutting the finished file would damage the chunk itself, which is another fault
        // than the one wanted.
        stream.resize(stream.size() / 2);
        for (const Bytes& chunk : {test::pngChunk("IHDR", test::ihdrData(64, 64, 8, 2, 0)),
                                   test::pngChunk("IDAT", stream), test::pngChunk("IEND", {})}) {
            cut.insert(cut.end(), chunk.begin(), chunk.end());
        }
    }
    struct Row {
        const char* name;
        QString file;
        Bytes bytes;
        std::optional<QString> refusal; // none: accepted
    };
    // Limits are tried on both sides: 8000 x 5000 = 40,000,000 pixels pass and one row more,
    // 40,008,000, does not; 10 x 1024 x 1024 = 10,485,760 bytes pass and one more does not.
    // Several names disagree with their contents: a JPEG called .png is accepted and a GIF called
    // .jpg is refused, so the bytes decide and not the extension.
    const Row rows[] = {
        {"40 MP", u"big.png"_qs, grayPng(8000, 5000), std::nullopt},
        {"a row more", u"bigger.png"_qs, grayPng(8000, 5001), still},
        {"20,000 square header", u"bomb.png"_qs, headerOnlyPng(20000), still},
        {"animated", u"moving.webp"_qs, animatedWebP(), still},
        {"GIF as .jpg", u"gif.jpg"_qs, text("GIF89a\x10\0\x10\0"), format},
        {"TIFF as .jpg", u"tiff.jpg"_qs, text(std::string_view("II*\0\x08\0\0\0", 8)), format},
        {"BMP as .jpg", u"bmp.jpg"_qs, text("BM6\0\0\0\0\0\0\0"), format},
        {"JPEG as .png", u"jpeg.png"_qs, jpeg(64, 48, canvas(64, 48, {}, {0, 0, 0})), std::nullopt},
        {"10 MiB exactly", u"ten.png"_qs, paddedPng(10'485'760), std::nullopt},
        {"10 MiB and a byte", u"eleven.png"_qs, paddedPng(10'485'761), large},
        {"cut", u"cut.jpg"_qs, cut, unreadable},
    };
    for (const Row& row : rows) {
        const auto result = prepare(write(row.file, row.bytes));
        if (row.refusal) {
            // An outcome of the wrong kind ends the whole test here, since the get() below would
            // throw on it. The row's name tells which file it was.
            ASSERT_TRUE(std::holds_alternative<QString>(result)) << row.name;
            EXPECT_EQ(std::get<QString>(result), *row.refusal) << row.name;
        } else {
            ASSERT_TRUE(std::holds_alternative<Bytes>(result)) << row.name << ": " << std::get<QString>(result).toStdString();
            EXPECT_EQ(test::oracleDecode(std::get<Bytes>(result)).width, 512) << row.name;
        }
    }
}

// Opening a FIFO to read normally blocks until somebody opens it to write, and nobody does here.
// The ten-second limit turns such a hang into a failure. A FileSystemError is wanted, not a
// refusal of the photo; another exception leaves the try block and fails the test.
TEST_F(ProfileMedia, AFifoFailsAtOnceAsAFileProblem)
{
    const QString path = folder.filePath(u"pipe.jpg"_qs);
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    try {
        runTask(prepareProfilePhotoFile(path), std::chrono::milliseconds(10000));
        ADD_FAILURE() << "a FIFO was accepted";
    } catch (const FileSystemError& failure) {
        EXPECT_FALSE(failure.message().empty());
    }
}

// Adds the dialog to the shared settings fixture. The QPointer turns null once the dialog is
// deleted, so a lambda that waits can test it before use.
class Profile : public test::SettingsScreens {
protected:
    SharedDesktopAccount account(bool customPhoto = false, bool managed = false, QString photoUrl = {})
    {
        // The object itself is not const, only the pointer handed out, so a test may cast the
        // const away to change a field before it opens the dialog.
        auto value = std::make_shared<DesktopAccount>();
        value->uid = QString::fromUtf8(uid);
        value->email = u"creator@local.test"_qs;
        value->displayName = u"Local Creator"_qs;
        value->editableDisplayName = u"Local Creator"_qs;
        value->hasCustomPhoto = customPhoto;
        value->nameManagedByAdmin = managed;
        value->photoUrl = std::move(photoUrl);
        return value;
    }

    // Returns once the dialog is visible. It does not reset result, so a test that opens a second
    // dialog first sets it back to -1, or its next wait would end at once on the old value.
    ProfilePhotoDialog* open(SharedDesktopAccount shown)
    {
        dialog = new ProfilePhotoDialog(backend, std::move(shown), home);
        // State goes in as parameters and not as captures. Parameters are copied into the
        // coroutine's frame, while captures die with the lambda at the end of this statement, long
        // before the dialog closes. The two addresses point at fixture members, which must outlive
        // the dialog.
        startDetached([](QPointer<ProfilePhotoDialog> opened, int* result, SharedDesktopAccount* saved) -> QCoro::Task<void> {
            const int code = co_await ui::Navigator::showDialog(opened);
            // As the workspace reads it: at once, before the dialog is deleted.
            if (opened) *saved = opened->savedAccount();
            *result = code;
        }(dialog, &result, &savedAccount));
        EXPECT_TRUE(waitUntil([&] { return dialog && dialog->isVisible(); }));
        return dialog;
    }

    QLineEdit* nameField() const { return dialog->findChild<QLineEdit*>(u"profile-name"_qs); }
    QPushButton* button(const QString& name) const { return dialog->findChild<QPushButton*>(name); }

    QString writePhoto()
    {
        const QString path = folder.filePath(u"me.JPG"_qs);
        const Bytes bytes = jpeg(600, 400, canvas(600, 400, QRect(250, 150, 100, 100), {230, 20, 20}));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
        return path;
    }

    void choosePhoto()
    {
        // The answer is laid ready before the click, since the picker can be asked during it.
        picker->answerFiles({writePhoto()});
        click(dialog, u"profile-choose-photo"_qs);
        // Both conditions are needed: the photo is stored a moment before busy is cleared, and a
        // click on a button that is still disabled would do nothing.
        ASSERT_TRUE(waitUntil([&] { return dialog->_preparedPhoto().has_value() && !dialog->isBusy(); }));
    }

    QPointer<ProfilePhotoDialog> dialog;
    // QDialog::Rejected is 0 and Accepted is 1, so -1 can mean that the dialog has not closed yet.
    int result = -1;
    SharedDesktopAccount savedAccount;
    QTemporaryDir folder;
};

// Covers the two places where the name is judged: each keystroke decides whether Save is enabled,
// and the click applies the rule and shows its message.
TEST_F(Profile, NameRulesFollowTheTrimmedTextAndCountCodePointsOnSave)
{
    open(account(true));
    QLineEdit* field = nameField();
    EXPECT_FALSE(button(u"profile-save"_qs)->isEnabled());
    QTest::keyClicks(field, u"  x"_qs);
    EXPECT_TRUE(button(u"profile-save"_qs)->isEnabled());
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_FALSE(button(u"profile-save"_qs)->isEnabled()) << "the same name with a trailing blank is no change";

    // 80 accented letters are 80 characters to the field but 160 code points to the rule.
    field->clear();
    for (int i = 0; i < 80; ++i) {
        QTest::keyClick(field, 'e');
        // The combining accent has no key of its own, so it is sent as a key event that carries
        // only text.
        QKeyEvent accent(QEvent::KeyPress, 0, Qt::NoModifier, u"\u0301"_qs);
        QApplication::sendEvent(field, &accent);
    }
    // size() counts UTF-16 units, one for the letter and one for the accent: 80 x 2 = 160.
    EXPECT_EQ(field->text().size(), 160);
    click(dialog, u"profile-save"_qs);
    EXPECT_EQ(shownText(dialog, u"profile-name-error"_qs), u"Use no more than 80 characters."_qs);

    field->clear();
    QTest::keyClicks(field, QString(81, u'a'));
    EXPECT_EQ(field->text(), QString(80, u'a')) << "the 81st letter is not typed";

    field->clear();
    // Remove is used here, and not Save, to show that an empty name stops a removal too.
    click(dialog, u"profile-remove-photo"_qs);
    EXPECT_EQ(shownText(dialog, u"profile-name-error"_qs), u"Enter your display name."_qs);
    // Gives a request started by mistake time to arrive; without the pause the empty list would
    // prove little.
    processEvents(std::chrono::milliseconds(50));
    EXPECT_TRUE(sent("saveCreatorProfilePhoto").empty());
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(Profile, AdministratorNamedAccountsSayWhoseNameWinsAndStillSendAChangedName)
{
    SharedDesktopAccount managed = account(false, true);
    // Only displayName changes. The field still starts from editableDisplayName, so the assigned
    // name shows up in the helper text alone. The value holds markup, which must be shown as plain
    // characters.
    std::const_pointer_cast<DesktopAccount>(managed)->displayName = test::markupName;
    open(managed);
    auto* helper = dialog->findChild<QLabel*>(u"profile-name-helper"_qs);
    EXPECT_EQ(helper->textFormat(), Qt::PlainText);
    EXPECT_EQ(helper->text(), u"Your administrator-assigned name ("_qs + test::markupName + u") takes priority in the app."_qs);
    EXPECT_FALSE(button(u"profile-remove-photo"_qs)->isVisible()) << "no custom photo";
    nameField()->setText(u"  New Name "_qs);
    click(dialog, u"profile-save"_qs);
    ASSERT_TRUE(waitUntil([&] { return result == QDialog::Accepted; }));
    const std::vector<Json> calls = sent("saveCreatorProfilePhoto");
    ASSERT_EQ(calls.size(), 1u);
    // Compares the whole request, so an image or a remove flag sent along would fail. The blanks
    // round the typed name are gone.
    EXPECT_EQ(calls[0], (Json{{"displayName", "New Name"}}));
}

// A photo is prepared first on purpose. The dialog hands it to the backend together with the
// remove flag, and the comparison of the whole request shows that the image is left out.
TEST_F(Profile, RemovalWithAChangedNameSendsBothButNoImage)
{
    open(account(true));
    choosePhoto();
    EXPECT_EQ(picker->fileCalls.size(), 1);
    EXPECT_EQ(picker->fileCalls[0].title, u"Choose profile photo"_qs);
    EXPECT_FALSE(picker->fileCalls[0].multiple);
    nameField()->setText(u"Renamed"_qs);
    QPointer<ProfilePhotoDialog> guard(dialog);
    click(dialog, u"profile-remove-photo"_qs);
    ASSERT_TRUE(waitUntil([&] { return result == QDialog::Accepted; }));
    const std::vector<Json> calls = sent("saveCreatorProfilePhoto");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (Json{{"displayName", "Renamed"}, {"remove", true}}));
}

TEST_F(Profile, ASavedPhotoIsThe512SquareAndTheAccountComesBack)
{
    open(account());
    choosePhoto();
    EXPECT_TRUE(dialog->findChild<ProfileAvatar*>()->hasImage());
    EXPECT_TRUE(button(u"profile-save"_qs)->isEnabled());
    click(dialog, u"profile-save"_qs);
    ASSERT_TRUE(waitUntil([&] { return result == QDialog::Accepted; }));
    const std::vector<Json> calls = sent("saveCreatorProfilePhoto");
    ASSERT_EQ(calls.size(), 1u);
    // The name was not touched, so the request must not mention it.
    EXPECT_FALSE(calls[0].contains("displayName"));
    const QByteArray sentJpeg = QByteArray::fromBase64(QByteArray::fromStdString(calls[0]["imageBase64"].get<std::string>()));
    EXPECT_EQ(test::oracleDecode(Bytes(sentJpeg.begin(), sentJpeg.end())).width, 512);
    // Filled by the coroutine in open(), which shows that the account can be read as soon as
    // showDialog() returns.
    ASSERT_TRUE(savedAccount);
    EXPECT_TRUE(savedAccount->hasCustomPhoto);
    EXPECT_EQ(savedAccount->uid, QString::fromUtf8(uid));
}

// After a failure the dialog must be ready for another try: the typed name, the prepared photo and
// an enabled Save are all still there. Unlike a photo refusal, the error is shown with its prefix.
TEST_F(Profile, FailedSaveShowsTheWholeTextAndKeepsWhatWasEntered)
{
    service.script("saveCreatorProfilePhoto", local::Reply::error("nope"));
    open(account());
    choosePhoto();
    nameField()->setText(u"Typed"_qs);
    click(dialog, u"profile-save"_qs);
    ASSERT_TRUE(waitUntil([&] { return dialog->_errorText().has_value() && !dialog->isBusy(); }));
    EXPECT_EQ(shownText(dialog, u"profile-error"_qs), u"Bad state: nope"_qs);
    EXPECT_EQ(nameField()->text(), u"Typed"_qs);
    EXPECT_TRUE(dialog->_preparedPhoto().has_value());
    EXPECT_TRUE(button(u"profile-save"_qs)->isEnabled());
    EXPECT_TRUE(nameField()->isEnabled());
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(Profile, WhileSavingNothingCanBeChangedOrDismissed)
{
    auto hold = std::make_shared<local::ReplyHold>();
    service.script("saveCreatorProfilePhoto", local::Reply::pause().heldBy(hold));
    open(account(true));
    nameField()->setText(u"Other"_qs);
    click(dialog, u"profile-save"_qs);
    // The held reply stops the save half way. Waiting until the request has reached it makes sure
    // that the checks below see the busy state, neither too early nor after the end.
    ASSERT_TRUE(waitUntil([&] { return hold->reached(); }));
    EXPECT_EQ(button(u"profile-save"_qs)->text(), u"Please wait…"_qs);
    for (const char* name : {"profile-save", "profile-cancel", "profile-remove-photo", "profile-choose-photo"}) {
        EXPECT_FALSE(button(QString::fromUtf8(name))->isEnabled()) << name;
    }
    EXPECT_FALSE(nameField()->isEnabled());
    // Escape would normally reject a dialog. The short pause after it lets a wrong close take
    // effect before visibility is checked.
    QTest::keyClick(dialog, Qt::Key_Escape);
    processEvents(std::chrono::milliseconds(30));
    EXPECT_TRUE(dialog->isVisible());
    // The save goes on and closes the dialog, so the guard against Escape does not stand in the
    // way of its own close.
    hold->release();
    ASSERT_TRUE(waitUntil([&] { return result == QDialog::Accepted; }));
}

TEST_F(Profile, ARefusedPhotoShowsItsMessageAloneAndKeepsThePreparedOne)
{
    open(account());
    choosePhoto();
    const QByteArray before = *dialog->_preparedPhoto();
    const QString gif = folder.filePath(u"animation.jpg"_qs);
    QFile file(gif);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The explicit length keeps the zero bytes inside the literal, which would otherwise end at
    // the first one.
    file.write(QByteArray("GIF89a\x10\0\x10\0", 10).leftJustified(64, '\0'));
    // Flushes the bytes to disk; the QFile stays in scope, so without this the dialog could read
    // an empty file.
    file.close();
    picker->answerFiles({gif});
    click(dialog, u"profile-choose-photo"_qs);
    ASSERT_TRUE(waitUntil([&] { return dialog->_errorText().has_value() && !dialog->isBusy(); }));
    EXPECT_EQ(shownText(dialog, u"profile-error"_qs), u"Choose a valid JPG, PNG or WebP photo."_qs);
    EXPECT_EQ(*dialog->_preparedPhoto(), before);
    // Cancelling the picker only clears the error.
    click(dialog, u"profile-choose-photo"_qs);
    // No answer was laid ready for this click, and the picker then reports no file.
    ASSERT_TRUE(waitUntil([&] { return !dialog->isBusy(); }));
    EXPECT_EQ(shownText(dialog, u"profile-error"_qs), u"<hidden>"_qs);
    EXPECT_EQ(*dialog->_preparedPhoto(), before);
}

TEST_F(Profile, StoredPhotoLoadsThroughTheMediaGuardAndARefusedAddressKeepsThePersonIcon)
{
    // A real saved photo at the local service's address.
    const Bytes small = jpeg(64, 64, canvas(64, 64, {}, {0, 0, 0}));
    const QByteArray photo =
        prepareProfilePhoto(QByteArray(reinterpret_cast<const char*>(small.data()), qsizetype(small.size())));
    // Saving through the backend first puts a photo on the local service and returns an account
    // that holds its address.
    SharedDesktopAccount saved = runTask(backend->saveProfilePhoto(account(), photo, std::nullopt, false));
    ASSERT_FALSE(saved->photoUrl.isEmpty());
    open(saved);
    ASSERT_TRUE(waitUntil([&] { return dialog->findChild<ProfileAvatar*>()->hasImage(); }));
    dialog->reject();
    // The first dialog must be through before open() points the fixture at the next one.
    ASSERT_TRUE(waitUntil([&] { return result != -1; }));

    for (const QString& address : {u"https://evil.example/me.jpg"_qs, u"file:///etc/passwd"_qs}) {
        result = -1;
        open(account(true, false, address));
        // A refused address leaves no message to wait for, so the test allows some time and then
        // checks that no picture came.
        processEvents(std::chrono::milliseconds(200));
        EXPECT_FALSE(dialog->findChild<ProfileAvatar*>()->hasImage()) << address.toStdString();
        dialog->reject();
        ASSERT_TRUE(waitUntil([&] { return result != -1; }));
    }
}

TEST_F(Profile, Screenshots)
{
    SharedDesktopAccount managed = account(true, true);
    std::const_pointer_cast<DesktopAccount>(managed)->displayName = u"Ana Admin"_qs;
    // Makes the removal below fail, so the first picture shows the dialog at its fullest: the
    // assigned name, a prepared photo, the remove button and an error. The second shows it plain.
    service.script("saveCreatorProfilePhoto", local::Reply::error("nope"));
    open(managed);
    choosePhoto();
    click(dialog, u"profile-remove-photo"_qs);
    ASSERT_TRUE(waitUntil([&] { return dialog->_errorText().has_value() && !dialog->isBusy(); }));
    EXPECT_FALSE(test::saveScreenshot(dialog, u"profile_dialog"_qs).isEmpty());
    dialog->reject();
    ASSERT_TRUE(waitUntil([&] { return result != -1; }));
    result = -1;
    open(account());
    EXPECT_FALSE(test::saveScreenshot(dialog, u"profile_dialog_plain"_qs).isEmpty());
}

} // namespace
} // namespace vorqa
