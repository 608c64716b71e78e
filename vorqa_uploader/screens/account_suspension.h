#pragma once
// A suspended account: how a failure shows it, and the screen shown instead of everything else.

#include <exception>
#include <functional>

#include <QString>
#include <QWidget>

#include "platform/ui/ui_context.h"

class QPushButton;

namespace vorqa {

// An AuthError "user-disabled", or a StateError whose message is exactly CreatorBackend::suspendedText.
bool isAccountSuspended(std::exception_ptr error);

// The suspension text, "Contact support" (a mail to the support address) and one more button with
// `label` that runs `action` ("Sign out" in the session guard, "Back" on the connect screen).
class AccountSuspendedScreen : public QWidget {
    Q_OBJECT
public:
    AccountSuspendedScreen(std::function<void()> action, QString label, QWidget* parent = nullptr);
    ~AccountSuspendedScreen() override;

    QPushButton* contactButton() const { return contact_; }
    QPushButton* actionButton() const { return action_; }

private:
    ui::UiContextPtr context_;
    QPushButton* contact_ = nullptr;
    QPushButton* action_ = nullptr;
};

} // namespace vorqa
