/*
 * Decides whether the application's main screen may run, based on a version check. A stacked
 * layout holds the child screen and an "update required" page; `_check` stores its outcome in
 * `_requiredPolicy` and `_checkingVersion`, and `redraw` turns those into the visible page, so a
 * change to either must be followed by `redraw`. An update that is available but not required is
 * offered in a dialog, at most once per gate. The coroutines may outlive the gate, so each keeps
 * its own copy of the context.
 */
#include "vorqa_uploader/screens/desktop_version_gate.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/async.h"
#include "platform/ui/busy_indicator.h"
#include "platform/ui/guarded_dialog.h"
#include "platform/ui/icons.h"
#include "platform/ui/messages.h"
#include "platform/ui/navigator.h"
#include "platform/ui/palette.h"
#include "platform/ui/plain_label.h"
#include "vorqa_uploader/screens/text_style.h"

namespace vorqa {
namespace {

constexpr const char* openFailedText = "The update page could not be opened.";

// The check keeps its service alive: the gate may go while the request runs.
QCoro::Task<std::optional<DesktopVersionPolicy>> checkWith(std::shared_ptr<DesktopVersionService> service)
{
    co_return co_await service->check();
}

ui::PlainLabel* centredText(const QString& text, QWidget* parent)
{
    auto* label = new ui::PlainLabel(text, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

} // namespace

DesktopVersionGate::DesktopVersionGate(ChildFactory child, ServiceConfig config, AppVersionText version,
                                       QWidget* parent)
    : QWidget(parent),
      makeChild_(std::move(child)),
      context_(ui::UiContext::create(this)),
      _versionService(std::make_shared<DesktopVersionService>(std::move(config), std::move(version)))
{
    setObjectName(QStringLiteral("version-gate"));
    // The order matters from here: `buildRequiredPage` adds to the stack, and `redraw` uses the
    // labels and the button that it creates. Since `redraw` comes before the check, the child is
    // already on show while the first request runs.
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    buildRequiredPage();
    redraw();
    startDetached(_check());
}

DesktopVersionGate::~DesktopVersionGate()
{
    dispose();
}

// May run more than once, for instance explicitly and then from the destructor; the context's own
// flag makes later calls return at once.
void DesktopVersionGate::dispose()
{
    if (context_->disposed()) return;
    context_->dispose();
    // The cast gives null both when there is no child and when the child is not a
    // DisposableScreen, and either way the step is skipped.
    if (auto* screen = dynamic_cast<DisposableScreen*>(child_)) screen->dispose();
    _versionService->close();
}

// Runs once at start and again for each press of "Check again".
QCoro::Task<void> DesktopVersionGate::_check()
{
    // Held locally because `this` may be destroyed during the await below; asking the copy is the
    // way to learn that without touching a member.
    const ui::UiContextPtr context = context_;
    if (context->mounted()) {
        _checkingVersion = true;
        redraw();
    }
    std::optional<DesktopVersionPolicy> policy;
    try {
        policy = co_await checkWith(_versionService);
    } catch (...) {
        // A failed check lets the application run as if the version were current.
        policy.reset();
    }
    // Must stay ahead of the member accesses that follow, since the gate may have gone while the
    // request ran.
    if (!context->mounted()) co_return;
    _checkingVersion = false;
    // Overwrites the earlier result, so a repeated check that passes, or fails, also lifts a
    // requirement set before and lets `redraw` bring the child back.
    _requiredPolicy = policy && policy->updateRequired() ? policy : std::nullopt;
    redraw();
    if (policy && policy->updateAvailable() && !policy->updateRequired() && !_optionalShown) {
        // Set before the dialog is queued, so another check finishing in the meantime cannot offer
        // the update again.
        _optionalShown = true;
        // Defers the dialog to the event loop, after this coroutine has finished. The policy is
        // captured by value because the local one is gone by then. The timer is dropped if the
        // gate is destroyed, and the inner test covers a gate that is disposed but not yet
        // destroyed.
        QTimer::singleShot(0, this, [this, offered = *policy] {
            if (context_->mounted()) startDetached(_showOptional(offered));
        });
    }
}

// `policy` is taken by value because a reference could dangle once the coroutine suspends on the
// dialog; `_open` does the same for its own await.
QCoro::Task<void> DesktopVersionGate::_showOptional(DesktopVersionPolicy policy)
{
    const ui::UiContextPtr context = context_;
    auto* dialog = new ui::GuardedDialog(this);
    dialog->setObjectName(QStringLiteral("update-available"));
    dialog->setWindowTitle(QStringLiteral("Vorqa World update available"));
    dialog->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);
    auto* header = new QHBoxLayout;
    auto* icon = new QLabel(dialog);
    icon->setPixmap(ui::icon(QStringLiteral("system_update"), 28, ui::colors::accent).pixmap(28, 28));
    header->addWidget(icon);
    auto* title = new ui::PlainLabel(dialog->windowTitle(), dialog);
    QFont heading = title->font();
    heading.setBold(true);
    heading.setPointSizeF(heading.pointSizeF() * 1.25);
    title->setFont(heading);
    header->addWidget(title, 1);
    layout->addLayout(header);
    auto* content = new ui::PlainLabel(
        policy.message.isEmpty()
            ? QStringLiteral("Version ") + policy.latestVersion + QStringLiteral(" is ready to download.")
            : policy.message,
        dialog);
    content->setObjectName(QStringLiteral("update-available-text"));
    content->setWordWrap(true);
    layout->addWidget(content);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* later = new QPushButton(QStringLiteral("Later"), dialog);
    later->setObjectName(QStringLiteral("update-later"));
    later->setFlat(true);
    auto* update = new QPushButton(ui::icon(QStringLiteral("open_in_new"), 18, ui::colors::onAccent),
                                   QStringLiteral("Update"), dialog);
    update->setObjectName(QStringLiteral("update-open"));
    update->setProperty("filled", true);
    // Push buttons in a dialog are auto-default, so without this the Enter key could press one of
    // them unintended.
    for (QPushButton* button : {later, update}) button->setAutoDefault(false);
    buttons->addWidget(later);
    buttons->addWidget(update);
    layout->addLayout(buttons);
    connect(later, &QPushButton::clicked, dialog, [dialog] { dialog->closeWith(QDialog::Rejected); });
    connect(update, &QPushButton::clicked, dialog, [dialog] { dialog->closeWith(QDialog::Accepted); });
    dialog->resize(420, dialog->sizeHint().height());

    const int result = co_await ui::Navigator::showDialog(dialog);
    // A result other than Accepted ends here with no further action. The gate may have closed
    // while the dialog was up, so it is checked before `_open` uses its members.
    if (result == QDialog::Accepted && context->mounted()) co_await _open(policy);
}

// An exception and a plain false from the launch are treated alike: both end in the same notice.
QCoro::Task<void> DesktopVersionGate::_open(DesktopVersionPolicy policy)
{
    const ui::UiContextPtr context = context_;
    bool opened = false;
    try {
        opened = co_await _launchUserDocument(policy.updateUrl);
    } catch (...) {
        opened = false;
    }
    // Uses the local copy rather than the member, as `this` may no longer exist after the await.
    if (!opened) context->showNotice(QString::fromUtf8(openFailedText));
}

// Can be called repeatedly: a child that is already running is kept, and the page texts are simply
// set again.
void DesktopVersionGate::redraw()
{
    if (_requiredPolicy) {
        // The whole chain below ends; a later pass that lets the application through builds it anew.
        if (child_) {
            retireScreen(child_);
            // Clearing the pointer is what makes a later permitted pass call `makeChild_` again,
            // so the factory has to stay usable for more than one call.
            child_ = nullptr;
            // Pages and dialogs the chain pushed go with it.
            if (ui::Navigator* navigator = ui::Navigator::of(this)) navigator->popToFirst();
        }
        const DesktopVersionPolicy& policy = *_requiredPolicy;
        message_->setText(policy.message.isEmpty()
                              ? QStringLiteral("Install the latest Vorqa World version to continue.")
                              : policy.message);
        versions_->setText(QStringLiteral("Installed ") + policy.currentVersion + QStringLiteral(" \u00B7 Latest ") +
                           policy.latestVersion);
        stack_->setCurrentWidget(requiredPage_);
    } else {
        // The child is created when it is first allowed to show, not in advance. With an empty
        // factory there is no child and the current page stays as it is.
        if (!child_ && makeChild_) {
            child_ = makeChild_();
            stack_->addWidget(child_);
        }
        if (child_) stack_->setCurrentWidget(child_);
    }
    // Applies to both branches, even while the required page is hidden. Disabling the button keeps
    // a second check from being started on top of a running one.
    checkAgain_->setEnabled(!_checkingVersion);
    checkAgainIcon_->setVisible(!_checkingVersion);
    checkAgainBusy_->setVisible(_checkingVersion);
}

// Called once, with the page's message and version labels left empty for `redraw` to fill. Being
// the first widget in the stack, the page is current until `redraw` switches to the child.
void DesktopVersionGate::buildRequiredPage()
{
    requiredPage_ = new QWidget(this);
    requiredPage_->setObjectName(QStringLiteral("update-required"));
    auto* outer = new QVBoxLayout(requiredPage_);
    outer->addStretch();
    auto* card = new QWidget(requiredPage_);
    card->setMaximumWidth(520);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(14);

    auto* icon = new QLabel(card);
    icon->setPixmap(ui::icon(QStringLiteral("system_update"), 72, ui::colors::accent).pixmap(72, 72));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    auto* heading = centredText(QStringLiteral("Update required"), card);
    QFont headingFont = heading->font();
    headingFont.setBold(true);
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.6);
    heading->setFont(headingFont);
    column->addWidget(heading);
    message_ = centredText(QString(), card);
    message_->setObjectName(QStringLiteral("update-required-message"));
    column->addWidget(message_);
    versions_ = centredText(QString(), card);
    versions_->setObjectName(QStringLiteral("update-required-versions"));
    QFont small = versions_->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    versions_->setFont(small);
    setTextColor(versions_, ui::colors::mutedText);
    column->addWidget(versions_);

    auto* update = new QPushButton(ui::icon(QStringLiteral("open_in_new"), 18, ui::colors::onAccent),
                                   QStringLiteral("Update Vorqa World"), card);
    update->setObjectName(QStringLiteral("update-required-open"));
    update->setProperty("filled", true);
    update->setAutoDefault(false);
    column->addWidget(update, 0, Qt::AlignHCenter);
    connect(update, &QPushButton::clicked, this, [this] {
        // The policy is optional and can be cleared by a later check, so it is tested before being
        // dereferenced.
        if (_requiredPolicy) startDetached(_open(*_requiredPolicy));
    });

    // A text button whose icon gives way to a small busy indicator while a check runs.
    checkAgain_ = new QPushButton(card);
    checkAgain_->setObjectName(QStringLiteral("update-check-again"));
    checkAgain_->setFlat(true);
    checkAgain_->setAutoDefault(false);
    checkAgain_->setAccessibleName(QStringLiteral("Check again"));
    auto* inside = new QHBoxLayout(checkAgain_);
    inside->setContentsMargins(12, 4, 12, 4);
    inside->setSpacing(8);
    checkAgainIcon_ = new QLabel(checkAgain_);
    checkAgainIcon_->setPixmap(ui::icon(QStringLiteral("refresh"), 16, ui::colors::accent).pixmap(16, 16));
    checkAgainBusy_ = new ui::BusyIndicator(checkAgain_, 16);
    checkAgainBusy_->setObjectName(QStringLiteral("update-check-again-busy"));
    auto* label = new QLabel(QStringLiteral("Check again"), checkAgain_);
    label->setTextFormat(Qt::PlainText);
    // These parts lie on top of the button, so they let mouse events through; a press on the icon
    // or the text then lands on the button itself.
    for (QWidget* part : std::initializer_list<QWidget*>{checkAgainIcon_, checkAgainBusy_, label}) {
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
        inside->addWidget(part);
    }
    setTextColor(label, ui::colors::accent);
    // One stretch in front and one behind keep the visible parts centred in the button.
    inside->insertStretch(0);
    inside->addStretch();
    // A push button computes its size from its own text and icon, both empty here, and not from a
    // layout placed inside it. Without this minimum the contents could be squeezed.
    checkAgain_->setMinimumSize(inside->sizeHint());
    column->addWidget(checkAgain_, 0, Qt::AlignHCenter);
    connect(checkAgain_, &QPushButton::clicked, this, [this] { startDetached(_check()); });

    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    // The large factor lets the card take nearly the whole width on a narrow window. Once it
    // reaches its maximum of 520, the rest goes evenly to the side stretches: a row 1000 wide
    // leaves 240 on each side.
    row->addWidget(card, 100);
    row->addStretch(1);
    outer->addLayout(row);
    outer->addStretch();
    stack_->addWidget(requiredPage_);
}

} // namespace vorqa
