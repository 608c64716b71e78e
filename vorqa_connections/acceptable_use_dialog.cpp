/*
 * Asks the service whether the account has accepted the rules and, if not, shows them in a modal
 * dialog and reports the agreement back. ensureAcceptableUse drives the sequence of status
 * request, dialog and acknowledgement, and checks after the first two waits that the screen is
 * still there. The dialog only collects the answer; it makes no request itself.
 */
#include "vorqa_connections/acceptable_use_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "platform/ui/navigator.h"
#include "vorqa_connections/dialog_text.h"
#include "vorqa_auth/backend_functions.h"

namespace vorqa {
namespace {

// Trailing slashes are dropped first, because `path` brings its own: a site ending in "/" joined
// with "/privacy" gets one slash there, not two.
QString withPath(const QUrl& site, const char* path)
{
    QString base = site.toString();
    while (base.endsWith(u'/')) base.chop(1);
    return base + QString::fromUtf8(path);
}

} // namespace

AcceptableUseDialog::AcceptableUseDialog(QWidget* parent, const QUrl& site) : QDialog(parent)
{
    setObjectName(QStringLiteral("acceptable-use-dialog"));
    setWindowTitle(QStringLiteral("Before you upload"));
    // Blocks the parent's window only; other windows of the application stay usable.
    setWindowModality(Qt::WindowModal);

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->addWidget(plainParagraph(QStringLiteral("Upload only work you own or have permission to share. "
                                               "Respect copyright, consent and privacy."),
                                body));
    column->addWidget(plainParagraph(
        QStringLiteral("Do not share illegal material, non-consensual intimate images, exploitation material, "
                       "threats, malware or disguised files. You can report concerns and block accounts in your pool."),
        body));
    column->addWidget(plainParagraph(QStringLiteral("Files may be held privately for technical checks. A failed check "
                                               "does not publish the file. Private photographs are not sent to "
                                               "public malware-scanning services."),
                                body));
    // Copyable, never clickable: plain text without link handling.
    auto* terms = plainParagraph(QStringLiteral("Full terms: ") + withPath(site, "/acceptable-use") +
                                QStringLiteral("\nPrivacy: ") + withPath(site, "/privacy"),
                            body);
    terms->setObjectName(QStringLiteral("acceptable-use-terms"));
    terms->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    terms->setOpenExternalLinks(false);
    column->addWidget(terms);
    column->addStretch();

    auto* scroll = new QScrollArea;
    // Lets the text follow the width of the view instead of keeping its own preferred width.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The scroll area takes ownership of the body, which was created without a parent.
    scroll->setWidget(body);

    auto* buttons = new QDialogButtonBox;
    cancel_ = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel_->setObjectName(QStringLiteral("acceptable-use-cancel"));
    cancel_->setFlat(true);
    // Push buttons in a dialog are auto-default, so Cancel would take over the Enter key from the
    // default button once it had the focus.
    cancel_->setAutoDefault(false);
    agree_ = buttons->addButton(QStringLiteral("Agree and continue"), QDialogButtonBox::AcceptRole);
    agree_->setObjectName(QStringLiteral("acceptable-use-agree"));
    agree_->setDefault(true);
    // The primary action: filled with the accent colour by the application's style sheet.
    agree_->setProperty("filled", true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(scroll, 1);
    layout->addWidget(buttons);
    resize(460, 360);
}

// The arguments are taken by value because they are used after suspensions, when the caller's own
// objects may be gone.
QCoro::Task<bool> ensureAcceptableUse(ui::UiContextPtr context, RequestFunction call, QUrl site)
{
    const Json status = co_await call(QString::fromUtf8(backend_functions::getAcceptableUseStatus), Json::object());
    if (isTrue(status, "accepted")) co_return true;
    // The screen may have closed during the request, and the dialog needs it as its parent.
    if (!context->mounted()) co_return false;
    const int result = co_await ui::Navigator::showDialog(new AcceptableUseDialog(context->screen(), site));
    // If the screen went while the dialog was open, even an agreement counts as false and is not
    // sent.
    if (result != QDialog::Accepted || !context->mounted()) co_return false;
    // The version goes back exactly as the status gave it; null when it gave none.
    const Json version = status.is_object() && status.contains("version") ? status["version"] : Json();
    // Awaited before answering true: if the acknowledgement fails, the exception reaches the
    // caller and the upload does not go ahead on an unrecorded agreement.
    co_await call(QString::fromUtf8(backend_functions::acknowledgeAcceptableUse),
                  Json{{"accepted", true}, {"version", version}});
    co_return true;
}

} // namespace vorqa
