#pragma once
// A collection's active files and its 30-day file trash, a page. Every change is the backend's; both
// lists are reloaded after each one, and only the newest reload is shown.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QWidget>
#include <QCoroTask>

#include "platform/ui/ui_context.h"
#include "vorqa_uploader/backend/creator_trash.h"
#include "vorqa_uploader/backend/desktop_download_file.h"
#include "vorqa_uploader/backend/uploader_workspace.h"

class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;
class QStandardItemModel;
class QTabBar;
class QVBoxLayout;

namespace vorqa {

class CreatorBackend;
class FileManagerDelegate;

class CreatorFileManagerScreen : public QWidget {
    Q_OBJECT
public:
    CreatorFileManagerScreen(std::shared_ptr<CreatorBackend> backend, UploaderProject project, QWidget* parent = nullptr);
    ~CreatorFileManagerScreen() override;

    ui::UiContextPtr context() const { return context_; }
    const UploaderProject& project() const { return project_; }

    // ---- State, by its names ----
    std::vector<DesktopDownloadFile> _files;
    std::vector<CreatorTrashItem> _trashItems;
    bool _loadingFiles = true;
    QSet<QString> _busyKeys;
    std::optional<QString> _loadError;
    // The newest reload; an older one answering later changes nothing.
    quint64 _filesToken = 0;

    QCoro::Task<void> _load();
    QCoro::Task<bool> _moveToTrash(DesktopDownloadFile file, bool fromPreview = false);
    QCoro::Task<void> _moveAllToTrash();
    QCoro::Task<void> _restore(CreatorTrashItem item);
    QCoro::Task<void> _deletePermanently(CreatorTrashItem item);
    QCoro::Task<void> _emptyTrash();
    static QString _categoryLabel(const QString& category);
    // Whole days from now to the expiry, truncated, 0 to 30.
    static int _daysRemaining(const QDateTime& expiresAt, const QDateTime& now);
    // The lower-cased name up to its last dot; whole without a dot or with only a leading one.
    static QString _stem(const QString& name);

    // Updates the widgets from the state.
    void build();
    // Opens a file's preview, whose delete action moves the file to the trash.
    QCoro::Task<void> _openPreview(DesktopDownloadFile file);

private:
    // A trash action under its busy key: the lists reload after it; a failure shows as the load error.
    QCoro::Task<void> _whileBusy(QString key, std::function<QCoro::Task<void>()> action);
    QWidget* trashRow(const CreatorTrashItem& item);

    std::shared_ptr<CreatorBackend> backend_;
    UploaderProject project_;
    ui::UiContextPtr context_;

    QTabBar* tabs_ = nullptr;
    QStackedWidget* body_ = nullptr;
    QWidget* loading_ = nullptr;
    QWidget* content_ = nullptr;
    QLabel* banner_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QPushButton* moveAll_ = nullptr;
    QLabel* noFiles_ = nullptr;
    QListView* fileList_ = nullptr;
    QStandardItemModel* fileModel_ = nullptr;
    FileManagerDelegate* delegate_ = nullptr;
    QPushButton* emptyTrash_ = nullptr;
    QLabel* noTrash_ = nullptr;
    QWidget* trashList_ = nullptr;
    QVBoxLayout* trashRows_ = nullptr;
    bool previewOpen_ = false;
};

// "Move file to Trash?": true once the file is in the trash, false when declined or the context is
// gone; a failure of the move is the caller's.
QCoro::Task<bool> _confirmAndTrashFile(ui::UiContextPtr context, std::shared_ptr<CreatorBackend> backend,
                                       DesktopDownloadFile file, QString projectId);

} // namespace vorqa
