#pragma once
// Images shown from addresses and files under limits set per call: a byte budget, caps on side and
// pixel count checked on the header before any pixel is allocated, and a display width to scale to.

#include <functional>
#include <memory>
#include <optional>

#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <QCoroTask>

namespace vorqa {
class HttpClient;
}

namespace vorqa::ui {

struct ImageRequest {
    QUrl url;
    // At most this many bytes are fetched or read; more gives none.
    qint64 byteBudget = 16 * 1024 * 1024;
    // Caps on the image as its header declares it.
    int maxSide = 12000;
    qint64 maxPixels = 50'000'000;
    // The decoded image is scaled down to this width (0: not scaled).
    int displayWidth = 0;
    // Asked before an http(s) address is fetched (screens pass their media guard); none refuses all.
    std::function<bool(const QUrl&)> addressAllowed;
    // The one folder a file: address may lie in (after resolving links); empty refuses file: addresses.
    QString fileFolder;
};

// Fetches (no redirect, at most 4 at once) or reads, then decodes JPEG, PNG or WebP in a worker.
// Any failure is none, silently.
class ImageLoader {
public:
    static constexpr int maxConcurrentFetches = 4;

    explicit ImageLoader(std::shared_ptr<HttpClient> client = {});
    ~ImageLoader();

    // The process-wide loader.
    static ImageLoader& shared();

    QCoro::Task<std::optional<QImage>> load(ImageRequest request);

    // Decodes `bytes` under the request's caps (any thread).
    static std::optional<QImage> decode(const QByteArray& bytes, const ImageRequest& limits);

    struct State; // the client and the fetch slots

private:
    std::shared_ptr<State> state_;
};

class NetworkImage;

// The in-memory pixmaps of every shown image.
class ImageCache {
public:
    static std::optional<QPixmap> find(const QString& key);
    static void insert(const QString& key, const QPixmap& pixmap);
    // Drops every cached pixmap and blanks every live NetworkImage, then QPixmapCache::clear().
    static void clear();

private:
    friend class NetworkImage;
    static void attach(NetworkImage* image);
    static void detach(NetworkImage* image);
};

// Shows the image of a request, loaded through the shared loader and cached; blank while loading
// and when the load fails.
class NetworkImage : public QWidget {
    Q_OBJECT
public:
    explicit NetworkImage(QWidget* parent = nullptr);
    NetworkImage(ImageRequest request, QWidget* parent = nullptr);
    ~NetworkImage() override;

    void setRequest(ImageRequest request);
    bool hasImage() const { return !pixmap_.isNull(); }
    QPixmap pixmap() const { return pixmap_; }
    void clearImage();

    QSize sizeHint() const override;

signals:
    void loaded(bool ok);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QCoro::Task<void> fetch(ImageRequest request, quint64 serial);

    QPixmap pixmap_;
    quint64 serial_ = 0;
};

} // namespace vorqa::ui
