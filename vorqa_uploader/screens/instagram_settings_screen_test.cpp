/*
 * Drives the settings page as a user would, pushed on the fixture's navigator and saved through
 * its button in the bar. The tests type into the fields, read the labels shown, and look at the
 * requests that reached the local service. Whether the page closed is read from the value its push
 * hands back.
 */
#include "vorqa_uploader/screens/instagram_settings_screen.h"

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>

#include "platform/async.h"
#include "vorqa_uploader/screens/settings_test_fixture.h"

namespace vorqa {
namespace {

using test::processEvents;
using test::waitUntil;

class Instagram : public test::SettingsScreens {
protected:
    // Pushes the page and waits until it is visible. The detached coroutine stays suspended in
    // push until the page is popped, then stores the result in popped.
    InstagramSettingsScreen* open(UploaderInstagramSettings settings = {})
    {
        screen = new InstagramSettingsScreen(backend, std::move(settings));
        // The pointers are passed as parameters, not captured: the lambda object dies at the end
        // of this statement, while parameters are copied into the coroutine frame and last until
        // it finishes.
        startDetached([](ui::Navigator* navigator, InstagramSettingsScreen* page, QVariant* out) -> QCoro::Task<void> {
            *out = co_await navigator->push(page, QStringLiteral("Instagram publishing"));
        }(navigator, screen, &popped));
        EXPECT_TRUE(waitUntil([&] { return screen && screen->isVisible(); }));
        return screen;
    }

    QPlainTextEdit* field(const char* key) const
    {
        return screen->findChild<QPlainTextEdit*>(QStringLiteral("instagram-") + QString::fromUtf8(key));
    }
    QString previewShown() const { return shownText(screen, QStringLiteral("instagram-preview")); }

    // Becomes null when the page is deleted, so the wait in open() can test it safely.
    QPointer<InstagramSettingsScreen> screen;
    // Starts as a string, so a change of type to Bool shows that the page was popped, whatever the
    // value.
    QVariant popped{QStringLiteral("not popped")};
};

// Three spaces, or a newline and a tab, trim to nothing, so the preview shows its empty message
// although the fields are not empty. Saving is still allowed.
TEST_F(Instagram, BlankFieldsPreviewTheEmptyTextAndStillSave)
{
    UploaderInstagramSettings blank;
    blank.caption = QStringLiteral("   ");
    blank.hashtags = QStringLiteral("\n\t");
    open(blank);
    EXPECT_EQ(previewShown(),
              QStringLiteral("Nothing is configured yet. The image can still be shared without publishing text."));
    barAction(QStringLiteral("instagram-save"))->click();
    ASSERT_TRUE(waitUntil([&] { return popped.typeId() == QMetaType::Bool; }));
    EXPECT_TRUE(popped.toBool());
    const std::vector<Json> calls = sent("saveCreatorInstagramSettings");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (Json{{"caption", ""}, {"hashtags", ""}, {"mentions", ""}, {"credits", ""},
                              {"watermarkEnabled", false}}))
        << "the backend trims what the fields hold as typed";
}

TEST_F(Instagram, PreviewJoinsTheTrimmedTextsWithABlankLineOnEveryChange)
{
    open();
    QTest::keyClicks(field("caption"), QStringLiteral("  cap "));
    EXPECT_EQ(screen->_preview(), QStringLiteral("cap"));
    QTest::keyClicks(field("hashtags"), QStringLiteral(" #tags"));
    EXPECT_EQ(previewShown(), QStringLiteral("cap\n\n#tags"));
    // Credits are filled before mentions, yet mentions come first in the preview, which shows that
    // the order does not follow the edits.
    field("credits")->setPlainText(QStringLiteral("Photo: @me"));
    field("mentions")->setPlainText(QStringLiteral("@ana"));
    EXPECT_EQ(previewShown(), QStringLiteral("cap\n\n@ana\n\nPhoto: @me\n\n#tags"));
    field("caption")->setPlainText(test::markupName);
    auto* preview = screen->findChild<QLabel*>(QStringLiteral("instagram-preview"));
    // Text that looks like markup must reach the label unchanged and be shown literally.
    EXPECT_EQ(preview->textFormat(), Qt::PlainText);
    EXPECT_TRUE(preview->text().startsWith(test::markupName));
}

TEST_F(Instagram, FieldsStopAtTheirLimitInCharactersAsPeopleCountThem)
{
    open();
    field("caption")->setPlainText(QString(1500, u'a'));
    field("caption")->moveCursor(QTextCursor::End);
    QTest::keyClicks(field("caption"), QStringLiteral("b"));
    EXPECT_EQ(field("caption")->toPlainText(), QString(1500, u'a')) << "a 1,501st character is refused";
    // An emoji is one character, though two UTF-16 units.
    field("mentions")->setPlainText(QString(u"\U0001F600"_qs).repeated(501));
    EXPECT_EQ(field("mentions")->toPlainText(), QString(u"\U0001F600"_qs).repeated(500));
}

TEST_F(Instagram, TheSwitchChangesTheLineUnderThePreviewBeforeAnySave)
{
    open();
    EXPECT_EQ(shownText(screen, QStringLiteral("instagram-watermark-line")),
              QStringLiteral("Instagram shares will use the clean edited image."));
    screen->findChild<QCheckBox*>(QStringLiteral("instagram-watermark"))->click();
    EXPECT_EQ(shownText(screen, QStringLiteral("instagram-watermark-line")),
              QStringLiteral("Watermark will be added after Feed or Story cropping."));
    EXPECT_TRUE(sent("saveCreatorInstagramSettings").empty());
}

TEST_F(Instagram, CardsStandSideBySideFrom900)
{
    open();
    // The threshold applies to the width less 56 pixels: a screen of 955 stays stacked and one of
    // 956 goes side by side. The last step, 500 after 1400, checks that the cards stack again when
    // the window shrinks.
    for (const auto& [width, side] : {std::pair{899, false}, {900, true}, {1400, true}, {500, false}}) {
        window->resize(width + 56, 800);
        processEvents(std::chrono::milliseconds(20));
        // Makes sure the resize has reached the screen before its layout is judged.
        ASSERT_EQ(screen->width(), width + 56);
        EXPECT_EQ(screen->_sideBySide(), side) << width;
    }
}

TEST_F(Instagram, FailedSaveShowsTheMessageWithoutItsPrefixAndKeepsTheEdits)
{
    // Holding the reply back keeps the save in progress for as long as the locked state is being
    // checked.
    auto hold = std::make_shared<local::ReplyHold>();
    service.script("saveCreatorInstagramSettings", local::Reply::error("nope").heldBy(hold));
    open();
    field("caption")->setPlainText(QStringLiteral("Kept"));
    barAction(QStringLiteral("instagram-save"))->click();
    // Once the request has reached the service, the save is surely waiting for its reply.
    ASSERT_TRUE(waitUntil([&] { return hold->reached(); }));
    EXPECT_FALSE(barAction(QStringLiteral("instagram-save"))->isEnabled());
    EXPECT_EQ(barAction(QStringLiteral("instagram-save"))->text(), QStringLiteral("Saving…"));
    EXPECT_TRUE(field("caption")->isEnabled()) << "only the save button is locked";
    hold->release();
    // The page is still open after a failure, so it can be asked directly when the save ends.
    ASSERT_TRUE(waitUntil([&] { return !screen->_saving(); }));
    EXPECT_EQ(shownText(screen, QStringLiteral("instagram-error")), QStringLiteral("nope"));
    EXPECT_EQ(field("caption")->toPlainText(), QStringLiteral("Kept"));
    EXPECT_TRUE(barAction(QStringLiteral("instagram-save"))->isEnabled());
    // Still the starting string, so the failed save did not close the page.
    EXPECT_EQ(popped.toString(), QStringLiteral("not popped"));
}

TEST_F(Instagram, Screenshots)
{
    UploaderInstagramSettings settings;
    settings.caption = QStringLiteral("A finished portrait from our spring session in the old town.");
    settings.hashtags = QStringLiteral("#portrait #photoshoot #vorqaworld");
    settings.credits = QStringLiteral("Photography: @studio.north");
    settings.watermarkEnabled = true;
    open(settings);
    EXPECT_FALSE(test::saveScreenshot(window.get(), QStringLiteral("instagram_settings")).isEmpty());
    // At 860 the cards are stacked, as 860 less 56 is 804, below the 900 needed; the second
    // picture therefore shows the narrow layout.
    window->resize(860, 900);
    processEvents(std::chrono::milliseconds(30));
    EXPECT_FALSE(test::saveScreenshot(window.get(), QStringLiteral("instagram_settings_narrow")).isEmpty());
}

} // namespace
} // namespace vorqa
