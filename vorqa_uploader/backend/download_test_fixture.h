#pragma once
// For the download tests: an in-process local service with its object store, a signed-in backend
// whose retry waits are recorded instead of slept, and a real temporary folder (links resolved, so
// the destination's link checks see none of their own).

#include <cstdlib>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <QFile>

#include "local_service/features.h"
#include "local_service/local_service.h"
#include "local_service/object_store.h"
#include "local_service/token_service.h"
#include "platform/auth_client.h"
#include "platform/credential_store.h"
#include "platform/temp.h"
#include "testsupport/run_task.h"
#include "vorqa_uploader/backend/creator_backend.h"

namespace vorqa::test {

class DownloadFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        local::installFeatures(service);
        service.start();
        config = ServiceConfig::local(static_cast<quint16>(service.port()));
        auth = std::make_unique<AuthClient>(config, std::make_shared<MemoryCredentialStore>());
        runTask(auth->waitRestored());
        runTask(auth->signInWithCustomToken(QString::fromStdString(service.tokens().mint(uid))));
        backend = CreatorBackend::create(auth.get(), config);
        backend->sleep = [sleeps = sleeps](std::chrono::milliseconds wait) -> QCoro::Task<void> {
            sleeps->push_back(wait.count());
            co_return;
        };
        folder = PrivateFolder::create(QStringLiteral("vorqa-download-test-"));
        char* real = ::realpath(QFile::encodeName(folder.path()).constData(), nullptr);
        root = QFile::decodeName(real);
        std::free(real);
    }

    // Work a test left in flight (a screen's address requests, say) holds the backend; it ends
    // against the still-running service before the service goes, rather than waiting for ever.
    void TearDown() override
    {
        EXPECT_TRUE(waitUntil([this] { return backend.use_count() <= 1; })) << "requests still in flight";
    }

    // A completed object of `bytes` in collection "p1" of the signed-in user, as the manifest lists it.
    DesktopDownloadFile seed(const std::string& name, const std::string& bytes, bool listSha256 = true,
                             const std::string& category = "raw_photos")
    {
        local::StoredObject record;
        record.uid = uid;
        record.projectId = projectId.toStdString();
        record.name = name;
        record.category = category;
        record.contentType = "image/jpeg";
        return listed(store->seedBytes(record, bytes, listSha256));
    }

    static DesktopDownloadFile listed(const local::StoredObject& record)
    {
        DesktopDownloadFile file;
        file.id = QString::fromStdString(record.fileId);
        file.name = QString::fromStdString(record.name);
        file.size = record.size;
        file.category = QString::fromStdString(record.category);
        file.contentType = QString::fromStdString(record.contentType);
        file.sha256 = QString::fromStdString(record.sha256);
        return file;
    }

    // A GET fault for one file; "status" and "cutAfter" go to their own fields.
    void fault(const DesktopDownloadFile& file, Json extra, int count = 1)
    {
        local::StorageFault entry;
        entry.method = "GET";
        entry.fileId = file.id.toStdString();
        if (auto status = optInt64(extra, "status")) entry.status = static_cast<int>(*status);
        entry.cutAfter = optInt64(extra, "cutAfter");
        entry.count = count;
        entry.extra = std::move(extra);
        service.addStorageFault(entry);
    }

    std::vector<local::LoggedRequest> objectGets(const DesktopDownloadFile& file) const
    {
        return service.requestsTo("/storage/" + file.id.toStdString());
    }
    std::size_t urlCalls() const { return service.requestsTo("/getR2FileUrl").size(); }

    static QByteArray contentOf(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    const std::string uid = "creator-1";
    const QString projectId = QStringLiteral("p1");
    local::LocalService service;
    std::shared_ptr<local::ObjectStore> store = service.feature<local::ObjectStore>();
    ServiceConfig config;
    std::unique_ptr<AuthClient> auth;
    std::shared_ptr<CreatorBackend> backend;
    std::shared_ptr<std::vector<qint64>> sleeps = std::make_shared<std::vector<qint64>>();
    PrivateFolder folder;
    QString root;
};

} // namespace vorqa::test
