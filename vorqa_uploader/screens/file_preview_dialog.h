#pragma once
// One stored file as a zoomable preview, downloaded under its own name or, where that name cannot
// be used on Windows, under a Save As name that keeps its extension; an existing file is replaced
// only after the user says so. Busy while downloading or deleting: then nothing else can start and
// the dialog stays open.

#include <functional>
#include <memory>
#include <optional>

#include <QColor>
#include <QGraphicsView>
#include <QImage>
#include <QPointer>
#include <QCoroTask>

#include "platform/ui/guarded_dialog.h"
#include "vorqa_uploader/backend/creator_backend.h"
#include "vorqa_uploader/screens/project_file_thumbnail.h"
#include "vorqa_uploader/screens/shared_request.h"

class QGraphicsPixmapItem;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace vorqa {

namespace ui {
class UiContext;
}

// The Save As check of a typed name: its name problem (255 bytes), else "Keep the original <ext>
// file extension." when its lower-cased extension is not `extension`; none when it may be used.
std::optional<QString> saveAsProblem(const QString& typed, const QString& extension);

// Whether downloading to `path` needs the replace question: lstat finds a regular file or a
// symbolic link (dangling ones too). A folder is no file to replace; the download refuses it.
bool downloadTargetExists(const QString& path);

// The preview image of an address: full size within 256 MiB, sides of at most 40,000 and at most
// 120,000,000 pixels; none when refused or failing.
QCoro::Task<std::optional<QImage>> loadPreviewImage(std::shared_ptr<CreatorBackend> backend, QUrl url);

// A picture to pan by dragging and zoom by wheel or pinch, from 1× (fitted) to 8×.
class ZoomableImageView final : public QGraphicsView {
    Q_OBJECT
public:
    static constexpr double maximumZoom = 8.0;

    explicit ZoomableImageView(QWidget* parent = nullptr);
    void setImage(const QImage& image);
    bool hasImage() const;
    QSize imageSize() const;
    // 1.0 is the picture fitted to the view.
    double zoom() const { return zoom_; }
    // Multiplies the zoom, kept between 1 and 8, about a point of the viewport.
    void zoomBy(double factor, QPointF anchor);

protected:
    bool event(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyZoom();

    QGraphicsPixmapItem* item_ = nullptr;
    double zoom_ = 1.0;
};

// Asks for a download name that keeps the file's extension. The chosen text comes back exactly as
// typed, through chosen(), when the dialog finishes with Accepted.
class SaveFilenameDialog final : public ui::GuardedDialog {
    Q_OBJECT
public:
    SaveFilenameDialog(QString problem, QString extension, QWidget* parent = nullptr);
    QString chosen() const { return chosen_; }
    // Runs the dialog; none when cancelled or dismissed.
    static QCoro::Task<std::optional<QString>> ask(QWidget* parent, QString problem, QString extension);

private:
    void save();

    QString extension_;
    QLineEdit* field_ = nullptr;
    QLabel* error_ = nullptr;
    QString chosen_;
};

class FilePreviewContent;

class ProjectFilePreviewDialog final : public ui::GuardedDialog {
    Q_OBJECT
public:
    ProjectFilePreviewDialog(std::shared_ptr<CreatorBackend> backend, QString collectionId, DesktopDownloadFile file,
                             QColor accent, SharedUrlRequestPtr previewUrl, std::optional<QString> sharedBy = {},
                             std::function<void()> previous = {}, std::function<void()> next = {},
                             std::optional<QString> position = {}, DeleteAction del = {}, QWidget* parent = nullptr);
    ~ProjectFilePreviewDialog() override;

    // Shows another file with a fresh state ("file-preview-<id>"); the browser's previous and next.
    void showFile(QString collectionId, DesktopDownloadFile file, SharedUrlRequestPtr previewUrl,
                  std::optional<QString> sharedBy, std::function<void()> previous, std::function<void()> next,
                  std::optional<QString> position, DeleteAction del);

    FilePreviewContent* content() const { return content_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    friend class FilePreviewContent;
    std::shared_ptr<CreatorBackend> backend_;
    QColor accent_;
    FilePreviewContent* content_ = nullptr;
};

// The state of one file's preview; a new file gets a new one.
class FilePreviewContent final : public QWidget {
    Q_OBJECT
public:
    FilePreviewContent(ProjectFilePreviewDialog* dialog, QString collectionId, DesktopDownloadFile file,
                       SharedUrlRequestPtr previewUrl, std::optional<QString> sharedBy, std::function<void()> previous,
                       std::function<void()> next, std::optional<QString> position, DeleteAction del);
    ~FilePreviewContent() override;

    bool busy() const { return downloading_ || deleting_; }
    bool _downloading() const { return downloading_; }
    bool _deleting() const { return deleting_; }
    double _progress() const { return progress_; }
    std::optional<QString> _message() const { return message_; }
    std::optional<QString> _errorMessage() const { return errorMessage_; }
    const DesktopDownloadFile& file() const { return file_; }
    ZoomableImageView* viewer() const { return viewer_; }

    QCoro::Task<void> _download();
    QCoro::Task<void> _delete();
    // Left and right arrows on their first press; false when the key was not taken.
    bool handleKey(QKeyEvent* event);

protected:
    // A focused button would take the arrows to move the focus.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void redraw();
    void scheduleRedraw();
    void _previewUnavailable();
    QCoro::Task<void> followPreview(SharedUrlRequestPtr request);
    QCoro::Task<bool> confirmReplace(QString name);

    ProjectFilePreviewDialog* dialog_;
    QString collectionId_;
    DesktopDownloadFile file_;
    std::function<void()> previous_;
    std::function<void()> next_;
    DeleteAction del_;
    std::shared_ptr<ui::UiContext> context_;

    bool downloading_ = false;
    bool deleting_ = false;
    double progress_ = 0.0;
    std::optional<QString> message_;
    std::optional<QString> errorMessage_;
    bool redrawPending_ = false;

    QStackedWidget* panel_ = nullptr;
    ZoomableImageView* viewer_ = nullptr;
    QWidget* unavailable_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QLabel* messageLabel_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    QPushButton* previousButton_ = nullptr;
    QPushButton* nextButton_ = nullptr;
    QPushButton* deleteButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;
    QPushButton* downloadButton_ = nullptr;
};

} // namespace vorqa
