#pragma once
// Decides from the sign-in state what the computer shows: the connect screen while nobody is signed
// in, else the signed-in chain. It owns the one backend of the current user id (and one while nobody
// is signed in) and retires the old one on every change of user.

#include <functional>
#include <memory>
#include <optional>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "platform/auth_client.h"
#include "platform/service_config.h"
#include "vorqa_uploader/screens/screen_lifetime.h"

class QStackedLayout;

namespace vorqa {

class CreatorBackend;

class DesktopAuthenticationGate : public QWidget, public DisposableScreen {
    Q_OBJECT
public:
    // What a signed-in user id gets; the gate owns and retires the widget.
    using SignedInFactory = std::function<QWidget*(std::shared_ptr<CreatorBackend>, QString uid)>;

    DesktopAuthenticationGate(AuthClient* auth, ServiceConfig config, SignedInFactory signedIn,
                              QWidget* parent = nullptr);
    // A gate that ends (an update is required) still retires its backend: nothing of it runs unseen.
    ~DesktopAuthenticationGate() override;
    void dispose() override;

    std::shared_ptr<CreatorBackend> backend() const { return _backend; }
    std::optional<QString> backendUid() const { return _backendUid; }
    // The connect screen, the signed-in screen, or the loading indicator before the first event.
    QWidget* child() const { return child_; }

private:
    void handle(std::optional<AuthUser> user);
    void showChild(QWidget* screen);

    QPointer<AuthClient> auth_;
    ServiceConfig config_;
    SignedInFactory signedIn_;
    QStackedLayout* stack_ = nullptr;
    QWidget* child_ = nullptr;
    std::shared_ptr<CreatorBackend> _backend;
    std::optional<QString> _backendUid;
    bool disposed_ = false;
};

} // namespace vorqa
