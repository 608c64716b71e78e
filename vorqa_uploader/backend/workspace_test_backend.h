/*
 * Gives tests a backend whose calls travel over HTTP to a service in the same process. The set-up
 * order matters: the service must be running before its port goes into the config, the auth client
 * is built from that config, and the backend comes last, once sign-in is done. A test then seeds
 * the account, calls the backend and reads back what was sent.
 */
#pragma once
// A signed-in creator backend over the local service, started in-process on an ephemeral port.

#include <memory>

#include <gtest/gtest.h>
#include <httplib.h>

#include "local_service/features.h"
#include "local_service/local_service.h"
#include "local_service/token_service.h"
#include "platform/auth_client.h"
#include "platform/credential_store.h"
#include "testsupport/run_task.h"
#include "vorqa_uploader/backend/creator_backend.h"

namespace vorqa::test {

class SignedInBackend : public ::testing::Test {
protected:
    static constexpr const char* uid = "creator-1";

    void SetUp() override
    {
        local::installFeatures(service);
        service.start();
        config = ServiceConfig::local(static_cast<quint16>(service.port()));
        // Cleared before the auth client exists, so a value inherited from the environment cannot
        // influence it.
        qunsetenv("FIREBASE_AUTH_EMULATOR_HOST");
        auth = std::make_unique<AuthClient>(config, std::make_shared<MemoryCredentialStore>());
        runTask(auth->waitRestored());
        runTask(auth->signInWithCustomToken(
            QString::fromStdString(service.tokens().mint(uid, {{"desktopUploader", true}}))));
        backend = CreatorBackend::create(auth.get(), config);
    }

    // Replaces members of the account's document (any JSON, wrong types included).
    void seed(Json members)
    {
        // Written over whatever the caller passed, so the seed goes to the signed-in account.
        members["uid"] = uid;
        httplib::Client client("127.0.0.1", service.port());
        auto reply = client.Post("/_local/account", members.dump(), "application/json");
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->status, 200) << reply->body;
    }

    // The data objects sent to a function, in order.
    std::vector<Json> sent(const std::string& function) const
    {
        std::vector<Json> out;
        for (const auto& request : service.requestsTo("/" + function)) {
            const auto body = request.json();
            // A request without a JSON body still adds a null entry, which keeps positions in step
            // with the requests.
            out.push_back(body ? body->value("data", Json()) : Json());
        }
        return out;
    }

    // Members are destroyed in reverse order: the backend, which was given a raw pointer to auth,
    // is released before auth, and the service goes last.
    local::LocalService service;
    ServiceConfig config;
    std::unique_ptr<AuthClient> auth;
    std::shared_ptr<CreatorBackend> backend;
};

} // namespace vorqa::test
