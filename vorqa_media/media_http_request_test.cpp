/*
 * Runs the bounded fetch and the streamed GET against a live HTTP service on this computer, then
 * reads the service's request log to see what was sent. The fixture builds a local configuration
 * from the service's port, because the production one refuses plain http to 127.0.0.1. Most
 * replies are scripted by path, while one route sends a body of any size without declaring its
 * length.
 */
#include "vorqa_media/media_http.h"

#include <gtest/gtest.h>

#include <httplib.h>

#include "local_service/local_service.h"
#include "platform/errors.h"
#include "testsupport/run_task.h"

namespace vorqa {
namespace {

using namespace std::chrono_literals;
using local::Reply;
using test::runTask;

class MediaRequests : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A body without a declared length, sent in pieces.
        service_.addRoute("GET", "/chunked/(\\d+)", [](const httplib::Request& request, httplib::Response& response) {
            const auto size = std::stoul(request.matches[1]);
            // The provider is called repeatedly and keeps its progress in sent, which starts at
            // zero for each request because the handler builds a new lambda. For 5001 bytes it
            // writes five pieces of 1000 and one of 1, then calls done.
            response.set_chunked_content_provider("application/octet-stream",
                                                  [size, sent = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
                                                      const std::string piece(std::min<std::size_t>(size - sent, 1000), 'c');
                                                      sent += piece.size();
                                                      if (!piece.empty()) sink.write(piece.data(), piece.size());
                                                      if (sent >= size) sink.done();
                                                      return true;
                                                  });
        });
        service_.start();
        config_ = ServiceConfig::local(static_cast<quint16>(service_.port()));
    }

    QUrl url(const std::string& path) const { return QUrl(QString::fromStdString(service_.baseUrl() + path)); }

    MediaResponse fetch(const std::string& path, qint64 budget)
    {
        return runTask(boundedMediaRequest(client_, url(path), budget, "GET", {}, std::nullopt, config_));
    }

    // Declared before the client, so it is destroyed after the fixture has let go of the client.
    local::LocalService service_;
    ServiceConfig config_;
    std::shared_ptr<HttpClient> client_ = std::make_shared<HttpClient>();
};

TEST_F(MediaRequests, BodyOfExactlyTheBudgetIsReturned)
{
    service_.script("thumb", Reply::raw(std::string(5000, 't'), 200, "image/jpeg"));
    const auto response = fetch("/thumb", 5000);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body.size(), 5000);
    const auto logged = service_.requestsTo("/thumb");
    // Has to be fatal, because the lines below index the first entry.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].header("Accept-Encoding").value_or(""), "identity");
    EXPECT_FALSE(logged[0].header("Authorization").has_value());
}

TEST_F(MediaRequests, OneByteOverTheBudgetFailsDeclaredOrCounted)
{
    service_.script("thumb", Reply::raw(std::string(5001, 't'), 200, "image/jpeg"));
    try {
        fetch("/thumb", 5000);
        FAIL() << "no refusal";
    } catch (const FormatError& error) {
        EXPECT_EQ(error.message(), "The media response exceeds its allowed size.");
    }
    // With no declared length, only the running count can refuse, so these two calls test the
    // reading loop on both sides of the limit.
    EXPECT_EQ(fetch("/chunked/5000", 5000).body.size(), 5000);
    EXPECT_THROW(fetch("/chunked/5001", 5000), FormatError);
}

TEST_F(MediaRequests, RedirectsComeBackUnfollowed)
{
    service_.script("moved", Reply::raw("", 302).withHeader("Location", service_.baseUrl() + "/elsewhere"));
    const auto response = fetch("/moved", 1000);
    EXPECT_EQ(response.status, 302);
    // The status alone would not show that the second address was left alone; the empty log does.
    EXPECT_TRUE(service_.requestsTo("/elsewhere").empty());
}

TEST_F(MediaRequests, ForeignAddressesSendNothing)
{
    // The service could be reached at this address, but the production configuration refuses it
    // before a stream is opened, so the log stays empty.
    EXPECT_THROW(runTask(boundedMediaRequest(client_, url("/thumb"), 10, "GET", {}, std::nullopt,
                                             ServiceConfig::production())),
                 FormatError);
    EXPECT_TRUE(service_.requests().empty());
}

TEST_F(MediaRequests, StreamedGetReadsChunksAndGivesUpOnAStall)
{
    // 3 MiB and 5 bytes do not fit in three reads of at most 1 MiB, so the loop needs at least
    // four before the empty chunk that ends it.
    service_.script("big", Reply::raw(std::string(3 * 1024 * 1024 + 5, 'b'), 200, "application/octet-stream"));
    auto stream = runTask(MediaStream::open(client_, url("/big"), {{"Authorization", "Bearer secret"}}, {}, config_));
    qint64 total = 0;
    for (;;) {
        const QByteArray chunk = runTask(stream->read());
        ASSERT_LE(chunk.size(), MediaStream::chunkBytes);
        if (chunk.isEmpty()) break;
        total += chunk.size();
    }
    EXPECT_EQ(total, 3 * 1024 * 1024 + 5);
    EXPECT_FALSE(service_.requestsTo("/big")[0].header("Authorization").has_value());

    auto hold = std::make_shared<local::ReplyHold>();
    service_.script("stalled", Reply::raw("late", 200).heldBy(hold));
    MediaStreamLimits limits;
    limits.head = 150ms;
    limits.headText = "No answer.";
    try {
        runTask(MediaStream::open(client_, url("/stalled"), {}, limits, config_));
        FAIL() << "no time-out";
    } catch (const TimeoutError& error) {
        EXPECT_EQ(error.message(), "No answer.");
    }
    // Released only after the time-out was seen; an earlier release could let the head arrive
    // within the 150 ms.
    hold->release();
}

} // namespace
} // namespace vorqa
