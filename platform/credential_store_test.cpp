// The credential store against a real Secret Service: gnome-keyring in the private D-Bus session
// that scripts/with-keyring starts (it sets VORQA_KEYRING_TEST, which makes a missing service fail).
#include "platform/credential_store.h"

#include <gtest/gtest.h>

#include <QUuid>

#include "local_service/local_service.h"
#include "local_service/token_service.h"
#include "platform/auth_client.h"
#include "testsupport/run_task.h"

namespace vorqa {
namespace {

using test::runTask;

class KeychainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const bool available = runTask(store->write(probeKey, "probe"));
        if (!available) {
            if (qEnvironmentVariableIsSet("VORQA_KEYRING_TEST")) FAIL() << "no Secret Service in the test session";
            GTEST_SKIP() << "no Secret Service; run through scripts/test";
        }
        runTask(store->remove(probeKey));
        service.start();
        config = ServiceConfig::local(static_cast<quint16>(service.port()));
        // An entry of its own, so parallel runs never meet.
        config.firebase.appId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    }

    const QString probeKey = QStringLiteral("vorqa-probe-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::shared_ptr<KeychainCredentialStore> store = std::make_shared<KeychainCredentialStore>();
    local::LocalService service;
    ServiceConfig config;
};

TEST_F(KeychainTest, WriteReadRemove)
{
    const QString key = probeKey + "-entry";
    EXPECT_FALSE(runTask(store->read(key)));
    const QByteArray value("{\"uid\":\"u\",\"bytes\":\"\\u00e9\"}\x01\x02", 30);
    EXPECT_TRUE(runTask(store->write(key, value)));
    EXPECT_EQ(runTask(store->read(key)).value_or(""), value);
    runTask(store->remove(key));
    EXPECT_FALSE(runTask(store->read(key)));
    runTask(store->remove(key));  // absent: no failure
}

TEST_F(KeychainTest, RestoredUserSurvivesANewClientAndSignOutDeletesTheEntry)
{
    QString key;
    {
        AuthClient first(config, store);
        runTask(first.waitRestored());
        runTask(first.signInWithCustomToken(QString::fromStdString(service.tokens().mint("keyring-user"))));
        key = first.storeKey();
    }
    ASSERT_TRUE(runTask(store->read(key)));

    // A new client over a new connection to the same Secret Service.
    AuthClient second(config, std::make_shared<KeychainCredentialStore>());
    runTask(second.waitRestored());
    ASSERT_TRUE(second.currentUser());
    EXPECT_EQ(second.currentUser()->uid, "keyring-user");
    const QString token = runTask(second.getIdToken(/*forceRefresh=*/true));
    const auto caller = service.tokens().verifyIdToken(token.toStdString());
    ASSERT_TRUE(caller);
    EXPECT_EQ(caller->uid, "keyring-user");

    runTask(second.signOut());
    EXPECT_FALSE(runTask(store->read(key)));
    AuthClient third(config, store);
    runTask(third.waitRestored());
    EXPECT_FALSE(third.currentUser());
}

} // namespace
} // namespace vorqa
