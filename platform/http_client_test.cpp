/*
 * Exercises HttpClient against a scripted local service and, for TLS, against an httplib server
 * with a self-signed certificate. Bodies follow a pattern that depends on position, so a lost,
 * repeated or shifted piece shows up when they are compared. Body sources are read on an upload
 * worker while progress reports arrive on the client's thread; the counters inside the sources are
 * therefore atomic, and those captured by progress callbacks are plain variables.
 */
#include "platform/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <thread>

#include "local_service/local_service.h"
#include "platform/temp.h"
#include "testsupport/run_task.h"

namespace vorqa {
namespace {

using local::Reply;
using local::ReplyHold;
using test::runTask;
using test::waitUntil;

// The i / 251 term keeps the pattern from repeating every 256 bytes: without it bytes 0 and 256
// would both be 0, with it byte 256 is 1.
char patternByte(qint64 i)
{
    return static_cast<char>((i * 131 + i / 251) & 0xff);
}

// Gives the slice starting at `from`, so the body of a ranged answer can be compared directly with
// the same stretch of the whole.
QByteArray pattern(qint64 from, qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) bytes[i] = patternByte(from + i);
    return bytes;
}

// A body of known bytes, made as it is asked for.
class PatternSource final : public HttpBodySource {
public:
    explicit PatternSource(qint64 size) : size_(size) {}
    qint64 maxRead() const { return maxRead_; }
    qint64 calls() const { return calls_; }

    qint64 read(qint64 offset, char* data, qint64 maxBytes) override
    {
        const qint64 n = std::min(maxBytes, size_ - offset);
        // Being asked at or past the end breaks the request off; a request whose bodyLength equals
        // size_ never gets here.
        if (n <= 0) return -1;
        for (qint64 i = 0; i < n; ++i) data[i] = patternByte(offset + i);
        // Load and store are two separate steps, which suffices as long as one upload at a time
        // reads from this source.
        maxRead_ = std::max(maxRead_.load(), n);
        ++calls_;
        return n;
    }

private:
    qint64 size_;
    std::atomic<qint64> maxRead_ = 0;
    std::atomic<qint64> calls_ = 0;
};

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override { service.start(); }
    QUrl url(const QString& path) const { return QUrl(QString::fromStdString(service.baseUrl()) + path); }

    // Declared before the client, so the client is destroyed, and thereby closed, while the
    // service object still exists.
    local::LocalService service;
    HttpClient client;
};

TEST_F(HttpClientTest, CloseAbortsAHeldReplyAndRefusesLaterRequests)
{
    // The service holds its answer back, so the request is certainly in flight when close() is
    // called.
    auto hold = std::make_shared<ReplyHold>();
    service.script("slow", Reply::result({{"late", true}}).heldBy(hold));

    bool resumed = false;
    std::optional<HttpTransportError> failure;
    // The coroutine reaches its captures through this closure object, so the lambda needs a name
    // and must outlive the task.
    auto body = [&]() -> QCoro::Task<void> {
        try {
            co_await client.post(url("/slow"), R"({"data":{}})", "application/json");
        } catch (const HttpTransportError& e) {
            failure = e;
        }
        // Set on success and on failure alike, so the wait below ends either way and the checks on
        // `failure` tell which it was.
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
    // openStream() tests the closed flag before it builds a request, so this fails without
    // reaching the service.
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
        // Empties the log so that the counts below belong to this row alone.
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
            // The lower-case name also checks that the header look-up ignores case.
            EXPECT_EQ(response.header("location").value_or(""), QByteArray::fromStdString(service.baseUrl() + "/target"));
            EXPECT_TRUE(service.requestsTo("/target").empty());
            // Drops this row's scripts, including the one for /target that no request used, before
            // the next row sets its own.
            service.clearScripts();
        }
    }
}

TEST_F(HttpClientTest, EveryHttpStatusComesBackAsAResponseWithItsBody)
{
    // Qt reports each of these as a reply error, some under a kind of their own and 429 under a
    // general one. read() must recognise them all as HTTP answers when the body ends, or the post
    // would raise.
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
    // Built while the service still runs; once it has stopped, nothing listens at this address.
    const QUrl nowhere = url("/x");
    service.stop();
    try {
        runTask(client.get(nowhere));
        FAIL() << "a refused connection gave a response";
    } catch (const HttpTransportError& e) {
        // A refused connection must stay distinguishable from a client that was closed.
        EXPECT_FALSE(e.closedClient());
        EXPECT_FALSE(e.message().empty());
    }
}

TEST_F(HttpClientTest, StreamedPutSendsContentLengthAndNeverChunks)
{
    // Exactly three pieces of 1 MiB, which fixes the number of reads and reports expected below.
    constexpr qint64 size = 3 * 1024 * 1024;
    service.script("upload", Reply::raw("stored", 200));
    auto source = std::make_shared<PatternSource>(size);
    qint64 lastSent = 0;
    qint64 lastTotal = 0;
    int reports = 0;

    HttpRequest request;
    request.method = "PUT";
    request.url = url("/upload");
    request.headers = {{"Content-Type", "application/octet-stream"}};
    request.bodySource = source;
    request.bodyLength = size;
    request.onUploadProgress = [&](qint64 sent, qint64 total) {
        // Reports carry running totals, here 1048576, 2097152 and 3145728, so each must exceed the
        // one before.
        EXPECT_GT(sent, lastSent) << "progress goes forward, piece by piece";
        lastSent = sent;
        lastTotal = total;
        ++reports;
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
    // Reports are queued to the client's thread from the worker; the last one must have been
    // delivered by the time send() has finished.
    EXPECT_EQ(lastSent, size);
    EXPECT_EQ(lastTotal, size);
    // Read as it was sent, in large pieces, not slurped whole.
    EXPECT_EQ(source->maxRead(), 1 << 20);
    // One read for each piece, at offsets 0, 1 MiB and 2 MiB; a fourth would mean that part of the
    // body was asked for again.
    EXPECT_EQ(source->calls(), 3);
    EXPECT_EQ(reports, 3);
}

// The first piece goes out at once; the next waits until the test opens the gate.
class GatedSource final : public HttpBodySource {
public:
    explicit GatedSource(qint64 size) : size_(size) {}
    // May be called once only: a second set_value() on the same promise throws.
    void open() { gate_.set_value(); }
    int calls() const { return calls_; }

    qint64 read(qint64 offset, char* data, qint64 maxBytes) override
    {
        // The old count is compared, so it is 0 on the first call, which passes, and 1 on the
        // second, which waits.
        if (calls_++ == 1) opened_.wait();
        const qint64 n = std::min(maxBytes, size_ - offset);
        for (qint64 i = 0; i < n; ++i) data[i] = patternByte(offset + i);
        return n;
    }

private:
    qint64 size_;
    std::atomic<int> calls_ = 0;
    std::promise<void> gate_;
    // Initialised from gate_, which must therefore stay declared above it.
    std::shared_future<void> opened_ = gate_.get_future().share();
};

TEST_F(HttpClientTest, CloseBreaksOffAStreamedUploadMidBody)
{
    // Eight pieces, so most of the body is still unsent when the first report closes the client.
    constexpr qint64 size = 8 * 1024 * 1024;
    service.script("upload", Reply::raw("stored", 200));
    auto source = std::make_shared<GatedSource>(size);
    HttpRequest request;
    request.method = "PUT";
    request.url = url("/upload");
    request.bodySource = source;
    request.bodyLength = size;
    bool closed = false;
    request.onUploadProgress = [&](qint64, qint64) {
        // A report already queued could arrive after the first, and would open the gate a second
        // time.
        if (closed) return;
        closed = true;
        // Closing comes before opening the gate. The other way round, the worker could go on
        // sending pieces before the cancel reached it.
        client.close();
        source->open();
    };
    try {
        runTask(client.send(request));
        FAIL() << "a closed client finished its upload";
    } catch (const HttpTransportError& e) {
        EXPECT_TRUE(e.closedClient()) << e.message();
    }
    EXPECT_TRUE(closed);
    // The second read may already be waiting at the gate when close() comes. No third can follow,
    // because the provider checks cancelled() before it reads.
    EXPECT_LE(source->calls(), 2);
    // The service may or may not have logged the broken request, so the loop accepts none but
    // rejects a complete body.
    for (const auto& logged : service.requestsTo("/upload")) EXPECT_LT(logged.body.size(), static_cast<size_t>(size));
}

// A self-signed certificate for `altName` ("IP:127.0.0.1", "DNS:elsewhere.example") and its key, as
// PEM files in `folder`.
struct TestCertificate {
    std::string certificate;
    std::string key;
};

TestCertificate makeCertificate(const std::string& folder, const std::string& altName)
{
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    X509* cert = X509_new();
    // The field counts from zero: 2 means X.509 version 3, which extensions such as the
    // alternative name need.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from an hour ago to an hour ahead, so a test run falls well inside the period.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    // Points into the certificate, which keeps ownership, so it is not freed here.
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("vorqa test"), -1, -1, 0);
    // Subject and issuer are the same and the certificate is signed with its own key, so it can
    // serve as its own trust anchor.
    X509_set_issuer_name(cert, name);
    X509_set_pubkey(cert, key);
    X509V3_CTX context;
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, altName.c_str());
    X509_add_ext(cert, san, -1);
    // X509_add_ext() stored a copy, so the original is still ours to free.
    X509_EXTENSION_free(san);
    // Signing comes after every field is set, because the signature covers them all.
    X509_sign(cert, key, EVP_sha256());
    TestCertificate files{folder + "/cert.pem", folder + "/key.pem"};
    FILE* out = std::fopen(files.certificate.c_str(), "w");
    PEM_write_X509(out, cert);
    std::fclose(out);
    out = std::fopen(files.key.c_str(), "w");
    // No cipher is given, so the key is written unencrypted and the server can load it without a
    // password.
    PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(out);
    X509_free(cert);
    EVP_PKEY_free(key);
    return files;
}

// Streamed uploads use a TLS client of their own: it must check the certificate and the name as Qt
// does. The system's trust store is replaced by the test certificate through SSL_CERT_FILE.
TEST_F(HttpClientTest, StreamedUploadOverTlsChecksCertificateAndName)
{
    struct Row {
        const char* label;
        std::string altName;
        bool trusted;
        bool succeeds;
    };
    // The last two rows differ only in the name, so the failure of the third shows that the name
    // is checked apart from the trust.
    const std::vector<Row> rows = {{"untrusted certificate", "IP:127.0.0.1", false, false},
                                   {"trusted, names this host", "IP:127.0.0.1", true, true},
                                   {"trusted, names another host", "DNS:elsewhere.example", true, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        PrivateFolder folder = PrivateFolder::create(QStringLiteral("vorqa-tls-test-"));
        const TestCertificate files = makeCertificate(folder.path().toStdString(), row.altName);
        httplib::SSLServer server(files.certificate.c_str(), files.key.c_str());
        std::atomic<std::size_t> received = 0;
        server.Put("/upload", [&](const httplib::Request&, httplib::Response& response,
                                  const httplib::ContentReader& reader) {
            // Counts bytes as they arrive, so even an upload that breaks off midway would leave a
            // trace in `received`.
            reader([&](const char*, std::size_t length) {
                received += length;
                return true;
            });
            response.set_content("stored", "text/plain");
        });
        // Binding before the thread starts makes the port known for the URL below.
        const int port = server.bind_to_any_port("127.0.0.1");
        std::thread serving([&] { server.listen_after_bind(); });
        // The untrusted row names a file that this test never writes, so the store offers no
        // certificate to match the server's.
        const std::string trustStore = row.trusted ? files.certificate : folder.filePath("none.pem").toStdString();
        // Must be set before the upload starts. Each row sees its own store because the sender
        // builds a new TLS client for every upload.
        qputenv("SSL_CERT_FILE", QByteArray::fromStdString(trustStore));

        constexpr qint64 size = 3 * 1024 * 1024;
        HttpRequest request;
        request.method = "PUT";
        request.url = QUrl(QStringLiteral("https://127.0.0.1:%1/upload").arg(port));
        request.bodySource = std::make_shared<PatternSource>(size);
        request.bodyLength = size;
        std::optional<HttpResponse> response;
        try {
            response = runTask(client.send(request));
        } catch (const HttpTransportError& e) {
            EXPECT_FALSE(row.succeeds) << e.message();
        }
        // The variable is removed and the server joined before any ASSERT: a failed one returns
        // from the test, and destroying a thread that is still joinable ends the program.
        qunsetenv("SSL_CERT_FILE");
        server.stop();
        serving.join();
        if (row.succeeds) {
            ASSERT_TRUE(response.has_value());
            EXPECT_EQ(response->status, 200);
            EXPECT_EQ(response->body, "stored");
            EXPECT_EQ(received, static_cast<std::size_t>(size));
        } else {
            EXPECT_FALSE(response.has_value());
            // Verification belongs to the handshake, so a refused server must not have received
            // even the first piece.
            EXPECT_EQ(received, 0u) << "body bytes reached a server that was not checked";
        }
    }
}

TEST_F(HttpClientTest, RangedGetStopsAtItsByteBudget)
{
    constexpr qint64 size = 3 * 1024 * 1024;
    constexpr qint64 offset = 1000;
    constexpr qint64 budget = 256 * 1024;
    service.script("blob", Reply::raw(pattern(0, size).toStdString(), 200, "application/octet-stream"));

    HttpRequest request;
    request.url = url("/blob");
    // The range is open-ended, so 3144728 bytes are on offer against a budget of 262144. It is the
    // client that has to cut the transfer off.
    request.headers = {{"Range", "bytes=1000-"}, {"Accept-Encoding", "identity"}};
    request.byteBudget = budget;
    qint64 progressCalls = 0;
    request.onDownloadProgress = [&](qint64, qint64) { ++progressCalls; };
    const HttpResponse response = runTask(client.send(request));

    EXPECT_EQ(response.status, 206);
    EXPECT_EQ(response.header("Content-Range").value_or(""),
              QByteArray("bytes 1000-") + QByteArray::number(size - 1) + "/" + QByteArray::number(size));
    // The flag is raised by the read after the budget is used up, when it finds more bytes waiting
    // and aborts the reply.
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
    // With nothing left once the budget is used, the last read sees a finished reply instead of
    // surplus bytes, so the flag stays down.
    request.byteBudget = size;  // exactly the body: not exceeded
    auto stream = runTask(client.openStream(request));
    EXPECT_EQ(stream->status(), 200);
    QByteArray received;
    for (;;) {
        // At 16 KiB a read, 200 KiB takes at least 13 reads with data, and one more that comes
        // back empty.
        const QByteArray chunk = runTask(stream->read(16 * 1024));
        EXPECT_LE(chunk.size(), 16 * 1024);
        if (chunk.isEmpty()) break;
        received.append(chunk);
    }
    // True only after the empty read: the stream ends when a read finds the reply finished with
    // nothing buffered, not when the last byte is handed out.
    EXPECT_TRUE(stream->atEnd());
    EXPECT_FALSE(stream->budgetExceeded());
    EXPECT_TRUE(received == pattern(0, size));
}

} // namespace
} // namespace vorqa
