// Without a Secret Service (the test runs with a D-Bus address that leads nowhere) the user is not
// kept: no error, no restore, and never a plain file.
#include "platform/credential_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>

#include "local_service/local_service.h"
#include "local_service/token_service.h"
#include "platform/auth_client.h"
#include "testsupport/run_task.h"

namespace vorqa {
namespace {

using test::runTask;

TEST(NoSecretService, NothingIsKeptAndNothingIsWritten)
{
    ASSERT_TRUE(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").contains("nonexistent"));
    // Any fallback file would land under these.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());

    auto store = std::make_shared<KeychainCredentialStore>();
    EXPECT_FALSE(runTask(store->write("vorqa-nobackend", "secret")));
    EXPECT_FALSE(runTask(store->read("vorqa-nobackend")));
    runTask(store->remove("vorqa-nobackend"));

    local::LocalService service;
    service.start();
    const ServiceConfig config = ServiceConfig::local(static_cast<quint16>(service.port()));
    {
        AuthClient client(config, store);
        runTask(client.signInWithCustomToken(QString::fromStdString(service.tokens().mint("user-1"))));
        EXPECT_EQ(client.currentUser()->uid, "user-1");
    }
    AuthClient later(config, store);
    runTask(later.waitRestored());
    EXPECT_FALSE(later.currentUser());

    QDirIterator files(home.path(), QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    EXPECT_FALSE(files.hasNext()) << files.next().toStdString();
}

} // namespace
} // namespace vorqa
