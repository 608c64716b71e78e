/*
 * Tests the switch that turns RAW sharing on or off for the open collection, from the click
 * through the confirmation dialogs to the call sent to the local service. The fixture seeds two
 * collections, opens the workspace and offers helpers that find the switch, press dialog buttons
 * and wait for the flow to end. A table drives the answers a person can give, and the single tests
 * cover busy states, a held reply, a failed reply and a collection swapped in the middle. Widgets
 * follow the state after a redraw, so the tests call refreshNow() before reading them.
 */
#include "vorqa_uploader/screens/workspace/workspace_test_fixture.h"

#include <QDir>
#include <QPainter>
#include <QPushButton>

#include "platform/async.h"
#include "platform/ui/plain_label.h"
#include "testsupport/screenshot.h"
#include "vorqa_uploader/screens/workspace/workspace_widgets.h"

namespace vorqa {
namespace {

using local::Reply;
using local::ReplyHold;
using test::collection;
using test::processEvents;
using test::runTask;
using test::waitUntil;
using namespace std::chrono_literals;

const Json textWatermark{{"kind", "text"}, {"text", "Ana"}};
// Two spaces, not an empty string: a URL made of blanks has to count as no logo.
const Json blankLogo{{"kind", "logo"}, {"logoUrl", "  "}};
const Json realLogo{{"kind", "logo"}, {"logoUrl", "https://r2.cloudflarestorage.com/logo.png"}};

class RawSharingTest : public test::WorkspaceFixture {
protected:
    // Opens the workspace with c1 as the first collection. Its flag decides where the switch
    // starts, and c2 exists so that a test can swap to it.
    void openWith(const Json& watermark, bool rawOn)
    {
        seed({{"watermark", watermark},
              {"projects", Json::array({collection("c1", "Wedding at the lake", {{"rawSharingEnabled", rawOn}}),
                                        collection("c2", "Studio portraits")})}});
        open();
        state()->_creatorView = CreatorView::projects;
        state()->refreshNow();
    }
    ValueSwitch* toggle() const { return find<ValueSwitch>(QStringLiteral("raw-sharing-switch")); }
    void press(QDialog* dialog, const char* button)
    {
        // A failed ASSERT leaves this helper but not the calling test, so the button name is
        // printed to show which step broke.
        ASSERT_NE(dialog, nullptr) << button;
        auto* found = dialog->findChild<QPushButton*>(QString::fromUtf8(button));
        ASSERT_NE(found, nullptr) << button;
        found->click();
    }
    // Waits until the flow has ended: no dialog, nothing saving.
    void settle()
    {
        // The load token is part of the wait because a successful save is followed by a reload,
        // and the switch shows the new value after that.
        ASSERT_TRUE(waitUntil([&] { return !modal() && !state()->_savingRawSharing && state()->_loadToken == 0; }));
        processEvents(50ms);
        state()->refreshNow();
    }
};

struct RawRow {
    const char* name;
    Json watermark;
    bool startOn;
    std::vector<const char*> steps; // buttons pressed in turn; "reject" closes the dialog otherwise
    // Clicks the logo switch in whichever dialog of the row has one, before the step's button is
    // pressed.
    bool switchLogo;
    // Without a value the row expects no call at all. The projectId is left out here and added by
    // the test.
    std::optional<Json> payload;
};

// GoogleTest finds this overload by argument lookup and prints the row's name in place of its raw
// bytes.
void PrintTo(const RawRow& row, std::ostream* out)
{
    *out << row.name;
}

class RawSharingTableTest : public RawSharingTest, public ::testing::WithParamInterface<RawRow> {};

TEST_P(RawSharingTableTest, TheAnswersDecideWhatIsSent)
{
    const RawRow row = GetParam();
    openWith(row.watermark, row.startOn);
    ASSERT_EQ(toggle()->value(), row.startOn);
    toggle()->click();
    for (const char* step : row.steps) {
        QDialog* dialog = nullptr;
        // The lambda also stores the dialog it found, so the pointer is current for this step and
        // not left from the previous one.
        ASSERT_TRUE(waitUntil([&] { return (dialog = modal()) && dialog->isVisible(); })) << step;
        if (auto* logo = dialog->findChild<ValueSwitch*>(QStringLiteral("require-logo-switch"))) {
            // Among the rows' watermarks only realLogo has a usable URL; the text watermark and
            // the blank URL must both leave the logo switch disabled.
            const bool available = row.watermark == realLogo;
            EXPECT_EQ(logo->isEnabled(), available);
            EXPECT_FALSE(logo->value());
            EXPECT_EQ(dialog->findChild<ui::PlainLabel*>(QStringLiteral("require-logo-subtitle"))->text(),
                      available ? "This applies even when RAW photos is unchecked in Delivery Watermark."
                                : "No delivery logo is configured. Configure one from the home screen to use this "
                                  "protection.");
            // Rows without a logo click as well. Their switch is disabled, so the expected
            // enforceLogoWatermark stays false.
            if (row.switchLogo) logo->click();
        }
        if (std::string(step) == "reject") {
            dialog->reject();
        } else {
            press(dialog, step);
        }
        // Gives the answered dialog time to go before the next step looks for a modal one.
        processEvents(20ms);
    }
    settle();
    const auto payloads = sent("updateCreatorProjectRawSharing");
    // A flow given up at either dialog must leave no trace: no call, the old value and no status
    // message.
    if (!row.payload) {
        EXPECT_TRUE(payloads.empty());
        EXPECT_EQ(toggle()->value(), row.startOn);
        EXPECT_FALSE(state()->_statusMessage.has_value());
        return;
    }
    ASSERT_EQ(payloads.size(), 1u);
    Json expected = *row.payload;
    expected["projectId"] = "c1";
    EXPECT_TRUE(test::sameMembers(payloads.front(), expected)) << payloads.front().dump();
    // The value comes from the reloaded collection. With startOn false and an accepted flow, the
    // switch must now read true.
    EXPECT_EQ(toggle()->value(), !row.startOn);
    EXPECT_EQ(state()->_statusMessage, row.startOn
                                           ? "RAW sharing disabled. Recipients can still access Signature Edits."
                                           : "RAW sharing enabled.");
}

// The rows cover turning on with and without a logo, giving up at the first or the final dialog,
// and turning off. Turning off has one dialog and sends enforceLogoWatermark false even though a
// logo exists.
INSTANTIATE_TEST_SUITE_P(
    Answers, RawSharingTableTest,
    ::testing::Values(
        RawRow{"textWatermark", textWatermark, false, {"raw-understand", "raw-enable"}, true,
               Json{{"enabled", true}, {"enforceLogoWatermark", false}}},
        RawRow{"blankLogoUrl", blankLogo, false, {"raw-understand", "raw-enable"}, true,
               Json{{"enabled", true}, {"enforceLogoWatermark", false}}},
        RawRow{"logoRequired", realLogo, false, {"raw-understand", "raw-enable"}, true,
               Json{{"enabled", true}, {"enforceLogoWatermark", true}}},
        RawRow{"logoLeftOff", realLogo, false, {"raw-understand", "raw-enable"}, false,
               Json{{"enabled", true}, {"enforceLogoWatermark", false}}},
        RawRow{"keepDisabled", realLogo, false, {"raw-keep-disabled"}, false, std::nullopt},
        RawRow{"firstDialogClosed", realLogo, false, {"reject"}, false, std::nullopt},
        RawRow{"finalCancel", realLogo, false, {"raw-understand", "raw-final-cancel"}, true, std::nullopt},
        RawRow{"finalClosed", realLogo, false, {"raw-understand", "reject"}, true, std::nullopt},
        RawRow{"turnOff", realLogo, true, {"raw-disable"}, false, Json{{"enabled", false}, {"enforceLogoWatermark", false}}},
        RawRow{"turnOffCancelled", realLogo, true, {"raw-disable-cancel"}, false, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RawSharingTest, TheSwitchIsDisabledWhileBusyAndNamed)
{
    openWith(textWatermark, false);
    EXPECT_EQ(toggle()->accessibleName(), "RAW sharing");
    EXPECT_TRUE(toggle()->isEnabled());
    // Each flag is cleared at the end of its round, so the second round proves that _checking
    // disables the switch without _uploading.
    for (bool* flag : {&state()->_uploading, &state()->_checking}) {
        *flag = true;
        state()->refreshNow();
        EXPECT_FALSE(toggle()->isEnabled());
        *flag = false;
    }
}

TEST_F(RawSharingTest, AHeldSaveShowsTheIndicatorThenTheReloadedValue)
{
    openWith(textWatermark, false);
    auto hold = std::make_shared<ReplyHold>();
    service.script("updateCreatorProjectRawSharing", Reply::pause().heldBy(hold));
    // Started detached because the reply is held: waiting for the task here would never reach the
    // release below.
    startDetached(state()->_saveRawSharing(true, false));
    ASSERT_TRUE(waitUntil([&] { return hold->reached(); }));
    state()->refreshNow();
    // This pointer is read again after the reload, so the indicator has to be hidden and kept, not
    // rebuilt.
    auto* saving = find<QWidget>(QStringLiteral("raw-sharing-saving"));
    EXPECT_TRUE(saving->isVisible());
    EXPECT_EQ(saving->accessibleName(), "Updating RAW sharing");
    EXPECT_FALSE(toggle()->isVisible());
    hold->release();
    settle();
    EXPECT_FALSE(saving->isVisible());
    EXPECT_TRUE(toggle()->isVisible());
    EXPECT_TRUE(toggle()->value());
    EXPECT_EQ(find<ui::PlainLabel>(QStringLiteral("collection-banner-text"))->text(), "RAW sharing enabled.");
}

TEST_F(RawSharingTest, AFailedSaveKeepsTheValueAndShowsTheCleanedError)
{
    openWith(textWatermark, false);
    service.script("updateCreatorProjectRawSharing", Reply::error("RAW sharing is not available on this plan."));
    // Calls the save directly, without the dialogs, since only the handling of the error reply is
    // under test.
    runTask(state()->_saveRawSharing(true, false));
    state()->refreshNow();
    EXPECT_EQ(state()->_lastError, "RAW sharing is not available on this plan.");
    EXPECT_FALSE(state()->_savingRawSharing);
    EXPECT_FALSE(toggle()->value());
    EXPECT_FALSE(state()->_statusMessage.has_value());
}

TEST_F(RawSharingTest, AnotherCollectionOpenedDuringTheConfirmationsGetsNothing)
{
    openWith(realLogo, false);
    toggle()->click();
    QDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = modal()) && dialog->objectName() == "raw-share-dialog"; }));
    press(dialog, "raw-understand");
    // Both dialogs are modal, so the object name is what tells the final one from the first, which
    // may still be closing.
    ASSERT_TRUE(waitUntil([&] { return (dialog = modal()) && dialog->objectName() == "raw-final-dialog"; }));
    test::saveScreenshot(dialog, QStringLiteral("raw_sharing_final_confirmation"));
    // A reload while the dialog is open swaps the open collection.
    state()->_setProject(state()->_workspace->projects->back());
    press(dialog, "raw-enable");
    settle();
    // The answers were given for c1. Once c2 is open they must not be applied to it, nor sent for
    // c1.
    EXPECT_TRUE(sent("updateCreatorProjectRawSharing").empty());
    EXPECT_EQ(state()->_selectedProject->id, "c2");
}

TEST_F(RawSharingTest, ConfirmationScreenshots)
{
    openWith(textWatermark, false);
    toggle()->click();
    QDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = modal()) && dialog->isVisible(); }));
    processEvents(50ms);
    EXPECT_FALSE(test::saveScreenshot(dialog, QStringLiteral("raw_sharing_first_dialog")).isEmpty());
    // The window as a person sees it: the dialog over the collections view.
    QPixmap composite = window->grab();
    {
        // The dialog is a window of its own and is missing from the grab, so it is painted over a
        // dimmed copy. The inner scope ends the painter before the pixmap is saved.
        QPainter painter(&composite);
        painter.fillRect(composite.rect(), QColor(0, 0, 0, 110));
        const QPixmap over = dialog->grab();
        // Centres the dialog: a 1280 wide window and a 480 wide dialog give x = 400.
        painter.drawPixmap((composite.width() - over.width()) / 2, (composite.height() - over.height()) / 2, over);
    }
    EXPECT_TRUE(composite.save(QDir(test::testOutputDir()).filePath(QStringLiteral("raw_sharing_confirmation.png"))));
    // Closes the dialog so that the waiting flow ends before the fixture is torn down.
    dialog->reject();
    settle();
}

} // namespace
} // namespace vorqa
