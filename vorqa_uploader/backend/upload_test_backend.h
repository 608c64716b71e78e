/*
 * Gives each test its own data and fixture folders, points the process at them and installs the
 * object store before the base class signs in. `upload` runs one upload and records its callbacks
 * in a `Heard`, while `failure` does the same and turns an `Error` into text. `control` and
 * `object` reach the local service over HTTP to set faults and read back what was stored. Retry
 * waits are recorded and not slept, so `prepare` has to run for each new backend.
 */
#pragma once
// Upload scenarios over the local service's object store: a signed-in backend, its checkpoint file
// in a private data folder, seeded fixture files and recorded callbacks.

#include <fcntl.h>
#include <random>
#include <unistd.h>

#include <QFile>

#include "local_service/object_store.h"
#include "platform/crypto.h"
#include "platform/temp.h"
#include "vorqa_uploader/backend/upload_checkpoints.h"
#include "vorqa_uploader/backend/workspace_test_backend.h"

namespace vorqa::test {

// Typed as `qint64` so that products such as 1900 * MiB are computed in 64 bits.
constexpr qint64 MiB = 1024 * 1024;

class UploadScenario : public SignedInBackend {
protected:
    // The environment is set before the base `SetUp`, so nothing started there sees the user's
    // real data folder. `prepare` comes last because it needs the `backend` to exist.
    void SetUp() override
    {
        home = PrivateFolder::create(QStringLiteral("vorqa-upload-home-"));
        files = PrivateFolder::create(QStringLiteral("vorqa-upload-files-"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
        local::installObjectStore(service);
        local::installObjectUploads(service);
        SignedInBackend::SetUp();
        project.id = QStringLiteral("p1");
        prepare(backend);
    }
    void TearDown() override
    {
        // Done while XDG_DATA_HOME still points at the private folder. The variable belongs to the
        // whole process, so it is then removed for the tests that follow.
        backend->invalidateAccountContext();
        qunsetenv("XDG_DATA_HOME");
    }

    // A backend as after a restart of the program: nothing shared with the last one but the disk.
    std::shared_ptr<CreatorBackend> restarted()
    {
        backend->invalidateAccountContext();
        // `auth` and `config` are passed on, so the new backend needs no second sign-in.
        backend = CreatorBackend::create(auth.get(), config);
        // The sleep hook lives in the backend object and would be missing from the new one.
        prepare(backend);
        return backend;
    }

    void prepare(const std::shared_ptr<CreatorBackend>& target)
    {
        // Notes the wait in milliseconds and returns at once, so retry delays cost no test time.
        // The hook holds `this`, so the fixture must outlive the backend's use of it.
        target->sleep = [this](std::chrono::milliseconds wait) -> QCoro::Task<void> {
            sleeps.push_back(wait.count());
            co_return;
        };
    }

    // A file of `size` bytes from a seeded generator.
    QString makeFile(const QString& name, qint64 size, std::uint64_t seed = 7)
    {
        const QString path = files.filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The same seed gives the same bytes. Two files made with the default seed share their
        // content up to the shorter length, so tests that compare content pass different seeds.
        std::mt19937_64 generator(seed);
        QByteArray chunk;
        for (qint64 written = 0; written < size;) {
            // Writes in steps of at most 1 MiB: a file of 2.5 MiB takes 1, 1 and 0.5.
            const qint64 take = std::min<qint64>(MiB, size - written);
            chunk.resize(take);
            for (qint64 i = 0; i < take; ++i)
                chunk[i] = static_cast<char>(generator());
            out.write(chunk);
            written += take;
        }
        return path;
    }

    // A sparse file: the length without the bytes.
    QString makeSparse(const QString& name, qint64 size)
    {
        const QString path = files.filePath(name);
        const int fd
            = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        // Extending an empty file leaves a hole that reads as zeros.
        EXPECT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
        return path;
    }

    static std::string fileSha256(const QString& path)
    {
        QFile in(path);
        EXPECT_TRUE(in.open(QIODevice::ReadOnly));
        Sha256 hash;
        // Hashes 1 MiB at a time, so a large fixture isn't held in memory whole.
        while (!in.atEnd())
            hash.update(in.read(MiB));
        return hash.finish().toHex().toStdString();
    }

    // GET /_local/objects/<fileId>.
    Json object(const QString& fileId)
    {
        httplib::Client client("127.0.0.1", service.port());
        auto reply = client.Get(("/_local/objects/" + fileId).toStdString().c_str());
        EXPECT_TRUE(reply);
        // With no answer the test is marked failed but goes on, and the empty object keeps chained
        // `value` calls usable.
        return reply ? parseObjectOrEmpty(reply->body) : Json::object();
    }

    void control(const std::string& path, const Json& body)
    {
        httplib::Client client("127.0.0.1", service.port());
        auto reply = client.Post(path.c_str(), body.dump(), "application/json");
        // A failed ASSERT leaves only this function. The calling test is marked failed and carries
        // on.
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->status, 200) << reply->body;
    }

    void storageFault(Json fault)
    {
        // Limits the fault to PUT requests, so the backend's function calls aren't hit by it.
        fault["method"] = "PUT";
        control("/_local/storage-fault", fault);
    }

    // The PUT requests to object storage, in order.
    std::vector<local::LoggedRequest> puts() const
    {
        std::vector<local::LoggedRequest> out;
        for (const auto& request : service.requests()) {
            // The path prefix leaves out PUTs to other places, such as a redirect target.
            if (request.method == "PUT" && request.path.rfind("/storage/", 0) == 0) out.push_back(request);
        }
        return out;
    }

    // What the callbacks heard, progress values with two decimals.
    struct Heard {
        // `events` keeps the order across all callbacks; the other members keep the plain values.
        std::vector<std::string> events;
        std::vector<double> progress;
        std::vector<QString> reserved;
        int validating = 0;
    };

    QString upload(const QString& path, Heard& heard, UploadCategory category = UploadCategory::rawPhotos,
        std::optional<QString> batchId = std::nullopt, std::optional<QString> parentFileId = std::nullopt)
    {
        // The callbacks hold `heard` by reference, which works because `runTask` gives the result
        // back before this function returns.
        return runTask(backend->uploadFile(
                           batchId, category, path,
                           [&heard](double fraction) {
                               heard.progress.push_back(fraction);
                               // Rounding can show 1.00 early, as 0.996 does; exact checks use the
                               // `progress` vector.
                               heard.events.push_back(
                                   "progress " + QString::number(fraction, 'f', 2).toStdString());
                           },
                           project,
                           [&heard](const QString& id) {
                               heard.reserved.push_back(id);
                               heard.events.push_back("reserved");
                           },
                           [&heard] {
                               ++heard.validating;
                               heard.events.push_back("validating");
                           },
                           parentFileId),
            std::chrono::milliseconds(120000));
    }

    QString upload(const QString& path)
    {
        Heard ignored;
        return upload(path, ignored);
    }

    // The upload's error text; empty when it succeeded.
    std::string failure(const QString& path, Heard& heard)
    {
        try {
            upload(path, heard);
        } catch (const Error& error) {
            // Only `Error` becomes text. Any other exception leaves this function and fails the
            // test.
            return error.toString();
        }
        return {};
    }

    static Json checkpoints() { return UploadCheckpointStore::read(); }

    PrivateFolder home;
    PrivateFolder files;
    UploaderProject project;
    std::vector<long long> sleeps;
};

// Consecutive progress reports as one "progress <last>" step, so sequences compare across chunk sizes.
inline std::vector<std::string> collapsed(const std::vector<std::string>& events)
{
    std::vector<std::string> out;
    for (const std::string& event : events) {
        const bool progress = event.rfind("progress", 0) == 0;
        // Only neighbours merge: "progress 0.40", "progress 1.00", "validating", "progress 1.00"
        // becomes "progress 1.00", "validating", "progress 1.00".
        if (progress && !out.empty() && out.back().rfind("progress", 0) == 0) {
            out.back() = event;
        } else {
            out.push_back(event);
        }
    }
    return out;
}

} // namespace vorqa::test
