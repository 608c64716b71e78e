#include "vorqa_uploader/screens/creator_file_manager.h"

#include "vorqa_uploader/screens/pending_screen.h"

namespace vorqa {

CreatorFileManagerScreen::CreatorFileManagerScreen(std::shared_ptr<CreatorBackend> backend, UploaderProject project,
                                                   QWidget* parent)
    : QWidget(parent), backend_(std::move(backend)), project_(std::move(project))
{
    setObjectName(QStringLiteral("creator-file-manager"));
    fillPendingPage(this, project_.name + QStringLiteral(" files"));
}

} // namespace vorqa
