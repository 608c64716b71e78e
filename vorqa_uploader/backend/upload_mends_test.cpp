// A restart right after a kill during the completion sends it again while the first still runs:
// the service must complete the upload once and answer both alike, never with its own paths.
#include <gtest/gtest.h>

#include "vorqa_uploader/backend/upload_test_backend.h"

namespace vorqa {
namespace {

using test::MiB;
using test::runTask;

class UploadCompletionMends : public test::UploadScenario {
protected:
    // A multipart upload whose every part is stored, not yet completed; returns its file id.
    QString storedParts(const QString& path, qint64 size)
    {
        const Json plan = runTask(backend->_call(u"createR2MultipartUpload"_qs,
                                                 Json{{"projectId", "p1"}, {"fileName", "big.mov"},
                                                      {"category", "raw_videos"}, {"contentType", "video/quicktime"},
                                                      {"size", size}}));
        const QString fileId = QString::fromStdString(plan.at("fileId").get<std::string>());
        const std::int64_t partSize = plan.at("partSize").get<std::int64_t>();
        const int partCount = plan.at("partCount").get<int>();
        Json numbers = Json::array();
        for (int part = 1; part <= partCount; ++part) numbers.push_back(part);
        const Json urls = runTask(backend->_call(u"getR2MultipartUploadPartUrls"_qs,
                                                 Json{{"fileId", fileId.toStdString()}, {"partNumbers", numbers}}));
        QFile in(path);
        EXPECT_TRUE(in.open(QIODevice::ReadOnly));
        HttpClient client;
        for (const Json& entry : urls.at("urls")) {
            const std::int64_t part = entry.at("partNumber").get<std::int64_t>();
            in.seek((part - 1) * partSize);
            HttpRequest put;
            put.method = "PUT";
            put.url = QUrl(QString::fromStdString(entry.at("url").get<std::string>()));
            put.headers.append({QByteArray("Content-Type"), QByteArray("video/quicktime")});
            put.body = in.read(partSize);
            const HttpResponse stored = runTask(client.send(std::move(put)));
            EXPECT_EQ(stored.status, 200) << stored.body.toStdString();
        }
        return fileId;
    }
};

TEST_F(UploadCompletionMends, TwoConcurrentCompletionsBothSucceedOnce)
{
    control("/_local/config", {{"partSizeBytes", 4 * MiB}});
    const qint64 size = 40 * MiB + 123;
    const QString path = makeFile(u"big.mov"_qs, size);
    // The race needs the second completion to arrive while the first joins; a few rounds make it
    // all but certain where completions are not serialised.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const QString fileId = storedParts(path, size);
        const Json data{{"fileId", fileId.toStdString()}};
        auto first = backend->_call(u"completeR2MultipartUpload"_qs, data);
        auto second = backend->_call(u"completeR2MultipartUpload"_qs, data);
        std::vector<std::string> failures;
        for (auto* task : {&first, &second}) {
            try {
                EXPECT_EQ(runTask(std::move(*task)), Json::object());
            } catch (const Error& error) {
                failures.push_back(error.toString());
            }
        }
        EXPECT_TRUE(failures.empty()) << failures.front();
        for (const std::string& failure : failures) {
            EXPECT_EQ(failure.find('/'), std::string::npos) << "a reply carries a path: " << failure;
        }
        const Json stored = object(fileId);
        EXPECT_EQ(stored.value("completed", false), true);
        EXPECT_EQ(stored.value("sha256", ""), fileSha256(path));
        // A completion of a completed upload answers as the first did.
        EXPECT_EQ(runTask(backend->_call(u"completeR2MultipartUpload"_qs, data)), Json::object());
    }
}

} // namespace
} // namespace vorqa
