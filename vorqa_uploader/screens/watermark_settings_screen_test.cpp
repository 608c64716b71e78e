/*
 * Checks the watermark page on two levels: its geometry and percent helpers as plain functions,
 * and the page itself pushed on a real navigator. The page tests start with open(), since child(),
 * drag() and save() work through the `screen` it sets. They then act as a user would, with clicks,
 * synthetic mouse events and files queued in the picker. Results are read back from the page's
 * state and preview, from the requests recorded for the backend, and from `popped`, which receives
 * the page's result once it closes.
 */
#include "vorqa_uploader/screens/watermark_settings_screen.h"

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>

#include "platform/async.h"
#include "testsupport/codec_fixtures.h"
#include "vorqa_uploader/screens/settings_test_fixture.h"

namespace vorqa {
namespace {

using test::processEvents;
using test::waitUntil;

// Position is the mark's centre as a fraction of the photo and scale is its width as a fraction of
// the photo's width. A logo mark is 0.65 times as high as it is wide, a text mark 0.28 times.
TEST(WatermarkGeometry, MarkIsDrawnInsideThePhotoWhileThePositionStaysAsStored)
{
    struct Row {
        const char* name;
        double scale, x, y;
        bool text;
        QRectF mark;
    };
    // First row traced: the width is 0.6 * 300 = 180 and the height 0.65 * 180 = 117. The centre
    // (252, 352) would put the corner at (162, 293.5), so it is pulled back to 300 - 180 = 120 and
    // 400 - 117 = 283.
    const Row rows[] = {
        // W 300, H 400.
        {"bottom right at 0.6, flush right", 0.6, 0.84, 0.88, false, QRectF(120, 283, 180, 117)},
        {"centre at 0.22", 0.22, 0.5, 0.5, false, QRectF(117, 200 - 0.65 * 66 / 2, 66, 0.65 * 66)},
        {"text mark is lower", 0.22, 0.5, 0.5, true, QRectF(117, 200 - 0.28 * 66 / 2, 66, 0.28 * 66)},
        {"top left clamps to the corner", 0.3, 0.0, 0.0, true, QRectF(0, 0, 90, 0.28 * 90)},
    };
    for (const Row& row : rows) {
        const WatermarkMarkGeometry g = watermarkGeometry(QSizeF(300, 400), row.scale, row.x, row.y, row.text);
        EXPECT_NEAR(g.mark.left(), row.mark.left(), 1e-9) << row.name;
        EXPECT_NEAR(g.mark.top(), row.mark.top(), 0.5) << row.name;
        EXPECT_NEAR(g.mark.width(), row.mark.width(), 1e-9) << row.name;
        EXPECT_NEAR(g.mark.height(), row.mark.height(), 1e-9) << row.name;
        // The handle sticks out 8 past the mark's lower right corner and is 22 square, so 14 of it
        // overlap the mark in both directions. With the mark flush right, as in the first row, it
        // reaches beyond the photo.
        EXPECT_NEAR(g.handle.right(), g.mark.right() + 8, 1e-9) << row.name;
        EXPECT_NEAR(g.handle.bottom(), g.mark.bottom() + 8, 1e-9) << row.name;
        EXPECT_EQ(g.handle.size(), QSizeF(22, 22)) << row.name;
    }
}

TEST(WatermarkGeometry, LabelsRoundHalvesAwayFromZero)
{
    EXPECT_EQ(watermarkPercent(0.72), QStringLiteral("72%"));
    // 8.5 is the telling case: rounding halves to even would give 8%.
    EXPECT_EQ(watermarkPercent(0.085), QStringLiteral("9%"));
    EXPECT_EQ(watermarkPercent(0.22), QStringLiteral("22%"));
    EXPECT_EQ(watermarkPercent(1.0), QStringLiteral("100%"));
}

// `screen` is a QPointer because a successful save pops the page and may destroy it; the helpers
// test it before reading. `popped` starts as a string, so a test can tell that the page has closed
// by its type turning to bool.
class Watermark : public test::SettingsScreens {
protected:
    WatermarkSettingsScreen* open(UploaderWatermarkSettings settings = {})
    {
        screen = new WatermarkSettingsScreen(backend, std::move(settings));
        // The lambda captures nothing and takes its values as parameters. They are copied into the
        // coroutine's frame, whereas captures would vanish with the temporary lambda while push()
        // is still waiting for the page to close.
        startDetached([](ui::Navigator* navigator, WatermarkSettingsScreen* page, QVariant* out) -> QCoro::Task<void> {
            *out = co_await navigator->push(page, QStringLiteral("Delivery watermark"));
        }(navigator, screen, &popped));
        EXPECT_TRUE(waitUntil([&] { return screen && screen->isVisible(); }));
        processEvents(std::chrono::milliseconds(20));
        return screen;
    }

    template <typename T>
    T* child(const char* name) const
    {
        // Gives null when no child has that name and type, and the tests dereference the result
        // directly, so a renamed widget ends the run with a crash here rather than a failed
        // expectation.
        return screen->findChild<T*>(QStringLiteral("watermark-") + QString::fromUtf8(name));
    }

    void save()
    {
        barAction(QStringLiteral("watermark-save"))->click();
        // Ends in both outcomes: a refused save leaves the page open with saving off, and an
        // accepted one may take the page away, which clears `screen`.
        waitUntil([&] { return !screen || !screen->_saving(); });
        processEvents(std::chrono::milliseconds(20));
    }

    // A drag on the preview from `from` by `by`, in the preview's own coordinates.
    void drag(QPointF from, QPointF by)
    {
        WatermarkPreview* preview = screen->preview();
        auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
            QMouseEvent event(type, at, preview->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
            QApplication::sendEvent(preview, &event);
        };
        // The movement arrives in two halves, so the page has to add up steps rather than see a
        // single jump. sendEvent delivers synchronously, and the new state can be read as soon as
        // drag() returns.
        send(QEvent::MouseButtonPress, from, Qt::LeftButton);
        send(QEvent::MouseMove, from + by / 2, Qt::LeftButton);
        send(QEvent::MouseMove, from + by, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, from + by, Qt::NoButton);
    }

    QString writeFile(const QString& name, const test::Bytes& bytes)
    {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The QFile goes out of scope on return, which flushes and closes it, so the caller gets a
        // path whose content is complete.
        file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
        return path;
    }

    static test::Bytes logoPng(std::uint32_t side, int colorType = 6, std::uint32_t seed = 0)
    {
        test::PngSpec spec;
        spec.width = side;
        spec.height = side;
        spec.colorType = colorType;
        // Seed 0 fills the picture with one value, which makes a small file. Another seed gives
        // noise, which lossless compression can hardly shrink, for tests that need a large logo.
        spec.samples = seed ? test::randomSamples(side, side, colorType, 8, seed)
                            : test::Bytes(test::pngRowBytes(side, colorType, 8) * side, 200);
        return test::buildPng(spec);
    }

    QPointer<WatermarkSettingsScreen> screen;
    QVariant popped{QStringLiteral("not popped")};
    QTemporaryDir folder;
};

TEST_F(Watermark, DragsMoveTheStoredCentreAndTheHandleTheSizeWithinTheirLimits)
{
    UploaderWatermarkSettings settings;
    settings.positionX = 0.5;
    settings.positionY = 0.5;
    open(settings);
    WatermarkPreview* preview = screen->preview();
    const QRectF area = preview->area();
    // Computed anew at each call because every drag changes what the page holds. The rectangles
    // are relative to the photo's area, so `area.topLeft()` is added to get widget coordinates.
    auto geometry = [&] {
        return watermarkGeometry(area.size(), screen->_scale(), screen->_positionX(), screen->_positionY(), false);
    };
    // The preview is at most 560 wide, so 1000 pixels overshoot from the middle and the centre
    // stops at 1.0.
    drag(geometry().mark.center() + area.topLeft(), QPointF(1000, 0));
    EXPECT_DOUBLE_EQ(screen->_positionX(), 1.0);
    EXPECT_DOUBLE_EQ(screen->_positionY(), 0.5);
    // The handle's centre lies 3 pixels inside the mark (8 - 22 / 2), so this press hits both
    // rectangles. The handle has to win, or the drag would move the mark instead of shrinking it.
    drag(geometry().handle.center() + area.topLeft(), QPointF(-1000, 0));
    EXPECT_DOUBLE_EQ(screen->_scale(), 0.08);
    // The 300 downwards must have no effect, as resizing follows the horizontal movement alone.
    drag(geometry().handle.center() + area.topLeft(), QPointF(1000, 300));
    EXPECT_DOUBLE_EQ(screen->_scale(), 0.6);
    EXPECT_EQ(shownText(screen, QStringLiteral("watermark-scale-value")), QStringLiteral("60%"));
    // The chip sets both positions; the drawn mark is clamped, the stored one is not.
    click(screen, QStringLiteral("watermark-position-bottom-right"));
    EXPECT_DOUBLE_EQ(screen->_positionX(), 0.84);
    EXPECT_DOUBLE_EQ(screen->_positionY(), 0.88);
    // At scale 0.6 the centre 0.84 would put the left edge at 0.54 of the width; the drawn mark
    // stops at 1 - 0.6 = 0.4.
    EXPECT_NEAR(geometry().mark.left(), area.width() * 0.4, 1e-6);
}

TEST_F(Watermark, SaveChecksNameWhatIsMissingInTheirOrder)
{
    UploaderWatermarkSettings settings; // both flags off, logo kind, no stored logo
    open(settings);
    EXPECT_FALSE(child<QCheckBox>("include")->isChecked());
    EXPECT_EQ(child<QCheckBox>("include")->text(), QStringLiteral("Include logo"));
    EXPECT_EQ(child<QPushButton>("choose-logo")->text(), QStringLiteral("Choose logo"));
    EXPECT_FALSE(child<QWidget>("remove-logo")->isVisibleTo(screen));
    child<QCheckBox>("include")->click();
    EXPECT_TRUE(child<QCheckBox>("raw")->isVisibleTo(screen));
    EXPECT_FALSE(child<QCheckBox>("raw")->isChecked());
    // The logo is missing here too, so this also fixes the order: deliveries are checked before
    // the content.
    save();
    EXPECT_EQ(shownText(screen, QStringLiteral("watermark-error")), QStringLiteral("Choose RAW photos, Signature Edits, or both."));
    child<QCheckBox>("raw")->click();
    EXPECT_EQ(shownText(screen, QStringLiteral("watermark-error")), QStringLiteral("<hidden>")) << "a tick clears it";
    save();
    EXPECT_EQ(shownText(screen, QStringLiteral("watermark-error")),
              QStringLiteral("Choose a logo before enabling logo watermarking."));
    click(screen, QStringLiteral("watermark-kind-text"));
    // Blanks count as no text: the preview falls back to its placeholder and the save is refused.
    child<QLineEdit>("text")->setText(QStringLiteral("   "));
    EXPECT_EQ(screen->preview()->mark().label, QStringLiteral("YOUR STUDIO"));
    save();
    EXPECT_EQ(shownText(screen, QStringLiteral("watermark-error")), QStringLiteral("Enter the watermark text first."));
    EXPECT_TRUE(sent("saveCreatorWatermarkSettings").empty());
}

TEST_F(Watermark, PayloadFollowsTheSwitchAndKeepsExactFigures)
{
    UploaderWatermarkSettings settings;
    // With stored flags on, the page opens with the switch on, so the click below turns it off.
    settings.rawEnabled = true;
    settings.signatureEnabled = true;
    settings.kind = WatermarkContentKind::text;
    settings.text = QStringLiteral(" Studio ");
    open(settings);
    // Switched off: both flags false whatever the hidden boxes hold, and nothing else is needed.
    child<QCheckBox>("include")->click();
    EXPECT_FALSE(child<QCheckBox>("raw")->isVisibleTo(screen));
    child<QLineEdit>("text")->clear();
    save();
    // The pop comes after the saving flag drops, so save() returning is not enough to know that
    // the page has closed.
    ASSERT_TRUE(waitUntil([&] { return popped.typeId() == QMetaType::Bool; }));
    const std::vector<Json> calls = sent("saveCreatorWatermarkSettings");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["rawEnabled"], false);
    EXPECT_EQ(calls[0]["signatureEnabled"], false);
    EXPECT_EQ(calls[0]["kind"], "text");
    // Untouched sliders send the exact stored figures.
    EXPECT_EQ(calls[0]["opacity"].get<double>(), 0.72);
    // Compared exactly rather than within a tolerance, so a figure that had passed through a
    // slider's integer steps and come back slightly different would fail.
    EXPECT_EQ(calls[0]["scale"].get<double>(), 0.22);
    EXPECT_EQ(calls[0]["positionX"].get<double>(), 0.82);
    EXPECT_EQ(calls[0]["removeLogo"], false);
}

TEST_F(Watermark, ARemovedLogoShowsThePlaceholderAndALogoChosenInTextModeIsSent)
{
    // A stored logo, saved for real, served by the local service.
    WatermarkSaveRequest first;
    // Stored through the backend directly, so this save is also the first of the two requests
    // counted at the end.
    first.logoFile = writeFile(QStringLiteral("first.png"), logoPng(64));
    first.rawEnabled = true;
    const UploaderWatermarkSettings stored = test::runTask(backend->saveWatermarkSettings(first));
    ASSERT_TRUE(stored.hasLogo());
    open(stored);
    ASSERT_TRUE(waitUntil([&] { return screen->preview()->mark().logo.has_value(); })) << "the stored logo loads";
    EXPECT_EQ(child<QPushButton>("choose-logo")->text(), QStringLiteral("Replace logo"));
    click(screen, QStringLiteral("watermark-remove-logo"));
    EXPECT_FALSE(screen->preview()->mark().logo.has_value());
    EXPECT_EQ(screen->preview()->mark().label, QStringLiteral("YOUR LOGO"));
    EXPECT_EQ(child<QPushButton>("choose-logo")->text(), QStringLiteral("Choose logo"));
    // RAW is on from the stored settings, so the delivery check passes and the refusal comes from
    // the pending removal, although the server still has the logo.
    save();
    EXPECT_EQ(shownText(screen, QStringLiteral("watermark-error")),
              QStringLiteral("Choose a logo before enabling logo watermarking."));

    // Choosing while the kind is text clears the removal and picks the logo kind.
    click(screen, QStringLiteral("watermark-kind-text"));
    // The answer is queued before the chooser starts, because the picker is asked while
    // _chooseLogo() runs.
    picker->answerFiles({writeFile(QStringLiteral("second.png"), logoPng(48))});
    startDetached(screen->_chooseLogo());
    ASSERT_TRUE(waitUntil([&] { return screen->_newLogo().has_value(); }));
    EXPECT_EQ(picker->fileCalls.last().title, QStringLiteral("Choose a transparent logo"));
    EXPECT_EQ(screen->_kind(), WatermarkContentKind::logo);
    EXPECT_FALSE(screen->_removeLogo());
    // The path is set first and the picture is decoded afterwards, so the preview needs a wait of
    // its own.
    ASSERT_TRUE(waitUntil([&] { return screen->preview()->mark().logo.has_value(); }));
    save();
    ASSERT_TRUE(waitUntil([&] { return popped.typeId() == QMetaType::Bool; }));
    const std::vector<Json> calls = sent("saveCreatorWatermarkSettings");
    // One request from the setup and one from this save; the refused save in between sent nothing.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[1].contains("logoBase64"));
    EXPECT_EQ(calls[1]["removeLogo"], false);
    EXPECT_EQ(calls[1]["kind"], "logo");
}

TEST_F(Watermark, SlidersShowRoundedPercentsAndSetTheValue)
{
    UploaderWatermarkSettings settings;
    settings.scale = 0.085;
    open(settings);
    EXPECT_EQ(shownText(screen, QStringLiteral("watermark-opacity-value")), QStringLiteral("72%"));
    EXPECT_EQ(shownText(screen, QStringLiteral("watermark-scale-value")), QStringLiteral("9%"));
    // The top of the slider stands for 1.0; QSlider limits a value beyond its maximum.
    child<QSlider>("opacity")->setValue(10000);
    EXPECT_DOUBLE_EQ(screen->_opacity(), 1.0);
    EXPECT_EQ(shownText(screen, QStringLiteral("watermark-opacity-value")), QStringLiteral("100%"));
    EXPECT_DOUBLE_EQ(screen->_scale(), 0.085) << "moving one slider leaves the other's exact figure";
}

TEST_F(Watermark, ALogoThatPreparesTooLargeShowsThePlaceholderAndTheSaveSaysWhy)
{
    UploaderWatermarkSettings settings;
    settings.rawEnabled = true;
    open(settings);
    // 1400 by 1400 RGB samples are about 5.9 MB of noise.
    picker->answerFiles({writeFile(QStringLiteral("noise.png"), logoPng(1400, 2, 9))});
    startDetached(screen->_chooseLogo());
    ASSERT_TRUE(waitUntil([&] { return screen->_newLogo().has_value(); }));
    // The expected outcome is that the preview stays as it is, so there is no change to wait for
    // and the decoding simply gets some time.
    processEvents(std::chrono::milliseconds(300));
    EXPECT_FALSE(screen->preview()->mark().logo.has_value());
    EXPECT_EQ(screen->preview()->mark().label, QStringLiteral("YOUR LOGO"));
    save();
    ASSERT_TRUE(waitUntil([&] { return screen->_errorText().has_value(); }, std::chrono::milliseconds(30000)));
    EXPECT_EQ(*screen->_errorText(), QStringLiteral("The prepared logo is too large. Choose a simpler logo under 2 MB."));
    EXPECT_TRUE(screen->_newLogo().has_value()) << "the chosen logo is kept";
    EXPECT_TRUE(sent("saveCreatorWatermarkSettings").empty());
}

TEST_F(Watermark, CardsStandSideBySideFrom940)
{
    open();
    // The page measures its width less 56 against 940: a 995 wide page stacks the cards and a 996
    // wide one puts them side by side.
    for (const auto& [width, side] : {std::pair{939, false}, {940, true}, {1500, true}}) {
        window->resize(width + 56, 800);
        processEvents(std::chrono::milliseconds(20));
        ASSERT_EQ(screen->width(), width + 56);
        EXPECT_EQ(screen->_sideBySide(), side) << width;
    }
    // At the narrowest side-by-side width the chips wrap inside their card.
    window->resize(940 + 56, 800);
    processEvents(std::chrono::milliseconds(30));
    EXPECT_FALSE(test::saveScreenshot(window.get(), QStringLiteral("watermark_settings_940")).isEmpty());
}

TEST_F(Watermark, Screenshots)
{
    UploaderWatermarkSettings settings;
    settings.rawEnabled = true;
    settings.kind = WatermarkContentKind::text;
    settings.text = QStringLiteral("STUDIO NORTH");
    settings.scale = 0.4;
    open(settings);
    EXPECT_FALSE(test::saveScreenshot(window.get(), QStringLiteral("watermark_settings")).isEmpty());
    click(screen, QStringLiteral("watermark-kind-logo"));
    // No logo is stored and RAW is on, so this save is refused and the narrow picture includes the
    // error line. At 900 wide the cards are stacked.
    save();
    window->resize(900, 1100);
    processEvents(std::chrono::milliseconds(30));
    EXPECT_FALSE(test::saveScreenshot(window.get(), QStringLiteral("watermark_settings_narrow")).isEmpty());
}

} // namespace
} // namespace vorqa
