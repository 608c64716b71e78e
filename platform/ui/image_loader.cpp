/*
 * Loads images from http(s) addresses or local files and shows them in widgets.
 * ImageLoader::load() turns a request into bytes, through a limited number of fetch slots or a
 * read bound to one folder, and decodes them in a worker. NetworkImage asks the cache first,
 * starts a detached fetch on a miss, and compares serial numbers to drop results that come too
 * late. The cache and its set of live widgets are process-wide and have no lock, so they belong to
 * the GUI thread.
 */
#include "platform/ui/image_loader.h"

#include <coroutine>
#include <deque>

#include <QBuffer>
#include <QCache>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMetaObject>
#include <QPainter>
#include <QPixmapCache>
#include <QSet>

#include "platform/async.h"
#include "platform/http_client.h"

namespace vorqa::ui {

struct ImageLoader::State : std::enable_shared_from_this<State> {
    std::shared_ptr<HttpClient> client;
    // Slots in use; a slot passed on to a waiter stays counted.
    int active = 0;
    std::deque<std::coroutine_handle<>> waiting;

    HttpClient& http()
    {
        // Made at the first remote fetch, so a loader that only reads files builds no client.
        if (!client) client = std::make_shared<HttpClient>();
        return *client;
    }
};

namespace {

// One of the loader's fetch slots; the next waiter resumes from the event loop when it is freed.
class FetchSlot {
public:
    explicit FetchSlot(std::shared_ptr<ImageLoader::State> state) : state_(std::move(state)) {}
    // A copy would give the same slot back twice.
    FetchSlot(const FetchSlot&) = delete;
    FetchSlot& operator=(const FetchSlot&) = delete;
    ~FetchSlot()
    {
        if (!held_) return;
        // The count drops only when nobody waits. With 4 active and 2 waiting, a finished fetch
        // leaves 4 active and 1 waiting.
        if (state_->waiting.empty()) {
            --state_->active;
            return;
        }
        // The slot passes straight to the next waiter.
        const auto next = state_->waiting.front();
        state_->waiting.pop_front();
        // Queued, because a direct resume would run the next load inside this destructor.
        QMetaObject::invokeMethod(qApp, [next] { next.resume(); }, Qt::QueuedConnection);
    }

    bool await_ready()
    {
        if (state_->active < ImageLoader::maxConcurrentFetches) {
            ++state_->active;
            held_ = true;
        }
        return held_;
    }
    void await_suspend(std::coroutine_handle<> handle)
    {
        held_ = true;
        state_->waiting.push_back(handle);
    }
    void await_resume() const noexcept {}

private:
    std::shared_ptr<ImageLoader::State> state_;
    bool held_ = false;
};

// The file's bytes when it lies inside `folder` (links resolved) and fits the budget.
std::optional<QByteArray> readInside(const QString& path, const QString& folder, qint64 budget)
{
    if (folder.isEmpty()) return std::nullopt;
    // Canonical paths have links and ".." resolved, so the prefix test below compares real
    // locations. They are empty for something that does not exist.
    const QString root = QFileInfo(folder).canonicalFilePath();
    const QFileInfo info(path);
    const QString file = info.canonicalFilePath();
    if (root.isEmpty() || file.isEmpty() || !info.isFile()) return std::nullopt;
    // The slash keeps siblings out: without it, "/a/cache2/x.png" would pass for the folder
    // "/a/cache".
    if (!file.startsWith(QDir(root).absolutePath() + QLatin1Char('/'))) return std::nullopt;
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly)) return std::nullopt;
    // One byte more than allowed is enough to tell: with a budget of 10, a file of 10 bytes
    // passes, and a longer one yields 11 and is refused without being read whole.
    QByteArray bytes = input.read(budget + 1);
    if (bytes.size() > budget) return std::nullopt;
    return bytes;
}

} // namespace

ImageLoader::ImageLoader(std::shared_ptr<HttpClient> client) : state_(std::make_shared<State>())
{
    state_->client = std::move(client);
}

ImageLoader::~ImageLoader() = default;

ImageLoader& ImageLoader::shared()
{
    static ImageLoader loader;
    return loader;
}

// Goes from cheap checks to costly ones: format, declared size, both caps, and only then the
// pixels. The reader's allocation limit is in MiB, from 4 bytes a pixel rounded down plus one, so
// 40,000,000 pixels give 153.
std::optional<QImage> ImageLoader::decode(const QByteArray& bytes, const ImageRequest& limits)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    const QByteArray format = reader.format();
    // Other formats that Qt's plugins could read stop here, whatever the address or the server
    // called them.
    if (format != "jpeg" && format != "png" && format != "webp") return std::nullopt;

    // The header's size, refused before any pixel is allocated.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) return std::nullopt;
    if (size.width() > limits.maxSide || size.height() > limits.maxSide) return std::nullopt;
    // Widened before multiplying: 50000 x 50000 is 2,500,000,000, too much for a 32-bit int.
    const qint64 pixels = qint64(size.width()) * size.height();
    if (pixels > limits.maxPixels) return std::nullopt;
    // Qt's own cap (128 MB by default) would refuse a large preview silently: it follows the caps.
    reader.setAllocationLimit(int(std::min<qint64>((pixels * 4) / (1024 * 1024) + 1, 1 << 30)));

    if (limits.displayWidth > 0 && size.width() > limits.displayWidth) {
        // Rounded in whole numbers and at least 1: an image of 2000 x 1 at width 100 gives (100 +
        // 1000) / 2000 = 0, and a height of 0 would be no valid size.
        const int height = std::max(1, int((qint64(size.height()) * limits.displayWidth + size.width() / 2) / size.width()));
        reader.setScaledSize(QSize(limits.displayWidth, height));
    }
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    return image;
}

QCoro::Task<std::optional<QImage>> ImageLoader::load(ImageRequest request)
{
    // Whatever the client, the worker or the caller's guard throws ends as nullopt, like the other
    // failures.
    try {
        // The load works on this copy and not on the member, since the loader may be destroyed
        // while it is suspended.
        const auto state = state_;
        const QUrl url = request.url;
        QByteArray bytes;
        if (url.isLocalFile()) {
            const QString path = url.toLocalFile();
            const QString folder = request.fileFolder;
            const qint64 budget = request.byteBudget;
            auto read = co_await runInWorker([path, folder, budget] { return readInside(path, folder, budget); });
            if (!read) co_return std::nullopt;
            bytes = std::move(*read);
        } else {
            const QString scheme = url.scheme().toLower();
            if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) co_return std::nullopt;
            // Asked before a slot is taken, so a refused address neither waits in the queue nor
            // holds up others.
            if (!request.addressAllowed || !request.addressAllowed(url)) co_return std::nullopt;
            // Given back at the end of this block, so the decoding below does not occupy a fetch
            // slot.
            FetchSlot slot(state);
            co_await slot;
            HttpRequest get;
            get.url = url;
            // A redirect could lead to an address the guard has not been asked about; it ends at
            // the status check instead.
            get.followRedirects = false;
            get.byteBudget = request.byteBudget;
            const HttpResponse response = co_await state->http().send(std::move(get));
            if (response.status != 200 || response.budgetExceeded) co_return std::nullopt;
            bytes = response.body;
        }
        co_return co_await runInWorker([bytes = std::move(bytes), request] { return decode(bytes, request); });
    } catch (...) {
        co_return std::nullopt;
    }
}

namespace {

struct CacheStore {
    // Cost in kibibytes of pixels; 256 MiB in all.
    QCache<QString, QPixmap> pixmaps{256 * 1024};
    // Not owned. Widgets enter in their constructor and leave in their destructor, so clear()
    // meets no deleted one.
    QSet<NetworkImage*> live;
};

CacheStore& store()
{
    static CacheStore cache;
    return cache;
}

QString keyOf(const ImageRequest& request)
{
    // The width belongs to the key because pixmaps are stored as scaled: one address at widths 100
    // and 0 makes two entries, ending in "@100" and "@0".
    return request.url.toString(QUrl::FullyEncoded) + QLatin1Char('@') + QString::number(request.displayWidth);
}

} // namespace

std::optional<QPixmap> ImageCache::find(const QString& key)
{
    // Returned by value, as the cache owns the stored object and may evict it at a later insert.
    if (const QPixmap* pixmap = store().pixmaps.object(key)) return *pixmap;
    return std::nullopt;
}

void ImageCache::insert(const QString& key, const QPixmap& pixmap)
{
    // 800 x 500 costs 1,600,000 / 1024 = 1562; the smallest pixmaps cost 1, so that they count as
    // well.
    const qint64 cost = std::max<qint64>(1, qint64(pixmap.width()) * pixmap.height() * 4 / 1024);
    store().pixmaps.insert(key, new QPixmap(pixmap), cost);
}

void ImageCache::clear()
{
    store().pixmaps.clear();
    // This also raises each widget's serial, so a fetch still running can neither bring its
    // picture back nor refill the cache.
    for (NetworkImage* image : std::as_const(store().live)) image->clearImage();
    QPixmapCache::clear();
}

void ImageCache::attach(NetworkImage* image)
{
    store().live.insert(image);
}

void ImageCache::detach(NetworkImage* image)
{
    store().live.remove(image);
}

NetworkImage::NetworkImage(QWidget* parent) : QWidget(parent)
{
    ImageCache::attach(this);
}

NetworkImage::NetworkImage(ImageRequest request, QWidget* parent) : NetworkImage(parent)
{
    setRequest(std::move(request));
}

NetworkImage::~NetworkImage()
{
    ImageCache::detach(this);
}

// A cache hit emits loaded(true) before this returns, a miss emits once the fetch ends, and an
// empty address leaves the widget blank without a signal.
void NetworkImage::setRequest(ImageRequest request)
{
    clearImage();
    if (request.url.isEmpty()) return;
    if (const auto cached = ImageCache::find(keyOf(request))) {
        pixmap_ = *cached;
        update();
        emit loaded(true);
        return;
    }
    startDetached(fetch(std::move(request), serial_));
}

void NetworkImage::clearImage()
{
    // A load still on its way is dropped.
    ++serial_;
    pixmap_ = QPixmap();
    update();
}

QCoro::Task<void> NetworkImage::fetch(ImageRequest request, quint64 serial)
{
    QPointer<NetworkImage> self(this);
    // Taken now, because the request is moved away in the next statement.
    const QString key = keyOf(request);
    const std::optional<QImage> image = co_await ImageLoader::shared().load(std::move(request));
    // The widget may be gone or have a newer request: after two setRequest calls on a new widget
    // the fetches carry 1 and 2, and the first finds 2 and gives up.
    if (!self || self->serial_ != serial) co_return;
    if (!image) {
        emit self->loaded(false);
        co_return;
    }
    self->pixmap_ = QPixmap::fromImage(*image);
    ImageCache::insert(key, self->pixmap_);
    self->update();
    // Emitted last, since a slot connected to it may delete the widget.
    emit self->loaded(true);
}

QSize NetworkImage::sizeHint() const
{
    return pixmap_.isNull() ? QSize(64, 64) : pixmap_.size();
}

void NetworkImage::paintEvent(QPaintEvent*)
{
    if (pixmap_.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Fitted and centred: 400 x 300 in a widget of 200 x 200 becomes 200 x 150, drawn 25 pixels
    // from the top.
    const QSize fitted = pixmap_.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    painter.drawPixmap(target, pixmap_);
}

} // namespace vorqa::ui
