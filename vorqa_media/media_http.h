#pragma once
// The guard on every media address a server hands us: an allow-list of storage hosts over https.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <QByteArray>
#include <QCoroTask>
#include <QUrl>

#include "platform/http_client.h"
#include "platform/service_config.h"

namespace vorqa {

// Returns `uri` unchanged when it is https, carries no user information, has no port or 443, and names
// a public-folder host (or a sub-domain of one) or an object-storage account host. The local
// configuration also admits 127.0.0.1 over http on any port. Otherwise raises FormatError.
QUrl checkedMediaUri(const QUrl& uri, const ServiceConfig& config = compiledServiceConfig());

struct MediaResponse {
    int status = 0;
    HttpHeaders headers;
    QByteArray body;
};

// A small media fetch with a hard byte budget: the address is checked first, no redirect is followed
// (a 3xx comes back as it is), no status is judged. A body over the budget, declared or counted, is a
// FormatError "The media response exceeds its allowed size." and its stream is cancelled.
QCoro::Task<MediaResponse> boundedMediaRequest(std::shared_ptr<HttpClient> client, QUrl uri, qint64 budget,
                                               QByteArray method = "GET", HttpHeaders headers = {},
                                               std::optional<QByteArray> body = std::nullopt,
                                               ServiceConfig config = compiledServiceConfig());

// The limits of a streamed media GET. A stall past either limit is a TimeoutError with its text.
struct MediaStreamLimits {
    std::chrono::milliseconds head{60000}; // until the status line and headers
    std::string headText = "The download stopped receiving data.";
    std::chrono::milliseconds idle{60000}; // between body chunks
    std::string idleText = "The download stopped receiving data.";
};

// A streamed media GET: identity encoding (so lengths and Content-Range match the bytes), no
// redirect, no Authorization, 1 MiB reads.
class MediaStream {
public:
    static constexpr qint64 chunkBytes = 1 << 20;

    // Checks the address, sends the GET and waits for the head within limits.head.
    static QCoro::Task<std::unique_ptr<MediaStream>> open(std::shared_ptr<HttpClient> client, QUrl uri,
                                                          HttpHeaders headers, MediaStreamLimits limits,
                                                          ServiceConfig config = compiledServiceConfig());
    ~MediaStream();

    int status() const;
    const HttpHeaders& headers() const;
    std::optional<QByteArray> header(QByteArrayView name) const;
    // The next chunk (at most chunkBytes), empty at the end; waits at most limits.idle.
    QCoro::Task<QByteArray> read();
    void abort();

private:
    MediaStream(std::shared_ptr<HttpStream> stream, MediaStreamLimits limits);
    std::shared_ptr<HttpStream> stream_;
    MediaStreamLimits limits_;
};

} // namespace vorqa
