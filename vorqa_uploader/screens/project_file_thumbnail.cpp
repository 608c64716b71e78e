/*
 * Draws stored files' thumbnails in two settings, a standalone button and the rows of an item
 * view, which share one image loader and one box painter. Painting never waits: it shows the
 * placeholder, a detached coroutine awaits the address and then the image, and a repaint follows
 * once the image is stored. The owner may be gone or pointed at something else by the time an
 * await returns, so each coroutine checks again after every wait before it writes. The widget
 * compares its context and current request, the delegate a weak pointer to its store and a
 * generation number.
 */
#include "vorqa_uploader/screens/project_file_thumbnail.h"

#include <cmath>

#include <QAbstractItemView>
#include <QPainter>
#include <QPainterPath>

#include "platform/async.h"
#include "platform/errors.h"
#include "platform/ui/icons.h"
#include "platform/ui/image_loader.h"
#include "platform/ui/messages.h"
#include "platform/ui/navigator.h"
#include "platform/ui/palette.h"
#include "platform/ui/plain_label.h"
#include "platform/ui/ui_context.h"
#include "vorqa_media/media_http.h"
#include "vorqa_uploader/screens/file_preview_dialog.h"

namespace vorqa {

// Both parameters are taken by value because they live in the coroutine's frame; references could
// dangle once the caller goes on while the load is suspended.
QCoro::Task<std::optional<QImage>> loadMediaImage(std::shared_ptr<CreatorBackend> backend, QUrl url,
                                                  MediaImageLimits limits)
{
    ui::ImageRequest request;
    request.url = std::move(url);
    request.byteBudget = limits.byteBudget;
    request.maxSide = limits.maxSide;
    request.maxPixels = limits.maxPixels;
    request.displayWidth = limits.displayWidth;
    const ServiceConfig config = backend->config();
    // The check works on a copy of the configuration, so it needs nothing from the backend when
    // the loader calls it. A FormatError means the address is refused and becomes false; an
    // exception of another type passes through.
    request.addressAllowed = [config](const QUrl& address) {
        try {
            checkedMediaUri(address, config);
            return true;
        } catch (const FormatError&) {
            return false;
        }
    };
    // Linked collections' pictures lie in the backend's preview folder; nothing else is read from disk.
    request.fileFolder = backend->_previewCacheDirectory.value_or(QString());
    co_return co_await ui::ImageLoader::shared().load(std::move(request));
}

// A null pointer and a null QImage both lead to the placeholder. The painter's state is saved
// first and restored on both ways out, so the clip, pen and hints don't leak into the caller's
// painting.
void paintThumbnailBox(QPainter& painter, const QRectF& box, const DesktopDownloadFile& file, const QColor& accent,
                       const QImage* image)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath rounded;
    rounded.addRoundedRect(box, 10, 10);
    if (image && !image->isNull()) {
        painter.setClipPath(rounded);
        // The larger ratio makes the image cover the box on both axes, and the clip cuts what
        // sticks out. A 300 x 200 image in a 140 x 140 box has ratios 0.47 and 0.7; 0.7 gives 210
        // x 140, so 35 px are lost on the left and on the right. The isNull() test above also
        // keeps these divisions from meeting a zero side.
        const double scale = std::max(box.width() / image->width(), box.height() / image->height());
        const QSizeF drawn(image->width() * scale, image->height() * scale);
        const QRectF target(box.center().x() - drawn.width() / 2, box.center().y() - drawn.height() / 2,
                            drawn.width(), drawn.height());
        painter.drawImage(target, *image);
        painter.restore();
        return;
    }
    QColor fill = accent;
    fill.setAlphaF(0.12);
    QColor border = accent;
    border.setAlphaF(0.25);
    painter.fillPath(rounded, fill);
    painter.setPen(QPen(border, 1));
    painter.drawPath(rounded.translated(0, 0));
    QColor mark = accent;
    mark.setAlphaF(0.82);
    const QString name = file.category == u"raw_videos" ? u"videocam"_qs : u"image"_qs;
    // Half the 24 px icon on either side of the centre: a box centred on 70 puts the icon at 58 to
    // 82.
    const QRect iconBox(QPoint(int(box.center().x() - 12), int(box.center().y() - 12)), QSize(24, 24));
    ui::icon(name, 24, mark).paint(&painter, iconBox);
    painter.restore();
}

// ---- The thumbnail widget -------------------------------------------------------------------

ProjectFileThumbnail::ProjectFileThumbnail(std::shared_ptr<CreatorBackend> backend, QString collectionId,
                                           DesktopDownloadFile file, QColor accent, qreal width, qreal height,
                                           SharedUrlRequestPtr url, std::function<void()> tap, DeleteAction del,
                                           QWidget* parent)
    : QAbstractButton(parent), backend_(std::move(backend)), collectionId_(std::move(collectionId)),
      file_(std::move(file)), accent_(accent), width_(width), height_(height), given_(std::move(url)),
      tap_(std::move(tap)), del_(std::move(del)), context_(ui::UiContext::create(this))
{
    setObjectName(u"file-thumbnail-"_qs + file_.id);
    setCursor(Qt::PointingHandCursor);
    setToolTip(u"Preview and download"_qs);
    setAccessibleName(file_.name + u" thumbnail"_qs);
    setAccessibleDescription(u"image"_qs);
    // An infinite width has no integer value to round, so that case leaves the width to the layout
    // and fixes only the height.
    if (std::isfinite(width_)) {
        setFixedSize(int(std::lround(width_)), int(std::lround(height_)));
    } else {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(int(std::lround(height_)));
    }
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (tap_) {
            tap_();
        } else {
            _openPreview();
        }
    });
    // Comes last because loading reads the backend, file, collection and context set up above.
    _load();
}

ProjectFileThumbnail::~ProjectFileThumbnail()
{
    // Waiting coroutines hold their own reference to this context and ask it whether the widget is
    // still mounted before they touch any member.
    context_->dispose();
}

QSize ProjectFileThumbnail::sizeHint() const
{
    // 160 is only a hint for the expanding case; the layout decides the real width.
    const int w = std::isfinite(width_) ? int(std::lround(width_)) : 160;
    return QSize(w, int(std::lround(height_)));
}

void ProjectFileThumbnail::setArguments(QString collectionId, DesktopDownloadFile file, SharedUrlRequestPtr url)
{
    // Compared before the moves below overwrite the old values. Going from a given request to
    // none, or back, also counts as a change.
    const bool same = collectionId == collectionId_ && file.id == file_.id
                      && file.previewFileId == file_.previewFileId && url == given_;
    collectionId_ = std::move(collectionId);
    file_ = std::move(file);
    given_ = std::move(url);
    setAccessibleName(file_.name + u" thumbnail"_qs);
    // The new file is stored even when nothing is asked again, since its name and category still
    // feed the accessible name, the placeholder and the preview.
    if (!same) _load();
    update();
}

void ProjectFileThumbnail::_load()
{
    // A request given by the caller wins over the widget's own. url_ must be set before follow()
    // starts, because follow() compares against it to see whether it is still current.
    url_ = given_ ? given_ : SharedUrlRequest::start(backend_->projectFileThumbnailUrl(file_, collectionId_));
    // The old picture goes at once, so the placeholder stands in until the new one arrives and a
    // file is never shown with another's image.
    image_.reset();
    startDetached(follow(url_));
}

QCoro::Task<void> ProjectFileThumbnail::follow(SharedUrlRequestPtr request)
{
    // Copies kept in the coroutine's frame outlive the widget; members may be read again only
    // after mounted() has answered true.
    const std::shared_ptr<ui::UiContext> context = context_;
    const std::shared_ptr<CreatorBackend> backend = backend_;
    const std::optional<QUrl> address = co_await request->wait();
    // mounted() has to be tested first, as url_ is read through the widget. A different url_ means
    // a later _load() took over, and this answer is dropped.
    if (!context->mounted() || url_ != request || !address) co_return;
    std::optional<QImage> image = co_await loadMediaImage(backend, *address, thumbnailImageLimits);
    if (!context->mounted() || url_ != request || !image) co_return;
    image_ = std::move(image);
    update();
}

void ProjectFileThumbnail::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The half-pixel inset centres the 1 px border on whole pixels and keeps it inside the widget:
    // a 140 px side runs from 0.5 to 139.5.
    paintThumbnailBox(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), file_, accent_,
                      image_ ? &*image_ : nullptr);
}

void ProjectFileThumbnail::_openPreview()
{
    // Over the page, not this widget: lists rebuild their rows while the dialog stays open.
    QWidget* owner = window();
    if (ui::Navigator* navigator = ui::Navigator::of(this)) owner = navigator->currentWidget();
    auto* dialog = new ProjectFilePreviewDialog(
        backend_, collectionId_, file_, accent_,
        SharedUrlRequest::start(backend_->projectFilePreviewUrl(file_, collectionId_)), std::nullopt, {}, {},
        std::nullopt, del_, owner);
    // The lambda captures nothing and takes the dialog as a parameter, which is kept in the
    // coroutine's frame. Captures would vanish with the temporary lambda while the coroutine was
    // still suspended. The QPointer turns null if the dialog is deleted first.
    startDetached([](QPointer<ProjectFilePreviewDialog> shown) -> QCoro::Task<void> {
        if (shown) co_await ui::Navigator::showDialog(shown);
    }(dialog));
}

// ---- The delegate ---------------------------------------------------------------------------

struct ProjectFileThumbnailDelegate::Store {
    // Shared by the map and the coroutine filling it, so clearing the map doesn't free an entry
    // still in use.
    struct Entry {
        SharedUrlRequestPtr request;
        std::optional<QImage> image;
    };
    std::shared_ptr<CreatorBackend> backend;
    QString collectionId;
    RequestFor requestFor;
    std::map<QString, std::shared_ptr<Entry>> entries;
    std::vector<QPointer<QAbstractItemView>> views;
    quint64 generation = 0;

    // The file id alone is the key: a file whose other fields changed gets its old entry until
    // reset(). An entry whose address or image failed stays too, so repaints don't ask again.
    std::shared_ptr<Entry> entryFor(const std::shared_ptr<Store>& self, const DesktopDownloadFile& file)
    {
        auto found = entries.find(file.id);
        if (found != entries.end()) return found->second;
        auto entry = std::make_shared<Entry>();
        entry->request = requestFor ? requestFor(file)
                                    : SharedUrlRequest::start(backend->projectFileThumbnailUrl(file, collectionId));
        entries.emplace(file.id, entry);
        startDetached(follow(self, entry, generation));
        return entry;
    }

    // Holds the store weakly, so a slow answer doesn't keep it alive after the last delegate is
    // gone.
    static QCoro::Task<void> follow(std::weak_ptr<Store> weak, std::shared_ptr<Entry> entry, quint64 generation)
    {
        const SharedUrlRequestPtr request = entry->request;
        const std::optional<QUrl> address = co_await request->wait();
        std::shared_ptr<Store> store = weak.lock();
        if (!store || store->generation != generation || !address) co_return;
        const std::shared_ptr<CreatorBackend> backend = store->backend;
        // Lets go of the store while the image loads; only the backend is needed for that.
        store.reset();
        std::optional<QImage> image = co_await loadMediaImage(backend, *address, thumbnailImageLimits);
        store = weak.lock();
        if (!store || store->generation != generation || !image) co_return;
        entry->image = std::move(image);
        // Every view sharing the store repaints its whole viewport, because an entry doesn't know
        // its rows.
        for (const QPointer<QAbstractItemView>& view : store->views) {
            if (view) view->viewport()->update();
        }
    }
};

ProjectFileThumbnailDelegate::ProjectFileThumbnailDelegate(std::shared_ptr<CreatorBackend> backend,
                                                           QString collectionId, QColor accent,
                                                           QAbstractItemView* view, RequestFor requestFor)
    : QStyledItemDelegate(view), store_(std::make_shared<Store>()), accent_(accent)
{
    store_->backend = std::move(backend);
    store_->collectionId = std::move(collectionId);
    store_->requestFor = std::move(requestFor);
    store_->views.emplace_back(view);
}

ProjectFileThumbnailDelegate::~ProjectFileThumbnailDelegate() = default;

void ProjectFileThumbnailDelegate::reset()
{
    // Raising the number retires coroutines already under way: one started at 0 finds 1 and ends
    // without storing or repainting. Delegates sharing this store are reset together.
    ++store_->generation;
    store_->entries.clear();
}

// This delegate's views join the other's store, and its own requests and images are given up.
// Calling it before the first paint avoids asking for the same files twice. The accent stays its
// own.
void ProjectFileThumbnailDelegate::shareWith(ProjectFileThumbnailDelegate& other)
{
    for (const QPointer<QAbstractItemView>& view : store_->views) {
        if (view) other.store_->views.push_back(view);
    }
    store_ = other.store_;
}

void ProjectFileThumbnailDelegate::paintThumbnail(QPainter& painter, const QRectF& box,
                                                  const DesktopDownloadFile& file) const
{
    const std::shared_ptr<Store::Entry> entry = store_->entryFor(store_, file);
    paintThumbnailBox(painter, box, file, accent_, entry->image ? &*entry->image : nullptr);
}

void ProjectFileThumbnailDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const
{
    const QVariant value = index.data(thumbnail_roles::file);
    if (!value.canConvert<DesktopDownloadFile>()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const DesktopDownloadFile file = value.value<DesktopDownloadFile>();
    painter->save();
    const QRectF row(option.rect);
    // The 54 px box starts 8 px in and is centred by its half, 27. Text starts at 74, which is 8 +
    // 54 + a 12 px gap, and the 82 taken off the width leaves 8 px free on the right.
    paintThumbnail(*painter, QRectF(row.left() + 8, row.center().y() - 27, 54, 54), file);
    QFont bold = option.font;
    bold.setBold(true);
    const QRectF text(row.left() + 74, row.top() + 6, row.width() - 82, row.height() - 12);
    painter->setFont(bold);
    painter->setPen(ui::colors::text);
    painter->drawText(QRectF(text.left(), text.top(), text.width(), text.height() / 2),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      QFontMetrics(bold).elidedText(file.name, Qt::ElideRight, int(text.width())));
    painter->setFont(option.font);
    painter->setPen(ui::colors::mutedText);
    painter->drawText(QRectF(text.left(), text.center().y(), text.width(), text.height() / 2),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, _formatBytes(file.size));
    painter->restore();
}

QSize ProjectFileThumbnailDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    // 66 is the 54 px thumbnail with 6 px above and below.
    return QSize(std::max(option.rect.width(), 200), 66);
}

} // namespace vorqa
