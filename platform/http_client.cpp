#include "platform/http_client.h"

#include <coroutine>
#include <set>
#include <stdexcept>
#include <vector>

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSet>
#include <QThreadPool>
#include <QTimer>

#include "platform/async.h"
#include "platform/http_body_sender.h"

namespace vorqa {

namespace {

constexpr const char* closedText = detail::closedClientText;
constexpr const char* timedOutText = "The request timed out.";
// Set on a reply that its own time limit aborted.
constexpr const char* timedOutProperty = "vorqaTimedOut";
constexpr qint64 readBufferBytes = 1 << 20;

// Qt reports 4xx and 5xx answers as reply errors of these kinds; they are responses to us. Anything
// else (refused, reset, TLS, timed out, cancelled, a body that could not be re-sent) is transport.
bool isHttpStatusError(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return true;
    default:
        return false;
    }
}

bool hasStatus(const QNetworkReply* reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

bool isFollowedRedirect(const QNetworkReply* reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Qt drops the Location header once it starts following, so the status alone decides; a
    // redirect Qt refuses to follow ends the reply instead.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Suspends until the reply shows any sign of progress (headers, body bytes, the end) and resumes
// from the event loop, so a reply aborted inside close() never runs its awaiting code inside close().
class ReplyActivity {
public:
    ReplyActivity(QNetworkReply* reply, QObject* context) : reply_(reply), context_(context) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        struct Wake {
            bool fired = false;
            std::vector<QMetaObject::Connection> connections;
        };
        auto wake = std::make_shared<Wake>();
        QPointer<QObject> context = context_;
        auto fire = [wake, handle, context]() {
            if (wake->fired) return;
            wake->fired = true;
            for (const auto& c : wake->connections) QObject::disconnect(c);
            QMetaObject::invokeMethod(context.data(), [handle] { handle.resume(); }, Qt::QueuedConnection);
        };
        wake->connections.push_back(QObject::connect(reply_, &QNetworkReply::metaDataChanged, context_, fire));
        wake->connections.push_back(QObject::connect(reply_, &QNetworkReply::readyRead, context_, fire));
        wake->connections.push_back(QObject::connect(reply_, &QNetworkReply::finished, context_, fire));
    }
    void await_resume() const noexcept {}

private:
    QNetworkReply* reply_;
    QObject* context_;
};

} // namespace

std::optional<QByteArray> findHeader(const HttpHeaders& headers, QByteArrayView name)
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return std::nullopt;
}

struct HttpStream::Shared {
    // The context outlives every reply: queued resumptions are bound to it.
    QObject context;
    QNetworkAccessManager manager;
    QSet<QNetworkReply*> live;
    std::set<std::shared_ptr<detail::BodySender>> senders;
    bool closed = false;

    void close()
    {
        if (closed) return;
        closed = true;
        const auto replies = live;
        for (QNetworkReply* reply : replies) reply->abort();
        for (const auto& sender : senders) sender->cancel();
    }
};

namespace {

// Streamed uploads block a thread each for as long as they run; they must not take the pool that
// CPU work waits on.
QThreadPool& uploadThreads()
{
    static QThreadPool* pool = [] {
        auto* threads = new QThreadPool;
        threads->setMaxThreadCount(4);
        return threads;
    }();
    return *pool;
}

[[noreturn]] void throwTransport(bool closedClient, const QNetworkReply* reply, const QString& text)
{
    if (closedClient) throw HttpTransportError(closedText, true);
    if (reply && reply->property(timedOutProperty).toBool()) throw HttpTransportError(timedOutText, false, true);
    throw HttpTransportError(text.toStdString());
}

} // namespace

HttpStream::HttpStream(std::shared_ptr<Shared> shared, QNetworkReply* reply, std::optional<qint64> budget)
    : shared_(std::move(shared)), reply_(reply), budget_(budget)
{
}

HttpStream::~HttpStream()
{
    abort();
}

void HttpStream::abort()
{
    if (!reply_) return;
    ended_ = true;
    QNetworkReply* reply = std::exchange(reply_, nullptr);
    shared_->live.remove(reply);
    // Aborting wakes a read still waiting on this reply; it then finds the stream ended.
    if (reply->isRunning()) reply->abort();
    reply->disconnect(&shared_->context);
    reply->deleteLater();
}

QCoro::Task<QByteArray> HttpStream::read(qint64 maxBytes)
{
    if (ended_ || !reply_ || maxBytes <= 0) co_return QByteArray();
    // Keep the client's manager alive while this read waits, whatever happens to its owner.
    const std::shared_ptr<Shared> shared = shared_;
    while (reply_ && reply_->bytesAvailable() == 0 && !reply_->isFinished()) {
        co_await ReplyActivity(reply_, &shared->context);
    }
    if (!reply_) co_return QByteArray();
    if (reply_->bytesAvailable() > 0) {
        if (budget_ && bytesRead_ >= *budget_) {
            budgetExceeded_ = true;
            abort();
            co_return QByteArray();
        }
        qint64 take = maxBytes;
        if (budget_) take = std::min(take, *budget_ - bytesRead_);
        QByteArray chunk = reply_->read(take);
        bytesRead_ += chunk.size();
        co_return chunk;
    }
    // Finished with nothing left to read.
    const QNetworkReply::NetworkError error = reply_->error();
    const QString errorText = reply_->errorString();
    const QPointer<QNetworkReply> reply = reply_;
    abort();
    if (error != QNetworkReply::NoError && !isHttpStatusError(error)) throwTransport(shared->closed, reply.data(), errorText);
    co_return QByteArray();
}

HttpClient::HttpClient() : shared_(std::make_shared<HttpStream::Shared>())
{
    // Redirects stay visible to the caller unless a request asks otherwise.
    shared_->manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

HttpClient::~HttpClient()
{
    close();
}

void HttpClient::close()
{
    shared_->close();
}

bool HttpClient::isClosed() const
{
    return shared_->closed;
}

QCoro::Task<std::unique_ptr<HttpStream>> HttpClient::openStream(HttpRequest request)
{
    const std::shared_ptr<HttpStream::Shared> shared = shared_;
    if (shared->closed) throw HttpTransportError(closedText, true);
    if (request.bodySource) throw std::logic_error("A streamed body goes through send().");

    QNetworkRequest qrequest(request.url);
    for (const auto& [name, value] : request.headers) qrequest.setRawHeader(name, value);
    qrequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                          int(request.followRedirects ? QNetworkRequest::NoLessSafeRedirectPolicy
                                                      : QNetworkRequest::ManualRedirectPolicy));
    qrequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    qrequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);

    QNetworkReply* reply = nullptr;
    if (request.method == "GET" && request.body.isEmpty()) {
        reply = shared->manager.get(qrequest);
    } else if (request.method == "HEAD") {
        reply = shared->manager.head(qrequest);
    } else {
        qrequest.setHeader(QNetworkRequest::ContentLengthHeader, request.body.size());
        reply = shared->manager.sendCustomRequest(qrequest, request.method, request.body);
    }
    shared->live.insert(reply);
    // Qt buffers an unread body without limit; a streamed read takes it piece by piece.
    reply->setReadBufferSize(readBufferBytes);
    if (request.onUploadProgress) {
        auto callback = request.onUploadProgress;
        QObject::connect(reply, &QNetworkReply::uploadProgress, &shared->context,
                         [callback](qint64 sent, qint64 total) { callback(sent, total); });
    }
    if (request.onDownloadProgress) {
        auto callback = request.onDownloadProgress;
        QObject::connect(reply, &QNetworkReply::downloadProgress, &shared->context,
                         [callback](qint64 received, qint64 total) { callback(received, total); });
    }

    if (request.timeLimit) {
        // Owned by the reply, so it goes when the reply does; a finished reply stops it.
        auto* timer = new QTimer(reply);
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, reply, [reply] {
            reply->setProperty(timedOutProperty, true);
            reply->abort();
        });
        QObject::connect(reply, &QNetworkReply::finished, timer, &QTimer::stop);
        timer->start(std::chrono::duration_cast<std::chrono::milliseconds>(*request.timeLimit));
    }

    std::unique_ptr<HttpStream> stream(new HttpStream(shared, reply, request.byteBudget));
    // A redirect Qt is about to follow shows its headers first; wait for the final answer.
    const bool follow = request.followRedirects;
    auto headersReady = [follow](QNetworkReply* r) {
        if (r->isFinished()) return true;
        if (!hasStatus(r)) return false;
        return !(follow && isFollowedRedirect(r));
    };
    while (stream->reply_ && !headersReady(stream->reply_)) {
        co_await ReplyActivity(stream->reply_, &shared->context);
    }
    if (!stream->reply_ || !hasStatus(stream->reply_)) {
        const QString errorText = stream->reply_ ? stream->reply_->errorString() : QString();
        const QPointer<QNetworkReply> failed = stream->reply_;
        stream->abort();
        throwTransport(shared->closed, failed.data(), errorText);
    }
    stream->status_ = stream->reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    for (const auto& pair : stream->reply_->rawHeaderPairs()) stream->headers_.append({pair.first, pair.second});
    co_return stream;
}

QCoro::Task<HttpResponse> HttpClient::sendFromSource(HttpRequest request)
{
    const std::shared_ptr<HttpStream::Shared> shared = shared_;
    if (shared->closed) throw HttpTransportError(closedText, true);
    const auto sender = std::make_shared<detail::BodySender>();
    shared->senders.insert(sender);
    struct Forget {
        std::shared_ptr<HttpStream::Shared> shared;
        std::shared_ptr<detail::BodySender> sender;
        ~Forget() { shared->senders.erase(sender); }
    } forget{shared, sender};

    // Progress is handed back to this thread; the context lives while this coroutine waits, and a
    // report still queued when it is gone is dropped with it.
    std::function<void(qint64)> onSent;
    if (request.onUploadProgress) {
        QObject* context = &shared->context;
        const qint64 total = request.bodyLength;
        onSent = [context, callback = request.onUploadProgress, total](qint64 sent) {
            QMetaObject::invokeMethod(context, [callback, sent, total] { callback(sent, total); }, Qt::QueuedConnection);
        };
    }
    co_return co_await runInPool(&uploadThreads(),
                                 [sender, request, onSent]() { return sender->run(request, onSent); });
}

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request)
{
    if (request.bodySource) co_return co_await sendFromSource(std::move(request));
    std::unique_ptr<HttpStream> stream = co_await openStream(std::move(request));
    HttpResponse response;
    response.status = stream->status();
    response.headers = stream->headers();
    for (;;) {
        QByteArray chunk = co_await stream->read(1 << 20);
        if (chunk.isEmpty()) break;
        response.body.append(chunk);
    }
    response.budgetExceeded = stream->budgetExceeded();
    co_return response;
}

QCoro::Task<HttpResponse> HttpClient::get(QUrl url, HttpHeaders headers)
{
    HttpRequest request;
    request.url = std::move(url);
    request.headers = std::move(headers);
    return send(std::move(request));
}

QCoro::Task<HttpResponse> HttpClient::post(QUrl url, QByteArray body, QByteArray contentType, HttpHeaders headers)
{
    HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers = std::move(headers);
    request.headers.append({"Content-Type", std::move(contentType)});
    request.body = std::move(body);
    return send(std::move(request));
}

} // namespace vorqa
