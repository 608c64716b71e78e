// The RAW sharing switch of the RAW files area: two confirmations to turn it on, one to turn it
// off, one backend call, then a reload. The switch only ever shows the loaded value.
#include "vorqa_uploader/screens/workspace/workspace_frame.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "platform/async.h"
#include "platform/ui/busy_indicator.h"
#include "platform/ui/messages.h"
#include "platform/ui/palette.h"
#include "platform/ui/plain_label.h"
#include "vorqa_uploader/backend/creator_backend.h"
#include "vorqa_uploader/screens/text_style.h"
#include "vorqa_uploader/screens/workspace/workspace_dialogs.h"
#include "vorqa_uploader/screens/workspace/workspace_widgets.h"

namespace vorqa {
namespace {

// These values are compared with the result of showChoice. QDialog::Rejected is 0, so no, cancel
// and a rejected dialog all differ from answerYes, and callers test for that value alone.
constexpr int answerNo = 1;
constexpr int answerYes = 2;

} // namespace

// Builds the switch and a busy indicator in one centred column and keeps pointers to both in ui_,
// so that a refresh can reach them without rebuilding the control. The pointers are valid only as
// long as the returned widget.
QWidget* UploaderWorkspaceScreenState::_rawSharingControl()
{
    auto* control = new QWidget;
    control->setObjectName(QStringLiteral("raw-sharing-control"));
    auto* column = new QVBoxLayout(control);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addStretch(1);
    auto* caption = new ui::PlainLabel(QStringLiteral("RAW sharing"), control);
    caption->setObjectName(QStringLiteral("raw-sharing-caption"));
    // The switch carries the name; the caption would only repeat it.
    caption->setAccessibleName(QString());
    QFont small = caption->font();
    small.setPixelSize(11);
    caption->setFont(small);
    setTextColor(caption, ui::colors::mutedText);
    column->addWidget(caption, 0, Qt::AlignHCenter);
    ui_->rawToggle = new ValueSwitch(control);
    ui_->rawToggle->setObjectName(QStringLiteral("raw-sharing-switch"));
    ui_->rawToggle->setAccessibleName(QStringLiteral("RAW sharing"));
    // The signal carries the value the user asked for, and nothing here writes it to the switch.
    // Cancelling a confirmation therefore needs no step to flip it back.
    connect(ui_->rawToggle, &ValueSwitch::flipRequested, this,
            [this](bool wanted) { startDetached(_setRawSharing(wanted)); });
    column->addWidget(ui_->rawToggle, 0, Qt::AlignHCenter);
    auto* saving = new QWidget(control);
    saving->setObjectName(QStringLiteral("raw-sharing-saving"));
    saving->setFixedSize(48, 48);
    saving->setAccessibleName(QStringLiteral("Updating RAW sharing"));
    auto* savingLayout = new QVBoxLayout(saving);
    // The margins leave 48 - 2 × 15 = 18 pixels, exactly the size of the spinner.
    savingLayout->setContentsMargins(15, 15, 15, 15);
    auto* spinner = new ui::BusyIndicator(saving, 18);
    spinner->setAccessibleName(QStringLiteral("Updating RAW sharing"));
    savingLayout->addWidget(spinner);
    saving->hide();
    ui_->rawSaving = saving;
    column->addWidget(saving, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return control;
}

// Collects the confirmations and leaves the change itself to _saveRawSharing. The screen may
// disappear or switch collection during every dialog, so after each one the context is checked,
// and the project id is compared again before saving.
QCoro::Task<void> UploaderWorkspaceScreenState::_setRawSharing(bool enabled)
{
    const ui::UiContextPtr context = context_;
    if (!_selectedProject || !_workspace || _savingRawSharing) co_return;
    // A reload during the confirmations may open another collection: the change is for this one.
    const QString projectId = _selectedProject->id;
    if (enabled) {
        auto* share = new ChoiceDialog(
            screen_, QStringLiteral("raw-share-dialog"), QStringLiteral("Share original RAW files?"),
            {QStringLiteral("RAW sharing is disabled by default because these are your original camera files. Enabling "
                            "it allows every recipient you share this collection with to access and download them.")},
            {{QStringLiteral("Keep disabled"), answerNo, QStringLiteral("raw-keep-disabled")},
             {QStringLiteral("I understand"), answerYes, QStringLiteral("raw-understand"), true}},
            QStringLiteral("warning"), ui::colors::warning);
        // The answer is awaited first and the context read after it. The left-to-right order of ||
        // guarantees that, so mounted() describes the moment after the dialog closed.
        if (co_await showChoice(share) != answerYes || !context->mounted()) co_return;
        // _workspace is tested again because a reload during the first dialog may have replaced or
        // cleared it since the guard at the top.
        const bool logoAvailable = _workspace && rawLogoAvailable(_workspace->watermark);
        auto* confirm = new ChoiceDialog(
            screen_, QStringLiteral("raw-final-dialog"), QStringLiteral("Final confirmation"),
            {QStringLiteral("Do you want to require a logo for RAW photo downloads from this collection?")},
            {{QStringLiteral("Cancel"), QDialog::Rejected, QStringLiteral("raw-final-cancel")},
             {QStringLiteral("Enable RAW sharing"), answerYes, QStringLiteral("raw-enable"), true}},
            QStringLiteral("lock_open"));
        auto* row = new QWidget;
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 4, 0, 4);
        auto* texts = new QVBoxLayout;
        auto* rowTitle = new ui::PlainLabel(QStringLiteral("Require logo for this collection"), row);
        QFont bold = rowTitle->font();
        bold.setBold(true);
        rowTitle->setFont(bold);
        texts->addWidget(rowTitle);
        auto* subtitle = new ui::PlainLabel(
            logoAvailable ? QStringLiteral("This applies even when RAW photos is unchecked in Delivery Watermark.")
                          : QStringLiteral("No delivery logo is configured. Configure one from the home screen to use this "
                                           "protection."),
            row);
        subtitle->setObjectName(QStringLiteral("require-logo-subtitle"));
        subtitle->setWordWrap(true);
        setTextColor(subtitle, ui::colors::mutedText);
        texts->addWidget(subtitle);
        rowLayout->addLayout(texts, 1);
        auto* requireLogo = new ValueSwitch(row);
        requireLogo->setObjectName(QStringLiteral("require-logo-switch"));
        requireLogo->setAccessibleName(QStringLiteral("Require logo for this collection"));
        requireLogo->setValue(false);
        requireLogo->setEnabled(logoAvailable);
        // A ValueSwitch only reports the wish to flip. Here the wish is fed straight back into
        // setValue, because this switch is a local choice in the dialog and not a loaded value
        // like the RAW sharing switch.
        connect(requireLogo, &ValueSwitch::flipRequested, requireLogo, &ValueSwitch::setValue);
        rowLayout->addWidget(requireLogo);
        confirm->addBody(row);
        auto* note = new ui::PlainLabel(QStringLiteral("Important: original RAW and video files remain unchanged. The logo "
                                                       "is applied to JPEGs saved through the mobile app."));
        note->setWordWrap(true);
        QFont smaller = note->font();
        smaller.setPixelSize(11);
        note->setFont(smaller);
        setTextColor(note, ui::colors::mutedText);
        confirm->addBody(note);
        // The choice is read when the dialog closes, before it is deleted.
        bool requireLogoChoice = false;
        // requireLogoChoice is captured by reference and lives in the coroutine frame, which stays
        // alive while showChoice is awaited. Reading the switch after the co_await instead would
        // use a widget that may already be deleted.
        connect(confirm, &QDialog::finished, confirm,
                [requireLogo, &requireLogoChoice] { requireLogoChoice = requireLogo->value(); });
        const int answer = co_await showChoice(confirm);
        if (answer != answerYes || !context->mounted()) co_return;
        // Still the collection the dialogs spoke about? _saveRawSharing takes the id from the
        // current selection, so without this comparison the confirmation could be applied to
        // another collection.
        if (!_selectedProject || _selectedProject->id != projectId) co_return;
        // The logo requirement is sent only if a logo was available when the dialog was built;
        // otherwise it is false whatever the switch says.
        co_await _saveRawSharing(true, requireLogoChoice && logoAvailable);
        co_return;
    }
    auto* disable = new ChoiceDialog(
        screen_, QStringLiteral("raw-disable-dialog"), QStringLiteral("Disable RAW sharing?"),
        {QStringLiteral("Recipients will immediately lose access to this collection\u2019s original photos and videos. "
                        "Signature Edits remain available.")},
        {{QStringLiteral("Cancel"), answerNo, QStringLiteral("raw-disable-cancel")},
         {QStringLiteral("Disable sharing"), answerYes, QStringLiteral("raw-disable"), true}});
    if (co_await showChoice(disable) != answerYes || !context->mounted()) co_return;
    if (!_selectedProject || _selectedProject->id != projectId) co_return;
    co_await _saveRawSharing(false, false);
}

// Sends the change and reloads. The id and backend are copied before the first wait, so the
// request keeps its target even if the selection changes afterwards.
QCoro::Task<void> UploaderWorkspaceScreenState::_saveRawSharing(bool enabled, bool enforceLogo)
{
    const ui::UiContextPtr context = context_;
    if (!_selectedProject) co_return;
    const QString projectId = _selectedProject->id;
    const std::shared_ptr<CreatorBackend> backend = backend_;
    // Stays set through both the backend call and the reload, and _setRawSharing refuses further
    // flips for that time. The refresh below makes the state visible before the wait begins.
    _savingRawSharing = true;
    _lastError.reset();
    refresh();
    try {
        co_await backend->updateProjectRawSharing(enabled, enforceLogo, projectId);
        if (!context->mounted()) co_return;
        _statusMessage = enabled ? QStringLiteral("RAW sharing enabled.")
                                 : QStringLiteral("RAW sharing disabled. Recipients can still access Signature Edits.");
        refresh();
        // The reload is inside the try block, so its exception also ends up in _lastError,
        // although the change has been stored by then and the status message already set.
        co_await _load(true);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        // When the screen is gone, the error is dropped and no member is touched, the saving flag
        // included.
        if (!context->mounted()) co_return;
        _lastError = _cleanError(failure);
    }
    if (!context->mounted()) co_return;
    // Success and failure meet here, so the flag is cleared on both paths. Returning from the
    // handler above for a live screen would leave the switch locked.
    _savingRawSharing = false;
    refresh();
}

} // namespace vorqa
