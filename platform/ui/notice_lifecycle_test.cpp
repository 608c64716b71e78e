/*
 * Checks the notice bar, the resume and sleep detection of the application, and the busy
 * indicator. The notice cases run in real windows and measure real time, while the lifecycle cases
 * emit application state changes by hand and inject their own suspended-time function, so no real
 * sleep is needed. Signal spies count the resumes, and the order of the steps matters because the
 * counts add up.
 */
#include <chrono>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/ui/app_lifecycle.h"
#include "platform/ui/busy_indicator.h"
#include "platform/ui/notice_bar.h"
#include "platform/ui/plain_label.h"
#include "platform/ui/ui_context.h"
#include "testsupport/run_task.h"
#include "testsupport/screenshot.h"

namespace vorqa::ui {
namespace {

using test::processEvents;
using test::waitUntil;

// A window with one screen and a bar, all owned by the window.
struct Root {
    QWidget window;
    QWidget* screen;
    NoticeBar* bar;

    Root()
    {
        auto* column = new QVBoxLayout(&window);
        screen = new QWidget(&window);
        auto* inner = new QVBoxLayout(screen);
        inner->addWidget(new PlainLabel(QStringLiteral("Collections"), screen));
        inner->addStretch();
        column->addWidget(screen);
        // Only the parent is given and the bar is not added to the column, so it floats over the
        // screen without taking space from it.
        bar = new NoticeBar(&window);
        window.resize(720, 480);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
};

TEST(NoticeBar, ShowsFourSecondsWhileAPersistentOneStays)
{
    Root timed;
    Root persistent;
    QElapsedTimer clock;
    // Started before the notice is shown, so the measured time cannot come out shorter than the
    // notice's real life.
    clock.start();
    timed.bar->show(QStringLiteral("Collection saved."));
    // The empty lambda still counts as an action: NoticeAction is empty only when the label is
    // empty or no function is set.
    persistent.bar->show(QStringLiteral("New photo editing request"), {QStringLiteral("View"), [] {}}, true);
    EXPECT_TRUE(timed.bar->isVisible());
    EXPECT_EQ(timed.bar->text(), QStringLiteral("Collection saved."));
    EXPECT_FALSE(timed.bar->findChild<QToolButton*>(QStringLiteral("notice-close"))->isVisible());
    EXPECT_TRUE(persistent.bar->findChild<QToolButton*>(QStringLiteral("notice-close"))->isVisible());
    // The bar lies at the bottom of its window.
    EXPECT_GT(timed.bar->geometry().top(), timed.window.height() / 2);
    EXPECT_LE(timed.bar->geometry().bottom(), timed.window.height());

    // The limit lies above the 6 s bound below, so a notice that ends late is reported by its
    // measured time and not just as a timeout.
    EXPECT_TRUE(waitUntil([&] { return !timed.bar->isVisible(); }, std::chrono::milliseconds(8000)));
    EXPECT_GE(clock.elapsed(), 3900);
    EXPECT_LE(clock.elapsed(), 6000);
    EXPECT_TRUE(persistent.bar->isVisible());
    QTest::mouseClick(persistent.bar->findChild<QToolButton*>(QStringLiteral("notice-close")), Qt::LeftButton);
    EXPECT_FALSE(persistent.bar->isVisible());
}

TEST(NoticeBar, NewNoticeReplacesAndActionRuns)
{
    Root root;
    int viewed = 0;
    root.bar->show(QStringLiteral("New photo editing request"), {QStringLiteral("View"), [&] { ++viewed; }}, true);
    test::saveScreenshot(&root.window, QStringLiteral("notice-bar"));
    auto* action = root.bar->findChild<QPushButton*>(QStringLiteral("notice-action"));
    ASSERT_NE(action, nullptr);
    EXPECT_TRUE(action->isVisible());
    EXPECT_EQ(action->text(), QStringLiteral("View"));

    // A plain notice over a persistent one must reset everything the first one set: text,
    // persistence and the action button.
    root.bar->show(QStringLiteral("Link copied."));
    EXPECT_EQ(root.bar->text(), QStringLiteral("Link copied."));
    EXPECT_FALSE(root.bar->isPersistent());
    EXPECT_FALSE(action->isVisible());

    root.bar->show(QStringLiteral("Upload finished."), {QStringLiteral("Open"), [&] { ++viewed; }});
    QTest::mouseClick(action, Qt::LeftButton);
    // One click gives exactly one call, and the bar has hidden itself as well.
    EXPECT_EQ(viewed, 1);
    EXPECT_FALSE(root.bar->isVisible());
}

TEST(NoticeBar, ContextWithoutNoticeFunctionShowsThroughTheBar)
{
    Root root;
    EXPECT_EQ(NoticeBar::of(root.screen), root.bar);
    // The dialog is a window of its own, so the bar is found only by following its parent into the
    // main window.
    auto* dialog = new QWidget(root.screen, Qt::Dialog);
    EXPECT_EQ(NoticeBar::of(dialog), root.bar);

    const auto context = UiContext::create(root.screen);
    context->showNotice(QStringLiteral("Saved to Personal Space."));
    EXPECT_TRUE(root.bar->isVisible());
    EXPECT_EQ(root.bar->text(), QStringLiteral("Saved to Personal Space."));

    QStringList own;
    // With its own function the context must not touch the bar, which still shows the earlier text
    // below.
    const auto withFunction = UiContext::create(root.screen, [&](const QString& text) { own.append(text); });
    withFunction->showNotice(QStringLiteral("Mine"));
    EXPECT_EQ(own, QStringList{QStringLiteral("Mine")});
    EXPECT_EQ(root.bar->text(), QStringLiteral("Saved to Personal Space."));

    // Hidden first, so that a notice from the disposed context would be noticed.
    root.bar->dismiss();
    context->dispose();
    context->showNotice(QStringLiteral("Too late"));
    EXPECT_FALSE(root.bar->isVisible());
}

TEST(AppLifecycle, ResumesOnTheActiveTransition)
{
    // The suspended time stands still here, so resumes can come only from the state changes.
    AppLifecycle lifecycle([] { return std::chrono::nanoseconds(0); });
    QSignalSpy resumed(&lifecycle, &AppLifecycle::resumed);
    emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_EQ(resumed.count(), 0);
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(resumed.count(), 1);
    // A second Active without leaving that state is no transition and must not count.
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(resumed.count(), 1);
    emit qGuiApp->applicationStateChanged(Qt::ApplicationHidden);
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(resumed.count(), 2);
    // Emits the signal without any state change, hence a third resume.
    lifecycle.simulateResumed();
    EXPECT_EQ(resumed.count(), 3);
}

TEST(AppLifecycle, AGapOfThreeSecondsInTheSeamIsASleep)
{
    // Starts far from zero to show that the first reading is a baseline and not itself a gap.
    std::chrono::nanoseconds suspended{std::chrono::seconds(100)};
    AppLifecycle lifecycle([&] { return suspended; });
    QSignalSpy resumed(&lifecycle, &AppLifecycle::resumed);
    suspended += std::chrono::seconds(1);
    lifecycle.checkForSleep();
    // The two steps add up to 2.5 s, yet neither counts: a check compares with the previous check,
    // not with the start.
    suspended += std::chrono::milliseconds(1500);
    lifecycle.checkForSleep();
    EXPECT_EQ(resumed.count(), 0); // each step stays under 2 s
    suspended += std::chrono::seconds(3);
    lifecycle.checkForSleep();
    EXPECT_EQ(resumed.count(), 1);
    // The 3 s gap was used up by the check before, so the same reading gives no second resume.
    lifecycle.checkForSleep();
    EXPECT_EQ(resumed.count(), 1);
    // The real seam: boot time minus monotonic time is never negative.
    EXPECT_GE(AppLifecycle::systemSuspendedTime().count(), 0);
}

TEST(BusyIndicator, SpinsOnlyWhileShown)
{
    QWidget window;
    auto* spinner = new BusyIndicator(&window);
    EXPECT_FALSE(spinner->isSpinning());
    window.show();
    EXPECT_TRUE(spinner->isSpinning());
    spinner->hide();
    EXPECT_FALSE(spinner->isSpinning());
    spinner->show();
    // The spinner was not hidden itself, only its window, and that has to stop it too.
    window.hide();
    EXPECT_FALSE(spinner->isSpinning());
}

} // namespace
} // namespace vorqa::ui
