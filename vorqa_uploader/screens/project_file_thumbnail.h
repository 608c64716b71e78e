#pragma once
// The small picture of one stored file: its thumbnail address asked once, the image decoded 420 px
// wide and drawn to cover its box, a quiet placeholder whenever there is none. A tap opens the file's
// preview unless the caller taps for itself. Lists paint the same thumbnails through
// ProjectFileThumbnailDelegate, which asks for an address only when a row is first painted.

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QCoroTask>

#include "vorqa_uploader/backend/creator_backend.h"
#include "vorqa_uploader/screens/shared_request.h"

class QAbstractItemView;

namespace vorqa {

namespace ui {
class UiContext;
}

using DeleteAction = std::function<QCoro::Task<bool>()>;

// Roles of the rows a ProjectFileThumbnailDelegate paints.
namespace thumbnail_roles {
inline constexpr int key = Qt::UserRole + 1;  // element key, such as "browser-file-<id>"
inline constexpr int file = Qt::UserRole + 2; // the DesktopDownloadFile, as QVariant
} // namespace thumbnail_roles

// What one media image may cost before it is shown.
struct MediaImageLimits {
    qint64 byteBudget;
    int maxSide;
    qint64 maxPixels;
    int displayWidth; // 0: full size
};
// Thumbnails: 64 MiB, decoded 420 px wide.
inline constexpr MediaImageLimits thumbnailImageLimits{64LL << 20, 12000, 50'000'000, 420};
// Previews: 256 MiB, full size up to 40,000 px a side and 120,000,000 pixels.
inline constexpr MediaImageLimits previewImageLimits{256LL << 20, 40000, 120'000'000, 0};

// The image at a media address through the image loader: http(s) only past checkedMediaUri, file:
// only inside the backend's preview folder. None for a refused address or anything that fails.
QCoro::Task<std::optional<QImage>> loadMediaImage(std::shared_ptr<CreatorBackend> backend, QUrl url,
                                                  MediaImageLimits limits);

// Paints a file's box: the image scaled to cover and cropped, else the placeholder (accent at 12 %,
// border at 25 %, radius 10, a 24 px video camera for "raw_videos", else a picture).
void paintThumbnailBox(QPainter& painter, const QRectF& box, const DesktopDownloadFile& file, const QColor& accent,
                       const QImage* image);

class ProjectFileThumbnail final : public QAbstractButton {
    Q_OBJECT
public:
    // A width of infinity fills the width the parent offers.
    ProjectFileThumbnail(std::shared_ptr<CreatorBackend> backend, QString collectionId, DesktopDownloadFile file,
                         QColor accent, qreal width, qreal height, SharedUrlRequestPtr url = {},
                         std::function<void()> tap = {}, DeleteAction del = {}, QWidget* parent = nullptr);
    ~ProjectFileThumbnail() override;

    // The parent shows the thumbnail again: a new request only when the collection, the file's id,
    // its preview file id or the given request (by pointer) differs.
    void setArguments(QString collectionId, DesktopDownloadFile file, SharedUrlRequestPtr url = {});

    SharedUrlRequestPtr _url() const { return url_; }
    bool hasImage() const { return image_.has_value(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void _load();
    QCoro::Task<void> follow(SharedUrlRequestPtr request);
    void _openPreview();

    std::shared_ptr<CreatorBackend> backend_;
    QString collectionId_;
    DesktopDownloadFile file_;
    QColor accent_;
    qreal width_;
    qreal height_;
    SharedUrlRequestPtr given_;
    std::function<void()> tap_;
    DeleteAction del_;
    SharedUrlRequestPtr url_;
    std::optional<QImage> image_;
    std::shared_ptr<ui::UiContext> context_;
};

// Paints the thumbnail of each row's file (thumbnail_roles::file). A row's address is asked on its
// first paint, and kept per file id until reset(); scrolling, sorting and switching views ask nothing.
class ProjectFileThumbnailDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using RequestFor = std::function<SharedUrlRequestPtr(const DesktopDownloadFile&)>;

    // Without `requestFor` the delegate asks projectFileThumbnailUrl itself, once per file id.
    ProjectFileThumbnailDelegate(std::shared_ptr<CreatorBackend> backend, QString collectionId, QColor accent,
                                 QAbstractItemView* view, RequestFor requestFor = {});
    ~ProjectFileThumbnailDelegate() override;

    // A new load: requests and images are forgotten.
    void reset();
    // Both delegates then keep one set of requests and images (a grid and a list of the same rows).
    void shareWith(ProjectFileThumbnailDelegate& other);
    // The thumbnail of the file in `box`; starts the file's request on first use.
    void paintThumbnail(QPainter& painter, const QRectF& box, const DesktopDownloadFile& file) const;

    // A 54 px thumbnail row with the name and size.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    QColor accent() const { return accent_; }

private:
    struct Store;
    std::shared_ptr<Store> store_;
    QColor accent_;
};

} // namespace vorqa

Q_DECLARE_METATYPE(vorqa::DesktopDownloadFile)
