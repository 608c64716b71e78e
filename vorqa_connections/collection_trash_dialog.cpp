/*
 * Asks the user to type a fixed word before a collection goes to the trash, then carries out the
 * move and reports how it ended. trashCollectionWithConfirmation awaits confirmCollectionTrash,
 * which shows the modal dialog and turns its result code into a bool; the gateway is called only
 * after a yes. Inside the dialog each edit of the field is copied to typed_, and both the button's
 * enabled state and the final accept are decided from that copy.
 */
#include "vorqa_connections/collection_trash_dialog.h"

#include <algorithm>
#include <optional>

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "platform/errors.h"
#include "platform/ui/navigator.h"
#include "vorqa_connections/dialog_text.h"
#include "platform/ui/palette.h"

namespace vorqa {
namespace {

constexpr int contentWidth = 420;

} // namespace

CollectionTrashDialog::CollectionTrashDialog(QWidget* parent, const QString& collectionName) : QDialog(parent)
{
    setObjectName(QStringLiteral("collection-trash-dialog"));
    setWindowTitle(QStringLiteral("Move collection to Trash?"));
    setWindowModality(Qt::WindowModal);

    auto* body = new QWidget;
    body->setFixedWidth(contentWidth);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    // The name is joined by concatenation instead of arg(), so a name that contains something like
    // %1 is shown as it stands.
    auto* explanation = plainParagraph(
        QStringLiteral("\u201C") + collectionName +
            QStringLiteral("\u201D and its files will move to Collection Trash. You can restore the collection from "
                           "there. Your files will continue to use storage. Recipients cannot open a shared "
                           "collection while it is in Trash. Independent copies already saved in Personal Space are "
                           "unaffected."),
        body);
    explanation->setObjectName(QStringLiteral("collection-trash-explanation"));
    column->addWidget(explanation);
    column->addWidget(plainParagraph(QStringLiteral("Type delete to confirm."), body));
    // A label rather than a placeholder: it stays while typing and names the field for screen readers.
    auto* fieldLabel = new QLabel(QStringLiteral("Type delete"), body);
    fieldLabel->setObjectName(QStringLiteral("collection-trash-confirmation-label"));
    fieldLabel->setTextFormat(Qt::PlainText);
    column->addWidget(fieldLabel);
    field_ = new QLineEdit(body);
    field_->setObjectName(QStringLiteral("collection-trash-confirmation"));
    field_->setAccessibleName(fieldLabel->text());
    // A keyboard that capitalises the first letter would give "Delete", which the exact comparison
    // below does not accept.
    field_->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    fieldLabel->setBuddy(field_);
    column->addWidget(field_);

    auto* scroll = new QScrollArea;
    // With resizing off, the scroll area leaves the body at the fixed size given to it here, and
    // that size decides whether there is anything to scroll.
    scroll->setWidgetResizable(false);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(body);
    // Tall enough for the whole text at 420 px; it scrolls only when the window is smaller.
    const int contentHeight = column->hasHeightForWidth() ? column->heightForWidth(contentWidth) : body->sizeHint().height();
    body->setFixedHeight(contentHeight);
    // The width of the vertical bar is added so that the bar does not take space from the text;
    // with the horizontal bar off, a covered edge could not be scrolled into view.
    scroll->setMinimumWidth(contentWidth + scroll->verticalScrollBar()->sizeHint().width());
    // A text 300 px high asks for 300 px; one of 500 px asks for only 360 px, so the dialog can
    // still shrink on a low screen.
    scroll->setMinimumHeight(std::min(contentHeight, 360));

    auto* buttons = new QDialogButtonBox;
    cancel_ = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel_->setObjectName(QStringLiteral("cancel-collection-trash"));
    cancel_->setFlat(true);
    // An auto-default button takes over the default role when it gets the focus. With that off,
    // Move to Trash stays the default.
    cancel_->setAutoDefault(false);
    move_ = buttons->addButton(QStringLiteral("Move to Trash"), QDialogButtonBox::AcceptRole);
    move_->setObjectName(QStringLiteral("confirm-collection-trash"));
    move_->setDefault(true);
    move_->setEnabled(false);
    move_->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: white; border: none; "
                                        "border-radius: 6px; padding: 6px 14px; }"
                                        "QPushButton:disabled { background-color: %2; color: %3; }")
                             .arg(ui::colors::error.name(), ui::colors::card.name(), ui::colors::mutedText.name()));
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        // Enter reaches the default button even while it is disabled in some styles; the check holds.
        if (typed_ == QStringLiteral("delete")) accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
        typed_ = text;
        // Case and spaces count: "Delete" or "delete " leaves the button disabled, and changing a
        // correct entry disables it again.
        move_->setEnabled(typed_ == QStringLiteral("delete"));
    });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(scroll, 1);
    layout->addWidget(buttons);
}

void CollectionTrashDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The focus is set at each showing, so the user can type at once without clicking the field.
    field_->setFocus(Qt::OtherFocusReason);
}

// Gives false without building a dialog if the context is no longer mounted. Any result other than
// Accepted, such as closing with Escape, counts as a no. The parameters are taken by value so that
// the coroutine keeps them through the await.
QCoro::Task<bool> confirmCollectionTrash(ui::UiContextPtr context, QString collectionName)
{
    if (!context->mounted()) co_return false;
    const int result = co_await ui::Navigator::showDialog(new CollectionTrashDialog(context->screen(), collectionName));
    co_return result == QDialog::Accepted;
}

QCoro::Task<bool> trashCollectionWithConfirmation(ui::UiContextPtr context, CollectionTrashGateway gateway,
                                                  QString projectId, QString collectionName,
                                                  std::function<void()> onStart)
{
    const bool confirmed = co_await confirmCollectionTrash(context, collectionName);
    // The dialog may stay open for a long time, so the context is checked again before onStart and
    // the request run.
    if (!confirmed || !context->mounted()) co_return false;
    // The callback may be empty. It runs after the confirmation and before the request, so a
    // cancelled dialog does not trigger it.
    if (onStart) onStart();
    // A set value marks the failure, even if the error's text is empty.
    std::optional<QString> failure;
    try {
        co_await gateway.trash(projectId);
    } catch (const std::exception& error) {
        failure = textForm(error);
    }
    if (failure) {
        context->showNotice(*failure);
        co_return false;
    }
    context->showNotice(collectionName + QStringLiteral(" moved to Collection Trash."));
    co_return true;
}

} // namespace vorqa
