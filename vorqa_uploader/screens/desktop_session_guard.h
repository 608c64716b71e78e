#pragma once
// Keeps a signed-in computer signed in only while the service still knows its desktop session:
// checked at start, at every interval and on resume, each check limited. A revoked session signs
// out once (without asking the server); a suspended account replaces everything with the
// suspension screen; a failed check shows an error page until a later check succeeds.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QMetaObject>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <QCoroTask>

#include "platform/ui/ui_context.h"
#include "vorqa_uploader/backend/desktop_session.h"
#include "vorqa_uploader/screens/account_screen.h"
#include "vorqa_uploader/screens/screen_lifetime.h"

class QLabel;
class QStackedLayout;

namespace vorqa {

class AccountSuspendedScreen;
class CreatorBackend;

namespace ui {
class PlainLabel;
} // namespace ui

class DesktopSessionGuard : public QWidget, public DisposableScreen {
    Q_OBJECT
public:
    // The screen for a verified account: the profile gate with the workspace.
    using Builder = std::function<AccountScreen*(SharedDesktopAccount)>;

    static constexpr const char* checkFailedText =
        "We couldn\u2019t verify this computer\u2019s connection. Check your internet and try again.";

    DesktopSessionGuard(std::shared_ptr<CreatorBackend> backend, Builder builder, std::chrono::milliseconds interval,
                        QString uid, QWidget* parent = nullptr);
    ~DesktopSessionGuard() override;
    void dispose() override;

    QString uid() const { return uid_; }
    SharedDesktopAccount account() const { return _account; }
    std::optional<QString> errorMessage() const { return _errorMessage; }
    bool isChecking() const { return _checkRunning; }
    bool isSigningOut() const { return _signingOut; }
    bool isSuspended() const { return _suspended; }
    bool isTimerActive() const { return _timer.isActive(); }
    // The builder's screen while it is shown, else nullptr.
    AccountScreen* child() const { return child_; }

    QCoro::Task<void> _check();
    QCoro::Task<void> _remoteSignOut();

private:
    // The part of the remote sign-out after the flag is set and the timer stopped.
    QCoro::Task<void> _signOutNow();
    void _onRevoked();
    void _onSuspended(std::optional<QString> uid);
    void _closeInnerPages();
    void redraw();
    void buildPages();

    std::shared_ptr<CreatorBackend> backend_;
    Builder builder_;
    QString uid_;
    ui::UiContextPtr context_;

    QTimer _timer;
    SharedDesktopAccount _account;
    std::optional<QString> _errorMessage;
    bool _checkRunning = false;
    bool _signingOut = false;
    bool _suspended = false;
    QMetaObject::Connection resumed_;
    QMetaObject::Connection suspendedChanged_;

    QStackedLayout* stack_ = nullptr;
    QWidget* busyPage_ = nullptr;
    ui::PlainLabel* busyText_ = nullptr;
    QWidget* errorPage_ = nullptr;
    ui::PlainLabel* errorText_ = nullptr;
    AccountSuspendedScreen* suspendedPage_ = nullptr;
    AccountScreen* child_ = nullptr;
};

} // namespace vorqa
