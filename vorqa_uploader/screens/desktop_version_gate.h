#pragma once
// The root's home: shows its child at once and asks the version policy meanwhile. Only a policy that
// requires an update stops the application (a full page in place of the child); one that offers an
// update shows one dialog per gate; any failure counts as no policy.

#include <functional>
#include <memory>
#include <optional>

#include <QWidget>
#include <QCoroTask>

#include "platform/app_version.h"
#include "platform/service_config.h"
#include "platform/ui/ui_context.h"
#include "vorqa_uploader/backend/desktop_version_service.h"
#include "vorqa_uploader/screens/screen_lifetime.h"

class QLabel;
class QPushButton;
class QStackedLayout;

namespace vorqa {

namespace ui {
class BusyIndicator;
class PlainLabel;
} // namespace ui

class DesktopVersionGate : public QWidget, public DisposableScreen {
    Q_OBJECT
public:
    // Makes the child anew each time it is shown again after a requirement went away.
    using ChildFactory = std::function<QWidget*()>;

    DesktopVersionGate(ChildFactory child, ServiceConfig config, AppVersionText version, QWidget* parent = nullptr);
    ~DesktopVersionGate() override;
    // Closes the version service: a check still running is dropped.
    void dispose() override;

    QWidget* child() const { return child_; }
    QWidget* requiredPage() const { return requiredPage_; }
    bool isChecking() const { return _checkingVersion; }
    DesktopVersionService& versionService() { return *_versionService; }

    QCoro::Task<void> _check();

private:
    QCoro::Task<void> _showOptional(DesktopVersionPolicy policy);
    QCoro::Task<void> _open(DesktopVersionPolicy policy);
    void redraw();
    void buildRequiredPage();

    ChildFactory makeChild_;
    ui::UiContextPtr context_;
    std::shared_ptr<DesktopVersionService> _versionService;
    std::optional<DesktopVersionPolicy> _requiredPolicy;
    bool _checkingVersion = true;
    bool _optionalShown = false;

    QStackedLayout* stack_ = nullptr;
    QWidget* child_ = nullptr;
    QWidget* requiredPage_ = nullptr;
    ui::PlainLabel* message_ = nullptr;
    ui::PlainLabel* versions_ = nullptr;
    QPushButton* checkAgain_ = nullptr;
    QLabel* checkAgainIcon_ = nullptr;
    ui::BusyIndicator* checkAgainBusy_ = nullptr;
};

} // namespace vorqa
