#pragma once
// The page on which an account looks through one collection's files: eight fixed category folders
// (crumbs, tree, tiles), a name search, A–Z or Z–A, a grid or a list, and any file opened in the
// preview with previous and next over what the page lists. It never changes the collection.

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QPointer>
#include <QWidget>
#include <QCoroTask>

#include "vorqa_uploader/backend/creator_backend.h"
#include "vorqa_uploader/screens/shared_request.h"

class QGridLayout;
class QLabel;
class QLineEdit;
class QListView;
class QModelIndex;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace vorqa {

namespace ui {
class UiContext;
}

// One virtual folder of the browser.
struct ClientFolder {
    QString id;
    QString label;
    std::optional<QString> parent;
    QStringList categories; // empty for "other": it holds what no folder lists
    QString icon;
};

// The eight folders in display order.
const std::vector<ClientFolder>& clientFolders();
// The folder with that id; nullptr for none or an unknown id.
const ClientFolder* clientFolder(const std::optional<QString>& id);
// Whether the file lies in the folder (the root, an absent id, holds every file).
bool inClientFolder(const DesktopDownloadFile& file, const std::optional<QString>& folderId);
// The files of a folder, in the given order.
std::vector<DesktopDownloadFile> clientFolderFiles(const std::vector<DesktopDownloadFile>& files,
                                                   const std::optional<QString>& folderId);
// The files whose lower-cased name holds the trimmed, lower-cased search, sorted by lower-cased name
// then id (UTF-16 unit by unit); Z–A reverses the whole list, ties included.
std::vector<DesktopDownloadFile> matchingSorted(std::vector<DesktopDownloadFile> files, const QString& search,
                                                bool ascending);
// "3 files · 1.2 KB", "1 matching file · 10 B".
QString clientCountText(std::size_t count, qint64 bytes, bool matching = false);
// Columns of the grid for the width inside its padding: tiles of at most 250 with 8 between.
int clientGridColumns(int usableWidth);

class ClientBrowserModel;
class ClientBrowserDelegate;

class ClientProjectBrowserScreen final : public QWidget {
    Q_OBJECT
public:
    static constexpr int treeMinimumBodyWidth = 1000;

    ClientProjectBrowserScreen(std::shared_ptr<CreatorBackend> backend, UploaderProject project, QString spaceLabel,
                               QWidget* parent = nullptr);
    ~ClientProjectBrowserScreen() override;

    // Pushes the page with its title and actions; completes when it is popped.
    static QCoro::Task<void> open(QWidget* from, std::shared_ptr<CreatorBackend> backend, UploaderProject project,
                                  QString spaceLabel);
    // The title bar's actions: help and legal, "Home", "Refresh files".
    QList<QWidget*> titleActions();

    // State, read by the tests as the page shows it.
    const std::vector<DesktopDownloadFile>& _files() const { return files_; }
    std::optional<QString> _folderId() const { return folderId_; }
    bool _loading() const { return loading_; }
    std::optional<QString> _errorMessage() const { return errorMessage_; }
    bool _gridView() const { return gridView_; }
    bool _ascending() const { return ascending_; }
    int _loadGeneration() const { return loadGeneration_; }

    QCoro::Task<void> _load();
    std::vector<DesktopDownloadFile> _folderFiles(const std::optional<QString>& folderId) const;
    std::vector<const ClientFolder*> _visibleFolders() const;
    std::vector<DesktopDownloadFile> _visibleFiles() const;
    // The cached thumbnail address request of a file, started on first use.
    SharedUrlRequestPtr _thumbnail(const DesktopDownloadFile& file);
    void _openFolder(const std::optional<QString>& folderId);
    QCoro::Task<void> _openFile(DesktopDownloadFile file);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void redraw();
    void _contents();
    void _tree();
    void layoutTools();
    void updateCrumbs();
    void fitGrid();
    QString _searchText() const;
    QIcon _folderIcon(const ClientFolder& folder, int px = 24) const;
    void activate(const QModelIndex& index);

    std::shared_ptr<CreatorBackend> backend_;
    UploaderProject project_;
    QString spaceLabel_;
    std::shared_ptr<ui::UiContext> context_;

    std::vector<DesktopDownloadFile> files_;
    std::map<QString, SharedUrlRequestPtr> thumbnailUrls_;
    std::optional<QString> folderId_;
    std::optional<QString> errorMessage_;
    bool loading_ = true;
    bool gridView_ = true;
    bool ascending_ = true;
    int loadGeneration_ = 0;
    bool loadedOnce_ = false;
    bool previewOpen_ = false; // one preview at a time (a double click also activates)

    // Handed to the navigator's bar, which may delete them first.
    QList<QPointer<QWidget>> actions_;
    QLineEdit* search_ = nullptr;
    QPushButton* sort_ = nullptr;
    QToolButton* gridButton_ = nullptr;
    QToolButton* listButton_ = nullptr;
    QGridLayout* tools_ = nullptr;
    bool toolsWide_ = false;
    bool toolsPlaced_ = false;
    QWidget* header_ = nullptr;
    QToolButton* up_ = nullptr;
    QToolButton* parentCrumb_ = nullptr;
    QWidget* parentChevron_ = nullptr;
    QWidget* currentChevron_ = nullptr;
    QLabel* currentCrumb_ = nullptr;
    QWidget* tree_ = nullptr;
    std::vector<std::pair<std::optional<QString>, QToolButton*>> treeEntries_;
    QStackedWidget* contents_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    QLabel* emptyLabel_ = nullptr;
    QLabel* countLabel_ = nullptr;
    QListView* grid_ = nullptr;
    QListView* list_ = nullptr;
    ClientBrowserModel* model_ = nullptr;
    ClientBrowserDelegate* gridDelegate_ = nullptr;
    ClientBrowserDelegate* listDelegate_ = nullptr;
};

} // namespace vorqa
