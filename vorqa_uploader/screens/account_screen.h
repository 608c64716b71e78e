#pragma once
// The screen behind the session guard and the profile gate. Each successful session check hands it
// the fresh account, so sharing changes reach an open workspace without a rebuild.

#include <QWidget>

#include "vorqa_uploader/backend/desktop_session.h"

namespace vorqa {

class AccountScreen : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual void setAccount(SharedDesktopAccount account) = 0;
};

} // namespace vorqa
