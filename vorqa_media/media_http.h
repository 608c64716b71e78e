#pragma once
// The guard on every media address a server hands us: an allow-list of storage hosts over https.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <QTimer>
#include <QUrl>
#include <QCoroTask>

#include "platform/errors.h"
#include "platform/http_client.h"
#include "platform/service_config.h"

namespace vorqa {

// Returns `uri` unchanged when it is https, carries no user information, has no port or 443, and names
// a public-folder host (or a sub-domain of one) or an object-storage account host. The local
// configuration also admits 127.0.0.1 over http on any port. Otherwise raises FormatError.
QUrl checkedMediaUri(const QUrl& uri, const ServiceConfig& config = compiledServiceConfig());

// The time limits of one streamed media GET, with the texts their TimeoutErrors carry.
struct MediaStreamLimits {
    std::chrono::milliseconds head;
    std::string headMessage;
    std::chrono::milliseconds idle; // between two pieces of the body
    std::string idleMessage;
};

// A streamed media GET: the address passes checkedMediaUri before anything is sent; the request asks
// for identity encoding (Qt would decompress, and counts stop matching), follows no redirect and is
// read through a 1 MiB buffer. A time-out closes the client, so give each stream a client of its own.
class MediaStream final {
public:
    static QCoro::Task<std::unique_ptr<MediaStream>> open(std::shared_ptr<HttpClient> client, QUrl url,
                                                          MediaStreamLimits limits, HttpHeaders headers = {},
                                                          const ServiceConfig& config = compiledServiceConfig());
    ~MediaStream();

    int status() const { return stream_->status(); }
    const HttpHeaders& headers() const { return stream_->headers(); }
    // The next piece of the body; empty at its end. TimeoutError after the idle limit.
    QCoro::Task<QByteArray> read();

private:
    struct Watch;
    MediaStream(std::shared_ptr<Watch> watch, std::unique_ptr<HttpStream> stream);

    std::shared_ptr<Watch> watch_;
    std::unique_ptr<HttpStream> stream_;
};

} // namespace vorqa
