#pragma once
// The Instagram Publishing settings page; it pops true after a save.

#include <memory>

#include <QWidget>

#include "vorqa_uploader/backend/uploader_workspace.h"

namespace vorqa {

class CreatorBackend;

class InstagramSettingsScreen : public QWidget {
    Q_OBJECT
public:
    InstagramSettingsScreen(std::shared_ptr<CreatorBackend> backend, UploaderInstagramSettings settings, QWidget* parent = nullptr);

private:
    std::shared_ptr<CreatorBackend> backend_;
    UploaderInstagramSettings settings_;
};

} // namespace vorqa
