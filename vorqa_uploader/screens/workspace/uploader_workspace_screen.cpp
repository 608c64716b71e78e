// The workspace's state: creation and disposal, the load with its choice of the open collection,
// the editing-request check, the plan's expiry and the reactions to a new account and to resuming.
#include "vorqa_uploader/screens/workspace/uploader_workspace_screen.h"

#include <QHash>
#include <QTimer>
#include <QtConcurrent/QtConcurrent>

#include "platform/async.h"
#include "platform/clock.h"
#include "platform/ui/app_lifecycle.h"
#include "platform/ui/image_loader.h"
#include "platform/ui/messages.h"
#include "platform/ui/navigator.h"
#include "platform/ui/notice_bar.h"
#include "vorqa_auth/backend_functions.h"
#include "vorqa_uploader/backend/creator_backend.h"
#include "vorqa_uploader/screens/timings.h"
#include "vorqa_uploader/screens/workspace/workspace_frame.h"

namespace vorqa {

UploaderWorkspaceScreenState::UploaderWorkspaceScreenState(UploaderWorkspaceScreen* screen,
                                                           std::shared_ptr<CreatorBackend> backend,
                                                           SharedDesktopAccount account)
    : screen_(screen), backend_(std::move(backend)), account_(std::move(account)),
      context_(ui::UiContext::create(screen))
{
    // Each category gets its handle before buildFrame runs, so the map is complete by the time the
    // first widgets are made.
    for (const UploadCategoryInfo& info : uploadCategories) {
        _settingsTooltipKeys[info.category] = std::make_shared<TooltipHandle>();
    }
    // A default-constructed QFuture counts as canceled, so the queue starts with one that has
    // finished normally.
    _downloadQueue = QtFuture::makeReadyFuture();

    _scanTimer.setInterval(timings().scanPoll);
    connect(&_scanTimer, &QTimer::timeout, this, [this] { startDetached(_refreshScans()); });
    _editingRequestsTimer.setInterval(timings().editingCheckInterval);
    connect(&_editingRequestsTimer, &QTimer::timeout, this, [this] { startDetached(_checkEditingRequests()); });
    connect(&_subscriptionExpiryTimer, &LongTimer::timeout, this,
            [this] { startDetached(_refreshSubscriptionAtExpiry()); });
    // AppLifecycle is a single shared object that outlives this state, so the connection is kept
    // for dispose to cut.
    resumed_ = connect(&ui::AppLifecycle::instance(), &ui::AppLifecycle::resumed, this, [this] { onResumed(); });

    // The frame must exist before refreshNow fills it, and _load comes last because it changes
    // state and asks for a refresh as soon as it starts.
    buildFrame();
    refreshNow();
    _scanTimer.start();
    _editingRequestsTimer.start();
    startDetached(_load());
}

UploaderWorkspaceScreenState::~UploaderWorkspaceScreenState()
{
    dispose();
}

void UploaderWorkspaceScreenState::dispose()
{
    // The screen's dispose and both destructors lead here, so later calls must do nothing. The
    // context goes first: coroutines that hold it see mounted() turn false when they resume and
    // leave the members alone.
    if (context_->disposed()) return;
    context_->dispose();
    _scanTimer.stop();
    _editingRequestsTimer.stop();
    _subscriptionExpiryTimer.stop();
    disconnect(resumed_);
}

void UploaderWorkspaceScreenState::refresh()
{
    // Many changes in one turn of the event loop give one redraw: three calls in a row queue one
    // timer.
    if (refreshQueued_) return;
    refreshQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before drawing, so a refresh asked for during refreshNow queues another pass
        // instead of being lost.
        refreshQueued_ = false;
        if (mounted()) refreshNow();
    });
}

void UploaderWorkspaceScreenState::refreshNow()
{
    refreshAppBar();
    refreshBody();
    // Sent after the app bar and body are redrawn, so listeners find the widgets and the state in
    // step.
    emit changed();
}

SharedDesktopAccount UploaderWorkspaceScreenState::_currentAccount() const
{
    return currentAccount(account_, _editedAccount);
}

quint64 UploaderWorkspaceScreenState::_noticesToken() const
{
    const QString uid = account_ ? account_->uid : QString();
    const QString revision = account_ ? account_->sharingRevision : QString();
    // The serial rises with each new workspace snapshot, so the token changes with the data even
    // when the account stays the same.
    return static_cast<quint64>(qHashMulti(0, uid, revision, _snapshotSerial));
}

void UploaderWorkspaceScreenState::setAccount(SharedDesktopAccount account)
{
    if (!account) return;
    const SharedDesktopAccount previous = account_;
    account_ = std::move(account);
    refresh();
    // A first account, or one with the same revision, needs no more than the refresh above; a
    // changed revision also drops what was loaded under the old one.
    if (previous && previous->sharingRevision != account_->sharingRevision) {
        // After the frame that shows the new account, as the guard's rebuild would.
        QTimer::singleShot(0, this, [this] { afterNewRevision(); });
    }
}

void UploaderWorkspaceScreenState::afterNewRevision()
{
    // The screen may have been disposed between the queueing of this call and its run.
    if (!mounted()) return;
    ui::ImageCache::clear();
    if (ui::Navigator* navigator = ui::Navigator::of(screen_)) navigator->popToFirst();
    // Loading without the loading state leaves the present content on screen until the new
    // snapshot arrives.
    startDetached(_load(false));
}

void UploaderWorkspaceScreenState::onResumed()
{
    if (!mounted()) return;
    startDetached(_checkEditingRequests());
    // The expiry timer may not have fired while the machine slept. Written as "not later than
    // now", the test also counts a plan that ends at this very moment as expired.
    if (_workspace && _workspace->expiresAt && !(*_workspace->expiresAt > Clock::now())) {
        startDetached(_refreshSubscriptionAtExpiry());
    }
}

QCoro::Task<void> UploaderWorkspaceScreenState::_load(bool showLoading)
{
    // The state can be destroyed during the wait below. These locals live in the coroutine's
    // frame, so the mounted check after it needs no member of a state that may be gone.
    const ui::UiContextPtr context = context_;
    const std::shared_ptr<CreatorBackend> backend = backend_;
    // The latest load wins. If one load holds token 5 and a second sets 6, the first finds 6 on
    // its return and leaves without touching anything, whether it succeeded or failed.
    const quint64 token = _newToken();
    _loadToken = token;
    if (showLoading) _loading = true;
    _lastError.reset();
    refresh();
    try {
        UploaderWorkspacePtr workspace = co_await backend->loadWorkspace();
        if (!context->mounted() || _loadToken != token) co_return;
        _workspace = workspace;
        ++_snapshotSerial;
        std::optional<UploaderProject> chosen = chooseOpenProject(*workspace, _selectedProject, _uploading, _checking);
        const std::optional<QString> chosenId = chosen ? std::optional(chosen->id) : std::nullopt;
        const std::optional<QString> openId = _selectedProject ? std::optional(_selectedProject->id) : std::nullopt;
        // The same collection, or none before and after, just gets its fresh data and keeps its
        // rows, scans and category. Another one goes through _setProject, which clears them.
        if (chosenId == openId) {
            _selectedProject = std::move(chosen);
        } else {
            _setProject(std::move(chosen));
        }
        _loading = false;
        refresh();
        _scheduleSubscriptionExpiry();
        if (!_latestEditingRequestId) startDetached(_checkEditingRequests());
        // Set back before the stored files load, because _refreshSubscriptionAtExpiry gives up
        // while this token is not 0.
        _loadToken = 0;
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (!context->mounted() || _loadToken != token) co_return;
        _loadToken = 0;
        _loading = false;
        _lastError = _cleanError(failure);
        refresh();
        co_return;
    }
    co_await _loadStoredFiles(showLoading);
}

void UploaderWorkspaceScreenState::_setProject(std::optional<UploaderProject> project)
{
    // Resets all that belongs to the former collection, including its upload rows and messages. It
    // draws nothing, so the caller has to refresh afterwards.
    _selectedProject = std::move(project);
    _selectedArea = ProjectArea::signatureEdits;
    _selectedCategory = UploadCategory::instagram;
    _uploadRows.clear();
    _scanEntries.clear();
    _scanToken = 0;
    _storedContents = DesktopProjectContents{};
    _storedFilesToken = 0;
    _loadingStoredFiles = false;
    _statusMessage.reset();
    _lastError.reset();
}

QCoro::Task<void> UploaderWorkspaceScreenState::_checkEditingRequests()
{
    const ui::UiContextPtr context = context_;
    const SharedDesktopAccount account = _currentAccount();
    const QString uid = account ? account->uid : QString();
    // Without a workspace, for a user who is not a creator, or while a check is already running,
    // nothing is asked.
    if (!_workspace || !_workspace->isCreator() || _checkingEditingRequests) co_return;
    _checkingEditingRequests = true;
    std::optional<QString> latest;
    try {
        // The time limit turns a hanging call into an exception, so the running flag is cleared
        // and later checks are not blocked for good.
        const Json reply = co_await withTimeout(
            backend_->connectionsGateway().call(QString::fromUtf8(backend_functions::listMyCollectionEditingRequests),
                                                Json{{"latestOnly", true}}),
            timings().editingCheckLimit, "The editing-request check took too long.");
        if (!context->mounted()) co_return;
        // Only a text counts; anything else is no answer.
        if (const Json* id = member(reply, "latestId"); id && id->is_string()) {
            latest = QString::fromStdString(id->get<std::string>());
        }
    } catch (...) {
        // A failed check shows nothing and keeps the last known id; the next timer tick or resume
        // tries again.
        if (context->mounted()) _checkingEditingRequests = false;
        co_return;
    }
    _checkingEditingRequests = false;
    const SharedDesktopAccount now = _currentAccount();
    // An answer that belongs to an account no longer current is dropped, or its id would become
    // the new account's starting point.
    if ((now ? now->uid : QString()) != uid || !latest) co_return;
    const std::optional<QString> previous = _latestEditingRequestId;
    _latestEditingRequestId = latest;
    // The first answer just sets the starting point. With no earlier id, "r1" gives no notice;
    // "r1" again gives none; "r2" after it does. An empty id is remembered but not announced.
    if (!previous || *previous == *latest || latest->isEmpty()) co_return;
    _hasNewEditingRequest = true;
    refresh();
    if (ui::NoticeBar* bar = ui::NoticeBar::of(screen_)) {
        // The notice is persistent and can outlast this state, so its button checks a guarded
        // pointer before using it.
        QPointer<UploaderWorkspaceScreenState> self(this);
        bar->show(QStringLiteral("New photo editing request"),
                  ui::NoticeAction{QStringLiteral("View"),
                                   [self] {
                                       if (self && self->mounted()) startDetached(self->_openEditingRequests());
                                   }},
                  /*persistent=*/true);
    }
}

void UploaderWorkspaceScreenState::_scheduleSubscriptionExpiry()
{
    _subscriptionExpiryTimer.stop();
    if (!_workspace || !_workspace->subscriptionActive || !_workspace->expiresAt) return;
    // A date already past starts no timer. Otherwise a refreshed plan that still carried the old
    // date would trigger the next refresh at once, again and again.
    const qint64 remaining = Clock::now().msecsTo(*_workspace->expiresAt);
    // LongTimer takes any length: a Qt timer's int would overflow past about 24 days.
    if (remaining > 0) _subscriptionExpiryTimer.start(std::chrono::milliseconds(remaining));
}

QCoro::Task<void> UploaderWorkspaceScreenState::_refreshSubscriptionAtExpiry()
{
    const ui::UiContextPtr context = context_;
    if (!context->mounted()) co_return;
    // What depends on the plan being usable now is drawn anew before anything is asked.
    ui_->storageCardStale = true;
    refreshNow();
    // Held, not only compared: a freed snapshot's address could come back as a new one.
    const UploaderWorkspacePtr remembered = _workspace;
    // A running load brings a whole new snapshot with its own plan, so a separate request would be
    // wasted; the redraw above has happened by then in any case.
    if (_refreshingSubscription || _loadToken != 0 || !remembered) co_return;
    _refreshingSubscription = true;
    try {
        const Json plan = co_await withTimeout(backend_->loadStorageSubscription(), timings().planRefreshLimit,
                                               "The storage plan refresh took too long.");
        if (!context->mounted()) co_return;
        // The plan is applied only to the snapshot it was requested for. If a load has begun or
        // finished in the meantime, the answer is dropped.
        if (_loadToken == 0 && _workspace == remembered) {
            _workspace = remembered->withSubscription(plan);
            ++_snapshotSerial;
            refresh();
            // The new plan can end at another time, so the timer is armed again from its date.
            _scheduleSubscriptionExpiry();
        }
    } catch (...) {
        // On failure the old plan stays and no timer is set here; onResumed asks again while the
        // date is past.
        if (!context->mounted()) co_return;
    }
    _refreshingSubscription = false;
}

// ---- The screen ----

UploaderWorkspaceScreen::UploaderWorkspaceScreen(std::shared_ptr<CreatorBackend> backend, SharedDesktopAccount account,
                                                 QWidget* parent)
    : AccountScreen(parent)
{
    setObjectName(QStringLiteral("workspace-screen"));
    state_ = std::make_unique<UploaderWorkspaceScreenState>(this, std::move(backend), std::move(account));
}

UploaderWorkspaceScreen::~UploaderWorkspaceScreen()
{
    // Disposes while the screen's members still exist. When state_ is destroyed afterwards it
    // calls its own dispose, which then returns at once.
    dispose();
}

void UploaderWorkspaceScreen::setAccount(SharedDesktopAccount account)
{
    state_->setAccount(std::move(account));
}

void UploaderWorkspaceScreen::dispose()
{
    state_->dispose();
}

void UploaderWorkspaceScreen::resizeEvent(QResizeEvent* event)
{
    AccountScreen::resizeEvent(event);
    // The queued refresh is used here, so several resize events in one turn of the event loop cost
    // a single redraw.
    state_->refresh();
}

} // namespace vorqa
