// The frame of the workspace: the app bar, the choice of the body, the creator's home page, and the
// openers of the side screens and dialogs.
#include "vorqa_uploader/screens/workspace/workspace_frame.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/async.h"
#include "platform/errors.h"
#include "platform/ui/busy_indicator.h"
#include "platform/ui/icons.h"
#include "platform/ui/image_loader.h"
#include "platform/ui/messages.h"
#include "platform/ui/navigator.h"
#include "platform/ui/palette.h"
#include "platform/ui/plain_label.h"
#include "vorqa_connections/collection_trash_screen.h"
#include "vorqa_connections/connections_screen.h"
#include "vorqa_connections/editing_requests_screen.h"
#include "vorqa_connections/help_and_legal.h"
#include "vorqa_connections/sharing_block_notices.h"
#include "vorqa_uploader/backend/creator_backend.h"
#include "vorqa_uploader/screens/client_project_browser_screen.h"
#include "vorqa_uploader/screens/desktop_storage_summary.h"
#include "vorqa_uploader/screens/instagram_settings_screen.h"
#include "vorqa_uploader/screens/profile_photo_dialog.h"
#include "vorqa_uploader/screens/text_style.h"
#include "vorqa_uploader/screens/watermark_settings_screen.h"
#include "vorqa_uploader/screens/workspace/workspace_dialogs.h"
#include "vorqa_uploader/screens/workspace/workspace_widgets.h"

namespace vorqa {
namespace {

// An icon-only button has no visible text, so the tip is used twice: as the tooltip and as the
// accessible name a screen reader announces. A caller that later changes the tooltip must change
// the accessible name too, as refreshAppBar does for the avatar.
QToolButton* iconButton(const QString& icon, const QString& tip, const QString& name, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(ui::icon(icon, 22));
    button->setIconSize(QSize(22, 22));
    button->setAutoRaise(true);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    return button;
}

// Starts from the label's own font and changes only size and weight, so the inherited family is
// kept. The size is in pixels, not points.
ui::PlainLabel* heading(const QString& text, int pixels, QWidget* parent)
{
    auto* label = new ui::PlainLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(pixels);
    font.setWeight(QFont::Black);
    label->setFont(font);
    return label;
}

// A task that finishes without waiting for anything. The recipient pool's callbacks return it when
// the workspace is gone, so both arms of their conditional have the same type and the pool still
// gets something it can await.
QCoro::Task<void> nothingToDo()
{
    co_return;
}

} // namespace

// Measures the top-level window rather than the screen. A screen with no parent is its own window,
// so the result is then the screen's own width. The account block and the landing cards both
// derive their sizes from this number.
int UploaderWorkspaceScreenState::windowWidth() const
{
    return screen_->window() ? screen_->window()->width() : screen_->width();
}

// Builds the parts that do not depend on a snapshot: the app bar and a stack holding the loading,
// error and blank pages. The landing, collections and recipient pages are left to refreshBody,
// which adds them on first need. It must run before any refresh method, since those dereference
// ui_, and once per screen, because a widget takes only one layout.
void UploaderWorkspaceScreenState::buildFrame()
{
    ui_ = std::make_unique<Frame>();
    auto* column = new QVBoxLayout(screen_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget(screen_);
    bar->setObjectName(QStringLiteral("workspace-app-bar"));
    bar->setFixedHeight(64);
    // Makes a plain QWidget paint the background and bottom border from its stylesheet. The id
    // selector below keeps both off the buttons and labels inside the bar.
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(QStringLiteral("#workspace-app-bar { background: %1; border-bottom: 1px solid %2; }")
                           .arg(ui::colors::card.name(), ui::colors::outline.name()));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(6);

    auto* title = new QPushButton(QStringLiteral("Vorqa World"), bar);
    title->setObjectName(QStringLiteral("workspace-title"));
    title->setFlat(true);
    title->setIcon(QIcon(QPixmap(QStringLiteral(":/assets/brand_mark.png"))));
    title->setIconSize(QSize(34, 34));
    title->setStyleSheet(QStringLiteral("QPushButton { border: none; color: %1; font-weight: 900; font-size: 18px; "
                                        "text-align: left; padding: 4px; }")
                             .arg(ui::colors::text.name()));
    // The state is the context object of these connections, so Qt drops them when the state is
    // destroyed. That matters because the buttons belong to the screen's widget tree, which is
    // torn down after the state.
    connect(title, &QPushButton::clicked, this, [this] {
        // The title stays enabled for everyone, so the role is tested here: a click does nothing
        // before the first snapshot or for a recipient, who has no home page to return to.
        if (!_workspace || !_workspace->isCreator()) return;
        _creatorView = CreatorView::home;
        refresh();
    });
    ui_->title = title;
    row->addWidget(title);
    row->addStretch(1);

    ui_->help = new HelpAndLegalButton(_launchUserDocument, true, backend_->config(), bar);
    row->addWidget(ui_->help);

    ui_->editing = iconButton(QStringLiteral("rate_review"), QStringLiteral("Editing requests"),
                              QStringLiteral("editing-requests-button"), bar);
    // The dot is a child of the button, so it disappears with it when a recipient is signed in,
    // whatever its own visibility flag says. It is placed by hand, outside any layout: 9 pixels
    // wide at x 22, it covers x 22 to 30, at the right edge of the icon.
    ui_->badge = new QWidget(ui_->editing);
    ui_->badge->setObjectName(QStringLiteral("editing-badge"));
    ui_->badge->setFixedSize(9, 9);
    ui_->badge->move(22, 4);
    ui_->badge->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;").arg(ui::colors::error.name()));
    // A slot cannot await, so the coroutine is handed to startDetached. The click returns at once
    // and the opener carries on from the event loop, which is why each opener must check that the
    // screen is still mounted after waiting.
    connect(ui_->editing, &QToolButton::clicked, this, [this] { startDetached(_openEditingRequests()); });
    row->addWidget(ui_->editing);

    ui_->avatar = new AvatarButton(bar);
    ui_->avatar->setObjectName(QStringLiteral("avatar-button"));
    connect(ui_->avatar, &QAbstractButton::clicked, this, [this] { startDetached(_editProfile()); });
    row->addWidget(ui_->avatar);

    ui_->accountBlock = new QWidget(bar);
    ui_->accountBlock->setObjectName(QStringLiteral("account-block"));
    auto* account = new QVBoxLayout(ui_->accountBlock);
    account->setContentsMargins(4, 0, 8, 0);
    account->setSpacing(0);
    ui_->accountLabel = new ui::PlainLabel(QString(), ui_->accountBlock, 1);
    ui_->accountLabel->setObjectName(QStringLiteral("account-label"));
    ui_->accountLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    ui_->accountId = new ui::PlainLabel(QString(), ui_->accountBlock, 1);
    ui_->accountId->setObjectName(QStringLiteral("account-identifier"));
    ui_->accountId->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont small = ui_->accountId->font();
    small.setPixelSize(11);
    ui_->accountId->setFont(small);
    setTextColor(ui_->accountId, ui::colors::mutedText);
    account->addStretch(1);
    account->addWidget(ui_->accountLabel);
    account->addWidget(ui_->accountId);
    account->addStretch(1);
    row->addWidget(ui_->accountBlock);

    ui_->home = iconButton(QStringLiteral("home"), QStringLiteral("Home"), QStringLiteral("home-button"), bar);
    connect(ui_->home, &QToolButton::clicked, this, [this] {
        _creatorView = CreatorView::home;
        // refreshBody passes the presence of an error to the page choice, so the error is dropped
        // together with the view change, before the redraw is requested.
        _lastError.reset();
        refresh();
    });
    row->addWidget(ui_->home);
    ui_->trash = iconButton(QStringLiteral("delete_sweep"), QStringLiteral("Collection Trash"),
                            QStringLiteral("collection-trash-button"), bar);
    connect(ui_->trash, &QToolButton::clicked, this, [this] { startDetached(_openCollectionTrash()); });
    row->addWidget(ui_->trash);
    ui_->refresh = iconButton(QStringLiteral("refresh"), QStringLiteral("Refresh"), QStringLiteral("refresh-button"), bar);
    // The explicit refresh asks for the loading state to be shown. The reloads made after closing
    // the pool, the trash or the plans dialog pass false instead.
    connect(ui_->refresh, &QToolButton::clicked, this, [this] { startDetached(_load(true)); });
    row->addWidget(ui_->refresh);
    ui_->signOut = new QPushButton(ui::icon(QStringLiteral("logout"), 18, ui::colors::error), QStringLiteral("Sign out"), bar);
    ui_->signOut->setObjectName(QStringLiteral("sign-out-button"));
    ui_->signOut->setFlat(true);
    ui_->signOut->setStyleSheet(QStringLiteral("QPushButton { border: none; color: %1; font-weight: 700; }")
                                    .arg(ui::colors::error.name()));
    connect(ui_->signOut, &QPushButton::clicked, this, [this] { startDetached(_confirmSignOut()); });
    row->addWidget(ui_->signOut);
    row->addSpacing(16);
    column->addWidget(bar);

    ui_->body = new QStackedWidget(screen_);
    ui_->body->setObjectName(QStringLiteral("workspace-body"));
    ui_->loadingPage = new QWidget(ui_->body);
    ui_->loadingPage->setObjectName(QStringLiteral("workspace-loading"));
    auto* loadingColumn = new QVBoxLayout(ui_->loadingPage);
    loadingColumn->addWidget(new ui::BusyIndicator(ui_->loadingPage, 40), 0, Qt::AlignCenter);
    // The first page added to an empty stack becomes its current one, so the loading page is what
    // shows until refreshBody makes its first choice.
    ui_->body->addWidget(ui_->loadingPage);
    ui_->errorPage = new ui::PlainLabel(QString(), ui_->body);
    ui_->errorPage->setObjectName(QStringLiteral("workspace-error"));
    ui_->errorPage->setAlignment(Qt::AlignCenter);
    ui_->errorPage->setWordWrap(true);
    setTextColor(ui_->errorPage, ui::colors::error);
    ui_->body->addWidget(ui_->errorPage);
    ui_->nothingPage = new QWidget(ui_->body);
    ui_->nothingPage->setObjectName(QStringLiteral("workspace-empty"));
    ui_->body->addWidget(ui_->nothingPage);
    // The stretch of 1 gives the body all the height left under the fixed 64 pixel bar.
    column->addWidget(ui_->body, 1);
}

// Rewrites every changing part of the bar from the current fields and builds nothing, so it can
// run on each redraw. Without a snapshot the user counts as a non-creator: the editing and home
// buttons are hidden and the avatar cannot be clicked.
void UploaderWorkspaceScreenState::refreshAppBar()
{
    const bool creator = _workspace && _workspace->isCreator();
    // Read through _currentAccount, so a photo just saved in the profile dialog shows before a
    // session check delivers the newer account. It may be null, hence the fallback label and the
    // empty identifier.
    const SharedDesktopAccount account = _currentAccount();
    const QString label = account ? account->label() : QStringLiteral("Vorqa World account");
    const QString identifier = account ? account->identifier() : QString();
    ui_->title->setEnabled(true);
    ui_->title->setCursor(creator ? Qt::PointingHandCursor : Qt::ArrowCursor);
    ui_->editing->setVisible(creator);
    ui_->badge->setVisible(_hasNewEditingRequest);
    ui_->avatar->setEnabled(creator);
    ui_->avatar->setToolTip(creator ? QStringLiteral("Edit profile") : QStringLiteral("Profile"));
    ui_->avatar->setAccessibleName(ui_->avatar->toolTip());
    ui_->avatar->setInitial(avatarInitial(label));
    // An empty URL is passed when there is no account or no photo, which also clears a photo set
    // by an earlier redraw. The initial is set in either case.
    ui_->avatar->setPhoto(account && !account->photoUrl.isEmpty() ? QUrl(account->photoUrl) : QUrl());
    ui_->accountLabel->setText(label);
    ui_->accountId->setText(identifier);
    // The cap depends on the window width and is recomputed on each redraw. Since a long name may
    // not fit, the tooltip carries the label and identifier in full, one per line.
    ui_->accountBlock->setMaximumWidth(accountBlockWidth(windowWidth()));
    ui::setPlainToolTip(ui_->accountBlock, label + QLatin1Char('\n') + identifier);
    ui_->home->setVisible(creator);
    ui_->home->setEnabled(_creatorView != CreatorView::home);
    // The trash cannot be opened while files are being checked or uploaded. Opening it ends in a
    // reload of the workspace.
    ui_->trash->setEnabled(!_uploading && !_checking);
}

// Picks one page from the loading flag, the error, the snapshot and the creator view, then raises
// it. Creator and recipient pages are built on first use and kept in the stack, so switching
// between home and collections reuses the same widgets with their scroll positions. The workspace
// pointer handed to the rule may be null.
void UploaderWorkspaceScreenState::refreshBody()
{
    const WorkspaceBody body = workspaceBody(_loading, _lastError.has_value(), _workspace.get(), _creatorView);
    switch (body) {
    case WorkspaceBody::loading:
        ui_->body->setCurrentWidget(ui_->loadingPage);
        break;
    case WorkspaceBody::error:
        ui_->errorPage->setText(_lastError.value_or(QString()));
        ui_->body->setCurrentWidget(ui_->errorPage);
        break;
    case WorkspaceBody::nothing:
        ui_->body->setCurrentWidget(ui_->nothingPage);
        break;
    case WorkspaceBody::creatorHome:
        if (!ui_->landing) {
            ui_->landing = _creatorLanding(_workspace);
            ui_->body->addWidget(ui_->landing);
        }
        // Brought up to date before it is raised, because the page may have been hidden while
        // newer snapshots arrived. The collections page below follows the same order.
        refreshLanding();
        ui_->body->setCurrentWidget(ui_->landing);
        break;
    case WorkspaceBody::creatorProjects:
        if (!ui_->projects) {
            ui_->projects = _creatorProjects(_workspace);
            ui_->body->addWidget(ui_->projects);
        }
        refreshProjects();
        ui_->body->setCurrentWidget(ui_->projects);
        break;
    case WorkspaceBody::recipient:
        // Built once: the recipient's view follows every later snapshot itself, keeping its cards.
        if (!ui_->client) {
            ui_->client = _clientWorkspace(_workspace);
            // Records which snapshot the recipient view was built from. It is set only here, at
            // construction, and not on later passes through this case.
            ui_->clientFor = _workspace;
            ui_->body->addWidget(ui_->client);
        }
        ui_->body->setCurrentWidget(ui_->client);
        break;
    }
}

// Builds the home page and stores in ui_ the pieces that refreshLanding updates later: the storage
// slot, the notices and the two cards with counts. The other three cards have fixed text and are
// not kept. The returned scroll area has no parent until the caller adds it to the stack, which
// then owns it.
QWidget* UploaderWorkspaceScreenState::_creatorLanding(UploaderWorkspacePtr workspace)
{
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("creator-home"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget;
    auto* outer = new QHBoxLayout(page);
    outer->setContentsMargins(36, 36, 36, 36);
    auto* content = new QWidget(page);
    content->setObjectName(QStringLiteral("creator-home-content"));
    content->setMaximumWidth(1000);
    outer->addWidget(content);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    // An empty layout that reserves the top place in the column. The storage card is replaced over
    // time, and adding each new one here keeps it above the notices and the heading.
    ui_->storageSlot = new QVBoxLayout;
    column->addLayout(ui_->storageSlot);
    ui_->notices = new SharingBlockNotices(backend_->connectionsGateway(), _noticesToken(),
                                           [this] { return _openClientPool(); }, content);
    column->addWidget(ui_->notices);
    auto* title = heading(QStringLiteral("Professional workspace"), 26, content);
    title->setObjectName(QStringLiteral("home-heading"));
    column->addWidget(title);
    auto* line = new ui::PlainLabel(QStringLiteral("Choose where you want to work."), content);
    setTextColor(line, ui::colors::mutedText);
    column->addWidget(line);
    auto* cards = new LandingCardFlow(content);
    cards->setObjectName(QStringLiteral("landing-cards"));
    // The 72 is the page's left and right margins of 36, and 1000 matches the content's maximum
    // width. A window 900 wide leaves 828 for the cards, while one 1200 wide would leave 1128 and
    // is held to 1000.
    const int width = landingCardWidth(std::min(1000, windowWidth() - 72));
    // The cast is valid because _landingCard creates a LandingCard and merely returns it as its
    // base type. Changing what it creates would break both casts here.
    ui_->collectionsCard = static_cast<LandingCard*>(_landingCard(
        collectionsCardSubtitle(workspace ? workspace->projects->size() : 0), QStringLiteral("photo_library"),
        [this] {
            // Opening the collections is a view change within the same body stack, not a page
            // pushed on the navigator, so the app bar stays and Home leads back.
            _creatorView = CreatorView::projects;
            refresh();
        },
        QStringLiteral("Collections"), width));
    ui_->collectionsCard->setObjectName(QStringLiteral("landing-card-collections"));
    cards->addCard(ui_->collectionsCard);
    ui_->poolCard = static_cast<LandingCard*>(
        _landingCard(poolCardSubtitle(workspace ? workspace->clients->size() : 0), QStringLiteral("groups"),
                     [this] { startDetached(_openClientPool()); }, QStringLiteral("Recipient Pool"), width));
    ui_->poolCard->setObjectName(QStringLiteral("landing-card-pool"));
    cards->addCard(ui_->poolCard);
    auto* instagram = _landingCard(QStringLiteral("Set captions, hashtags, mentions and credits"),
                                   QStringLiteral("photo_camera"), [this] { startDetached(_openInstagramSettings()); },
                                   QStringLiteral("Instagram Publishing"), width);
    instagram->setObjectName(QStringLiteral("landing-card-instagram"));
    cards->addCard(instagram);
    auto* editing = _landingCard(QStringLiteral("Review and update your clients\u2019 photo selections"),
                                 QStringLiteral("rate_review"), [this] { startDetached(_openEditingRequests()); },
                                 QStringLiteral("Editing requests"), width);
    editing->setObjectName(QStringLiteral("landing-card-editing"));
    cards->addCard(editing);
    auto* watermark = _landingCard(QStringLiteral("Control logo, text, position and transparency"),
                                   QStringLiteral("branding_watermark"), [this] { startDetached(_openWatermarkSettings()); },
                                   QStringLiteral("Delivery Watermark"), width);
    watermark->setObjectName(QStringLiteral("landing-card-watermark"));
    cards->addCard(watermark);
    column->addWidget(cards);
    column->addStretch(1);
    scroll->setWidget(page);
    return scroll;
}

QAbstractButton* UploaderWorkspaceScreenState::_landingCard(QString subtitle, QString icon, std::function<void()> action,
                                                            QString title, int width)
{
    auto* card = new LandingCard(title, subtitle, icon);
    card->resize(width, 190);
    connect(card, &QAbstractButton::clicked, this, [action] { action(); });
    return card;
}

// Expects the pointers set by _creatorLanding, so the landing must be built first. Only the
// storage card is remade; the notices and cards are updated in place.
void UploaderWorkspaceScreenState::refreshLanding()
{
    if (!_workspace) return;
    // Snapshots are compared by pointer, so a reload makes a new card even if its numbers are the
    // same. The stale flag covers the other case: the snapshot is unchanged but the card must be
    // drawn again.
    if (ui_->storageCardFor != _workspace || ui_->storageCardStale || !ui_->storageCard) {
        // The card shows a snapshot as it stands when made; a new snapshot or the plan's expiry makes a new one.
        if (ui_->storageCard) ui_->storageCard->deleteLater();
        // The old card is deleted through the event loop rather than at once, so a redraw running
        // inside one of its own handlers does not destroy it under that handler.
        ui_->storageCard = new DesktopStorageSummary(_workspace, [this] { startDetached(_showStoragePlans()); });
        ui_->storageCard->setObjectName(QStringLiteral("storage-summary"));
        ui_->storageSlot->addWidget(ui_->storageCard);
        ui_->storageCardFor = _workspace;
        ui_->storageCardStale = false;
    }
    // The token mixes the user, the sharing revision and the snapshot count, so passing it on
    // every redraw is harmless: the notices reload only when one of these has changed.
    ui_->notices->setRefreshToken(_noticesToken());
    ui_->collectionsCard->setSubtitle(collectionsCardSubtitle(_workspace->projects->size()));
    ui_->poolCard->setSubtitle(poolCardSubtitle(_workspace->clients->size()));
}

// ---- Openers ----

QCoro::Task<void> UploaderWorkspaceScreenState::_openEditingRequests(std::optional<UploaderProject> project)
{
    // Held in the coroutine's own frame, this shared pointer stays valid even if the state is
    // destroyed while the page is open. After a wait, members may be touched only once mounted()
    // has returned true. The other openers follow the same pattern.
    const ui::UiContextPtr context = context_;
    // The app bar button, the landing card and other callers share this flag, so a second request
    // while the page is open is ignored instead of stacking another page. It is raised only after
    // a navigator is found, because an early return would otherwise leave it set.
    if (_openingEditingRequests) co_return;
    ui::Navigator* navigator = ui::Navigator::of(screen_);
    if (!navigator) co_return;
    _openingEditingRequests = true;
    // Opening the full list counts as having seen the news and clears the dot. Opening the
    // requests of one collection leaves it, as the new request may belong to another.
    if (!project) {
        _hasNewEditingRequest = false;
        refresh();
    }
    std::optional<QString> id = project ? std::optional(project->id) : std::nullopt;
    std::optional<QString> name = project ? std::optional(project->name) : std::nullopt;
    try {
        auto* page = new EditingRequestsScreen(backend_->requestFunction(), id, name);
        co_await navigator->push(page, page->title(), page->titleActions());
    } catch (...) {
        // A failed push must also lower the flag, or the page could not be opened again for the
        // life of this screen. The error still goes on to the caller.
        if (context->mounted()) _openingEditingRequests = false;
        throw;
    }
    if (context->mounted()) _openingEditingRequests = false;
}

QCoro::Task<void> UploaderWorkspaceScreenState::_editProfile()
{
    const ui::UiContextPtr context = context_;
    // The dialog is a child of the screen and can be destroyed with it during the wait; the
    // QPointer then turns null. It starts from _currentAccount, so a second edit builds on the
    // last saved one.
    QPointer<ProfilePhotoDialog> dialog = new ProfilePhotoDialog(backend_, _currentAccount(), screen_);
    // Only its own buttons close it: a click beside it does nothing.
    dialog->setWindowModality(Qt::WindowModal);
    co_await ui::Navigator::showDialog(dialog);
    if (!context->mounted() || !dialog) co_return;
    // A null result means nothing was saved and the account in use is left alone. A saved one goes
    // to _editedAccount, not account_, which remains whatever the last session check delivered.
    if (SharedDesktopAccount saved = dialog->savedAccount()) {
        _editedAccount = std::move(saved);
        refresh();
    }
}

QCoro::Task<void> UploaderWorkspaceScreenState::_openWatermarkSettings()
{
    const ui::UiContextPtr context = context_;
    ui::Navigator* navigator = ui::Navigator::of(screen_);
    if (!_workspace || !navigator) co_return;
    const QVariant saved = co_await navigator->push(new WatermarkSettingsScreen(backend_, _workspace->watermark),
                                                    QStringLiteral("Delivery watermark"));
    // The settings page reports through its result whether it saved. Closing it without saving
    // gives a value that reads as false, and the reload is skipped. The Instagram settings work
    // the same way.
    if (context->mounted() && saved.toBool()) co_await _load(true);
}

QCoro::Task<void> UploaderWorkspaceScreenState::_openInstagramSettings()
{
    const ui::UiContextPtr context = context_;
    ui::Navigator* navigator = ui::Navigator::of(screen_);
    if (!_workspace || !navigator) co_return;
    const QVariant saved = co_await navigator->push(
        new InstagramSettingsScreen(backend_, _workspace->instagramPublishing), QStringLiteral("Instagram publishing"));
    if (context->mounted() && saved.toBool()) co_await _load(true);
}

QCoro::Task<void> UploaderWorkspaceScreenState::_openClientPool()
{
    const ui::UiContextPtr context = context_;
    ui::Navigator* navigator = ui::Navigator::of(screen_);
    if (!_workspace || !navigator) co_return;
    const bool creator = _workspace->isCreator();
    // Unlike a captured this, the QPointer turns null when the state is destroyed. Each callback
    // tests it, and then mounted(), at the moment it is called, since the state may still exist
    // after it was disposed.
    QPointer<UploaderWorkspaceScreenState> self(this);
    // Plain lambdas that hand over at once: the pool may be gone while a callback still runs.
    auto* pool = new ConnectionsScreen(
        backend_->connectionsGateway(), creator,
        [self] { return self && self->mounted() ? self->_showStoragePlans() : nothingToDo(); },
        [self](SharedCollectionRef ref) {
            return self && self->mounted() ? self->_openSharedCollection(std::move(ref)) : nothingToDo();
        },
        [self] { return self && self->mounted() ? self->_load(false) : nothingToDo(); });
    co_await navigator->push(pool, pool->title(), pool->titleActions());
    // The pool returns no sign of what was changed in it, so the workspace is reloaded each time
    // it closes, without asking for the loading state.
    if (context->mounted()) co_await _load(false);
}

// Reloads first, so the match is made against the newest snapshot and not the one from before the
// pool was opened. No match is thrown as an error for the calling pool to handle, one match opens
// directly, and several are offered in a dialog.
QCoro::Task<void> UploaderWorkspaceScreenState::_openSharedCollection(SharedCollectionRef ref)
{
    const ui::UiContextPtr context = context_;
    co_await _load(false);
    if (!context->mounted()) co_return;
    const std::vector<UploaderProject> matches =
        _workspace ? matchingCollections(*_workspace, ref) : std::vector<UploaderProject>{};
    if (matches.empty()) throw StateError("This collection is no longer available.");
    std::optional<UploaderProject> chosen;
    if (matches.size() == 1) {
        chosen = matches.front();
    } else {
        std::vector<ChoiceButton> buttons;
        for (std::size_t i = 0; i < matches.size(); ++i) {
            // Codes start at 2 because a QDialog already uses 0 for rejected and 1 for accepted.
            // With three matches the buttons return 2, 3 and 4; a result of 3 selects matches[1],
            // while 0 from a dismissed dialog falls below the range and ends the call.
            buttons.push_back({matches[i].name, static_cast<int>(i) + 2, QStringLiteral("choose-collection-%1").arg(i)});
        }
        auto* dialog = new ChoiceDialog(screen_, QStringLiteral("choose-collection-dialog"),
                                        QStringLiteral("Choose a collection"), {}, buttons);
        const int result = co_await showChoice(dialog);
        if (result < 2 || result - 2 >= static_cast<int>(matches.size())) co_return;
        chosen = matches[static_cast<std::size_t>(result - 2)];
    }
    // Needed on both paths, as the choice dialog may have been open for a long time. The matches
    // are local copies, so a reload during that wait cannot change what the chosen index refers
    // to.
    if (!context->mounted()) co_return;
    const bool creator = _workspace && _workspace->isCreator();
    co_await ClientProjectBrowserScreen::open(screen_, backend_, *chosen,
                                              creator ? QStringLiteral("Collections") : QStringLiteral("Shared collections"));
}

// Needs no snapshot, unlike the settings and the pool, so it also works when loading failed. The
// reload afterwards picks up collections restored or removed in the trash.
QCoro::Task<void> UploaderWorkspaceScreenState::_openCollectionTrash()
{
    const ui::UiContextPtr context = context_;
    ui::Navigator* navigator = ui::Navigator::of(screen_);
    if (!navigator) co_return;
    co_await navigator->push(new CollectionTrashScreen(backend_->collectionTrashGateway()),
                             QStringLiteral("Collection Trash"));
    if (context->mounted()) co_await _load(false);
}

// Purchases happen in the phone app, so the dialog only explains the steps and offers a reload.
// Without a snapshot the recipient text is used. Any result other than the refresh button,
// including dismissal, leaves the workspace as it is.
QCoro::Task<void> UploaderWorkspaceScreenState::_showStoragePlans()
{
    const ui::UiContextPtr context = context_;
    const bool creator = _workspace && _workspace->isCreator();
    const QString text =
        creator ? QStringLiteral(
                      "Choose 15 GB total storage, 50 GB total storage, 100 GB total storage, 500 GB total storage or 1 TB "
                      "total storage.\n\nYour new plan replaces your current storage allowance. Storage allowances are "
                      "not added together. Your existing files count toward the new total.\n\nOpen storage plans in "
                      "Vorqa World on your iPhone or Android phone to purchase or manage your plan. After the purchase "
                      "completes, refresh this desktop app.")
                : QStringLiteral(
                      "Recipients do not receive free Personal Space storage. Open your profile in Vorqa World on your "
                      "iPhone or Android phone, choose Purchase storage plans, and complete the purchase. Then refresh "
                      "this desktop app.\n\nYou can download shared collections to your computer without buying storage.");
    constexpr int close = 1;
    constexpr int refreshStorage = 2;
    auto* dialog = new ChoiceDialog(screen_, QStringLiteral("storage-plans-dialog"),
                                    QStringLiteral("Upgrade your storage plan"), {text},
                                    {{QStringLiteral("Close"), close, QStringLiteral("storage-plans-close")},
                                     {QStringLiteral("Refresh storage"), refreshStorage,
                                      QStringLiteral("storage-plans-refresh"), true}});
    const int result = co_await showChoice(dialog);
    if (result == refreshStorage && context->mounted()) co_await _load(false);
}

// Only the confirm button's code goes on to sign out; Cancel and dismissing the dialog both return
// without a change. The account label is read before the dialog opens, so the user sees who will
// be signed out.
QCoro::Task<void> UploaderWorkspaceScreenState::_confirmSignOut()
{
    const ui::UiContextPtr context = context_;
    const SharedDesktopAccount account = _currentAccount();
    const QString label = account ? account->label() : QStringLiteral("Vorqa World account");
    constexpr int signOut = 2;
    auto* dialog = new ChoiceDialog(
        screen_, QStringLiteral("sign-out-dialog"), QStringLiteral("Sign out of this computer?"),
        {label + QStringLiteral(" will be signed out on this computer. Uploads and downloads will stop. Files already "
                                "downloaded to this computer will remain.")},
        {{QStringLiteral("Cancel"), QDialog::Rejected, QStringLiteral("sign-out-cancel")},
         {QStringLiteral("Sign out"), signOut, QStringLiteral("sign-out-confirm"), true, true}});
    const int result = co_await showChoice(dialog);
    if (result != signOut || !context->mounted()) co_return;
    // Pages pushed above the workspace are closed before the session ends, so none of them stays
    // open over the screen that replaces it.
    if (ui::Navigator* navigator = ui::Navigator::of(screen_)) navigator->popToFirst();
    // Images loaded for this account are dropped before the sign-out request, so they are gone
    // even if that request fails.
    ui::ImageCache::clear();
    // Signing out can destroy this state while the call is still running. The local copy keeps the
    // backend alive until the call has finished.
    const std::shared_ptr<CreatorBackend> backend = backend_;
    try {
        co_await backend->signOut();
    } catch (...) {
        // The authentication gate replaces the workspace either way; nothing is shown here.
    }
}

} // namespace vorqa
