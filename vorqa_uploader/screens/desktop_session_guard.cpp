/*
 * Checks the desktop session and turns the outcome into one visible page: busy, error, suspension
 * or the builder's screen. The timer, the resume signal and the retry button all lead to _check(),
 * which updates the state flags and lets redraw() pick the page from them. Revocation and
 * suspension can also arrive from other backend calls, through a callback and a process-wide
 * value. Sign-out is guarded by one flag set before any waiting, so competing triggers start it
 * once. Coroutines may outlive the guard, so they hold copies of what they need and ask the
 * context before touching members.
 */
#include "vorqa_uploader/screens/desktop_session_guard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "platform/async.h"
#include "platform/errors.h"
#include "platform/suspended_account.h"
#include "platform/ui/app_lifecycle.h"
#include "platform/ui/busy_indicator.h"
#include "platform/ui/icons.h"
#include "platform/ui/image_loader.h"
#include "platform/ui/navigator.h"
#include "platform/ui/palette.h"
#include "platform/ui/plain_label.h"
#include "vorqa_uploader/backend/creator_backend.h"
#include "vorqa_uploader/screens/account_suspension.h"
#include "vorqa_uploader/screens/timings.h"

namespace vorqa {
namespace {

// Rethrowing is how the type behind an exception_ptr is examined. The pointer must not be null;
// _check() calls this only after it has caught something.
bool isRevocation(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const DesktopSessionRevokedException&) {
        return true;
    } catch (...) {
        return false;
    }
}

// No client and no signed-in user both give nullopt, so callers need not tell them apart.
std::optional<QString> currentUidOf(const CreatorBackend& backend)
{
    if (!backend._auth) return std::nullopt;
    const std::optional<AuthUser> user = backend._auth->currentUser();
    return user ? std::optional<QString>(user->uid) : std::nullopt;
}

} // namespace

// The pages must exist before redraw(), which uses them without testing for null. The first check
// starts at once, so the user does not wait a whole interval for a result.
DesktopSessionGuard::DesktopSessionGuard(std::shared_ptr<CreatorBackend> backend, Builder builder,
                                         std::chrono::milliseconds interval, QString uid, QWidget* parent)
    : QWidget(parent),
      backend_(std::move(backend)),
      builder_(std::move(builder)),
      uid_(std::move(uid)),
      context_(ui::UiContext::create(this))
{
    setObjectName(QStringLiteral("session-guard"));
    buildPages();
    redraw();

    resumed_ = connect(&ui::AppLifecycle::instance(), &ui::AppLifecycle::resumed, this,
                       [this] { startDetached(_check()); });
    // The backend is shared and can outlive the guard, so the callback holds the guard weakly and
    // also asks the context, which turns unmounted at dispose() while the widget may still exist.
    backend_->onSessionRevoked = [context = context_, guard = QPointer<DesktopSessionGuard>(this)] {
        if (context->mounted() && guard) guard->_onRevoked();
    };
    suspendedChanged_ = connect(&suspendedAccountUid(), &SuspendedAccountUid::changed, this,
                                [this](std::optional<QString> value) { _onSuspended(std::move(value)); });
    _timer.setInterval(interval);
    connect(&_timer, &QTimer::timeout, this, [this] { startDetached(_check()); });
    _timer.start();
    startDetached(_check());
}

// Runs while the child widgets still exist, since QWidget deletes them only after this body. After
// an earlier dispose() this call does nothing.
DesktopSessionGuard::~DesktopSessionGuard()
{
    dispose();
}

// The context is disposed first, so a check or sign-out that resumes later sees it unmounted. The
// child is told to stop its work but is not deleted here; the cast gives null for no child or for
// one that is not disposable.
void DesktopSessionGuard::dispose()
{
    if (context_->disposed()) return;
    context_->dispose();
    _timer.stop();
    disconnect(resumed_);
    disconnect(suspendedChanged_);
    backend_->onSessionRevoked = nullptr;
    if (auto* screen = dynamic_cast<DisposableScreen*>(child_)) screen->dispose();
}

QCoro::Task<void> DesktopSessionGuard::_check()
{
    // Overlapping triggers collapse into the check already running, and once signing out has begun
    // no check may start and bring the child back.
    if (_checkRunning || _signingOut) co_return;
    // The guard can be deleted while this coroutine is suspended. After the await these locals,
    // not the members, tell whether it is still there.
    const ui::UiContextPtr context = context_;
    const std::shared_ptr<CreatorBackend> backend = backend_;
    const QPointer<DesktopSessionGuard> self(this);
    _checkRunning = true;
    // Cleared on every path, while the guard still exists.
    struct ClearRunning {
        QPointer<DesktopSessionGuard> guard;
        ~ClearRunning()
        {
            if (guard) guard->_checkRunning = false;
        }
    } clear{self};

    SharedDesktopAccount account;
    std::exception_ptr error;
    try {
        // A success after the limit is dropped by withTimeout.
        account = co_await withTimeout(backend->checkDesktopSession(), timings().sessionCheckLimit,
                                       "The secure connection check took too long.");
    } catch (...) {
        error = std::current_exception();
    }
    if (!error) {
        // A sign-out may have begun during the await; applying the success then would hand an
        // account to a screen that is being removed.
        if (!context->mounted() || _signingOut) co_return;
        _account = account;
        _errorMessage.reset();
        // Only an existing child is updated here. A new one is built by redraw() from _account, so
        // it receives the account once. The error must be cleared by then, or redraw() would keep
        // the error page.
        if (child_) child_->setAccount(account);
        redraw();
        co_return;
    }
    // A guard removed meanwhile is gone: nothing of it may be touched, revocation included (its
    // callback on the backend went with it).
    if (!context->mounted()) co_return;
    // If the backend's callback already ran for this failure, the sign-out flag is set and
    // _remoteSignOut() returns immediately, so the session ends once.
    if (isRevocation(error)) {
        co_await _remoteSignOut();
        co_return;
    }
    if (isAccountSuspended(error)) {
        _closeInnerPages();
        _suspended = true;
        redraw();
    } else if (!_signingOut) {
        _closeInnerPages();
        // Under a suspension the message is stored but not shown, because redraw() tests
        // _suspended first.
        _errorMessage = QString::fromUtf8(checkFailedText);
        redraw();
    }
}

void DesktopSessionGuard::_onRevoked()
{
    // Runs inside a backend call whose callers are suspended on the stack: only the flag and the
    // timer change here, so a check resuming with the failure sees them; pages, dialogs and the
    // child go from the event loop.
    if (_signingOut) return;
    _signingOut = true;
    _timer.stop();
    // Qt drops the queued call if the guard is deleted before it runs; the mounted test covers a
    // guard disposed but not yet deleted. It goes straight to _signOutNow(), since
    // _remoteSignOut() would return on the flag just set.
    QMetaObject::invokeMethod(this, [this] {
        if (context_->mounted()) startDetached(_signOutNow());
    }, Qt::QueuedConnection);
}

QCoro::Task<void> DesktopSessionGuard::_remoteSignOut()
{
    if (_signingOut || !context_->mounted()) co_return;
    _signingOut = true;
    _timer.stop();
    co_await _signOutNow();
}

// Expects the flag set and the timer stopped. Everything on the guard happens before the await;
// afterwards the guard may be gone, and only the local backend pointer keeps the call's target
// alive.
QCoro::Task<void> DesktopSessionGuard::_signOutNow()
{
    const std::shared_ptr<CreatorBackend> backend = backend_;
    redraw();
    _closeInnerPages();
    // No picture of the account stays in memory.
    ui::ImageCache::clear();
    // Forgotten while the user is still known, because signing out clears the uid it is compared
    // with. When neither side has a value they compare equal and clearing changes nothing.
    if (suspendedAccountUid().value() == currentUidOf(*backend)) suspendedAccountUid().set(std::nullopt);
    try {
        co_await backend->signOut(/*remotely=*/true);
    } catch (...) {
        // The authentication gate reacts to the user change; nothing is left to show here.
    }
}

// A cleared value is ignored, so it does not lift a suspension. Nothing here resets _suspended; it
// lasts as long as this guard.
void DesktopSessionGuard::_onSuspended(std::optional<QString> uid)
{
    if (!context_->mounted() || !uid) return;
    // The signed-in user of the backend's client, not the last checked account's.
    if (uid != currentUidOf(*backend_)) return;
    _closeInnerPages();
    _suspended = true;
    redraw();
}

void DesktopSessionGuard::_closeInnerPages()
{
    if (!context_->mounted()) return;
    if (ui::Navigator* navigator = ui::Navigator::of(this)) navigator->popToFirst();
}

// Precedence is suspension, child, busy, error. A sign-out begun on the error page therefore keeps
// that page: with _signingOut and _errorMessage both set, showChild is false and the busy branch
// is skipped.
void DesktopSessionGuard::redraw()
{
    const bool showChild = !_suspended && _account && !_errorMessage && !_signingOut;
    if (!showChild && child_) {
        // A later success builds a fresh profile gate and workspace.
        retireScreen(child_);
        child_ = nullptr;
    }
    if (_suspended) {
        if (!suspendedPage_) {
            suspendedPage_ = new AccountSuspendedScreen([this] { startDetached(_remoteSignOut()); },
                                                        QStringLiteral("Sign out"), this);
            stack_->addWidget(suspendedPage_);
        }
        stack_->setCurrentWidget(suspendedPage_);
    } else if (showChild) {
        // Built only when absent, so repeated successful checks keep the same screen along with
        // its state.
        if (!child_) {
            child_ = builder_(_account);
            stack_->addWidget(child_);
        }
        stack_->setCurrentWidget(child_);
    } else if (!_errorMessage) {
        busyText_->setText(_signingOut ? QStringLiteral("Signing out this computer\u2026")
                                       : QStringLiteral("Checking your secure connection\u2026"));
        stack_->setCurrentWidget(busyPage_);
    } else {
        errorText_->setText(*_errorMessage);
        stack_->setCurrentWidget(errorPage_);
    }
}

void DesktopSessionGuard::buildPages()
{
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);

    busyPage_ = new QWidget(this);
    busyPage_->setObjectName(QStringLiteral("session-checking"));
    auto* busy = new QVBoxLayout(busyPage_);
    busy->addStretch();
    busy->addWidget(new ui::BusyIndicator(busyPage_), 0, Qt::AlignHCenter);
    busyText_ = new ui::PlainLabel(QString(), busyPage_);
    busyText_->setObjectName(QStringLiteral("session-checking-text"));
    busyText_->setAlignment(Qt::AlignHCenter);
    busy->addSpacing(12);
    busy->addWidget(busyText_);
    busy->addStretch();
    stack_->addWidget(busyPage_);

    errorPage_ = new QWidget(this);
    errorPage_->setObjectName(QStringLiteral("session-error"));
    auto* outer = new QVBoxLayout(errorPage_);
    outer->addStretch();
    auto* body = new QWidget(errorPage_);
    body->setMaximumWidth(460);
    body->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(body);
    column->setSpacing(14);
    auto* icon = new QLabel(body);
    icon->setPixmap(ui::icon(QStringLiteral("cloud_off"), 40, ui::colors::warning).pixmap(40, 40));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    // The one failure text, set before the first layout so that its wrapped height is known.
    errorText_ = new ui::PlainLabel(QString::fromUtf8(checkFailedText), body);
    errorText_->setObjectName(QStringLiteral("session-error-text"));
    errorText_->setWordWrap(true);
    errorText_->setAlignment(Qt::AlignHCenter);
    column->addWidget(errorText_);
    auto* retry = new QPushButton(QStringLiteral("Try again"), body);
    retry->setObjectName(QStringLiteral("session-try-again"));
    retry->setProperty("filled", true);
    retry->setAutoDefault(false);
    column->addWidget(retry, 0, Qt::AlignHCenter);
    auto* signOut = new QPushButton(QStringLiteral("Sign out"), body);
    signOut->setObjectName(QStringLiteral("session-sign-out"));
    signOut->setFlat(true);
    signOut->setAutoDefault(false);
    column->addWidget(signOut, 0, Qt::AlignHCenter);
    auto* row = new QHBoxLayout;
    // The body takes nearly all the width until its maximum of 460, then the sides share the rest.
    // Ignoring margins, a 1000-wide page leaves 270 on either side, while a 400-wide one gives the
    // body about 392.
    row->addStretch(1);
    row->addWidget(body, 100);
    row->addStretch(1);
    outer->addLayout(row);
    outer->addStretch();
    stack_->addWidget(errorPage_);
    // Always enabled: both ignore a press while they already run.
    connect(retry, &QPushButton::clicked, this, [this] { startDetached(_check()); });
    connect(signOut, &QPushButton::clicked, this, [this] { startDetached(_remoteSignOut()); });
}

} // namespace vorqa
