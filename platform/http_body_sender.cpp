/*
 * Performs one blocking upload with cpp-httplib, pulling the body from an HttpBodySource and
 * turning the outcome into an HttpResponse or an HttpTransportError. run() publishes its client's
 * address under the mutex so that cancel() on another thread can stop it, and withdraws the
 * address before the client is destroyed. The cancelled flag is never reset, so a cancelled sender
 * refuses later runs. While send() runs, the body provider and the answer receiver work on run()'s
 * locals by reference.
 */
#include "platform/http_body_sender.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>
#include <pthread.h>
#include <string>

#include <httplib.h>

namespace vorqa::detail {
namespace {

// No time-out of our own on uploads; this only keeps poll()'s int milliseconds in range.
constexpr auto patience = std::chrono::hours(24 * 20);

// Writes to a socket the peer closed raise SIGPIPE, which would end the program: this thread keeps
// it blocked and drops what it raised.
class PipeSignalsBlocked {
public:
    PipeSignalsBlocked()
    {
        // previous_ records the mask found here, so a thread that already blocked SIGPIPE keeps it
        // blocked afterwards.
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
    }
    ~PipeSignalsBlocked()
    {
        // The zero time-out takes a pending SIGPIPE or fails at once, which ends the loop. This
        // must precede restoring the mask: unblocking would deliver a signal still pending.
        const timespec none{};
        while (sigtimedwait(&pipe_, nullptr, &none) > 0) {
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    PipeSignalsBlocked(const PipeSignalsBlocked&) = delete;
    PipeSignalsBlocked& operator=(const PipeSignalsBlocked&) = delete;

private:
    sigset_t pipe_;
    sigset_t previous_;
};

std::unique_ptr<httplib::ClientImpl> clientFor(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    const std::string host = url.host(QUrl::FullyEncoded).toStdString();
    if (host.empty()) throw HttpTransportError("The address has no host.");
    std::unique_ptr<httplib::ClientImpl> client;
    if (scheme == QLatin1String("https")) {
        auto secure = std::make_unique<httplib::SSLClient>(host, url.port(443));
        secure->enable_server_certificate_verification(true);
        client = std::move(secure);
    } else if (scheme == QLatin1String("http")) {
        client = std::make_unique<httplib::ClientImpl>(host, url.port(80));
    } else {
        throw HttpTransportError("Protocol \"" + scheme.toStdString() + "\" is unknown");
    }
    client->set_keep_alive(false);
    // Following a redirect would need the body a second time, which the provider in run() refuses.
    client->set_follow_location(false);
    // The address goes out exactly as given: a presigned query must not be re-encoded.
    client->set_url_encode(false);
    client->set_decompress(false);
    client->set_connection_timeout(patience);
    client->set_read_timeout(patience);
    client->set_write_timeout(patience);
    return client;
}

std::string hostHeader(const QUrl& url)
{
    QString host = url.host(QUrl::FullyEncoded);
    if (host.contains(QLatin1Char(':'))) host = QLatin1Char('[') + host + QLatin1Char(']');
    if (url.port() != -1) host += QLatin1Char(':') + QString::number(url.port());
    return host.toStdString();
}

} // namespace

void BodySender::cancel()
{
    // The lock is held across stop(): Detach needs the same mutex, so the client can't be
    // destroyed meanwhile.
    const std::lock_guard lock(mutex_);
    cancelled_ = true;
    if (client_) client_->stop();
}

bool BodySender::cancelled() const
{
    const std::lock_guard lock(mutex_);
    return cancelled_;
}

HttpResponse BodySender::run(const HttpRequest& request, const std::function<void(qint64)>& onSent)
{
    // Declared first and so destroyed last, which keeps SIGPIPE blocked while the client closes
    // its connection.
    const PipeSignalsBlocked pipeSignals;
    std::unique_ptr<httplib::ClientImpl> client = clientFor(request.url);
    {
        const std::lock_guard lock(mutex_);
        // Test and publication share one lock: a cancel() either sets the flag before this test or
        // finds client_ to stop.
        if (cancelled_) throw HttpTransportError(closedClientText, true);
        client_ = client.get();
    }
    struct Detach {
        BodySender* sender;
        ~Detach()
        {
            const std::lock_guard lock(sender->mutex_);
            sender->client_ = nullptr;
        }
    } detach{this};

    httplib::Request out;
    out.method = request.method.toStdString();
    out.path = request.url.path(QUrl::FullyEncoded).toStdString();
    if (out.path.empty()) out.path = "/";
    if (request.url.hasQuery()) out.path += "?" + request.url.query(QUrl::FullyEncoded).toStdString();
    for (const auto& [name, value] : request.headers) out.headers.emplace(name.toStdString(), value.toStdString());
    if (!out.has_header("Host")) out.headers.emplace("Host", hostHeader(request.url));
    if (!out.has_header("Accept-Encoding")) out.headers.emplace("Accept-Encoding", "identity");

    const std::shared_ptr<HttpBodySource> source = request.bodySource;
    // The unset length of -1 becomes 0 instead of wrapping to a huge size_t.
    const auto length = static_cast<std::size_t>(std::max<qint64>(0, request.bodyLength));
    auto piece = std::make_unique<char[]>(static_cast<std::size_t>(pieceBytes));
    bool sourceFailed = false;
    std::size_t handed = 0;
    out.content_length_ = length;
    out.content_provider_ = [&](std::size_t offset, std::size_t left, httplib::DataSink& sink) {
        // Only ever forward: a body that would be asked for again fails instead.
        if (offset != handed || cancelled()) return false;
        const qint64 want = std::min<qint64>(pieceBytes, static_cast<qint64>(left));
        const qint64 got = source->read(static_cast<qint64>(offset), piece.get(), want);
        // A read of 0 would never advance and one above `want` exceeds the piece, so both count as
        // a broken source, like -1.
        if (got <= 0 || got > want) {
            sourceFailed = true;
            return false;
        }
        if (!sink.write(piece.get(), static_cast<std::size_t>(got))) return false;
        handed = offset + static_cast<std::size_t>(got);
        if (onSent) onSent(static_cast<qint64>(handed));
        return true;
    };

    HttpResponse response;
    // With a budget of 100 and 80 bytes kept, a piece of 50 adds 20 and raises the flag; later
    // pieces add nothing.
    out.content_receiver = [&](const char* data, std::size_t size, std::uint64_t, std::uint64_t) {
        qint64 keep = static_cast<qint64>(size);
        if (request.byteBudget) keep = std::clamp<qint64>(*request.byteBudget - response.body.size(), 0, keep);
        if (keep < static_cast<qint64>(size)) response.budgetExceeded = true;
        response.body.append(data, keep);
        return true;
    };

    httplib::Response in;
    httplib::Error error = httplib::Error::Success;
    const bool exchanged = client->send(out, in, error);
    // The order matters: a cancel or a failed source also makes send() fail, and the library's own
    // error would hide the cause.
    if (cancelled()) throw HttpTransportError(closedClientText, true);
    if (sourceFailed) throw HttpTransportError("The request body broke off.");
    if (!exchanged) throw HttpTransportError("The connection failed: " + httplib::to_string(error) + ".");
    response.status = in.status;
    for (const auto& [name, value] : in.headers) {
        response.headers.append({QByteArray::fromStdString(name), QByteArray::fromStdString(value)});
    }
    return response;
}

} // namespace vorqa::detail
