/*
 * Recognises the errors that mean a suspended account and shows the screen for that state, with a
 * button for support and a second one whose label and action the caller supplies. The support
 * button starts a detached coroutine that opens a mail draft and falls back to a notice with the
 * address. That coroutine shares the screen's UI context, which the destructor disposes.
 */
#include "vorqa_uploader/screens/account_suspension.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/async.h"
#include "platform/errors.h"
#include "platform/service_config.h"
#include "platform/ui/messages.h"
#include "platform/ui/plain_label.h"
#include "vorqa_uploader/backend/creator_backend.h"

namespace vorqa {

bool isAccountSuspended(std::exception_ptr error)
{
    // Rethrowing a null pointer is undefined, so no error counts as not suspended.
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const AuthError& e) {
        return e.code() == "user-disabled";
    } catch (const StateError& e) {
        // A StateError is recognised by its exact message, so whoever raises it must use this same
        // constant, which the screen also displays.
        return e.message() == CreatorBackend::suspendedText;
    } catch (...) {
        return false;
    }
}

namespace {

QCoro::Task<void> contactSupport(ui::UiContextPtr context)
{
    const QString email = compiledServiceConfig().supportEmail;
    bool opened = false;
    try {
        opened = co_await _launchUserDocument(QUrl(QStringLiteral("mailto:") + email));
    } catch (...) {
        // A launcher that throws is treated like one that returns false: the user still gets the
        // address.
        opened = false;
    }
    if (!opened) context->showNotice(QStringLiteral("Email ") + email + QStringLiteral(" for help."));
}

} // namespace

AccountSuspendedScreen::AccountSuspendedScreen(std::function<void()> action, QString label, QWidget* parent)
    : QWidget(parent), context_(ui::UiContext::create(this))
{
    setObjectName(QStringLiteral("account-suspended"));
    auto* outer = new QVBoxLayout(this);
    outer->addStretch();
    // A centred column of at most 460: the side stretches take the rest.
    auto* body = new QWidget(this);
    body->setMaximumWidth(460);
    body->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(body);
    column->setSpacing(16);
    auto* text = new ui::PlainLabel(QString::fromUtf8(CreatorBackend::suspendedText), body);
    text->setObjectName(QStringLiteral("account-suspended-text"));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignHCenter);
    column->addWidget(text);
    // Adding the buttons to the column moves them under body, so the maximum width holds for them
    // too.
    contact_ = new QPushButton(QStringLiteral("Contact support"), this);
    contact_->setObjectName(QStringLiteral("account-suspended-contact"));
    contact_->setProperty("filled", true);
    contact_->setAutoDefault(false);
    column->addWidget(contact_, 0, Qt::AlignHCenter);
    action_ = new QPushButton(label, this);
    action_->setObjectName(QStringLiteral("account-suspended-action"));
    action_->setFlat(true);
    action_->setAutoDefault(false);
    column->addWidget(action_, 0, Qt::AlignHCenter);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    // The weight of 100 gives body nearly the whole row while it is narrower than 460.
    row->addWidget(body, 100);
    row->addStretch(1);
    outer->addLayout(row);
    outer->addStretch();

    // The context is passed by value, so the coroutine keeps its own pointer across the wait.
    connect(contact_, &QPushButton::clicked, this, [this] { startDetached(contactSupport(context_)); });
    connect(action_, &QPushButton::clicked, this, [action = std::move(action)] {
        if (action) action();
    });
}

AccountSuspendedScreen::~AccountSuspendedScreen()
{
    context_->dispose();
}

} // namespace vorqa
