#include "vorqa_uploader/screens/watermark_settings_screen.h"

#include "vorqa_uploader/screens/pending_screen.h"

namespace vorqa {

WatermarkSettingsScreen::WatermarkSettingsScreen(std::shared_ptr<CreatorBackend> backend, UploaderWatermarkSettings settings, QWidget* parent)
    : QWidget(parent), backend_(std::move(backend)), settings_(std::move(settings))
{
    setObjectName(QStringLiteral("watermark-settings-screen"));
    fillPendingPage(this, QStringLiteral("Delivery Watermark"));
}

} // namespace vorqa
