#include "platform/http_client.h"

#include <gtest/gtest.h>

#include <QIODevice>

#include "local_service/local_service.h"
#include "testsupport/run_task.h"

namespace vorqa {
namespace {

using local::Reply;
using local::ReplyHold;
using test::runTask;
using test::waitUntil;

char patternByte(qint64 i)
{
    return static_cast<char>((i * 131 + i / 251) & 0xff);
}

QByteArray pattern(qint64 from, qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) bytes[i] = patternByte(from + i);
    return bytes;
}

// A sequential body of known bytes: Qt cannot learn its size except from Content-Length, and
// cannot seek back to buffer it.
class PatternDevice final : public QIODevice {
public:
    explicit PatternDevice(qint64 size) : size_(size) { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return size_ - position_ + QIODevice::bytesAvailable(); }
    qint64 maxRead() const { return maxRead_; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 n = std::min(maxSize, size_ - position_);
        if (n <= 0) return -1;
        for (qint64 i = 0; i < n; ++i) data[i] = patternByte(position_ + i);
        position_ += n;
        maxRead_ = std::max(maxRead_, n);
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    qint64 size_;
    qint64 position_ = 0;
    qint64 maxRead_ = 0;
};

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override { service.start(); }
    QUrl url(const QString& path) const { return QUrl(QString::fromStdString(service.baseUrl()) + path); }

    local::LocalService service;
    HttpClient client;
};

TEST_F(HttpClientTest, CloseAbortsAHeldReplyAndRefusesLaterRequests)
{
    auto hold = std::make_shared<ReplyHold>();
    service.script("slow", Reply::result({{"late", true}}).heldBy(hold));

    bool resumed = false;
    std::optional<HttpTransportError> failure;
    auto body = [&]() -> QCoro::Task<void> {
        try {
            co_await client.post(url("/slow"), R"({"data":{}})", "application/json");
        } catch (const HttpTransportError& e) {
            failure = e;
        }
        resumed = true;
    };
    auto request = body();
    ASSERT_TRUE(waitUntil([&] { return hold->reached(); }));

    client.close();
    // The aborted request resumes from the event loop, not inside close().
    EXPECT_FALSE(resumed);
    ASSERT_TRUE(waitUntil([&] { return resumed; }));
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->closedClient());
    hold->release();

    client.close();
    EXPECT_TRUE(client.isClosed());
    try {
        runTask(client.get(url("/_local/health")));
        FAIL() << "a closed client sent a request";
    } catch (const HttpTransportError& e) {
        EXPECT_TRUE(e.closedClient());
    }
}

TEST_F(HttpClientTest, RedirectIsReturnedUnlessFollowingIsAsked)
{
    for (bool follow : {false, true}) {
        SCOPED_TRACE(follow ? "followed" : "not followed");
        service.clearRequests();
        service.script("moved", Reply::raw("", 307).withHeader("Location", service.baseUrl() + "/target"));
        service.script("target", Reply::result({{"arrived", true}}));

        HttpRequest request;
        request.url = url("/moved");
        request.followRedirects = follow;
        const HttpResponse response = runTask(client.send(request));

        if (follow) {
            EXPECT_EQ(response.status, 200) << response.body.toStdString() << " requests: " << [&] {
                std::string paths;
                for (const auto& r : service.requests()) paths += r.method + " " + r.path + "; ";
                return paths;
            }();
            EXPECT_EQ(service.requestsTo("/target").size(), 1u);
        } else {
            EXPECT_EQ(response.status, 307);
            EXPECT_EQ(response.header("location").value_or(""), QByteArray::fromStdString(service.baseUrl() + "/target"));
            EXPECT_TRUE(service.requestsTo("/target").empty());
            service.clearScripts();
        }
    }
}

TEST_F(HttpClientTest, EveryHttpStatusComesBackAsAResponseWithItsBody)
{
    for (int status : {400, 401, 403, 404, 409, 410, 429, 500, 501, 503}) {
        SCOPED_TRACE(status);
        service.script("failing", Reply::error("It broke.", "INTERNAL", "broken", status)
                                      .withHeader("X-Reason", "scripted"));
        const HttpResponse response = runTask(client.post(url("/failing"), R"({"data":{}})", "application/json"));
        EXPECT_EQ(response.status, status);
        EXPECT_EQ(response.header("X-Reason").value_or(""), "scripted");
        const Json body = parseObjectOrEmpty(response.body.toStdString());
        EXPECT_EQ(body["error"]["message"], "It broke.");
        EXPECT_EQ(body["error"]["details"]["reason"], "broken");
    }
}

TEST_F(HttpClientTest, TransportFailureRaises)
{
    const QUrl nowhere = url("/x");
    service.stop();
    try {
        runTask(client.get(nowhere));
        FAIL() << "a refused connection gave a response";
    } catch (const HttpTransportError& e) {
        EXPECT_FALSE(e.closedClient());
        EXPECT_FALSE(e.message().empty());
    }
}

TEST_F(HttpClientTest, StreamedPutSendsContentLengthAndNeverChunks)
{
    constexpr qint64 size = 3 * 1024 * 1024;
    service.script("upload", Reply::raw("stored", 200));
    auto device = std::make_shared<PatternDevice>(size);
    qint64 lastSent = 0;
    qint64 lastTotal = 0;

    HttpRequest request;
    request.method = "PUT";
    request.url = url("/upload");
    request.headers = {{"Content-Type", "application/octet-stream"}};
    request.bodyDevice = device;
    request.bodyLength = size;
    request.onUploadProgress = [&](qint64 sent, qint64 total) {
        // Qt ends with a (0, 0) report; keep the largest.
        lastSent = std::max(lastSent, sent);
        lastTotal = std::max(lastTotal, total);
    };
    const HttpResponse response = runTask(client.send(request));

    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "stored");
    const auto logged = service.requestsTo("/upload");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].method, "PUT");
    EXPECT_EQ(logged[0].header("Content-Length").value_or(""), std::to_string(size));
    EXPECT_FALSE(logged[0].header("Transfer-Encoding").has_value());
    EXPECT_EQ(logged[0].body.size(), static_cast<size_t>(size));
    EXPECT_TRUE(logged[0].body == pattern(0, size).toStdString());
    EXPECT_EQ(lastSent, size);
    EXPECT_EQ(lastTotal, size);
    // Read as it was sent, not slurped whole.
    EXPECT_LT(device->maxRead(), size);
}

TEST_F(HttpClientTest, RangedGetStopsAtItsByteBudget)
{
    constexpr qint64 size = 3 * 1024 * 1024;
    constexpr qint64 offset = 1000;
    constexpr qint64 budget = 256 * 1024;
    service.script("blob", Reply::raw(pattern(0, size).toStdString(), 200, "application/octet-stream"));

    HttpRequest request;
    request.url = url("/blob");
    request.headers = {{"Range", "bytes=1000-"}, {"Accept-Encoding", "identity"}};
    request.byteBudget = budget;
    qint64 progressCalls = 0;
    request.onDownloadProgress = [&](qint64, qint64) { ++progressCalls; };
    const HttpResponse response = runTask(client.send(request));

    EXPECT_EQ(response.status, 206);
    EXPECT_EQ(response.header("Content-Range").value_or(""),
              QByteArray("bytes 1000-") + QByteArray::number(size - 1) + "/" + QByteArray::number(size));
    EXPECT_TRUE(response.budgetExceeded);
    ASSERT_EQ(response.body.size(), budget);
    EXPECT_TRUE(response.body == pattern(offset, budget));
    EXPECT_GT(progressCalls, 0);
}

TEST_F(HttpClientTest, StreamReadsPiecesAndEndsWithinBudget)
{
    constexpr qint64 size = 200 * 1024;
    service.script("blob", Reply::raw(pattern(0, size).toStdString(), 200, "application/octet-stream"));

    HttpRequest request;
    request.url = url("/blob");
    request.byteBudget = size;  // exactly the body: not exceeded
    auto stream = runTask(client.openStream(request));
    EXPECT_EQ(stream->status(), 200);
    QByteArray received;
    for (;;) {
        const QByteArray chunk = runTask(stream->read(16 * 1024));
        EXPECT_LE(chunk.size(), 16 * 1024);
        if (chunk.isEmpty()) break;
        received.append(chunk);
    }
    EXPECT_TRUE(stream->atEnd());
    EXPECT_FALSE(stream->budgetExceeded());
    EXPECT_TRUE(received == pattern(0, size));
}

} // namespace
} // namespace vorqa
