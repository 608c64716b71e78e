#pragma once
// The workspace: the last screen of the gate chain, for creators and recipients. The screen lives as
// long as its signed-in account; each session check hands it the fresh account (setAccount). Its one
// state object holds the snapshot, the open collection with its uploads, the busy flags that lock
// actions, and three timers. A state change mutates fields, then asks for one coalesced refresh()
// that updates the widgets already built, so focus and scroll survive.

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QColor>
#include <QFuture>
#include <QLinearGradient>
#include <QMetaObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <QCoroTask>

#include "platform/json.h"
#include "platform/long_timer.h"
#include "platform/ui/ui_context.h"
#include "vorqa_connections/connections_gateway.h"
#include "vorqa_media/upload_category.h"
#include "vorqa_uploader/backend/desktop_download_file.h"
#include "vorqa_uploader/backend/desktop_session.h"
#include "vorqa_uploader/backend/uploader_workspace.h"
#include "vorqa_uploader/screens/account_screen.h"
#include "vorqa_uploader/screens/screen_lifetime.h"
#include "vorqa_uploader/screens/workspace/workspace_rules.h"

class QAbstractButton;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace vorqa {

class CreatorBackend;
class SharingBlockNotices;

// One local file of an intake and its upload.
struct UploadRow {
    QString file;
    UploadCategory category = UploadCategory::instagram;
    std::optional<QString> fileId;
    double progress = 0;
    QString status = QStringLiteral("Checking file\u2026");
    std::optional<QString> detail;
    bool checked = false;
    bool transferred = false;
    bool failed = false;
};

// One collection download as its card shows it.
struct ProjectDownload {
    QString statusText = QStringLiteral("Choose a download folder\u2026");
    double progress = 0;
    bool started = false;
};

// Lets an information button open its own tooltip on demand.
struct TooltipHandle {
    QPointer<QWidget> button;
};
using TooltipKey = std::shared_ptr<TooltipHandle>;

class UploaderWorkspaceScreen;

class UploaderWorkspaceScreenState : public QObject {
    Q_OBJECT
public:
    UploaderWorkspaceScreenState(UploaderWorkspaceScreen* screen, std::shared_ptr<CreatorBackend> backend,
                                 SharedDesktopAccount account);
    ~UploaderWorkspaceScreenState() override;

    // Stops the timers and lifecycle reactions; coroutines still running find the screen gone.
    void dispose();
    bool mounted() const { return context_->mounted(); }
    ui::UiContextPtr context() const { return context_; }
    const std::shared_ptr<CreatorBackend>& backend() const { return backend_; }
    SharedDesktopAccount account() const { return account_; }

    // The guard's rebuild: the fresh account is shown; a new sharing revision reloads in place.
    void setAccount(SharedDesktopAccount account);
    // Asks for one redraw of everything built, from the event loop.
    void refresh();
    // Redraws now (tests and the coalesced refresh).
    void refreshNow();

    // ---- Fields, by their names ----
    UploaderWorkspacePtr _workspace;
    std::optional<UploaderProject> _selectedProject;
    UploadCategory _selectedCategory = UploadCategory::instagram;
    ProjectArea _selectedArea = ProjectArea::signatureEdits;
    CreatorView _creatorView = CreatorView::home;
    SharedDesktopAccount _editedAccount;
    std::vector<std::shared_ptr<UploadRow>> _uploadRows;
    TooltipKey _signatureFormatsTooltipKey = std::make_shared<TooltipHandle>();
    TooltipKey _rawFormatsTooltipKey = std::make_shared<TooltipHandle>();
    std::map<UploadCategory, TooltipKey> _settingsTooltipKeys;
    bool _dragging = false;
    std::optional<QString> _statusMessage;
    std::optional<QString> _lastError;
    DesktopProjectContents _storedContents;
    bool _loadingStoredFiles = false;
    quint64 _storedFilesToken = 0;
    std::vector<Json> _scanEntries;
    quint64 _scanToken = 0;
    QSet<QString> _dismissingScanIds;
    QSet<QString> _dismissedScanIds;
    std::map<QString, std::shared_ptr<ProjectDownload>> _downloads;
    QFuture<void> _downloadQueue; // the tail of the download chain; starts completed
    std::map<QString, QString> _projectMessages;
    QSet<QString> _savingProjectIds;
    QSet<QString> _deletingProjectIds;
    bool _loading = true;
    bool _uploading = false;
    bool _checking = false;
    bool _savingProject = false;
    bool _savingRawSharing = false;
    quint64 _loadToken = 0;
    QTimer _scanTimer;
    QTimer _editingRequestsTimer;
    LongTimer _subscriptionExpiryTimer; // active while a plan expiry is armed
    bool _refreshingSubscription = false;
    std::optional<QString> _latestEditingRequestId;
    bool _checkingEditingRequests = false;
    bool _openingEditingRequests = false;
    bool _hasNewEditingRequest = false;
    // An intake runs from its pick or drop until its rows are added or it ends.
    bool _intakeOpen = false;
    // Tokens come from one counter, so a freed token can never match a new one; 0 is none.
    quint64 _tokenCounter = 0;
    // Counts the snapshots stored in _workspace, for the block notices' refresh token.
    quint64 _snapshotSerial = 0;

    quint64 _newToken() { return ++_tokenCounter; }
    // The profile dialog's account while its photo version is ahead, else the screen's.
    SharedDesktopAccount _currentAccount() const;
    // uid, sharing revision and snapshot serial: the block notices reload whenever one changes.
    quint64 _noticesToken() const;

    // ---- Workspace state and loading ----
    QCoro::Task<void> _load(bool showLoading = true);
    void _setProject(std::optional<UploaderProject> project);
    QCoro::Task<void> _checkEditingRequests();
    void _scheduleSubscriptionExpiry();
    QCoro::Task<void> _refreshSubscriptionAtExpiry();

    // ---- Frame and creator home ----
    QWidget* _creatorLanding(UploaderWorkspacePtr workspace);
    QAbstractButton* _landingCard(QString subtitle, QString icon, std::function<void()> action, QString title,
                                  int width);
    QCoro::Task<void> _openEditingRequests(std::optional<UploaderProject> project = std::nullopt);
    QCoro::Task<void> _editProfile();
    QCoro::Task<void> _openWatermarkSettings();
    QCoro::Task<void> _openInstagramSettings();
    QCoro::Task<void> _openClientPool();
    QCoro::Task<void> _openCollectionTrash();
    QCoro::Task<void> _showStoragePlans();
    QCoro::Task<void> _confirmSignOut();
    // The recipient pool's collection opener; StateError when nothing matches.
    QCoro::Task<void> _openSharedCollection(SharedCollectionRef ref);

    // ---- Recipient workspace ----
    QWidget* _clientWorkspace(UploaderWorkspacePtr workspace);
    QWidget* _privateCollectionWorkspace(UploaderProject project, UploaderWorkspacePtr workspace);
    QCoro::Task<void> _createPrivateCollection(UploaderWorkspacePtr workspace);
    QCoro::Task<void> _saveProject(UploaderProject project);
    QWidget* projectCard(UploaderProject project, bool personal);

    // ---- Collection download queue ----
    QCoro::Task<void> _downloadProject(UploaderProject project);

    // ---- Creator collections view ----
    QWidget* _creatorProjects(UploaderWorkspacePtr workspace);
    QWidget* _projectLadderItem(UploaderProject project, int position, int count);
    QWidget* _projectPanel();
    QWidget* _collectionHeader();
    QWidget* _collectionToolbar(UploaderProject project);
    QWidget* _projectDetailChip(QString icon, QString text);
    QWidget* _projectAreaWorkspace();
    QWidget* _projectAreaSegment(ProjectArea area, QString summary, QString icon, QString title);
    void _selectProjectArea(ProjectArea area);
    QCoro::Task<void> _selectProject(std::optional<UploaderProject> project);
    QCoro::Task<void> _addProject();
    QCoro::Task<void> _editProject();
    QCoro::Task<void> _manageProjectFiles();

    // ---- RAW sharing switch ----
    QWidget* _rawSharingControl();
    QCoro::Task<void> _setRawSharing(bool enabled);
    QCoro::Task<void> _saveRawSharing(bool enabled, bool enforceLogo);

    // ---- Upload panel ----
    QWidget* _uploadWorkspace(QColor accent, std::vector<UploadCategory> categories);
    QWidget* _uploadDestinationControls(QColor accent);
    QWidget* _uploadCategoryCard(UploadCategory category);
    void _selectCategory(UploadCategory category);
    static QColor _uploadCategoryTheme(UploadCategory category);
    static std::optional<QLinearGradient> _uploadCategoryGradient(UploadCategory category, double opacity);
    static QString _uploadCategoryDescription(UploadCategory category);
    static std::vector<std::pair<QString, QString>> _suggestedExportSettings(UploadCategory category);
    QWidget* _uploadCategoryIcon(UploadCategory category, QColor color, int size);
    QWidget* _uploadSettingsInfo(UploadCategory category);
    QWidget* _uploadFormatsInfo(ProjectArea area);
    QWidget* _uploadInfo(QString label, QString richText, TooltipKey key, int size);
    QWidget* _uploadPanelProgress(QColor color, QString text);
    QWidget* _uploadFileName(QString text);
    std::vector<DesktopDownloadFile> _storedFilesForCategory() const;
    QWidget* _scanDismissButton(Json entry);
    QCoro::Task<void> _dismissFailedScan(QString fileId);
    QCoro::Task<bool> _deletePreviewFile(UploaderProject project, DesktopDownloadFile file);

    // ---- File intake and checking ----
    QCoro::Task<void> _handleDrop(QStringList paths);
    QCoro::Task<void> _selectFiles();
    QCoro::Task<void> _selectFolder();
    QStringList _filesFromPaths(QStringList paths);
    QCoro::Task<void> _prepareAndUpload(QStringList files);

    // ---- Upload run and scan polling ----
    QCoro::Task<void> _upload();
    QCoro::Task<void> _refreshScans();
    QCoro::Task<bool> _loadStoredFiles(bool showLoading = true);

    // ---- Collection sharing and trash actions ----
    QCoro::Task<void> _shareProjectWithClient(QString projectId, QString clientId);
    QCoro::Task<void> _shareWithClient();
    QCoro::Task<void> _deletePersonalProject(UploaderProject project);

    // The window's width as the size rules read it.
    int windowWidth() const;

signals:
    // After every redraw: pieces built by other features update themselves from the state.
    void changed();

private:
    void buildFrame();
    void refreshAppBar();
    void refreshBody();
    void refreshLanding();
    void refreshProjects();
    void onResumed();
    void afterNewRevision();

    UploaderWorkspaceScreen* screen_;
    std::shared_ptr<CreatorBackend> backend_;
    SharedDesktopAccount account_;
    ui::UiContextPtr context_;
    QMetaObject::Connection resumed_;
    bool refreshQueued_ = false;

    struct Frame;
    std::unique_ptr<Frame> ui_;
};

class UploaderWorkspaceScreen : public AccountScreen, public DisposableScreen {
    Q_OBJECT
public:
    UploaderWorkspaceScreen(std::shared_ptr<CreatorBackend> backend, SharedDesktopAccount account,
                            QWidget* parent = nullptr);
    ~UploaderWorkspaceScreen() override;

    void setAccount(SharedDesktopAccount account) override;
    void dispose() override;

    UploaderWorkspaceScreenState* state() const { return state_.get(); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::unique_ptr<UploaderWorkspaceScreenState> state_;
};

} // namespace vorqa
