#pragma once
// The reader's tests: a local service serving encrypted folders over loopback, a reader pointed at
// it with short limits, and the clients its downloads made.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <QDir>
#include <QFile>

#include "local_service/local_service.h"
#include "local_service/mega_api.h"
#include "local_service/mega_fixture_crypto.h"
#include "platform/errors.h"
#include "testsupport/run_task.h"
#include "vorqa_media/mega_service.h"

namespace vorqa::test {

class MegaReaderTest : public ::testing::Test {
protected:
    // The reader's limits in these tests, and a hold or stall that outlasts them by far.
    static constexpr std::chrono::milliseconds shortLimit{1000};
    static constexpr int overLimitMs = 2500;

    void SetUp() override
    {
        service.start();
        config = ServiceConfig::local(static_cast<quint16>(service.port()));
        useLimits(MegaReaderLimits{shortLimit, shortLimit, shortLimit});
    }

    void useLimits(MegaReaderLimits limits)
    {
        reader = MegaPublicFolderService::create(
            sharedClient, config,
            [this] {
                auto client = std::make_shared<HttpClient>();
                clients.push_back(client);
                return client;
            },
            limits);
    }

    // Clients go first and their sockets close before the service waits for its connections. (A
    // request that outlived its time limit keeps its client until the service answers it.)
    void TearDown() override
    {
        reader.reset();
        for (const auto& client : clients) client->close();
        clients.clear();
        sharedClient.reset();
        processEvents(std::chrono::milliseconds(50));
        service.stop();
    }

    // A folder encrypted by the service: {"tree", "folderKey"?} as /_local/mega/folder takes it.
    Json folder(const Json& tree) { return mega->createFolder(Json{{"tree", tree}}); }

    PhotoCollectionPtr open(const std::string& link)
    {
        return runTask(reader->openSharedFolder(QString::fromStdString(link)));
    }

    // A failure as "<kind>: <message>".
    static std::string describe(std::exception_ptr failure)
    {
        try {
            std::rethrow_exception(failure);
        } catch (const MegaException& e) {
            return "Mega: " + e.message();
        } catch (const FormatError& e) {
            return "Format: " + e.message();
        } catch (const TimeoutError& e) {
            return "Timeout: " + e.message();
        } catch (const HttpTransportError& e) {
            return "Transport: " + e.message();
        } catch (const Error& e) {
            return "Other: " + e.toString();
        }
    }

    // The failure of a task, or "ok".
    template <typename T>
    std::string failureOf(QCoro::Task<T> task)
    {
        try {
            runTask(std::move(task));
        } catch (...) {
            return describe(std::current_exception());
        }
        return "ok";
    }

    static Json file(const std::string& name, std::uint64_t seed = 1, std::size_t size = 10)
    {
        return Json{{"name", name}, {"seed", seed}, {"size", size}};
    }
    static Json dir(const std::string& name, Json children = Json::array())
    {
        return Json{{"name", name}, {"children", std::move(children)}};
    }

    local::LocalService service;
    std::shared_ptr<local::MegaApi> mega = local::installMegaApi(service);
    ServiceConfig config;
    std::shared_ptr<HttpClient> sharedClient = std::make_shared<HttpClient>();
    std::vector<std::shared_ptr<HttpClient>> clients;
    std::shared_ptr<MegaPublicFolderService> reader;
};

} // namespace vorqa::test
