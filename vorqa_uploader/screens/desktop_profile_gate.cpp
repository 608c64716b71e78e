/*
 * Keeps an account's child screen hidden until the account's profile has a known type, and asks
 * for one when it has none. Construction starts _load(), which opens the gate, shows an error or
 * leaves the two choice cards; picking a card registers the type and then runs _load() again. Both
 * coroutines only change the _busy, _profileError and _ready fields, and redraw() turns those into
 * the visible page. After each suspension they ask the shared context whether the gate is still
 * mounted before they touch a member.
 */
#include "vorqa_uploader/screens/desktop_profile_gate.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "platform/async.h"
#include "platform/ui/busy_indicator.h"
#include "platform/ui/icons.h"
#include "platform/ui/palette.h"
#include "platform/ui/plain_label.h"
#include "vorqa_uploader/backend/creator_backend.h"
#include "vorqa_uploader/screens/text_style.h"

namespace vorqa {
namespace {

// An absent or non-string value counts as unknown. Without the type check get() would throw, and
// _load() would report a load failure instead of offering the choice. Matching is exact, so
// "Client" is not known.
bool isKnown(const Json& profile, const char* key)
{
    const Json* value = member(profile, key);
    if (!value || !value->is_string()) return false;
    const std::string type = value->get<std::string>();
    return type == "photographer" || type == "videographer" || type == "client";
}

QLabel* iconLabel(const QString& name, int px, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setPixmap(ui::icon(name, px, color).pixmap(px, px));
    // The label lies on top of a button; this lets clicks and hovering reach the card beneath it.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

} // namespace

ProfileChoiceCard::ProfileChoiceCard(const QString& iconName, const QString& title, const QString& subtitle,
                                     QWidget* parent)
    : QPushButton(parent)
{
    setAutoDefault(false);
    setCursor(Qt::PointingHandCursor);
    // The visible text sits in child labels and the button's own text is empty, so assistive tools
    // need the name set here.
    setAccessibleName(title);
    setAccessibleDescription(subtitle);
    setStyleSheet(QStringLiteral("ProfileChoiceCard { background: %1; border: 1px solid %2; border-radius: 14px; }"
                                 "ProfileChoiceCard:hover, ProfileChoiceCard:focus { border-color: %3; }")
                      .arg(ui::colors::card.name(), ui::colors::outline.name(), ui::colors::accent.name()));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(18, 14, 18, 14);
    row->setSpacing(16);
    row->addWidget(iconLabel(iconName, 32, ui::colors::accent, this));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* heading = new ui::PlainLabel(title, this);
    QFont bold = heading->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.1);
    heading->setFont(bold);
    heading->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(heading);
    auto* detail = new ui::PlainLabel(subtitle, this);
    detail->setWordWrap(true);
    detail->setAttribute(Qt::WA_TransparentForMouseEvents);
    setTextColor(detail, ui::colors::mutedText);
    texts->addWidget(detail);
    // The stretch gives the texts all spare width, which keeps the arrow at the right edge.
    row->addLayout(texts, 1);
    row->addWidget(iconLabel(QStringLiteral("arrow_forward"), 22, ui::colors::text, this));
}

// Without this override the card would be sized like a button with no text, too small for its icon
// and two lines.
QSize ProfileChoiceCard::sizeHint() const
{
    // The button's own hint knows nothing of the layout inside it.
    return layout() ? layout()->sizeHint() : QPushButton::sizeHint();
}

DesktopProfileGate::DesktopProfileGate(std::shared_ptr<CreatorBackend> backend, AccountScreen* child, QString uid,
                                       QWidget* parent)
    : AccountScreen(parent),
      backend_(std::move(backend)),
      child_(child),
      uid_(std::move(uid)),
      context_(ui::UiContext::create(this))
{
    setObjectName(QStringLiteral("profile-gate"));
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    // Has to come before redraw(), which uses the widgets created here.
    buildPage();
    // Reparenting makes Qt delete the child together with the gate. The explicit hide() matters
    // because a child that was not hidden would be shown along with its parent, on top of the
    // page.
    if (child_) {
        child_->setParent(this);
        child_->hide();
    }
    redraw();
    startDetached(_load());
}

// Runs before QWidget's destructor deletes the children, so the child screen can still be
// disposed.
DesktopProfileGate::~DesktopProfileGate()
{
    dispose();
}

void DesktopProfileGate::dispose()
{
    // An owner may dispose the gate early and the destructor calls this again; the second call
    // does nothing.
    if (context_->disposed()) return;
    // Comes first so that a coroutine resuming later finds the context unmounted and leaves the
    // members alone.
    context_->dispose();
    // Not every account screen has to be disposable. The cast gives null for one that is not, and
    // also when there is no child.
    if (auto* screen = dynamic_cast<DisposableScreen*>(child_)) screen->dispose();
}

// Forwarded even while the child is hidden, so it already has the current account when the gate
// opens.
void DesktopProfileGate::setAccount(SharedDesktopAccount account)
{
    if (child_) child_->setAccount(std::move(account));
}

// Either field is enough: a profile with only creatorRole "videographer" passes.
bool DesktopProfileGate::hasKnownType(const Json& profile)
{
    return isKnown(profile, "profileType") || isKnown(profile, "creatorRole");
}

QCoro::Task<void> DesktopProfileGate::_load()
{
    // The gate can be destroyed while the request is pending. These copies live in the coroutine
    // frame, so the mounted check and the backend remain usable even when this is gone.
    const ui::UiContextPtr context = context_;
    const std::shared_ptr<CreatorBackend> backend = backend_;
    // Set without testing it first: _choose() calls this with _busy already true, and a guard here
    // would leave the spinner up forever.
    _busy = true;
    _profileError.reset();
    redraw();
    try {
        const Json profile = co_await backend->resolveAccountProfile();
        // Once known, the gate never looks again: a later failure cannot take the child away.
        if (context->mounted() && hasKnownType(profile)) _ready = true;
    } catch (...) {
        // A profile that loads without a known type is not an error; it leaves this empty and so
        // leads to the choice.
        if (context->mounted()) _profileError = QString::fromUtf8(loadFailedText);
    }
    // Covers success and failure alike, before the members are written.
    if (!context->mounted()) co_return;
    _busy = false;
    redraw();
}

// The type is taken by value because the coroutine outlives the click that started it.
QCoro::Task<void> DesktopProfileGate::_choose(QString profileType)
{
    // Ignores a second click. _busy is set before the first suspension, so two registrations
    // cannot overlap.
    if (_busy) co_return;
    const ui::UiContextPtr context = context_;
    const std::shared_ptr<CreatorBackend> backend = backend_;
    _busy = true;
    _profileError.reset();
    redraw();
    bool registered = false;
    try {
        co_await backend->registerAccountProfile(profileType);
        // Reached only when the call did not throw, so the flag carries the outcome past the catch
        // block.
        registered = true;
    } catch (...) {
        // Only the following load decides; a failed save says so and offers a reload.
    }
    if (!context->mounted()) co_return;
    // The error view replaces the cards. Its "Try again" reloads, and if the type is still unknown
    // the cards come back for a new choice.
    if (!registered) {
        _busy = false;
        _profileError = QString::fromUtf8(saveFailedText);
        redraw();
        co_return;
    }
    // _busy stays true across this call, so the cards do not flash up between saving and loading.
    co_await _load();
}

// The order of the tests is the priority: an open gate wins, then the spinner, then the error, and
// the choice is what remains.
void DesktopProfileGate::redraw()
{
    if (_ready && child_) {
        // The child joins the stack the first time the gate opens; the index check keeps later
        // redraws from adding it again.
        if (stack_->indexOf(child_) < 0) stack_->addWidget(child_);
        stack_->setCurrentWidget(child_);
        return;
    }
    stack_->setCurrentWidget(page_);
    // Blocks signing out while a load or a registration is under way.
    signOut_->setEnabled(!_busy);
    if (_busy) {
        body_->setCurrentWidget(loading_);
    } else if (_profileError) {
        errorText_->setText(*_profileError);
        body_->setCurrentWidget(errorView_);
    } else {
        body_->setCurrentWidget(choice_);
    }
}

void DesktopProfileGate::buildPage()
{
    page_ = new QWidget(this);
    page_->setObjectName(QStringLiteral("profile-choice-page"));
    auto* layout = new QVBoxLayout(page_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new QWidget(page_);
    bar->setObjectName(QStringLiteral("profile-bar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    // The id selector limits the border to the bar; a bare rule would also apply to the title and
    // the button inside it.
    bar->setStyleSheet(QStringLiteral("#profile-bar { border-bottom: 1px solid %1; }").arg(ui::colors::outline.name()));
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(20, 10, 12, 10);
    auto* title = new ui::PlainLabel(QStringLiteral("Welcome to Vorqa World"), bar);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
    title->setFont(titleFont);
    barRow->addWidget(title, 1);
    signOut_ = new QPushButton(QStringLiteral("Sign out"), bar);
    signOut_->setObjectName(QStringLiteral("profile-sign-out"));
    signOut_->setFlat(true);
    signOut_->setAutoDefault(false);
    barRow->addWidget(signOut_);
    layout->addWidget(bar);
    // A local sign-out: it also ends the desktop session on the server. Its failure is not shown:
    // the authentication gate reacts to the user change.
    connect(signOut_, &QPushButton::clicked, this, [backend = backend_] { startDetached(backend->signOut()); });

    auto* scroll = new QScrollArea(page_);
    // The content follows the width of the viewport, so long texts wrap. That matters because the
    // horizontal scroll bar is switched off below.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Created without a parent; the scroll area takes ownership in setWidget() below.
    auto* content = new QWidget;
    auto* outer = new QVBoxLayout(content);
    outer->setContentsMargins(24, 24, 24, 24);
    // Together with the stretch at the end, this centres the body vertically when the window is
    // taller than the content.
    outer->addStretch();
    body_ = new QStackedWidget(content);
    body_->setMaximumWidth(620);
    body_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    loading_ = new QWidget(body_);
    auto* loading = new QVBoxLayout(loading_);
    loading->addStretch();
    loading->addWidget(new ui::BusyIndicator(loading_), 0, Qt::AlignCenter);
    loading->addStretch();
    body_->addWidget(loading_);

    errorView_ = new QWidget(body_);
    errorView_->setObjectName(QStringLiteral("profile-error"));
    auto* error = new QVBoxLayout(errorView_);
    error->setSpacing(14);
    error->addStretch();
    // Starts empty; redraw() fills it in just before the error view is shown.
    errorText_ = new ui::PlainLabel(QString(), errorView_);
    errorText_->setObjectName(QStringLiteral("profile-error-text"));
    errorText_->setWordWrap(true);
    errorText_->setAlignment(Qt::AlignHCenter);
    setTextColor(errorText_, ui::colors::warning);
    error->addWidget(errorText_);
    auto* retry = new QPushButton(QStringLiteral("Try again"), errorView_);
    retry->setObjectName(QStringLiteral("profile-try-again"));
    retry->setProperty("filled", true);
    retry->setAutoDefault(false);
    error->addWidget(retry, 0, Qt::AlignHCenter);
    error->addStretch();
    // Reloads only: a failed save is never sent again by itself.
    connect(retry, &QPushButton::clicked, this, [this] { startDetached(_load()); });
    body_->addWidget(errorView_);

    choice_ = new QWidget(body_);
    choice_->setObjectName(QStringLiteral("profile-choice"));
    auto* choice = new QVBoxLayout(choice_);
    choice->setSpacing(14);
    auto* heading = new ui::PlainLabel(QStringLiteral("How will you use Vorqa World?"), choice_);
    QFont headingFont = heading->font();
    headingFont.setBold(true);
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.5);
    heading->setFont(headingFont);
    heading->setWordWrap(true);
    choice->addWidget(heading);
    auto* intro = new ui::PlainLabel(QStringLiteral("Choose your profile. Existing collections, purchases and account "
                                                    "details stay with the same account."),
                                     choice_);
    intro->setWordWrap(true);
    setTextColor(intro, ui::colors::mutedText);
    choice->addWidget(intro);
    choice->addSpacing(6);
    auto* professional = new ProfileChoiceCard(QStringLiteral("photo_camera"), QStringLiteral("Photo & Video Professional"),
                                               QStringLiteral("Create collections and share your work with recipients."),
                                               choice_);
    professional->setObjectName(QStringLiteral("profile-professional"));
    choice->addWidget(professional);
    auto* recipient = new ProfileChoiceCard(
        QStringLiteral("photo_library"), QStringLiteral("Photo & Video Recipient"),
        QStringLiteral("Receive collections shared by professionals and download your files."), choice_);
    recipient->setObjectName(QStringLiteral("profile-recipient"));
    choice->addWidget(recipient);
    // Both values sent by the cards are among those isKnown() accepts, so the reload after a
    // successful save can open the gate. "videographer" is accepted from existing profiles but not
    // offered here.
    connect(professional, &QPushButton::clicked, this, [this] { startDetached(_choose(QStringLiteral("photographer"))); });
    connect(recipient, &QPushButton::clicked, this, [this] { startDetached(_choose(QStringLiteral("client"))); });
    body_->addWidget(choice_);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    // The large stretch gives the body nearly all the width until its maximum of 620. In a
    // viewport 1020 wide, 972 remain inside the margins, so about 176 are left on each side.
    row->addWidget(body_, 100);
    row->addStretch(1);
    outer->addLayout(row);
    outer->addStretch();
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);
    // The page has to be in the stack before redraw() can make it current.
    stack_->addWidget(page_);
}

} // namespace vorqa
