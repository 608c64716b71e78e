#pragma once
// The one HTTP client. Unlike Qt's defaults it follows no redirect unless asked, hands back every
// HTTP status (4xx and 5xx included) as a response with its headers and body, never sends a chunked
// request body, and can be closed: close() aborts every live request and fails later ones. Only
// transport failures raise, as HttpTransportError.
// Requests with a streamed body (bulk uploads) go out from a worker thread over a connection of their
// own (same OpenSSL, certificates checked), written in pieces of 1 MiB: Qt's upload path moves the
// body across threads 16 KiB at a time and cannot go faster than about a third of the link.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <QByteArray>
#include <QList>
#include <QUrl>
#include <QCoroTask>

#include "platform/errors.h"

class QNetworkReply;

namespace vorqa {

// No HTTP exchange took place or it broke off: refused connection, TLS failure, reset, a closed
// client. The message is the text form.
class HttpTransportError final : public Error {
public:
    explicit HttpTransportError(std::string message, bool closed = false, bool timedOut = false)
        : Error(message, message), closed_(closed), timedOut_(timedOut) {}
    // True when the request failed because its client was closed.
    bool closedClient() const noexcept { return closed_; }
    // True when the request's own time limit ended it.
    bool timedOut() const noexcept { return timedOut_; }

private:
    bool closed_;
    bool timedOut_;
};

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

// Case-insensitive look-up; none when the header is absent.
std::optional<QByteArray> findHeader(const HttpHeaders& headers, QByteArrayView name);

// A request body made while it is sent, never held whole: read() fills `data` with up to maxBytes of
// the body from `offset` on and answers how many it gave (at least 1), or -1 to break the request
// off. Called on a worker thread, with offsets rising from 0; a body is never asked for twice.
class HttpBodySource {
public:
    virtual ~HttpBodySource() = default;
    virtual qint64 read(qint64 offset, char* data, qint64 maxBytes) = 0;
};

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    HttpHeaders headers;
    // An in-memory body, sent with its length.
    QByteArray body;
    // A streamed body of exactly bodyLength bytes (overrides `body`), sent with Content-Length, never
    // chunked, never re-sent; redirects are then never followed. Only through send().
    std::shared_ptr<HttpBodySource> bodySource;
    qint64 bodyLength = -1;
    bool followRedirects = false;
    // At most this many body bytes are kept; the rest is cut off (see budgetExceeded). A streamed
    // upload's answer is still read to its end.
    std::optional<qint64> byteBudget;
    // The whole exchange must end within this: past it the reply is aborted (the server sees the
    // connection close) and the request raises HttpTransportError with timedOut().
    std::optional<std::chrono::milliseconds> timeLimit;
    // Called on the client's thread; total is -1 when unknown.
    std::function<void(qint64 sent, qint64 total)> onUploadProgress;
    std::function<void(qint64 received, qint64 total)> onDownloadProgress;
};

struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    QByteArray body;
    // The server sent more than the request's byte budget; `body` holds the budget's worth.
    bool budgetExceeded = false;

    std::optional<QByteArray> header(QByteArrayView name) const { return findHeader(headers, name); }
};

class HttpClient;

// A response whose body is read piece by piece. Obtained from HttpClient::openStream once the
// status line and headers have arrived.
class HttpStream final {
public:
    ~HttpStream();
    HttpStream(const HttpStream&) = delete;
    HttpStream& operator=(const HttpStream&) = delete;

    int status() const { return status_; }
    const HttpHeaders& headers() const { return headers_; }
    std::optional<QByteArray> header(QByteArrayView name) const { return findHeader(headers_, name); }

    // Up to maxBytes of the body, waiting for them if none are buffered; empty at the end of the
    // body (or when the byte budget is used up). Raises HttpTransportError when the body breaks off.
    QCoro::Task<QByteArray> read(qint64 maxBytes = 1 << 20);
    bool atEnd() const { return ended_; }
    bool budgetExceeded() const { return budgetExceeded_; }
    qint64 bytesRead() const { return bytesRead_; }
    // Stops the transfer; later reads return empty.
    void abort();

private:
    friend class HttpClient;
    struct Shared;
    HttpStream(std::shared_ptr<Shared> client, QNetworkReply* reply, std::optional<qint64> budget);

    std::shared_ptr<Shared> shared_;
    QNetworkReply* reply_;
    std::optional<qint64> budget_;
    int status_ = 0;
    HttpHeaders headers_;
    qint64 bytesRead_ = 0;
    bool ended_ = false;
    bool budgetExceeded_ = false;
};

class HttpClient final {
public:
    HttpClient();
    // Closes the client.
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // The whole response, whatever its status.
    QCoro::Task<HttpResponse> send(HttpRequest request);
    // The response once its headers have arrived; its body is read through the stream. Not for a
    // request with a bodySource.
    QCoro::Task<std::unique_ptr<HttpStream>> openStream(HttpRequest request);

    QCoro::Task<HttpResponse> get(QUrl url, HttpHeaders headers = {});
    QCoro::Task<HttpResponse> post(QUrl url, QByteArray body, QByteArray contentType, HttpHeaders headers = {});

    // Aborts every live request (they fail with a closed-client HttpTransportError, resumed from the
    // event loop, never from inside close()) and refuses later ones. A second call does nothing.
    void close();
    bool isClosed() const;

private:
    QCoro::Task<HttpResponse> sendFromSource(HttpRequest request);

    std::shared_ptr<HttpStream::Shared> shared_;
};

} // namespace vorqa
