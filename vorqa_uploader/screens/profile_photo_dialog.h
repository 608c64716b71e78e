#pragma once
// The profile dialog: photo and display name of the signed-in account.

#include <memory>

#include "platform/ui/guarded_dialog.h"
#include "vorqa_uploader/backend/desktop_session.h"

namespace vorqa {

class CreatorBackend;

class ProfilePhotoDialog : public ui::GuardedDialog {
    Q_OBJECT
public:
    ProfilePhotoDialog(std::shared_ptr<CreatorBackend> backend, SharedDesktopAccount account, QWidget* parent = nullptr);

    // The account as saved, or null when nothing was saved.
    SharedDesktopAccount savedAccount() const { return saved_; }

private:
    std::shared_ptr<CreatorBackend> backend_;
    SharedDesktopAccount account_;
    SharedDesktopAccount saved_;
};

} // namespace vorqa
