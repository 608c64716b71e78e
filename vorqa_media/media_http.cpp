/*
 * Checks media addresses against an allow-list of hosts, then fetches from them either whole
 * within a byte budget or as a stream of chunks. Both routes call checkedMediaUri before opening a
 * stream and filter the caller's headers through mediaHeaders. Both also turn redirects off, since
 * a redirect could lead to a host that was not checked. MediaStream shares its HttpStream with the
 * read in progress, so a read that timed out may outlive the object.
 */
#include "vorqa_media/media_http.h"

#include <QRegularExpression>

#include "platform/async.h"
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
    // Wants exactly 32 hex digits before the domain, optionally preceded by a prefix of 1 to 63
    // characters and a dot, such as "a.b-c.". Anchoring refuses text after the domain, and
    // escaping keeps the domain's dots literal. Only lower-case letters match, so the caller must
    // lower both arguments first.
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

    // Stands before the https and port checks so that any port passes, but after the
    // user-information check, which still applies.
    if (config.loopbackMedia && scheme == QLatin1String("http") && host == QLatin1String("127.0.0.1")) return uri;

    if (scheme != QLatin1String("https")) refuse();
    if (uri.port() != -1 && uri.port() != 443) refuse();
    for (const QString& domain : config.megaDomains) {
        if (isOnDomain(host, domain.toLower())) return uri;
    }
    if (isObjectStorageAccountHost(host, config.objectStorageDomain.toLower())) return uri;
    refuse();
}

namespace {

constexpr const char* oversizeText = "The media response exceeds its allowed size.";

std::optional<qint64> declaredLength(const HttpHeaders& headers)
{
    const auto value = findHeader(headers, "Content-Length");
    if (!value) return std::nullopt;
    bool ok = false;
    const qint64 length = value->trimmed().toLongLong(&ok);
    // A value that is not a number counts as undeclared, which leaves the budget to the count made
    // while reading.
    return ok ? std::optional<qint64>(length) : std::nullopt;
}

// Media requests never authenticate and never accept a transformed body.
HttpHeaders mediaHeaders(HttpHeaders headers)
{
    HttpHeaders out;
    for (auto& header : headers) {
        if (header.first.compare("Authorization", Qt::CaseInsensitive) == 0) continue;
        if (header.first.compare("Accept-Encoding", Qt::CaseInsensitive) == 0) continue;
        out.append(std::move(header));
    }
    out.append(std::pair<QByteArray, QByteArray>("Accept-Encoding", "identity"));
    return out;
}

// Takes the pointer by value because a coroutine keeps such parameters in its frame. With a
// reference, the stream could be freed while the read is suspended.
QCoro::Task<QByteArray> readFrom(std::shared_ptr<HttpStream> stream, qint64 maxBytes)
{
    co_return co_await stream->read(maxBytes);
}

QCoro::Task<std::unique_ptr<HttpStream>> openFrom(std::shared_ptr<HttpClient> client, HttpRequest request)
{
    co_return co_await client->openStream(std::move(request));
}

} // namespace

QCoro::Task<MediaResponse> boundedMediaRequest(std::shared_ptr<HttpClient> client, QUrl uri, qint64 budget,
                                               QByteArray method, HttpHeaders headers,
                                               std::optional<QByteArray> body, ServiceConfig config)
{
    HttpRequest request;
    request.url = checkedMediaUri(uri, config);
    request.method = std::move(method);
    request.followRedirects = false;
    request.headers = mediaHeaders(std::move(headers));
    if (body) request.body = *body;

    auto stream = co_await client->openStream(std::move(request));
    MediaResponse response;
    response.status = stream->status();
    response.headers = stream->headers();
    if (const auto length = declaredLength(response.headers); length && *length > budget) {
        stream->abort();
        throw FormatError(oversizeText);
    }
    for (;;) {
        QByteArray chunk = co_await stream->read(MediaStream::chunkBytes);
        if (chunk.isEmpty()) break;
        // Tested before appending, so the body never grows past the budget: with 5000 allowed and
        // 4500 held, a chunk of 500 bytes is kept and one of 501 is refused.
        if (response.body.size() + chunk.size() > budget) {
            stream->abort();
            throw FormatError(oversizeText);
        }
        response.body += chunk;
    }
    co_return response;
}

MediaStream::MediaStream(std::shared_ptr<HttpStream> stream, MediaStreamLimits limits)
    : stream_(std::move(stream)), limits_(std::move(limits))
{
}

MediaStream::~MediaStream()
{
    // An unfinished download stops with its owner. After a timed-out read this is a second abort
    // of the same stream.
    abort();
}

QCoro::Task<std::unique_ptr<MediaStream>> MediaStream::open(std::shared_ptr<HttpClient> client, QUrl uri,
                                                             HttpHeaders headers, MediaStreamLimits limits,
                                                             ServiceConfig config)
{
    HttpRequest request;
    request.url = checkedMediaUri(uri, config);
    request.followRedirects = false;
    request.headers = mediaHeaders(std::move(headers));
    // The opening task keeps the client alive if the head never comes and the wait gives up.
    std::unique_ptr<HttpStream> stream =
        co_await withTimeout(openFrom(client, std::move(request)), limits.head, limits.headText);
    // Uses new because the constructor is private, so make_unique cannot call it.
    co_return std::unique_ptr<MediaStream>(new MediaStream(std::shared_ptr<HttpStream>(std::move(stream)), limits));
}

int MediaStream::status() const
{
    return stream_->status();
}

const HttpHeaders& MediaStream::headers() const
{
    return stream_->headers();
}

std::optional<QByteArray> MediaStream::header(QByteArrayView name) const
{
    return stream_->header(name);
}

QCoro::Task<QByteArray> MediaStream::read()
{
    // The read task holds the stream, so a stall that gives up leaves nothing dangling.
    try {
        // The idle limit starts afresh with each call, so it bounds the wait for one chunk and not
        // the whole download.
        co_return co_await withTimeout(readFrom(stream_, chunkBytes), limits_.idle, limits_.idleText);
    } catch (const TimeoutError&) {
        stream_->abort();
        throw;
    }
}

void MediaStream::abort()
{
    if (stream_) stream_->abort();
}

} // namespace vorqa
