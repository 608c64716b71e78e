#pragma once
// Lets an account through to its child only when the service knows its profile type; otherwise asks
// once whether it is a professional or a recipient, registers the choice and looks again.

#include <memory>
#include <optional>

#include <QPushButton>
#include <QString>
#include <QCoroTask>

#include "platform/json.h"
#include "platform/ui/ui_context.h"
#include "vorqa_uploader/screens/account_screen.h"
#include "vorqa_uploader/screens/screen_lifetime.h"

class QStackedLayout;
class QStackedWidget;

namespace vorqa {

class CreatorBackend;

namespace ui {
class PlainLabel;
} // namespace ui

// A whole-card choice: icon, title, subtitle and a forward arrow; a real button for keyboard and
// screen readers.
class ProfileChoiceCard : public QPushButton {
    Q_OBJECT
public:
    ProfileChoiceCard(const QString& iconName, const QString& title, const QString& subtitle, QWidget* parent);
    QSize sizeHint() const override;
};

class DesktopProfileGate : public AccountScreen, public DisposableScreen {
    Q_OBJECT
public:
    static constexpr const char* loadFailedText = "Could not load your profile. Check your connection and try again.";
    static constexpr const char* saveFailedText =
        "Your profile could not be saved. Try again; an existing profile is never replaced.";

    // Takes `child` (shown once the profile is known) and forwards every account to it.
    DesktopProfileGate(std::shared_ptr<CreatorBackend> backend, AccountScreen* child, QString uid,
                       QWidget* parent = nullptr);
    ~DesktopProfileGate() override;
    void dispose() override;
    void setAccount(SharedDesktopAccount account) override;

    // "profileType" is one of the known types, else "creatorRole" is; compared exactly.
    static bool hasKnownType(const Json& profile);

    bool isBusy() const { return _busy; }
    bool isReady() const { return _ready; }
    std::optional<QString> profileError() const { return _profileError; }
    AccountScreen* child() const { return child_; }

    QCoro::Task<void> _load();
    QCoro::Task<void> _choose(QString profileType);

private:
    void redraw();
    void buildPage();

    std::shared_ptr<CreatorBackend> backend_;
    AccountScreen* child_;
    QString uid_;
    ui::UiContextPtr context_;

    bool _busy = true;
    bool _ready = false;
    std::optional<QString> _profileError;

    QStackedLayout* stack_ = nullptr;
    QWidget* page_ = nullptr;
    QPushButton* signOut_ = nullptr;
    QStackedWidget* body_ = nullptr;
    QWidget* loading_ = nullptr;
    QWidget* errorView_ = nullptr;
    ui::PlainLabel* errorText_ = nullptr;
    QWidget* choice_ = nullptr;
};

} // namespace vorqa
