/*
 * Keeps a stack of pages over a first widget and lets callers await the end of a page or dialog.
 * push() suspends until its page is popped and then returns the popped value; showDialog()
 * suspends until its dialog finishes or is destroyed. Both kinds of waiter resume from the event
 * loop, not inside the call that ended them. pages_ and dialogs_ are kept in step, so that dialogs
 * belonging to a page below the top stay hidden until that page is on top again.
 */
#include "platform/ui/navigator.h"

#include <algorithm>
#include <coroutine>
#include <functional>
#include <memory>
#include <utility>

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QMetaObject>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/async.h"
#include "platform/ui/icons.h"
#include "platform/ui/plain_label.h"

namespace vorqa::ui {
namespace {

// Resumes on the first of finished and destroyed.
class DialogEnd {
public:
    DialogEnd(QDialog* dialog, std::function<void()> opened) : dialog_(dialog), opened_(std::move(opened)) {}
    // Copying is ruled out because the destructor of a copy would clear the shared handle and
    // cancel the wait.
    DialogEnd(const DialogEnd&) = delete;
    DialogEnd& operator=(const DialogEnd&) = delete;
    ~DialogEnd()
    {
        // A waiting task destroyed before the dialog ends must not be resumed later.
        state_->handle = {};
        QObject::disconnect(state_->finished);
        QObject::disconnect(state_->destroyed);
    }

    // A dialog that is null or already gone is not waited for; the result is then Rejected.
    bool await_ready() const noexcept { return dialog_.isNull(); }

    void await_suspend(std::coroutine_handle<> handle)
    {
        // The handle is stored before the dialog opens, because the dialog may end while open() or
        // opened_ is still running.
        state_->handle = handle;
        // The connections hold only a weak reference, so a late signal finds nothing once the
        // awaiter is gone.
        std::weak_ptr<State> weak = state_;
        state_->finished = QObject::connect(dialog_.data(), &QDialog::finished, qApp, [weak](int result) {
            if (auto state = weak.lock()) state->end(result);
        });
        // Needed beside finished, which QDialog does not emit when it is deleted while visible.
        state_->destroyed = QObject::connect(dialog_.data(), &QObject::destroyed, qApp, [weak] {
            if (auto state = weak.lock()) state->end(QDialog::Rejected);
        });
        dialog_->open();
        // Must follow open(): the callback may hide the dialog, and opening it afterwards would
        // show it again.
        if (opened_) opened_();
    }

    int await_resume() const noexcept { return state_->result; }

private:
    struct State : std::enable_shared_from_this<State> {
        std::coroutine_handle<> handle;
        QMetaObject::Connection finished;
        QMetaObject::Connection destroyed;
        int result = QDialog::Rejected;
        bool ended = false;

        void end(int value)
        {
            // Only the first end counts, since resuming a coroutine twice is undefined.
            if (ended) return;
            ended = true;
            result = value;
            QObject::disconnect(finished);
            QObject::disconnect(destroyed);
            resumeFromEventLoop(shared_from_this());
        }
    };

    QPointer<QDialog> dialog_;
    std::function<void()> opened_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace

// One pushed page, shared by pages_ and the waiting push(). The value therefore outlives the
// page's removal, and the widget pointers turn null when Qt deletes the widgets.
struct Navigator::Entry {
    QPointer<QWidget> container;
    QPointer<QWidget> page;
    QPointer<QToolButton> back;
    QVariant value;
    bool done = false;
    std::coroutine_handle<> handle;

    // Ends the push with `result`; its awaiter resumes from the event loop.
    void finish(QVariant result, const std::shared_ptr<Entry>& self)
    {
        // The first result wins; a later call changes nothing.
        if (done) return;
        done = true;
        value = std::move(result);
        resumeFromEventLoop(self);
    }
};

namespace {

struct EntryAwaiter {
    std::shared_ptr<Navigator::Entry> entry;
    bool await_ready() const noexcept;
    void await_suspend(std::coroutine_handle<> handle) noexcept;
    void await_resume() const noexcept {}
};

} // namespace

Navigator::Navigator(QWidget* parent) : QStackedWidget(parent) {}

Navigator::~Navigator()
{
    // Pages die with the navigator; their pushes still resume (with none), from the event loop.
    for (const auto& entry : pages_) entry->finish({}, entry);
}

// Takes the nearest navigator among the widget and its parents. A widget outside any navigator
// gets one found in its window, or null if there is none.
Navigator* Navigator::of(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* navigator = qobject_cast<Navigator*>(const_cast<QWidget*>(w))) return navigator;
    }
    if (!widget) return nullptr;
    return widget->window()->findChild<Navigator*>();
}

QCoro::Task<int> Navigator::showDialog(QDialog* dialog)
{
    // Both the dialog and the navigator can be deleted during the wait, so each is checked again
    // afterwards.
    QPointer<QDialog> guard(dialog);
    QPointer<Navigator> navigator = dialog ? of(dialog->parentWidget()) : nullptr;
    if (navigator) navigator->recordDialog(dialog);
    const int result = co_await DialogEnd(dialog, [navigator, guard] {
        if (navigator && guard) navigator->afterDialogOpened(guard.data());
    });
    if (navigator && guard) navigator->forgetDialog(guard.data());
    // The dialog is taken over here and deleted once control is back in the event loop; callers
    // must not keep the pointer.
    if (guard) guard->deleteLater();
    co_return result;
}

void Navigator::recordDialog(QDialog* dialog)
{
    dialogs_.emplace_back(dialog);
}

void Navigator::afterDialogOpened(QDialog* dialog)
{
    // A page below the top opened it: it waits hidden until its page is on top again.
    if (levelOf(dialog) < depth()) dialog->hide();
}

void Navigator::forgetDialog(QDialog* dialog)
{
    // Also drops entries whose dialog has already been deleted.
    std::erase_if(dialogs_, [dialog](const QPointer<QDialog>& d) { return d.isNull() || d.data() == dialog; });
}

// Level 0 is outside the pushed pages and 1 is the lowest page. The parent chain runs through
// dialogs, so with two pages open a dialog parented in the lower one has level 1, below depth 2.
int Navigator::levelOf(const QWidget* widget) const
{
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        for (std::size_t i = 0; i < pages_.size(); ++i) {
            if (pages_[i]->container.data() == w) return int(i) + 1;
        }
        if (w == this) break;
    }
    return 0;
}

int Navigator::depth() const
{
    return int(pages_.size());
}

bool EntryAwaiter::await_ready() const noexcept
{
    // The page may already have been popped, for example by a slot on pagesChanged, before push()
    // starts to wait.
    return entry->done;
}

void EntryAwaiter::await_suspend(std::coroutine_handle<> handle) noexcept
{
    entry->handle = handle;
}

// `page` and the actions become children of a new container through its layouts, so they are
// deleted with it when the page is popped.
QCoro::Task<QVariant> Navigator::push(QWidget* page, QString title, QList<QWidget*> actions)
{
    auto entry = std::make_shared<Entry>();
    auto* container = new QWidget;
    container->setObjectName(QStringLiteral("navigator-page"));
    auto* column = new QVBoxLayout(container);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget(container);
    bar->setObjectName(QStringLiteral("navigator-bar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 8, 16, 8);
    row->setSpacing(8);
    auto* back = new QToolButton(bar);
    back->setObjectName(QStringLiteral("navigator-back"));
    back->setIcon(icon(QStringLiteral("arrow_back"), 24));
    back->setIconSize(QSize(24, 24));
    back->setAutoRaise(true);
    back->setToolTip(plainToolTip(QStringLiteral("Back")));
    row->addWidget(back);
    auto* heading = new PlainLabel(title, bar, 1);
    heading->setObjectName(QStringLiteral("navigator-title"));
    QFont font = heading->font();
    font.setPointSizeF(font.pointSizeF() * 1.3);
    font.setBold(true);
    heading->setFont(font);
    row->addWidget(heading, 1);
    // PageActions is a separate interface of the page, hence the cast across; the caller's actions
    // come first, and nulls and duplicates from the page are skipped.
    if (auto* own = dynamic_cast<PageActions*>(page)) {
        for (QWidget* action : own->pageActions()) {
            if (action && !actions.contains(action)) actions.append(action);
        }
    }
    for (QWidget* action : actions) row->addWidget(action);
    column->addWidget(bar);
    column->addWidget(page, 1);

    entry->container = container;
    entry->page = page;
    entry->back = back;
    std::weak_ptr<Entry> weak = entry;
    connect(back, &QToolButton::clicked, this, [this, weak] {
        auto self = weak.lock();
        // The button lives on until the deferred deletion, so a second click must not pop the page
        // underneath.
        if (self && !pages_.empty() && pages_.back() == self) pop();
    });

    // The dialogs of the page below wait hidden: a window-modal dialog would block the new page.
    for (const auto& dialog : dialogs_) {
        // hide() does not emit finished, so the showDialog() calls keep waiting.
        if (dialog) dialog->hide();
    }
    pages_.push_back(entry);
    addWidget(container);
    setCurrentWidget(container);
    emit pagesChanged();

    // The navigator may be gone after this wait, so only `entry` may be used from here on.
    co_await EntryAwaiter{entry};
    co_return QVariant(entry->value);
}

void Navigator::pop(QVariant value)
{
    // The first widget is not in pages_ and so cannot be popped.
    if (pages_.empty()) return;
    removeTop(value);
    showDialogsOfTop();
    emit pagesChanged();
}

// Requires at least one page. The caller shows the dialogs of the new top and emits pagesChanged.
void Navigator::removeTop(const QVariant& value)
{
    // Dialogs of the leaving page close first, newest first (they would die with it anyway).
    const int level = depth();
    // Works on a copy, because forgetDialog() erases from dialogs_ during the loop.
    const std::vector<QPointer<QDialog>> open = dialogs_;
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
        if (*it && levelOf(it->data()) == level) {
            (*it)->done(QDialog::Rejected);
            forgetDialog(it->data()); // at once: it must not be shown again with the page below
        }
    }
    const std::shared_ptr<Entry> entry = pages_.back();
    pages_.pop_back();
    if (QWidget* container = entry->container) {
        removeWidget(container);
        container->hide();
        // Deferred because the call may come from the Back button's click, and that button is
        // inside the container.
        container->deleteLater();
    }
    entry->finish(value, entry);
}

void Navigator::showDialogsOfTop()
{
    // After a pop from depth 2 to 1, only level 1 dialogs reappear; those of level 0 stay hidden.
    const int top = depth();
    for (const auto& dialog : dialogs_) {
        if (dialog && levelOf(dialog.data()) == top && !dialog->isVisible()) dialog->show();
    }
}

void Navigator::popToFirst()
{
    // From the top down: the newest dialog first, busy ones included (done() is never refused).
    const std::vector<QPointer<QDialog>> open = dialogs_;
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
        if (*it) (*it)->done(QDialog::Rejected);
    }
    // With the list empty, removeTop() finds no dialogs left to close.
    dialogs_.clear();
    while (!pages_.empty()) removeTop({});
    setCurrentIndex(0);
    // Sent once for the whole unwinding, and also when no page was open.
    emit pagesChanged();
}

// Affects only the button: pop() called from code still removes the page.
void Navigator::setBackEnabled(QWidget* page, bool enabled)
{
    for (const auto& entry : pages_) {
        if (entry->page == page && entry->back) entry->back->setEnabled(enabled);
    }
}

} // namespace vorqa::ui
