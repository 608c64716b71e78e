#include "vorqa_media/media_http.h"

#include <QRegularExpression>
#include <QTimer>

#include "platform/errors.h"

namespace vorqa {
namespace {

[[noreturn]] void refuse()
{
    throw FormatError("The media download address is not an approved secure storage provider.");
}

bool isOnDomain(const QString& host, const QString& domain)
{
    return host == domain || host.endsWith(QLatin1Char('.') + domain);
}

bool isObjectStorageAccountHost(const QString& host, const QString& domain)
{
    if (domain.isEmpty()) return false;
    const QRegularExpression shape(QRegularExpression::anchoredPattern(
        QStringLiteral("(?:[a-z0-9][a-z0-9.-]{0,62}\\.)?[a-f0-9]{32}\\.") + QRegularExpression::escape(domain)));
    return shape.match(host).hasMatch();
}

} // namespace

QUrl checkedMediaUri(const QUrl& uri, const ServiceConfig& config)
{
    if (!uri.isValid() || !uri.userInfo().isEmpty()) refuse();
    const QString host = uri.host(QUrl::FullyEncoded).toLower();
    const QString scheme = uri.scheme().toLower();

    if (config.loopbackMedia && scheme == QLatin1String("http") && host == QLatin1String("127.0.0.1")) return uri;

    if (scheme != QLatin1String("https")) refuse();
    if (uri.port() != -1 && uri.port() != 443) refuse();
    for (const QString& domain : config.megaDomains) {
        if (isOnDomain(host, domain.toLower())) return uri;
    }
    if (isObjectStorageAccountHost(host, config.objectStorageDomain.toLower())) return uri;
    refuse();
}

// Closes the client when a limit passes, and turns the resulting transport error into the limit's
// TimeoutError.
struct MediaStream::Watch {
    std::shared_ptr<HttpClient> client;
    MediaStreamLimits limits;
    QTimer timer;
    std::optional<TimeoutError> armed;
    std::optional<TimeoutError> fired;

    void arm(const std::string& message, std::chrono::milliseconds limit)
    {
        armed.emplace(message, limit);
        timer.start(limit);
    }

    template <typename T>
    QCoro::Task<T> guard(QCoro::Task<T> task)
    {
        try {
            T value = co_await std::move(task);
            timer.stop();
            co_return value;
        } catch (const HttpTransportError&) {
            timer.stop();
            if (fired) throw *fired;
            throw;
        }
    }
};

MediaStream::MediaStream(std::shared_ptr<Watch> watch, std::unique_ptr<HttpStream> stream)
    : watch_(std::move(watch)), stream_(std::move(stream))
{
}

MediaStream::~MediaStream()
{
    watch_->timer.stop();
}

QCoro::Task<std::unique_ptr<MediaStream>> MediaStream::open(std::shared_ptr<HttpClient> client, QUrl url,
                                                           MediaStreamLimits limits, HttpHeaders headers,
                                                           const ServiceConfig& config)
{
    checkedMediaUri(url, config);
    auto watch = std::make_shared<Watch>();
    watch->client = client;
    watch->limits = std::move(limits);
    watch->timer.setSingleShot(true);
    QObject::connect(&watch->timer, &QTimer::timeout, [raw = watch.get()] {
        raw->fired = raw->armed;
        raw->client->close();
    });

    HttpRequest request;
    request.url = std::move(url);
    request.headers = std::move(headers);
    request.headers.append(std::pair<QByteArray, QByteArray>("Accept-Encoding", "identity"));
    request.followRedirects = false;
    watch->arm(watch->limits.headMessage, watch->limits.head);
    std::unique_ptr<HttpStream> stream = co_await watch->guard(client->openStream(std::move(request)));
    co_return std::unique_ptr<MediaStream>(new MediaStream(std::move(watch), std::move(stream)));
}

QCoro::Task<QByteArray> MediaStream::read()
{
    auto watch = watch_;
    watch->arm(watch->limits.idleMessage, watch->limits.idle);
    co_return co_await watch->guard(stream_->read(1 << 20));
}

} // namespace vorqa
