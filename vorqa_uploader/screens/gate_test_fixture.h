#pragma once
// The whole module root over the local service in-process: the real sign-in client (a memory store),
// the real backend and gates, a recording URL launcher, and short timings.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include "local_service/features.h"
#include "local_service/local_service.h"
#include "local_service/token_service.h"
#include "platform/auth_client.h"
#include "platform/clock.h"
#include "platform/credential_store.h"
#include "platform/http_client.h"
#include "platform/suspended_account.h"
#include "platform/temp.h"
#include "platform/ui/navigator.h"
#include "platform/ui/notice_bar.h"
#include "testsupport/run_task.h"
#include "testsupport/ui_fakes.h"
#include "vorqa_uploader/app_root.h"
#include "vorqa_uploader/backend/creator_backend.h"
#include "vorqa_uploader/screens/desktop_authentication_gate.h"
#include "vorqa_uploader/screens/desktop_connect_screen.h"
#include "vorqa_uploader/screens/desktop_session_guard.h"
#include "vorqa_uploader/screens/desktop_version_gate.h"
#include "vorqa_uploader/screens/timings.h"

namespace vorqa::test {

using namespace std::chrono_literals;

// The lines of `printed` that begin with `prefix` (Qt's platform plug-in prints lines of its own).
inline std::vector<std::string> linesStarting(const std::string& printed, const std::string& prefix)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < printed.size()) {
        std::size_t end = printed.find('\n', start);
        if (end == std::string::npos) end = printed.size();
        const std::string line = printed.substr(start, end - start);
        if (line.rfind(prefix, 0) == 0) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

class GateFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        local::installFeatures(service);
        service.start();
        config = ServiceConfig::local(static_cast<quint16>(service.port()));
        store = std::make_shared<MemoryCredentialStore>();
        launcher = std::make_shared<FakeUrlLauncher>();
        savedTimings = timings();
        timings().signInPoll = 50ms;
        // The application data folder (the sign-out mark) is this test's own.
        dataHome = std::make_unique<PrivateFolder>(PrivateFolder::create(QStringLiteral("vorqa-gate-test-")));
        qputenv("XDG_DATA_HOME", dataHome->path().toUtf8());
    }

    void TearDown() override
    {
        root.reset();
        processEvents(20ms);
        timings() = savedTimings;
        Clock::set(std::nullopt);
        suspendedAccountUid().set(std::nullopt);
    }

    void startRoot(const QString& productVersion = QStringLiteral("1.0.0+5"))
    {
        HostContext context{{}, productVersion, config, store, launcher};
        root = appRoot(context);
        root->resize(900, 760);
        root->show();
    }

    AuthClient* auth() const { return root->findChild<AuthClient*>(); }
    ui::Navigator* navigator() const { return root->findChild<ui::Navigator*>(); }
    ui::NoticeBar* notices() const { return root->findChild<ui::NoticeBar*>(); }
    DesktopVersionGate* versionGate() const { return root->findChild<DesktopVersionGate*>(); }
    DesktopAuthenticationGate* authGate() const
    {
        return versionGate() ? qobject_cast<DesktopAuthenticationGate*>(versionGate()->child()) : nullptr;
    }
    DesktopConnectScreen* connectScreen() const
    {
        return authGate() ? qobject_cast<DesktopConnectScreen*>(authGate()->child()) : nullptr;
    }
    // The session guard the gate shows for a signed-in user, or nullptr.
    DesktopSessionGuard* guard() const
    {
        return authGate() ? qobject_cast<DesktopSessionGuard*>(authGate()->child()) : nullptr;
    }
    // The user id of the shown session guard, empty while something else is shown.
    QString signedInUid() const { return guard() ? guard()->uid() : QString(); }

    Json control(const std::string& path, const Json& body)
    {
        HttpClient client;
        const auto response = runTask(client.post(QUrl(QString::fromStdString(service.baseUrl() + path)),
                                                  QByteArray::fromStdString(body.dump()), "application/json"));
        EXPECT_EQ(response.status, 200) << path << " " << response.body.toStdString();
        return parseObjectOrEmpty(response.body.toStdString());
    }

    std::size_t calls(const std::string& name) const { return service.requestsTo("/" + name).size(); }

    std::string tokenFor(const std::string& uid, Json claims = Json{{"desktopUploader", true}})
    {
        return service.tokens().mint(uid, claims);
    }

    // A user kept in the store, as a previous run would leave it.
    void persistUser(const std::string& uid)
    {
        AuthClient earlier(config, store);
        runTask(earlier.waitRestored());
        runTask(earlier.signInWithCustomToken(QString::fromStdString(tokenFor(uid))));
    }

    void setPolicy(const Json& policy) { control("/_local/version-policy", {{"platform", "linux"}, {"policy", policy}}); }

    local::LocalService service;
    ServiceConfig config;
    std::shared_ptr<MemoryCredentialStore> store;
    std::shared_ptr<FakeUrlLauncher> launcher;
    Timings savedTimings;
    std::unique_ptr<PrivateFolder> dataHome;
    std::unique_ptr<QWidget> root;
};

} // namespace vorqa::test
