/*
 * Declares the sign-in page's state, its two timers and the widgets that present it. _start()
 * obtains a fresh session and _poll() asks about one particular session. The answer may leave that
 * session pending, end it with a message, or lead through token verification to a signed-in user.
 * Both timers belong to one session at a time, so an answer for an earlier session has to be
 * dropped.
 */
#pragma once
// What the computer shows while nobody is signed in: a short-lived sign-in code as a QR code and as
// text, polled once a second until the phone approves it, cancels it, or it expires.

#include <memory>
#include <optional>

#include <QMetaObject>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <QCoroTask>

#include "platform/long_timer.h"
#include "platform/ui/ui_context.h"
#include "vorqa_uploader/backend/desktop_session.h"
#include "vorqa_uploader/screens/screen_lifetime.h"

class QLabel;
class QPushButton;
class QStackedLayout;
class QStackedWidget;

namespace vorqa {

class CreatorBackend;
class AccountSuspendedScreen;

namespace ui {
class BusyIndicator;
class PlainLabel;
class QrCodeWidget;
} // namespace ui

class DesktopConnectScreen : public QWidget, public DisposableScreen {
    Q_OBJECT
public:
    // Sessions are compared by identity: each start makes a new one.
    using SessionPtr = std::shared_ptr<const DesktopSession>;

    explicit DesktopConnectScreen(std::shared_ptr<CreatorBackend> backend, QWidget* parent = nullptr);
    ~DesktopConnectScreen() override;
    void dispose() override;

    SessionPtr session() const { return _session; }
    // An error does not imply that the session is over: a failed poll keeps the session and adds
    // retryingSuffix, while expiry or cancellation clears it.
    std::optional<QString> errorMessage() const { return _errorMessage; }
    bool isSuspended() const { return _suspended; }
    bool isApproving() const { return _approving; }
    // Reports whether the timer is armed, not whether a request is in flight.
    bool isPolling() const { return _pollTimer.isActive(); }
    bool isExpiryArmed() const { return _expiryTimer.isActive(); }

    QCoro::Task<void> _start();
    // Polls of one session never overlap, but a slow poll of an old session does not block the new
    // one.
    QCoro::Task<void> _poll(SessionPtr session);

    static constexpr const char* expiredText = "This QR code expired. Generate a new one.";
    static constexpr const char* cancelledText =
        "Connection cancelled on your phone. Generate a new QR code to try again.";
    static constexpr const char* unavailableText = "This connection code is no longer available. Generate a new QR code.";
    static constexpr const char* retryingSuffix = " Retrying the secure connection automatically\u2026";

private:
    bool _isCurrent(const SessionPtr& session) const;
    void _endSession(const SessionPtr& session, const QString& message);
    void _expire(const SessionPtr& session);
    void _stopTimers();
    void _onResumed();
    void redraw();
    void buildCard();

    std::shared_ptr<CreatorBackend> backend_;
    ui::UiContextPtr context_;

    SessionPtr _session;
    std::optional<QString> _errorMessage;
    bool _suspended = false;
    QTimer _pollTimer;
    // A plain QTimer traditionally counts milliseconds in an int, which ends after about 24.8
    // days; an expiry can lie much further away.
    LongTimer _expiryTimer;
    SessionPtr _pollingSession;
    bool _approving = false;
    SessionPtr timedSession_; // the session both timers run for
    QMetaObject::Connection resumed_;

    QStackedLayout* stack_ = nullptr;
    QWidget* main_ = nullptr;
    AccountSuspendedScreen* suspendedScreen_ = nullptr;
    ui::BusyIndicator* loading_ = nullptr;
    QWidget* sessionBlock_ = nullptr;
    QLabel* heading_ = nullptr;
    QStackedWidget* codeArea_ = nullptr;
    ui::QrCodeWidget* qr_ = nullptr;
    QWidget* approvingArea_ = nullptr;
    QWidget* manualCode_ = nullptr;
    ui::PlainLabel* code_ = nullptr;
    ui::PlainLabel* status_ = nullptr;
    ui::PlainLabel* error_ = nullptr;
    QPushButton* generate_ = nullptr;
};

} // namespace vorqa
