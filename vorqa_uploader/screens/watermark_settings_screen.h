#pragma once
// The Delivery Watermark settings page; it pops true after a save.

#include <memory>

#include <QWidget>

#include "vorqa_uploader/backend/uploader_workspace.h"

namespace vorqa {

class CreatorBackend;

class WatermarkSettingsScreen : public QWidget {
    Q_OBJECT
public:
    WatermarkSettingsScreen(std::shared_ptr<CreatorBackend> backend, UploaderWatermarkSettings settings, QWidget* parent = nullptr);

private:
    std::shared_ptr<CreatorBackend> backend_;
    UploaderWatermarkSettings settings_;
};

} // namespace vorqa
