/*
 * Drives the navigator in a real window and checks when a push or a shown dialog resumes, and with
 * what value. A case starts the operation through await(), which runs it up to its first
 * suspension and leaves the result slot empty. It then acts on the navigator, often checks that
 * the slot is still empty, and passes the task to runTask() before it reads the slot. The last
 * cases use the same pattern for busy dialogs and for a detached task that throws.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/async.h"
#include "platform/ui/guarded_dialog.h"
#include "platform/ui/navigator.h"
#include "platform/ui/plain_label.h"
#include "testsupport/run_task.h"
#include "testsupport/screenshot.h"

namespace vorqa::ui {
namespace {

using test::processEvents;
using test::runTask;
using test::waitUntil;

// A main window: the navigator with its first page.
struct Window {
    QWidget root;
    // The root widget owns these widgets through the parent chain, so nothing here deletes them
    // and the pointers dangle once the root is gone.
    Navigator* navigator;
    QWidget* home;
    QPushButton* homeButton;
    int homeClicks = 0;

    Window()
    {
        auto* column = new QVBoxLayout(&root);
        column->setContentsMargins(0, 0, 0, 0);
        navigator = new Navigator(&root);
        column->addWidget(navigator);
        home = new QWidget;
        homeButton = new QPushButton(QStringLiteral("Home action"), home);
        // The handler keeps `this`, so a Window has to stay at its address for as long as the
        // button exists.
        QObject::connect(homeButton, &QPushButton::clicked, [this] { ++homeClicks; });
        navigator->addWidget(home);
        root.resize(800, 600);
        root.show();
        // Clicks sent through the window handle need a window that is already on screen.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&root));
    }
};

// A page with one button that counts its clicks.
struct Page {
    // Created without a parent: push() hands it to the navigator, which deletes it. Page therefore
    // has no destructor, and its pointers dangle once the page has been removed.
    QWidget* widget = new QWidget;
    QPushButton* button;
    int clicks = 0;

    explicit Page(const QString& text = QStringLiteral("Page action"))
    {
        auto* column = new QVBoxLayout(widget);
        column->addWidget(new PlainLabel(QStringLiteral("A page pushed over the first one."), widget));
        button = new QPushButton(text, widget);
        column->addWidget(button);
        column->addStretch();
        QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
    }
};

// A click delivered as the window system would: unlike QTest on a widget, it is refused while a
// window-modal dialog blocks the window.
void clickThroughWindow(QWidget* widget)
{
    // The event goes to the native window, so the position has to be the widget's centre in window
    // coordinates, not in its own.
    QWidget* window = widget->window();
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, widget->mapTo(window, widget->rect().center()));
}

// The result slot of a running coroutine. An empty optional means still suspended; for a push that
// ended with none, the optional is set and holds an invalid QVariant, so the two states stay
// apart.
template <typename T>
struct Awaited {
    std::optional<T> value;
    QCoro::Task<void> task;
};

// Starts waiting for the task and returns at once. The slot is on the heap because the coroutine
// writes through a raw pointer, which must stay valid when the owner is returned or moved; the
// owner must outlive the resumption.
template <typename T>
std::unique_ptr<Awaited<T>> await(QCoro::Task<T> task)
{
    auto awaited = std::make_unique<Awaited<T>>();
    // The lambda captures nothing: the closure dies at the end of this statement while the
    // coroutine may still be suspended, whereas parameters live on in its frame.
    awaited->task = [](QCoro::Task<T> inner, Awaited<T>* out) -> QCoro::Task<void> {
        out->value = co_await std::move(inner);
    }(std::move(task), awaited.get());
    return awaited;
}

TEST(Navigator, PopResumesThePushWithItsValueFromTheEventLoop)
{
    Window window;
    Page page;
    // Tracks the deletion; the plain pointer in Page would keep its old value.
    QPointer<QWidget> pageWidget = page.widget;
    auto* save = new QPushButton(QStringLiteral("Save"));
    auto pushed = await(window.navigator->push(page.widget, QStringLiteral("Watermark settings"), {save}));

    EXPECT_EQ(window.navigator->depth(), 1);
    EXPECT_TRUE(page.widget->isVisible());
    EXPECT_FALSE(window.home->isVisible());
    auto* title = window.navigator->findChild<PlainLabel*>(QStringLiteral("navigator-title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Watermark settings"));
    EXPECT_TRUE(save->isVisible());
    // Lets pending layout and paint events run before the picture is taken.
    processEvents();
    test::saveScreenshot(&window.root, QStringLiteral("pushed-page"));

    window.navigator->pop(QVariant(42));
    EXPECT_FALSE(pushed->value.has_value()); // never inside pop()
    runTask(std::move(pushed->task));
    EXPECT_EQ(pushed->value, QVariant(42));
    EXPECT_EQ(window.navigator->depth(), 0);
    EXPECT_EQ(window.navigator->currentWidget(), window.home);
    // The page may be deleted after the push has resumed, so this waits for the deletion instead
    // of checking once.
    EXPECT_TRUE(waitUntil([&] { return pageWidget.isNull(); }));
}

TEST(Navigator, BackResumesWithNone)
{
    Window window;
    Page page;
    auto pushed = await(window.navigator->push(page.widget, QStringLiteral("Details")));
    auto* back = window.navigator->findChild<QToolButton*>(QStringLiteral("navigator-back"));
    ASSERT_NE(back, nullptr);
    EXPECT_FALSE(back->icon().isNull());
    // While back is disabled the click must leave the page in place and the push suspended; the
    // same click after enabling it ends the push.
    window.navigator->setBackEnabled(page.widget, false);
    QTest::mouseClick(back, Qt::LeftButton);
    processEvents();
    EXPECT_FALSE(pushed->value.has_value());
    window.navigator->setBackEnabled(page.widget, true);
    QTest::mouseClick(back, Qt::LeftButton);
    runTask(std::move(pushed->task));
    // Stops the test here if nothing arrived, since the next line dereferences the optional.
    ASSERT_TRUE(pushed->value.has_value());
    EXPECT_FALSE(pushed->value->isValid());
    // A pop with nothing pushed does nothing.
    window.navigator->pop(QVariant(1));
    EXPECT_EQ(window.navigator->currentWidget(), window.home);
}

TEST(Navigator, PopToFirstResumesTwoPagesAndABusyDialogWithNone)
{
    Window window;
    Page first;
    Page second;
    auto firstPush = await(window.navigator->push(first.widget, QStringLiteral("First")));
    auto secondPush = await(window.navigator->push(second.widget, QStringLiteral("Second")));
    // The parent is the upper page, which ties the dialog to that page's level in the stack.
    auto* dialog = new GuardedDialog(second.widget);
    QPointer<GuardedDialog> dialogGuard = dialog;
    auto shown = await(Navigator::showDialog(dialog));
    dialog->setBusy(true);
    // A busy dialog ignores an ordinary reject, so its closing below can only come from
    // popToFirst().
    dialog->reject();
    processEvents();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(Navigator::of(dialog), window.navigator);

    window.navigator->popToFirst();
    EXPECT_FALSE(firstPush->value.has_value());
    runTask(std::move(shown->task));
    runTask(std::move(secondPush->task));
    runTask(std::move(firstPush->task));
    // An empty optional equals no value, so this also proves that the await resumed. A plain int
    // starting at 0 would not, because Rejected is 0.
    EXPECT_EQ(shown->value, QDialog::Rejected);
    EXPECT_FALSE(secondPush->value->isValid());
    EXPECT_FALSE(firstPush->value->isValid());
    EXPECT_EQ(window.navigator->depth(), 0);
    EXPECT_EQ(window.navigator->currentWidget(), window.home);
    EXPECT_TRUE(waitUntil([&] { return dialogGuard.isNull(); }));
}

TEST(Navigator, PageOverADialogTakesInputAndTheDialogReturnsAfterThePop)
{
    Window window;
    auto* dialog = new QDialog(window.home);
    auto* accept = new QPushButton(QStringLiteral("OK"), dialog);
    QObject::connect(accept, &QPushButton::clicked, dialog, &QDialog::accept);
    auto shown = await(Navigator::showDialog(dialog));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    EXPECT_TRUE(dialog->isVisible());
    // Sent through the window because a direct QTest click on the button would bypass the modal
    // block and count.
    clickThroughWindow(window.homeButton);
    EXPECT_EQ(window.homeClicks, 0); // the dialog blocks the page under it

    Page page;
    auto pushed = await(window.navigator->push(page.widget, QStringLiteral("Browser")));
    processEvents();
    EXPECT_FALSE(dialog->isVisible());
    clickThroughWindow(page.button);
    EXPECT_EQ(page.clicks, 1);
    EXPECT_FALSE(shown->value.has_value()); // hidden, still awaited

    window.navigator->pop();
    runTask(std::move(pushed->task));
    // The pop brings back the same dialog with its await still pending, and the next click shows
    // that it blocks the home page again.
    EXPECT_TRUE(dialog->isVisible());
    clickThroughWindow(window.homeButton);
    EXPECT_EQ(window.homeClicks, 0);
    QTest::mouseClick(accept, Qt::LeftButton);
    runTask(std::move(shown->task));
    EXPECT_EQ(shown->value, QDialog::Accepted);
}

// The dialog belongs to the home page while another page covers it, so it is recorded but stays
// hidden until that page is popped.
TEST(Navigator, DialogOpenedFromAPageBelowWaitsHidden)
{
    Window window;
    Page page;
    auto pushed = await(window.navigator->push(page.widget, QStringLiteral("Top")));
    auto* dialog = new QDialog(window.home);
    auto shown = await(Navigator::showDialog(dialog));
    EXPECT_FALSE(dialog->isVisible());
    window.navigator->pop();
    // Checked without running events in between: pop() shows the waiting dialog before it returns.
    EXPECT_TRUE(dialog->isVisible());
    dialog->reject();
    runTask(std::move(shown->task));
    runTask(std::move(pushed->task));
    EXPECT_EQ(shown->value, QDialog::Rejected);
}

// One dialog on each level: the pop must close the one on the removed page and bring back the one
// below, whose await goes on.
TEST(Navigator, PopClosesTheDialogsOfThePageItRemoves)
{
    Window window;
    auto* below = new QDialog(window.home);
    auto belowShown = await(Navigator::showDialog(below));
    Page page;
    auto pushed = await(window.navigator->push(page.widget, QStringLiteral("Preview")));
    auto* above = new QDialog(page.widget);
    QPointer<QDialog> aboveGuard = above;
    auto aboveShown = await(Navigator::showDialog(above));
    EXPECT_TRUE(above->isVisible());

    window.navigator->pop();
    EXPECT_FALSE(above->isVisible());
    EXPECT_TRUE(below->isVisible());
    runTask(std::move(aboveShown->task));
    EXPECT_EQ(aboveShown->value, QDialog::Rejected);
    EXPECT_FALSE(belowShown->value.has_value());
    processEvents();
    // Deletion is deferred, so at this point the dialog may be gone or merely hidden; both are
    // accepted.
    EXPECT_TRUE(aboveGuard.isNull() || !aboveGuard->isVisible());
    below->accept();
    runTask(std::move(belowShown->task));
    runTask(std::move(pushed->task));
    EXPECT_EQ(belowShown->value, QDialog::Accepted);
}

TEST(Navigator, DialogDeletedWithItsParentResumes)
{
    Window window;
    auto* screen = new QWidget(window.home);
    auto shown = await(Navigator::showDialog(new QDialog(screen)));
    // Destroys the dialog as a child of the screen, without accept or reject. The await must not
    // resume inside this delete, only later from the event loop.
    delete screen;
    EXPECT_FALSE(shown->value.has_value());
    runTask(std::move(shown->task));
    EXPECT_EQ(shown->value, QDialog::Rejected);
}

TEST(Navigator, ANavigatorThatDiesResumesItsPushes)
{
    // Held by pointer so that the window, navigator and page can be destroyed in mid-test while
    // the push is suspended.
    auto window = std::make_unique<Window>();
    Page page;
    auto pushed = await(window->navigator->push(page.widget, QStringLiteral("Gone")));
    window.reset();
    runTask(std::move(pushed->task));
    ASSERT_TRUE(pushed->value.has_value());
    EXPECT_FALSE(pushed->value->isValid());
}

// A dialog in the style of the screens: two buttons, one of which the dialog keeps disabled itself.
struct BusyDialog {
    // Declared before the buttons because members are initialised in this order and both buttons
    // take the dialog as their parent.
    GuardedDialog* dialog = new GuardedDialog;
    QPushButton* confirm = new QPushButton(QStringLiteral("Delete"), dialog);
    QPushButton* other = new QPushButton(QStringLiteral("Other"), dialog);

    BusyDialog()
    {
        auto* column = new QVBoxLayout(dialog);
        column->addWidget(confirm);
        column->addWidget(other);
        // Disabled by the dialog's own code, to show that leaving the busy state restores earlier
        // states and does not simply enable everything.
        other->setEnabled(false);
    }
};

TEST(GuardedDialog, BusyRefusesEscapeRejectAndCloseButClosesWith)
{
    BusyDialog busy;
    GuardedDialog* dialog = busy.dialog;
    auto shown = await(Navigator::showDialog(dialog));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would then press
    // one of them.
    EXPECT_FALSE(busy.confirm->autoDefault());

    dialog->setBusy(true);
    EXPECT_FALSE(busy.confirm->isEnabled());
    QTest::keyClick(dialog, Qt::Key_Escape);
    dialog->reject();
    // close() returns false when the dialog refuses the close event.
    EXPECT_FALSE(dialog->close());
    processEvents();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(shown->value.has_value());

    dialog->setBusy(false);
    EXPECT_TRUE(busy.confirm->isEnabled());
    EXPECT_FALSE(busy.other->isEnabled()); // its own state comes back

    dialog->setBusy(true);
    // closeWith() gets through the busy state that stopped Escape, reject() and close() above, and
    // its code becomes the result.
    dialog->closeWith(QDialog::Accepted);
    runTask(std::move(shown->task));
    EXPECT_EQ(shown->value, QDialog::Accepted);
}

// The counterpart to the busy case: the same key on an idle dialog ends the await with Rejected.
TEST(GuardedDialog, EscapeRejectsWhenIdle)
{
    BusyDialog idle;
    auto shown = await(Navigator::showDialog(idle.dialog));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(idle.dialog));
    QTest::keyClick(idle.dialog, Qt::Key_Escape);
    runTask(std::move(shown->task));
    EXPECT_EQ(shown->value, QDialog::Rejected);
}

TEST(StartDetached, RunsOnAndDropsWhatItThrows)
{
    bool finished = false;
    // The flag is passed as a pointer parameter, not captured, because the closure is gone by the
    // time the coroutine resumes.
    startDetached([](bool* done) -> QCoro::Task<void> {
        // Forces a suspension, so startDetached() returns while the flag is still false.
        co_await sleepFor(std::chrono::milliseconds(5));
        *done = true;
        throw StateError("nobody catches this");
    }(&finished));
    EXPECT_FALSE(finished);
    EXPECT_TRUE(waitUntil([&] { return finished; }));
    // Gives the event loop a further turn after the throw; the exception must not surface here.
    processEvents();
}

} // namespace
} // namespace vorqa::ui
