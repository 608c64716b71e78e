// The workspace features still to come: each starts here doing nothing and moves to a file of its
// own when its feature is built. Builders give no widget; the frame leaves their slots empty.
#include "vorqa_uploader/screens/workspace/uploader_workspace_screen.h"

namespace vorqa {

// ---- Recipient workspace ----
QWidget* UploaderWorkspaceScreenState::_clientWorkspace(UploaderWorkspacePtr)
{
    return nullptr;
}
QWidget* UploaderWorkspaceScreenState::_privateCollectionWorkspace(UploaderProject, UploaderWorkspacePtr)
{
    return nullptr;
}
QCoro::Task<void> UploaderWorkspaceScreenState::_createPrivateCollection(UploaderWorkspacePtr)
{
    co_return;
}
QCoro::Task<void> UploaderWorkspaceScreenState::_saveProject(UploaderProject)
{
    co_return;
}
QWidget* UploaderWorkspaceScreenState::projectCard(UploaderProject, bool)
{
    return nullptr;
}

// ---- Upload panel ----
QWidget* UploaderWorkspaceScreenState::_uploadWorkspace(QColor, std::vector<UploadCategory>)
{
    return nullptr;
}
QWidget* UploaderWorkspaceScreenState::_uploadDestinationControls(QColor)
{
    return nullptr;
}
QWidget* UploaderWorkspaceScreenState::_uploadCategoryCard(UploadCategory)
{
    return nullptr;
}
void UploaderWorkspaceScreenState::_selectCategory(UploadCategory) {}
QColor UploaderWorkspaceScreenState::_uploadCategoryTheme(UploadCategory)
{
    return QColor(0xC8, 0xF5, 0x6A);
}
std::optional<QLinearGradient> UploaderWorkspaceScreenState::_uploadCategoryGradient(UploadCategory, double)
{
    return std::nullopt;
}
QString UploaderWorkspaceScreenState::_uploadCategoryDescription(UploadCategory)
{
    return {};
}
std::vector<std::pair<QString, QString>> UploaderWorkspaceScreenState::_suggestedExportSettings(UploadCategory)
{
    return {};
}
QWidget* UploaderWorkspaceScreenState::_uploadCategoryIcon(UploadCategory, QColor, int)
{
    return nullptr;
}
QWidget* UploaderWorkspaceScreenState::_uploadSettingsInfo(UploadCategory)
{
    return nullptr;
}
QWidget* UploaderWorkspaceScreenState::_uploadFormatsInfo(ProjectArea)
{
    return nullptr;
}
QWidget* UploaderWorkspaceScreenState::_uploadInfo(QString, QString, TooltipKey, int)
{
    return nullptr;
}
QWidget* UploaderWorkspaceScreenState::_uploadPanelProgress(QColor, QString)
{
    return nullptr;
}
QWidget* UploaderWorkspaceScreenState::_uploadFileName(QString)
{
    return nullptr;
}
std::vector<DesktopDownloadFile> UploaderWorkspaceScreenState::_storedFilesForCategory() const
{
    return {};
}
QWidget* UploaderWorkspaceScreenState::_scanDismissButton(Json)
{
    return nullptr;
}
QCoro::Task<void> UploaderWorkspaceScreenState::_dismissFailedScan(QString)
{
    co_return;
}

// ---- File intake and checking ----
QCoro::Task<void> UploaderWorkspaceScreenState::_handleDrop(QStringList)
{
    co_return;
}
QCoro::Task<void> UploaderWorkspaceScreenState::_selectFiles()
{
    co_return;
}
QCoro::Task<void> UploaderWorkspaceScreenState::_selectFolder()
{
    co_return;
}
QStringList UploaderWorkspaceScreenState::_filesFromPaths(QStringList)
{
    return {};
}
QCoro::Task<void> UploaderWorkspaceScreenState::_prepareAndUpload(QStringList)
{
    co_return;
}

// ---- Upload run and scan polling ----
QCoro::Task<void> UploaderWorkspaceScreenState::_upload()
{
    co_return;
}
QCoro::Task<void> UploaderWorkspaceScreenState::_refreshScans()
{
    co_return;
}
QCoro::Task<bool> UploaderWorkspaceScreenState::_loadStoredFiles(bool)
{
    co_return true;
}

// ---- Collection sharing dialog (until the dialog lands) ----
QCoro::Task<void> UploaderWorkspaceScreenState::_shareWithClient()
{
    co_return;
}

} // namespace vorqa
