#include "vorqa_uploader/screens/desktop_authentication_gate.h"

#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/ui/busy_indicator.h"
#include "platform/ui/navigator.h"
#include "vorqa_auth/auth_session_operations.h"
#include "vorqa_uploader/backend/creator_backend.h"
#include "vorqa_uploader/screens/desktop_connect_screen.h"

namespace vorqa {
namespace {

QWidget* loadingScreen()
{
    auto* screen = new QWidget;
    screen->setObjectName(QStringLiteral("auth-loading"));
    auto* layout = new QVBoxLayout(screen);
    layout->addStretch();
    layout->addWidget(new ui::BusyIndicator(screen), 0, Qt::AlignCenter);
    layout->addStretch();
    return screen;
}

} // namespace

DesktopAuthenticationGate::DesktopAuthenticationGate(AuthClient* auth, ServiceConfig config, SignedInFactory signedIn,
                                                     QWidget* parent)
    : QWidget(parent), auth_(auth), config_(std::move(config)), signedIn_(std::move(signedIn))
{
    setObjectName(QStringLiteral("auth-gate"));
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    showChild(loadingScreen());
    if (!auth_) return;
    // Queued: the change is handled from the event loop, never inside the sign-in or sign-out.
    connect(auth_, &AuthClient::currentUserChanged, this, [this] {
        if (!disposed_ && auth_) handle(auth_->currentUser());
    }, Qt::QueuedConnection);
    // A gate made after the restore (rebuilt by the version gate) hears no first event: it posts one.
    if (auth_->isRestored()) {
        QMetaObject::invokeMethod(this, [this] {
            if (!disposed_ && auth_) handle(auth_->currentUser());
        }, Qt::QueuedConnection);
    }
}

DesktopAuthenticationGate::~DesktopAuthenticationGate()
{
    dispose();
}

void DesktopAuthenticationGate::dispose()
{
    if (disposed_) return;
    disposed_ = true;
    if (auto* screen = dynamic_cast<DisposableScreen*>(child_)) screen->dispose();
    // Still signed in and nothing sent: the backend only stops, so a later gate makes the one backend.
    if (_backend) _backend->invalidateAccountContext();
}

void DesktopAuthenticationGate::handle(std::optional<AuthUser> user)
{
    const std::optional<QString> uid = user ? std::optional<QString>(user->uid) : std::nullopt;
    if (_backend && _backendUid == uid) return;

    const std::optional<QString> previous = _backendUid;
    if (_backend) _backend->invalidateAccountContext();
    _backendUid = uid;
    if (previous && !uid && auth_) AuthSessionOperations::cancelForSignOut(*auth_);
    _backend = CreatorBackend::create(auth_.data(), config_);
    if (previous) {
        // After this turn, so that the new screen is in place: nothing of the previous user stays open.
        QTimer::singleShot(0, this, [this] {
            if (disposed_) return;
            if (ui::Navigator* navigator = ui::Navigator::of(this)) navigator->popToFirst();
        });
    }
    showChild(uid ? signedIn_(_backend, *uid) : new DesktopConnectScreen(_backend));
}

void DesktopAuthenticationGate::showChild(QWidget* screen)
{
    QWidget* old = child_;
    child_ = screen;
    stack_->addWidget(screen);
    stack_->setCurrentWidget(screen);
    retireScreen(old);
}

} // namespace vorqa
