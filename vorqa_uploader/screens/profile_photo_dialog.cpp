/*
 * Builds a modal editor for one account's display name and photo and runs three asynchronous jobs:
 * loading the stored picture, preparing a chosen one, and saving. The two jobs behind the buttons
 * turn away a second start while busy, set busy, wait, and touch the dialog afterwards only if the
 * context is still mounted. What they learn is kept in prepared_, error_, nameError_ and saved_;
 * redraw() turns that state into what the widgets show, so a change of state needs a redraw after
 * it. A successful save stores the returned account before it closes the dialog, because the
 * opener reads it right after.
 */
#include "vorqa_uploader/screens/profile_photo_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "platform/async.h"
#include "platform/errors.h"
#include "platform/ui/file_picker.h"
#include "platform/ui/grapheme_limit.h"
#include "platform/ui/icons.h"
#include "platform/ui/image_loader.h"
#include "platform/ui/messages.h"
#include "platform/ui/palette.h"
#include "platform/ui/plain_label.h"
#include "platform/ui/ui_context.h"
#include "vorqa_uploader/backend/creator_backend.h"
#include "vorqa_uploader/media/profile_photo.h"
#include "vorqa_uploader/screens/project_file_thumbnail.h"
#include "vorqa_uploader/screens/settings_page.h"
#include "vorqa_uploader/screens/text_style.h"

namespace vorqa {
namespace {

// The body keeps this width and the scroll area asks for at least 16 more, 406 in all. The
// horizontal bar is switched off, so a part cut off at the side would have no bar to reach it.
constexpr int contentWidth = 390;
// The stored photo: a small picture, so a small budget (an address may serve anything).
constexpr MediaImageLimits avatarImageLimits{4LL << 20, 12000, 50'000'000, 2 * ProfileAvatar::side};

} // namespace

ProfileAvatar::ProfileAvatar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("profile-avatar"));
    setFixedSize(side, side);
}

// Nullopt and a null image both end in the person icon when painted, but hasImage() answers true
// for the null image, since it only asks whether a value is there.
void ProfileAvatar::setImage(std::optional<QImage> image)
{
    image_ = std::move(image);
    update();
}

void ProfileAvatar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Half a pixel in on each side: a one-pixel pen is centred on the path, so the outline stays
    // inside the widget. With side 112 the box runs from 0.5 to 111.5.
    const QRectF box(0.5, 0.5, side - 1, side - 1);
    QPainterPath circle;
    circle.addEllipse(box);
    // The null test also keeps the scale below from dividing by a zero width or height.
    if (image_ && !image_->isNull()) {
        painter.setClipPath(circle);
        // The larger ratio makes the picture cover the circle and the clip cuts off the rest. A
        // 222 x 111 image in the 111 box gives max(0.5, 1) = 1, is drawn 222 wide and loses 55.5
        // on each side.
        const double scale = std::max(box.width() / image_->width(), box.height() / image_->height());
        const QSizeF drawn(image_->width() * scale, image_->height() * scale);
        painter.drawImage(QRectF(box.center().x() - drawn.width() / 2, box.center().y() - drawn.height() / 2,
                                 drawn.width(), drawn.height()),
                          *image_);
        return;
    }
    painter.fillPath(circle, ui::colors::card);
    painter.setPen(QPen(ui::colors::outline, 1));
    painter.drawPath(circle);
    const int px = side / 2;
    painter.drawPixmap((side - px) / 2, (side - px) / 2, ui::icon(QStringLiteral("person"), px, ui::colors::mutedText).pixmap(px, px));
}

// A null account is allowed: the name starts empty, no stored photo is loaded and the remove
// button stays hidden. The buttons sit outside the scroll area, so they stay in view when the body
// scrolls.
ProfilePhotoDialog::ProfilePhotoDialog(std::shared_ptr<CreatorBackend> backend, SharedDesktopAccount account,
                                       QWidget* parent)
    : ui::GuardedDialog(parent), backend_(std::move(backend)), account_(std::move(account)),
      context_(ui::UiContext::create(this))
{
    setObjectName(QStringLiteral("profile-photo-dialog"));
    setWindowTitle(QStringLiteral("Edit profile"));
    setWindowModality(Qt::WindowModal);
    if (account_) {
        // displayName can be the name an administrator assigned, so the field starts from the
        // editable one and falls back only when that is empty.
        initialName_ = account_->editableDisplayName.isEmpty() ? account_->displayName : account_->editableDisplayName;
    }
    // Closed means gone for every result still on its way.
    connect(this, &QDialog::finished, this, [context = context_] { context->dispose(); });

    auto* body = new QWidget;
    body->setFixedWidth(contentWidth);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    column->addWidget(settingsHeading(QStringLiteral("Edit profile"), body, 1.35));

    avatar_ = new ProfileAvatar(body);
    column->addWidget(avatar_, 0, Qt::AlignHCenter);

    auto* nameLabel = new ui::PlainLabel(QStringLiteral("Display name"), body);
    column->addWidget(nameLabel);
    name_ = new QLineEdit(initialName_, body);
    name_->setObjectName(QStringLiteral("profile-name"));
    name_->setAccessibleName(QStringLiteral("Display name"));
    nameLabel->setBuddy(name_);
    column->addWidget(name_);
    nameErrorLabel_ = new ui::PlainLabel({}, body);
    nameErrorLabel_->setObjectName(QStringLiteral("profile-name-error"));
    setTextColor(nameErrorLabel_, ui::colors::error);
    column->addWidget(nameErrorLabel_);
    auto* helperRow = new QHBoxLayout;
    const QString helperText = account_ && account_->nameManagedByAdmin
                                   ? QStringLiteral("Your administrator-assigned name (") + account_->displayName +
                                         QStringLiteral(") takes priority in the app.")
                                   : QStringLiteral("Shown on your profile and new collections.");
    auto* helper = new ui::PlainLabel(helperText, body, 3);
    helper->setObjectName(QStringLiteral("profile-name-helper"));
    setTextColor(helper, ui::colors::mutedText);
    helperRow->addWidget(helper, 1);
    // The field stops at 80 characters as a reader counts them. nameProblem() counts more strictly
    // on save, so a name that fits here can still be turned down there.
    limit_ = new ui::GraphemeLimit(name_, nameLimit, body);
    setTextColor(limit_->counter(), ui::colors::mutedText);
    helperRow->addWidget(limit_->counter(), 0, Qt::AlignTop);
    column->addLayout(helperRow);
    // Connected only after the starting text is in. redraw() uses widgets made further down, which
    // are still null at this point.
    connect(name_, &QLineEdit::textChanged, this, [this] { redraw(); });

    auto* info = new ui::PlainLabel(QStringLiteral("Choose a JPG, PNG or WebP photo up to 10 MB. Your photo is cropped "
                                                   "to a square and appears on your mobile profile too. Removing it "
                                                   "restores your sign-in photo."),
                                    body);
    info->setWordWrap(true);
    info->setAlignment(Qt::AlignHCenter);
    column->addWidget(info);

    choose_ = new QPushButton(ui::icon(QStringLiteral("add_a_photo"), 18), QStringLiteral("Choose photo"), body);
    choose_->setObjectName(QStringLiteral("profile-choose-photo"));
    connect(choose_, &QPushButton::clicked, this, [this] { startDetached(_choose()); });
    column->addWidget(choose_, 0, Qt::AlignHCenter);

    errorLabel_ = new ui::PlainLabel({}, body);
    errorLabel_->setObjectName(QStringLiteral("profile-error"));
    errorLabel_->setWordWrap(true);
    setTextColor(errorLabel_, ui::colors::warning);
    column->addWidget(errorLabel_);

    progress_ = new QProgressBar(body);
    progress_->setObjectName(QStringLiteral("profile-progress"));
    // An equal minimum and maximum makes the bar run without a percentage, as no step reports how
    // far it is.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(4);
    column->addWidget(progress_);

    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setWidget(body);
    scroll->setMinimumWidth(contentWidth + 16);
    // A body that hints at 400 gets 440 and shows whole; one that hints at 530 is held to 560 and
    // may have to scroll.
    scroll->setMinimumHeight(std::min(body->sizeHint().height() + 40, 560));

    auto* buttons = new QDialogButtonBox;
    // Only an account with a custom photo has one to remove.
    remove_ = new QPushButton(QStringLiteral("Remove photo"), this);
    remove_->setObjectName(QStringLiteral("profile-remove-photo"));
    remove_->setFlat(true);
    // The button is made either way, so redraw() needs no null check. Outside the box it belongs
    // to no layout and must be hidden, or it would show in the corner of the dialog.
    if (account_ && account_->hasCustomPhoto) buttons->addButton(remove_, QDialogButtonBox::ResetRole);
    else remove_->hide();
    cancel_ = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel_->setObjectName(QStringLiteral("profile-cancel"));
    cancel_->setFlat(true);
    saveButton_ = buttons->addButton(QStringLiteral("Save changes"), QDialogButtonBox::ApplyRole);
    saveButton_->setObjectName(QStringLiteral("profile-save"));
    saveButton_->setProperty("filled", true);
    // Removal takes the same road as saving, so a changed name goes along with it and an invalid
    // name stops it.
    connect(remove_, &QPushButton::clicked, this, [this] { startDetached(_save(true)); });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(saveButton_, &QPushButton::clicked, this, [this] { startDetached(_save(false)); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(scroll, 1);
    layout->addWidget(buttons);

    redraw();
    // A coroutine may run up to its first wait before this call returns, so it starts after
    // everything it uses has been built.
    startDetached(loadStoredPhoto());
}

ProfilePhotoDialog::~ProfilePhotoDialog()
{
    // Covers a dialog that is deleted without finishing, for example along with its parent. After
    // a normal close this is the second dispose().
    context_->dispose();
}

bool ProfilePhotoDialog::_nameChanged() const
{
    // Both sides are trimmed, so blanks at the ends, typed or stored, do not count as a change.
    return name_->text().trimmed() != initialName_.trimmed();
}

// _save() asks this even when the name was not touched, so an account without a name cannot save
// or remove a photo until one is entered. Exactly 80 code points pass.
std::optional<QString> ProfilePhotoDialog::nameProblem() const
{
    const QString name = name_->text().trimmed();
    if (name.isEmpty()) return QStringLiteral("Enter your display name.");
    // Code points, not what the field counts: "e" and a combining accent are two.
    if (name.toUcs4().size() > nameLimit) return QStringLiteral("Use no more than 80 characters.");
    return std::nullopt;
}

// Does not set busy, so the user can choose a photo while this one is loading. That is why
// prepared_ is looked at again after the wait.
QCoro::Task<void> ProfilePhotoDialog::loadStoredPhoto()
{
    // The copy lives in the coroutine's own frame. After a wait the dialog may be deleted, and
    // asking context_ would then read a member of a dead object.
    const std::shared_ptr<ui::UiContext> context = context_;
    if (!account_ || account_->photoUrl.isEmpty()) co_return;
    const QUrl url(account_->photoUrl);
    std::optional<QImage> image = co_await loadMediaImage(backend_, url, avatarImageLimits);
    // A prepared photo chosen meanwhile wins; a failed load keeps the person icon.
    if (!context->mounted() || prepared_ || !image) co_return;
    avatar_->setImage(std::move(image));
}

QCoro::Task<void> ProfilePhotoDialog::_choose()
{
    const std::shared_ptr<ui::UiContext> context = context_;
    // No wait lies between this test and setBusy(true), so a second click cannot open a second
    // picker.
    if (isBusy()) co_return;
    error_.reset();
    setBusy(true);
    redraw();
    try {
        const QStringList chosen = co_await ui::filePicker()->openFiles(
            QStringLiteral("Choose profile photo"),
            {QStringLiteral("Photos (*.jpg *.jpeg *.png *.webp *.JPG *.JPEG *.PNG *.WEBP)")}, false);
        if (context->mounted() && !chosen.isEmpty() && !chosen.first().isEmpty()) {
            QByteArray bytes = co_await prepareProfilePhotoFile(chosen.first());
            if (context->mounted()) {
                // Decoded before the move, which takes the bytes away. The preview is made from
                // the prepared JPEG, so the user sees the crop that will be sent and not the
                // chosen file.
                avatar_->setImage(ui::ImageLoader::decode(bytes, ui::ImageRequest{}));
                prepared_ = std::move(bytes);
            }
        }
    } catch (const FormatError& refusal) {
        // A refusal is already a sentence for the user and is shown bare. Other failures go
        // through textForm(), which can put a prefix in front.
        if (context->mounted()) error_ = QString::fromStdString(refusal.message());
    } catch (const std::exception& failure) {
        if (context->mounted()) error_ = textForm(failure);
    }
    if (!context->mounted()) co_return;
    // Success, refusal and a cancelled picker all meet here. Busy must be off before redraw(),
    // which reads it to decide what to enable.
    setBusy(false);
    redraw();
}

QCoro::Task<void> ProfilePhotoDialog::_save(bool remove)
{
    const std::shared_ptr<ui::UiContext> context = context_;
    if (isBusy()) co_return;
    // Assigned whatever the answer, so a name that is now valid also clears the message of an
    // earlier try.
    nameError_ = nameProblem();
    if (nameError_) {
        redraw();
        co_return;
    }
    error_.reset();
    setBusy(true);
    redraw();
    // Nullopt stands for an unchanged name, which is then left out of the request.
    const std::optional<QString> name = _nameChanged() ? std::optional<QString>(name_->text().trimmed()) : std::nullopt;
    try {
        // prepared_ is passed without a move, so it is still there for another try if the call
        // fails. It is handed over on a removal too, with the flag set.
        SharedDesktopAccount saved = co_await backend_->saveProfilePhoto(account_, prepared_, name, remove);
        if (!context->mounted()) co_return;
        // Must come before closeWith(), after which the opener reads savedAccount(). Nothing
        // touches the dialog after that call.
        saved_ = std::move(saved);
        closeWith(QDialog::Accepted);
        co_return;
    } catch (const std::exception& failure) {
        if (context->mounted()) error_ = textForm(failure);
    }
    if (!context->mounted()) co_return;
    setBusy(false);
    redraw();
}

void ProfilePhotoDialog::redraw()
{
    const bool busy = isBusy();
    name_->setEnabled(!busy);
    choose_->setEnabled(!busy);
    // Typing redraws but does not check the rule again, so this message stays until the next save.
    nameErrorLabel_->setText(nameError_.value_or(QString()));
    nameErrorLabel_->setVisible(nameError_.has_value());
    errorLabel_->setText(error_.value_or(QString()));
    errorLabel_->setVisible(error_.has_value());
    progress_->setVisible(busy);
    saveButton_->setText(busy ? QStringLiteral("Please wait\u2026") : QStringLiteral("Save changes"));
    // While busy the guarded dialog holds every button disabled and gives them back afterwards.
    if (!busy) {
        // An emptied name counts as changed, so Save stays clickable and the click brings up the
        // message. This runs after setBusy(false) has given the buttons back, so a photo prepared
        // meanwhile can turn Save on.
        saveButton_->setEnabled(prepared_.has_value() || _nameChanged());
        remove_->setEnabled(true);
        cancel_->setEnabled(true);
    }
}

} // namespace vorqa
