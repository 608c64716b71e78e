#include "vorqa_uploader/screens/profile_photo_dialog.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "vorqa_uploader/screens/pending_screen.h"

namespace vorqa {

ProfilePhotoDialog::ProfilePhotoDialog(std::shared_ptr<CreatorBackend> backend, SharedDesktopAccount account,
                                       QWidget* parent)
    : ui::GuardedDialog(parent), backend_(std::move(backend)), account_(std::move(account))
{
    setObjectName(QStringLiteral("profile-photo-dialog"));
    setWindowTitle(QStringLiteral("Profile"));
    auto* body = new QWidget(this);
    fillPendingPage(body, QStringLiteral("Profile"));
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* column = new QVBoxLayout(this);
    column->addWidget(body);
    column->addWidget(buttons);
}

} // namespace vorqa
