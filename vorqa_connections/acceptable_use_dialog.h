#pragma once
// The acknowledgement of the acceptable-use rules, asked once before files are checked and uploaded.

#include <QDialog>
#include <QUrl>
#include <QCoroTask>

#include "platform/service_config.h"
#include "platform/ui/ui_context.h"
#include "vorqa_auth/request_function.h"

class QPushButton;

namespace vorqa {

class AcceptableUseDialog : public QDialog {
    Q_OBJECT
public:
    // `site`: the service's web site, no trailing slash.
    AcceptableUseDialog(QWidget* parent, const QUrl& site);

    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* agreeButton() const { return agree_; }

private:
    QPushButton* cancel_ = nullptr;
    QPushButton* agree_ = nullptr;
};

// True when the account has acknowledged the rules, before or during this call; false when the user
// declined or the screen has gone. Failures of the two requests reach the caller unchanged.
QCoro::Task<bool> ensureAcceptableUse(ui::UiContextPtr context, RequestFunction call,
                                      QUrl site = compiledServiceConfig().helpSiteUrl);

} // namespace vorqa
