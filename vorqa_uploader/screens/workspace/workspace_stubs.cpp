// The workspace features still to come: each starts here doing nothing and moves to a file of its
// own when its feature is built. Builders give no widget; the frame leaves their slots empty.
#include "vorqa_uploader/screens/workspace/uploader_workspace_screen.h"

namespace vorqa {

// ---- Collection download queue ----
QCoro::Task<void> UploaderWorkspaceScreenState::_downloadProject(UploaderProject)
{
    co_return;
}

// ---- Upload panel: the file manager's part ----
QCoro::Task<bool> UploaderWorkspaceScreenState::_deletePreviewFile(UploaderProject, DesktopDownloadFile)
{
    co_return false;
}

// ---- Collection sharing and trash actions ----
QCoro::Task<void> UploaderWorkspaceScreenState::_shareProjectWithClient(QString, QString)
{
    co_return;
}
QCoro::Task<void> UploaderWorkspaceScreenState::_shareWithClient()
{
    co_return;
}
QCoro::Task<void> UploaderWorkspaceScreenState::_deletePersonalProject(UploaderProject)
{
    co_return;
}

} // namespace vorqa
