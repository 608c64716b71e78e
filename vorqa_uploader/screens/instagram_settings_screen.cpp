/*
 * Builds a settings page of two cards: a form with four text fields and a watermark switch, and a
 * live preview of the text they produce. Edits, the switch and the stages of a save all end in
 * _refreshPreview, which redraws the preview, the error line and the save button from the fields,
 * error_ and saving_. Saving is a coroutine that can outlive the page, so it holds its own
 * reference to the UI context and asks that before touching members again.
 */
#include "vorqa_uploader/screens/instagram_settings_screen.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "platform/async.h"
#include "platform/ui/grapheme_limit.h"
#include "platform/ui/icons.h"
#include "platform/ui/palette.h"
#include "platform/ui/plain_label.h"
#include "platform/ui/ui_context.h"
#include "vorqa_connections/connections_gateway.h"
#include "vorqa_uploader/backend/creator_backend.h"
#include "vorqa_uploader/screens/settings_page.h"
#include "vorqa_uploader/screens/text_style.h"

namespace vorqa {

// The order is fixed as caption, mentions, credits, hashtags, whichever was edited last. For
// example "  cap ", "", "", " #tags" gives "cap", a blank line, then "#tags"; four blank texts
// give an empty string, which _refreshPreview takes as nothing configured.
QString instagramPreviewText(const QString& caption, const QString& mentions, const QString& credits,
                             const QString& hashtags)
{
    QStringList parts;
    for (const QString& part : {caption, mentions, credits, hashtags}) {
        const QString trimmed = part.trimmed();
        if (!trimmed.isEmpty()) parts << trimmed;
    }
    return parts.join(QStringLiteral("\n\n"));
}

InstagramSettingsScreen::InstagramSettingsScreen(std::shared_ptr<CreatorBackend> backend,
                                                 UploaderInstagramSettings settings, QWidget* parent)
    : QWidget(parent), backend_(std::move(backend)), context_(ui::UiContext::create(this))
{
    setObjectName(QStringLiteral("instagram-settings-screen"));
    // Made without a parent because pageActions() hands it out to be placed outside this page.
    // Until someone gives it a parent, the destructor here is responsible for it.
    save_ = new SettingsSaveButton(QStringLiteral("instagram-save"));
    // A click handler cannot await, so the save runs detached and must report its own failures
    // through error_.
    connect(save_, &SettingsSaveButton::clicked, this, [this] { startDetached(_save()); });

    QVBoxLayout* form = nullptr;
    QWidget* formCard = settingsCard(QStringLiteral("instagram-form"), &form);
    form->addWidget(settingsHeading(QStringLiteral("Reusable post details"), formCard));
    form->addWidget(settingsNote(QStringLiteral("Vorqa World copies this text for the recipient. Instagram still lets "
                                                "them review and edit it before publishing."),
                                 formCard));
    caption_ = _field(QStringLiteral("caption"), QStringLiteral("Caption"),
                      QStringLiteral("A finished portrait from our latest session\u2026"), 5, 1500, settings.caption,
                      formCard, form);
    mentions_ = _field(QStringLiteral("mentions"), QStringLiteral("Mentions"), QStringLiteral("@photographer @studio"), 2,
                       500, settings.mentions, formCard, form);
    credits_ = _field(QStringLiteral("credits"), QStringLiteral("Credits"), QStringLiteral("Photography: @yourhandle"), 2,
                      500, settings.credits, formCard, form);
    hashtags_ = _field(QStringLiteral("hashtags"), QStringLiteral("Hashtags"),
                       QStringLiteral("#portrait #photoshoot #vorqaworld"), 3, 1000, settings.hashtags, formCard, form);

    watermark_ = new QCheckBox(QStringLiteral("Watermark Instagram shares"), formCard);
    watermark_->setObjectName(QStringLiteral("instagram-watermark"));
    // Set before toggled is connected, so loading the stored value does not count as a change by
    // the user.
    watermark_->setChecked(settings.watermarkEnabled);
    form->addWidget(watermark_);
    form->addWidget(settingsNote(QStringLiteral("Uses the logo or text and placement from Delivery watermark settings."),
                                 formCard, true));
    connect(watermark_, &QCheckBox::toggled, this, [this] { _refreshPreview(); });

    errorLabel_ = new ui::PlainLabel({}, formCard);
    errorLabel_->setObjectName(QStringLiteral("instagram-error"));
    errorLabel_->setWordWrap(true);
    setTextColor(errorLabel_, ui::colors::warning);
    form->addWidget(errorLabel_);
    form->addStretch(1);

    QVBoxLayout* previewColumn = nullptr;
    QWidget* previewCard = settingsCard(QStringLiteral("instagram-preview-card"), &previewColumn);
    auto* headingRow = new QHBoxLayout;
    auto* brand = new QLabel(previewCard);
    brand->setPixmap(ui::icon(QStringLiteral("photo_camera"), 24, ui::colors::accent).pixmap(24, 24));
    headingRow->addWidget(brand);
    headingRow->addWidget(settingsHeading(QStringLiteral("Recipient clipboard preview"), previewCard), 1);
    previewColumn->addLayout(headingRow);
    auto* box = new QFrame(previewCard);
    box->setObjectName(QStringLiteral("instagram-preview-box"));
    box->setMinimumHeight(260);
    // The id selector limits the border and background to this frame; a bare rule would also be
    // applied to the label inside it.
    box->setStyleSheet(QStringLiteral("#instagram-preview-box { background: %1; border: 1px solid %2; border-radius: 10px; }")
                           .arg(ui::colors::surface.name(), ui::colors::outline.name()));
    auto* boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(14, 12, 14, 12);
    previewLabel_ = new QLabel(box);
    previewLabel_->setObjectName(QStringLiteral("instagram-preview"));
    // The preview holds whatever the user typed, so markup in it must appear as characters and not
    // be rendered as rich text.
    previewLabel_->setTextFormat(Qt::PlainText);
    previewLabel_->setWordWrap(true);
    previewLabel_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    previewLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    boxColumn->addWidget(previewLabel_, 1);
    previewColumn->addWidget(box, 1);
    watermarkLine_ = settingsNote({}, previewCard);
    watermarkLine_->setObjectName(QStringLiteral("instagram-watermark-line"));
    previewColumn->addWidget(watermarkLine_);

    page_ = new TwoCardPage(formCard, previewCard, 1180, sideBySideWidth, 1, 1, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page_);
    // Must stay last: the refresh uses watermarkLine_ and errorLabel_ without a null check. It
    // also hides the error label, which is empty at this point.
    _refreshPreview();
}

InstagramSettingsScreen::~InstagramSettingsScreen()
{
    // A save still waiting for its reply shares this context and finds it unmounted when it
    // resumes, so it leaves without touching the destroyed page.
    context_->dispose();
    // A button with a parent is deleted by that parent. save_ is a QPointer, so it is null here if
    // that has already happened.
    if (save_ && !save_->parent()) delete save_.data();
}

QList<QWidget*> InstagramSettingsScreen::pageActions()
{
    if (!save_) return {};
    return {save_.data()};
}

// Adds a title, a text box and a character counter to the column, top to bottom, and returns the
// box. The key becomes the object name after "instagram-", and the limit counts graphemes, not
// UTF-16 units.
QPlainTextEdit* InstagramSettingsScreen::_field(const QString& key, const QString& label, const QString& hint,
                                                int lines, int limit, const QString& text, QWidget* parent,
                                                QVBoxLayout* column)
{
    auto* title = new ui::PlainLabel(label, parent);
    column->addWidget(title);
    auto* field = new QPlainTextEdit(parent);
    field->setObjectName(QStringLiteral("instagram-") + key);
    field->setPlaceholderText(hint);
    field->setAccessibleName(label);
    // Tab moves on to the next control instead of typing a tab character into the text.
    field->setTabChangesFocus(true);
    field->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Filled before textChanged is connected, so the stored text does not trigger a refresh while
    // the page is half built.
    field->setPlainText(text);
    const int lineHeight = QFontMetrics(field->font()).lineSpacing();
    // Room for the given number of text lines plus 22 pixels: with a line spacing of 17, five
    // lines give 107.
    field->setFixedHeight(lineHeight * lines + 22);
    column->addWidget(field);
    auto* limitOf = new ui::GraphemeLimit(field, limit, parent);
    setTextColor(limitOf->counter(), ui::colors::mutedText);
    column->addWidget(limitOf->counter());
    connect(field, &QPlainTextEdit::textChanged, this, [this] { _refreshPreview(); });
    return field;
}

QString InstagramSettingsScreen::_preview() const
{
    return instagramPreviewText(caption_->toPlainText(), mentions_->toPlainText(), credits_->toPlainText(),
                                hashtags_->toPlainText());
}

bool InstagramSettingsScreen::_sideBySide() const
{
    return page_->sideBySide();
}

void InstagramSettingsScreen::_refreshPreview()
{
    // hashtags_ is the last of the four fields to be made, so once it is set the other three are
    // as well.
    if (!context_->mounted() || !hashtags_ || !previewLabel_) return;
    const QString text = _preview();
    if (text.isEmpty()) {
        previewLabel_->setText(
            QStringLiteral("Nothing is configured yet. The image can still be shared without publishing text."));
        setTextColor(previewLabel_, ui::colors::mutedText);
    } else {
        previewLabel_->setText(text);
        setTextColor(previewLabel_, ui::colors::text);
    }
    watermarkLine_->setText(watermark_->isChecked()
                                ? QStringLiteral("Watermark will be added after Feed or Story cropping.")
                                : QStringLiteral("Instagram shares will use the clean edited image."));
    // error_ alone decides whether the line shows; clearing it and refreshing hides the line
    // again.
    errorLabel_->setText(error_.value_or(QString()));
    errorLabel_->setVisible(error_.has_value());
    if (save_) save_->setSaving(saving_);
}

// Sends the fields as they stand, then closes the page with true or shows the failure and unlocks
// the button. Edits stay in the fields after a failure.
QCoro::Task<void> InstagramSettingsScreen::_save()
{
    // Copied into the coroutine frame, because context_ cannot be read once the page is gone.
    const std::shared_ptr<ui::UiContext> context = context_;
    // Tested and set before the first suspension, so a second call during a save returns without
    // sending another request.
    if (saving_) co_return;
    saving_ = true;
    error_.reset();
    _refreshPreview();
    // Keeps the backend alive for the whole call even if the page, and its own reference, goes
    // away meanwhile.
    const std::shared_ptr<CreatorBackend> backend = backend_;
    try {
        // The order here is caption, credits, hashtags, mentions, unlike instagramPreviewText. All
        // four are QString, so a swap would still compile.
        co_await backend->saveInstagramSettings(caption_->toPlainText(), credits_->toPlainText(),
                                                hashtags_->toPlainText(), mentions_->toPlainText(),
                                                watermark_->isChecked());
        if (!context->mounted()) co_return;
        // saving_ stays true on this path, so the button is not unlocked on a page that is
        // closing.
        if (ui::Navigator* navigator = ui::Navigator::of(this)) navigator->pop(true);
        co_return;
    } catch (const std::exception& failure) {
        if (context->mounted()) error_ = _error(failure);
    }
    // Reached only after a failure, since success returns inside the try block.
    if (!context->mounted()) co_return;
    saving_ = false;
    _refreshPreview();
}

} // namespace vorqa
