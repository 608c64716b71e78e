/*
 * Checks the storage card through the widgets it puts on screen. Each test describes a plan,
 * `show` turns that into a workspace, builds and displays the card and saves a picture of it, and
 * the lookup helpers then find labels by name or text. The fixture owns the card, so the helpers
 * work only after `show`, and a further `show` replaces the card they search. The expected numbers
 * pin down rounding, the over-limit colour and which optional rows appear.
 */
#include "vorqa_uploader/screens/desktop_storage_summary.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "platform/ui/palette.h"
#include "testsupport/test_output.h"

namespace vorqa {
namespace {

class StorageCard : public ::testing::Test {
protected:
    // Needs a QApplication to exist before the suite starts: the cast gives null for anything
    // else, and the result is dereferenced.
    static void SetUpTestSuite() { ui::applyAppTheme(*qobject_cast<QApplication*>(QCoreApplication::instance())); }

    // The defaults describe an active professional plan with no limit, no provider and nothing
    // stored, so a test names just what differs. Designated initialisers must follow the order of
    // these fields, so reordering them breaks the tests below.
    struct Plan {
        const char* profileType = "photographer";
        bool active = true;
        std::int64_t limit = 0;
        // Null leaves the workspace's own default provider in place.
        const char* provider = nullptr;
        // Counted from the moment `show` runs; an unset value leaves the workspace's date alone.
        std::optional<std::int64_t> expiresInSeconds;
        std::optional<std::int64_t> graceInSeconds;
        std::int64_t stored = 0;
        std::int64_t reserved = 0;
        const char* label = "Storage plan";
    };

    // The returned reference is good until the next `show`, which destroys that card. `pngName`
    // becomes part of the picture's file name, so reusing a name overwrites the earlier picture.
    DesktopStorageSummary& show(const Plan& plan, const char* pngName)
    {
        auto w = std::make_shared<UploaderWorkspace>();
        w->profileType = QString::fromUtf8(plan.profileType);
        w->subscriptionActive = plan.active;
        w->storageLimitBytes = plan.limit;
        if (plan.provider) w->provider = QString::fromUtf8(plan.provider);
        // The card reads the clock again a little later, so slightly less than the given offset is
        // left by then. Tests that check a day count use 20 or 36 hours, well away from a whole
        // day, to keep that gap from changing the result.
        const QDateTime now = QDateTime::currentDateTime();
        if (plan.expiresInSeconds) w->expiresAt = now.addSecs(*plan.expiresInSeconds);
        if (plan.graceInSeconds) w->graceEndsAt = now.addSecs(*plan.graceInSeconds);
        w->storedBytes = plan.stored;
        w->reservedBytes = plan.reserved;
        w->storageLabel = QString::fromUtf8(plan.label);
        card_ = std::make_unique<DesktopStorageSummary>(w, [this] { ++manageCalls_; });
        card_->resize(460, card_->sizeHint().height());
        card_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(card_.get()));
        // Wrapped labels make the height depend on the width, so the card is sized again once it
        // is on screen. `heightForWidth` gives -1 when the layout has no such dependency, and then
        // the size hint is used.
        card_->resize(460, card_->heightForWidth(460) > 0 ? card_->heightForWidth(460) : card_->sizeHint().height());
        const QString path = test::testOutputDir() + u"/storage_card_"_qs + QString::fromUtf8(pngName) + u".png"_qs;
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has
        // to return the card.
        EXPECT_TRUE(card_->grab().save(path)) << path.toStdString();
        return *card_;
    }

    // A missing label yields a marker text, so the comparison fails readably instead of
    // dereferencing null.
    QString valueOf(const char* key) const
    {
        auto* label = card_->findChild<QLabel*>(QString::fromUtf8(key));
        return label ? label->text() : u"<missing>"_qs;
    }

    // The label showing exactly this text, if any.
    QLabel* labelWithText(const QString& text) const
    {
        for (auto* label : card_->findChildren<QLabel*>()) {
            if (label->text() == text) return label;
        }
        return nullptr;
    }

    // Looks at visible labels only, unlike `labelWithText`, so a false result means the text is
    // not on screen.
    bool showsTextContaining(const QString& part) const
    {
        for (auto* label : card_->findChildren<QLabel*>()) {
            if (label->isVisible() && label->text().contains(part)) return true;
        }
        return false;
    }

    QProgressBar* bar() const { return card_->findChild<QProgressBar*>(u"storage-usage-progress"_qs); }
    // Finds the button by type, not by name, so it relies on the card having a single push button.
    QPushButton* button() const { return card_->findChild<QPushButton*>(); }

    std::unique_ptr<DesktopStorageSummary> card_;
    int manageCalls_ = 0;
};

// 2.5 GB of 10 GB is a quarter, hence 250 of the bar's 1000 steps. The 20 hours left count as one
// day.
TEST_F(StorageCard, Trial)
{
    auto& card = show({.limit = 10'000'000'000, .provider = "vorqa_trial", .expiresInSeconds = 20 * 3600,
                       .stored = 2'500'000'000, .label = "Free trial"},
                      "trial");
    EXPECT_EQ(card.objectName(), u"desktop-storage-summary"_qs);
    EXPECT_TRUE(labelWithText(u"Professional storage"_qs));
    EXPECT_TRUE(labelWithText(u"Free trial"_qs));
    EXPECT_TRUE(labelWithText(u"Your free trial includes 10 GB for 30 days. Afterwards, you\u2019ll move to the free "
                              u"250 MB plan. You can purchase more storage anytime."_qs));
    EXPECT_TRUE(labelWithText(u"1 trial days remaining"_qs));
    EXPECT_EQ(valueOf("storage-total"), u"10.00 GB"_qs);
    EXPECT_EQ(valueOf("storage-used"), u"2.50 GB"_qs);
    EXPECT_EQ(valueOf("storage-remaining"), u"7.50 GB"_qs);
    EXPECT_FALSE(showsTextContaining(u"Uploads are paused"_qs));
    EXPECT_FALSE(showsTextContaining(u"reserved for transfers"_qs));
    EXPECT_FALSE(showsTextContaining(u"mobile app to continue"_qs));
    ASSERT_TRUE(button());
    EXPECT_EQ(button()->text(), u"Upgrade your storage plan"_qs);
    EXPECT_FALSE(button()->icon().isNull());
    EXPECT_EQ(bar()->value(), 250);
}

TEST_F(StorageCard, TrialWithoutExpiryHasNoDaysLine)
{
    show({.limit = 10'000'000'000, .provider = "vorqa_trial"}, "trial_no_expiry");
    EXPECT_TRUE(showsTextContaining(u"Your free trial includes 10 GB"_qs));
    EXPECT_FALSE(showsTextContaining(u"trial days remaining"_qs));
}

// The workspace carries a 10 GB trial, but a client profile cannot use it, so the total drops to 0
// B and the plan's label is not shown. With nothing stored, 0 is not greater than 0 and the bar
// keeps its normal colour.
TEST_F(StorageCard, RecipientWithoutPlan)
{
    show({.profileType = "client", .limit = 10'000'000'000, .provider = "vorqa_trial", .expiresInSeconds = 86'400,
          .label = "Free trial"},
         "recipient_no_plan");
    EXPECT_TRUE(labelWithText(u"Personal storage"_qs));
    EXPECT_TRUE(labelWithText(u"No storage plan"_qs));
    EXPECT_FALSE(labelWithText(u"Free trial"_qs));
    EXPECT_FALSE(showsTextContaining(u"Your free trial"_qs));
    EXPECT_TRUE(labelWithText(
        u"Personal Space requires a storage purchase. Shared projects can still be downloaded to your computer."_qs));
    EXPECT_EQ(valueOf("storage-total"), u"0 B"_qs);
    EXPECT_EQ(valueOf("storage-used"), u"0 B"_qs);
    EXPECT_EQ(valueOf("storage-remaining"), u"0 B"_qs);
    EXPECT_EQ(button()->text(), u"Buy storage in mobile app"_qs);
    EXPECT_EQ(bar()->value(), 0);
    EXPECT_EQ(bar()->palette().color(QPalette::Highlight), ui::colors::accent);
}

TEST_F(StorageCard, ProfessionalWithoutPlan)
{
    show({.active = false, .limit = 0, .stored = 1}, "professional_no_plan");
    EXPECT_TRUE(labelWithText(u"Choose or renew a storage plan in the mobile app to continue uploading."_qs));
    EXPECT_EQ(button()->text(), u"Buy storage in mobile app"_qs);
    // Storing anything without a usable plan is over the limit.
    EXPECT_EQ(bar()->value(), 1000);
    EXPECT_EQ(bar()->palette().color(QPalette::Highlight), ui::colors::warning);
    EXPECT_FALSE(showsTextContaining(u"Uploads are paused"_qs)); // that notice is the free plan's
}

// Stored and reserved bytes together make 260 MB against a limit of 250 MB. The remaining figure
// stops at 0 B instead of going negative, the bar stops at 1000, and the 36 hours of grace round
// up to 2 days.
TEST_F(StorageCard, FreeOverTheLimit)
{
    show({.limit = 250'000'000, .provider = "vorqa_free", .graceInSeconds = 36 * 3600, .stored = 240'000'000,
          .reserved = 20'000'000, .label = "Free"},
         "free_over_limit");
    auto* notice = labelWithText(
        u"Uploads are paused because your stored files and pending uploads exceed 250 MB. You have 2 days remaining "
        u"in your grace period to free space or upgrade. Permanently delete files, cancel pending uploads, or "
        u"purchase more storage to resume. Files in Trash still count. Your files will not be automatically "
        u"deleted."_qs);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->palette().color(QPalette::WindowText), ui::colors::warning);
    EXPECT_EQ(valueOf("storage-total"), u"250.0 MB"_qs);
    EXPECT_EQ(valueOf("storage-used"), u"240.0 MB"_qs); // reserved bytes are not "used"
    EXPECT_EQ(valueOf("storage-remaining"), u"0 B"_qs);
    EXPECT_EQ(bar()->value(), 1000);
    EXPECT_EQ(bar()->palette().color(QPalette::Highlight), ui::colors::warning);
    EXPECT_EQ(button()->text(), u"Upgrade your storage plan"_qs);
}

// Guards the strict comparison: a full bar alone must not bring the warning colour or the notice.
TEST_F(StorageCard, FreeAtTheLimitIsNotOver)
{
    show({.limit = 250'000'000, .provider = "vorqa_free", .stored = 250'000'000}, "free_at_limit");
    EXPECT_FALSE(showsTextContaining(u"Uploads are paused"_qs));
    EXPECT_EQ(bar()->value(), 1000);
    EXPECT_EQ(bar()->palette().color(QPalette::Highlight), ui::colors::accent);
}

// 1'250 bytes are exactly 1.25 KB, and the half rounds up to 1.3. The reservation also lowers the
// remainder to 899'998'750 bytes, which still prints as 900.0 MB.
TEST_F(StorageCard, ReservedLine)
{
    show({.limit = 1'000'000'000, .provider = "vorqa_pro", .stored = 100'000'000, .reserved = 1'250}, "reserved");
    EXPECT_TRUE(labelWithText(u"1.3 KB reserved for transfers in progress."_qs));
    EXPECT_EQ(valueOf("storage-remaining"), u"900.0 MB"_qs);
}

// The second click shows that the stored callback survives the first run, which it would not if
// the card moved it out instead of copying it.
TEST_F(StorageCard, ButtonRunsTheCallback)
{
    show({.limit = 1'000'000'000, .provider = "vorqa_pro"}, "button");
    ASSERT_TRUE(button());
    EXPECT_TRUE(button()->isFlat());
    EXPECT_EQ(manageCalls_, 0);
    QTest::mouseClick(button(), Qt::LeftButton);
    EXPECT_EQ(manageCalls_, 1);
    QTest::mouseClick(button(), Qt::LeftButton);
    EXPECT_EQ(manageCalls_, 2);
}

// The third of 3'000 bytes gives 333.3 and rounds down to 333. In the fourth row 999 stored and 2
// reserved make 1'001 of 1'000, so the bar is capped and turns to the warning colour. The last row
// has no limit and nothing stored, and must give 0 despite the zero total.
TEST_F(StorageCard, BarValueAndColour)
{
    struct Row {
        Plan plan;
        int value;
        QColor colour;
    } rows[] = {
        {{.limit = 1'000, .provider = "vorqa_pro", .stored = 250}, 250, ui::colors::accent},
        {{.limit = 3'000, .provider = "vorqa_pro", .stored = 1'000}, 333, ui::colors::accent},
        {{.limit = 2'000, .provider = "vorqa_pro", .stored = 1, .reserved = 0}, 1, ui::colors::accent}, // 0.5 rounds up
        {{.limit = 1'000, .provider = "vorqa_pro", .stored = 999, .reserved = 2}, 1000, ui::colors::warning},
        {{.active = false, .stored = 0}, 0, ui::colors::accent},
    };
    // Each pass builds a new card and overwrites the same picture. The stored count is printed on
    // failure to tell the rows apart.
    for (const auto& row : rows) {
        show(row.plan, "bar");
        ASSERT_TRUE(bar());
        EXPECT_EQ(bar()->minimum(), 0);
        EXPECT_EQ(bar()->maximum(), 1000);
        EXPECT_EQ(bar()->accessibleName(), u"Storage used"_qs);
        EXPECT_EQ(bar()->value(), row.value) << row.plan.stored;
        EXPECT_EQ(bar()->palette().color(QPalette::Highlight), row.colour) << row.plan.stored;
    }
}

// A plan label is outside text, so markup in it must appear literally. Finding the label proves
// little, because QLabel returns its source text in either mode; the format check is what matters.
TEST_F(StorageCard, OutsideTextIsPlain)
{
    show({.limit = 1'000, .provider = "vorqa_pro", .label = "<b>Gold</b> plan"}, "plain_text");
    auto* label = labelWithText(u"<b>Gold</b> plan"_qs);
    ASSERT_TRUE(label);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

} // namespace
} // namespace vorqa
