#include "vorqa_uploader/screens/instagram_settings_screen.h"

#include "vorqa_uploader/screens/pending_screen.h"

namespace vorqa {

InstagramSettingsScreen::InstagramSettingsScreen(std::shared_ptr<CreatorBackend> backend, UploaderInstagramSettings settings, QWidget* parent)
    : QWidget(parent), backend_(std::move(backend)), settings_(std::move(settings))
{
    setObjectName(QStringLiteral("instagram-settings-screen"));
    fillPendingPage(this, QStringLiteral("Instagram Publishing"));
}

} // namespace vorqa
