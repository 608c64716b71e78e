/*
 * Exercises the help button, the fallback dialog and the licence page by clicking widgets found by
 * object name, with a fake launcher in place of a browser. Tests that use the help page call
 * build, then openHelp, and only then row, which searches inside that page. Clicks start
 * coroutines, so the tests wait for a visible effect or a recorded launch before they check
 * results. One test calls openUserDocument directly, without the window, to control when the
 * holder disappears.
 */
#include "vorqa_connections/help_and_legal.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QCoroTimer>

#include "platform/ui/navigator.h"
#include "platform/ui/plain_label.h"
#include "testsupport/run_task.h"
#include "testsupport/screenshot.h"
#include "testsupport/ui_fakes.h"

namespace vorqa {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

// A window with a navigator whose first page holds the button, as the connect screen does.
class HelpFixture : public ::testing::Test {
protected:
    void build(bool compact = false, ServiceConfig config = ServiceConfig::production())
    {
        navigator = new ui::Navigator;
        navigator->resize(720, 640);
        home = new QWidget;
        auto* layout = new QVBoxLayout(home);
        // The lambda reaches the fake through the fixture at the time of each launch, so answers
        // set after build still take effect.
        button = new HelpAndLegalButton([this](QUrl url) { return launcher->open(url); }, compact, config, home);
        layout->addWidget(button);
        layout->addStretch();
        navigator->addWidget(home);
        navigator->show();
    }

    void TearDown() override
    {
        // Does nothing when a test never called build, as the pointer is then still null.
        delete navigator;
        test::processEvents();
    }

    QWidget* helpPage() const { return navigator->findChild<QWidget*>(QStringLiteral("help-page")); }

    void openHelp()
    {
        button->button()->click();
        ASSERT_TRUE(waitUntil([&] { return helpPage() && helpPage()->isVisible(); }));
    }

    // Needs the help page to exist already, because helpPage() is dereferenced unchecked.
    QPushButton* row(const QString& name) const { return helpPage()->findChild<QPushButton*>(name); }

    QList<OpenInBrowserDialog*> fallbacks() const
    {
        QList<OpenInBrowserDialog*> shown;
        for (auto* dialog : navigator->findChildren<OpenInBrowserDialog*>()) {
            // Only visible dialogs count, so one that has closed but is not yet deleted does not
            // disturb the tests' counts.
            if (dialog->isVisible()) shown.append(dialog);
        }
        return shown;
    }

    std::shared_ptr<test::FakeUrlLauncher> launcher = std::make_shared<test::FakeUrlLauncher>();
    ui::Navigator* navigator = nullptr;
    QWidget* home = nullptr;
    HelpAndLegalButton* button = nullptr;
};

TEST_F(HelpFixture, TenLinksOpenTheSiteWithTheirPathsAsTheyStand)
{
    build();
    openHelp();
    test::saveScreenshot(navigator, QStringLiteral("help"));
    // Written out in full instead of being built with helpAddress, so a mistake in joining site
    // and path shows up here.
    const QStringList expected{
        "https://vorqaworld.com/support",        "https://vorqaworld.com/guides/photographers",
        "https://vorqaworld.com/guides/models",  "https://vorqaworld.com/download?platform=all",
        "https://vorqaworld.com/subscriptions",  "https://vorqaworld.com/privacy",
        "https://vorqaworld.com/terms",          "https://vorqaworld.com/acceptable-use",
        "https://vorqaworld.com/delete-account", "https://vorqaworld.com/third-party"};
    for (int i = 0; i < expected.size(); ++i) {
        QPushButton* link = row(QStringLiteral("help-link-%1").arg(i));
        ASSERT_NE(link, nullptr) << i;
        EXPECT_EQ(link->accessibleName(), QString::fromUtf8(helpLinks[static_cast<std::size_t>(i)].label));
        link->click();
        // The count must reach exactly i + 1, which ties each click to one launch before its
        // address is read from the end of the list.
        ASSERT_TRUE(waitUntil([&] { return launcher->opened.size() == i + 1; })) << i;
        // In the fully encoded form a question mark swallowed by the path would appear as %3F, so
        // the fourth link also proves that its query stayed a query.
        EXPECT_EQ(launcher->opened.last().toString(QUrl::FullyEncoded), expected[i]);
    }
    // A dialog could appear slightly after the last launch, so events run a little longer before
    // its absence is checked.
    test::processEvents(20ms);
    EXPECT_TRUE(fallbacks().isEmpty()) << "every page was handed over";
    auto* intro = helpPage()->findChild<ui::PlainLabel*>(QStringLiteral("help-intro"));
    ASSERT_NE(intro, nullptr);
    EXPECT_TRUE(intro->text().contains("FFmpeg under GPLv2-or-later")) << intro->text().toStdString();
}

TEST_F(HelpFixture, RefusedOrFailingLaunchOffersTheAddressOnce)
{
    build();
    openHelp();
    // A refusal and an exception must end in the same dialog, so both go through the same steps.
    for (const test::FakeUrlLauncher::Answer& answer :
         {test::FakeUrlLauncher::Answer{false}, test::FakeUrlLauncher::Answer{test::FakeUrlLauncher::Throw{}}}) {
        launcher->answer(answer);
        // Row 3 is the download link, the one whose address has a query, so the dialog's text is
        // checked with a "?" in it.
        row(QStringLiteral("help-link-3"))->click();
        ASSERT_TRUE(waitUntil([&] { return fallbacks().size() == 1; }));
        // The wait above returns as soon as one dialog is visible; this pause gives a second one
        // time to show before the count is repeated.
        test::processEvents(20ms);
        ASSERT_EQ(fallbacks().size(), 1);
        OpenInBrowserDialog* dialog = fallbacks().first();
        EXPECT_EQ(dialog->windowTitle(), "Open this page in your browser");
        auto* address = dialog->findChild<ui::PlainLabel*>(QStringLiteral("help-fallback-address"));
        ASSERT_NE(address, nullptr);
        EXPECT_EQ(address->text(), "https://vorqaworld.com/download?platform=all");
        EXPECT_TRUE(address->textInteractionFlags() & Qt::TextSelectableByMouse);
        // The bool alternative is the refusal, so the picture is taken in the first round only and
        // not saved again under the same name.
        if (std::holds_alternative<bool>(answer)) test::saveScreenshot(dialog, QStringLiteral("help-fallback"));
        dialog->findChild<QPushButton*>(QStringLiteral("help-fallback-close"))->click();
        // The next round expects a count of exactly 1, so this dialog must be gone first.
        ASSERT_TRUE(waitUntil([&] { return fallbacks().isEmpty(); }));
    }
}

TEST_F(HelpFixture, CopyLinkFillsTheClipboardAndCloseLeavesIt)
{
    build();
    openHelp();
    QClipboard* clipboard = QGuiApplication::clipboard();
    // A known starting text lets the check after Close show that nothing was written.
    clipboard->setText(QStringLiteral("before"));
    launcher->fallback = false;

    row(QStringLiteral("help-link-0"))->click();
    ASSERT_TRUE(waitUntil([&] { return fallbacks().size() == 1; }));
    fallbacks().first()->findChild<QPushButton*>(QStringLiteral("help-fallback-close"))->click();
    ASSERT_TRUE(waitUntil([&] { return fallbacks().isEmpty(); }));
    EXPECT_EQ(clipboard->text(), "before");

    row(QStringLiteral("help-link-5"))->click();
    ASSERT_TRUE(waitUntil([&] { return fallbacks().size() == 1; }));
    fallbacks().first()->findChild<QPushButton*>(QStringLiteral("help-fallback-copy"))->click();
    // The copy button closes the dialog only once the clipboard reads back the address, so this
    // wait also covers the copy itself.
    ASSERT_TRUE(waitUntil([&] { return fallbacks().isEmpty(); }));
    EXPECT_EQ(clipboard->text(), "https://vorqaworld.com/privacy");
}

TEST_F(HelpFixture, NoDialogOnceTheHolderHasGone)
{
    QPointer<QWidget> holder = new QWidget;
    auto context = ui::UiContext::create(holder);
    bool answered = false;
    // The 50 ms delay keeps the launcher pending long enough for the holder to be deleted before
    // the refusal arrives.
    DocumentLauncher slowRefusal = [&answered](QUrl) -> QCoro::Task<bool> {
        co_await QCoro::sleepFor(50ms);
        answered = true;
        co_return false;
    };
    bool finished = false;
    auto run = [&]() -> QCoro::Task<void> {
        co_await openUserDocument(context, slowRefusal, QUrl(QStringLiteral("https://vorqaworld.com/support")));
        finished = true;
    };
    // A QCoro task starts running at once, so the launcher is already sleeping when the next line
    // deletes the holder. The named lambda run stays in scope until the end, which keeps its
    // captures alive for the coroutine.
    auto task = run();
    delete holder;
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    // Shows that the refusal really was delivered, so the missing dialog is due to the lost holder
    // and not to a launcher that never answered.
    EXPECT_TRUE(answered);
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty() ||
                std::none_of(QApplication::topLevelWidgets().begin(), QApplication::topLevelWidgets().end(),
                             [](QWidget* w) { return qobject_cast<OpenInBrowserDialog*>(w) != nullptr; }));
}

TEST_F(HelpFixture, CompactAndFullForms)
{
    build(/*compact=*/true);
    auto* compact = qobject_cast<QToolButton*>(button->button());
    ASSERT_NE(compact, nullptr);
    EXPECT_TRUE(compact->text().isEmpty() || compact->toolButtonStyle() == Qt::ToolButtonIconOnly);
    EXPECT_FALSE(compact->icon().isNull());
    // Either form is accepted: the tool tip may hold the title escaped for rich text or as plain
    // text.
    EXPECT_TRUE(compact->toolTip().contains("Help &amp; legal") || compact->toolTip() == "Help & legal")
        << compact->toolTip().toStdString();
    // The second build overwrites the pointer and TearDown deletes only the last window, so the
    // first one is deleted here.
    delete navigator;

    build(/*compact=*/false);
    auto* full = qobject_cast<QPushButton*>(button->button());
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->text(), "Help && legal") << "shown as \"Help & legal\", no mnemonic";
    EXPECT_EQ(full->accessibleName(), "Help & legal");
    EXPECT_FALSE(full->icon().isNull());
}

TEST_F(HelpFixture, LicencesListWhatShipsUnderTheEditionsName)
{
    // Only the site address differs from production, so the changed name must come from the
    // address matching the lab suffix.
    ServiceConfig lab = ServiceConfig::production();
    lab.helpSiteUrl = QUrl(QStringLiteral("https://preview.vorqa-world-lab.web.app"));
    EXPECT_EQ(licenceApplicationName(lab), "Vorqa World - Lab");
    EXPECT_EQ(licenceApplicationName(ServiceConfig::production()), "Vorqa World");
    EXPECT_EQ(licenceApplicationName(ServiceConfig::local(8799)), "Vorqa World");

    build(false, lab);
    openHelp();
    row(QStringLiteral("help-licences"))->click();
    LicensePage* page = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // The condition also stores the page, so the pointer is set once the wait succeeds.
        page = navigator->findChild<LicensePage*>();
        return page && page->isVisible();
    }));
    EXPECT_EQ(page->findChild<ui::PlainLabel*>(QStringLiteral("license-app-name"))->text(), "Vorqa World - Lab");
    QStringList components;
    for (int i = 0; i < page->components()->count(); ++i) components << page->components()->item(i)->text();
    for (const char* shipped : {"Qt 6", "FFmpeg", "LibRaw", "OpenSSL", "libqrencode", "Material Icons"}) {
        // Matching by prefix leaves room for further text after the component's name.
        EXPECT_TRUE(std::any_of(components.begin(), components.end(),
                                [&](const QString& c) { return c.startsWith(QString::fromUtf8(shipped)); }))
            << shipped;
    }
    const auto ffmpeg = page->components()->findItems(QStringLiteral("FFmpeg"), Qt::MatchStartsWith);
    ASSERT_EQ(ffmpeg.size(), 1);
    // The selection handler runs within this call, so the notice can be read on the next line
    // without waiting.
    page->components()->setCurrentItem(ffmpeg.first());
    EXPECT_TRUE(page->notice()->toPlainText().contains("licensed under GPL v2+"));
    test::saveScreenshot(navigator, QStringLiteral("licences"));

    navigator->window()->resize(560, 600);
    // The resize has to pass through the layout before the lines are measured, or the old wrapping
    // would be checked.
    test::processEvents(std::chrono::milliseconds(50));
    const QPlainTextEdit* notice = page->notice();
    EXPECT_FALSE(notice->horizontalScrollBar()->isVisible()) << "a narrow window wraps the notice";
    int lines = 0;
    for (QTextBlock block = notice->document()->begin(); block.isValid(); block = block.next()) {
        // Counts laid-out lines, not paragraphs: a paragraph wrapped into three lines adds three,
        // and each is measured on its own.
        for (int i = 0; i < block.layout()->lineCount(); ++i, ++lines) {
            ASSERT_LE(block.layout()->lineAt(i).naturalTextWidth(), notice->viewport()->width()) << "no line runs past the pane";
        }
    }
    // An empty notice would pass every width check above, so this proves that real text was
    // measured.
    EXPECT_GT(lines, 20);
    test::saveScreenshot(navigator, QStringLiteral("licences-narrow"));
}

} // namespace
} // namespace vorqa
