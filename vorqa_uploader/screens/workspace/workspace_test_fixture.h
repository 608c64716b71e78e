/*
 * Prepares a seeded service, builds the screen on request and gives tests the means to drive it
 * and wait for it. SetUp seeds a default profile, a test may change that seed, and open() then
 * builds the window and waits for the first load; state(), find() and reload() depend on the
 * window or screen that open() makes. Timings and the clock are shared by the whole process, so
 * TearDown puts them back after the window is gone.
 */
#pragma once
// The workspace screen over the real backend and the in-process local service, inside a window with
// a navigator and a notice bar, as the app root would hold it.

#include <memory>

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include "platform/clock.h"
#include "platform/ui/navigator.h"
#include "platform/ui/notice_bar.h"
#include "testsupport/run_task.h"
#include "vorqa_uploader/backend/linked_test_fixture.h"
#include "vorqa_uploader/screens/timings.h"
#include "vorqa_uploader/screens/workspace/uploader_workspace_screen.h"

namespace vorqa::test {

using namespace std::chrono_literals;

// Members of extra are written last, so they win over id and name if the keys are the same.
inline Json collection(const std::string& id, const std::string& name, Json extra = Json::object())
{
    Json project{{"id", id}, {"name", name}};
    for (auto it = extra.begin(); it != extra.end(); ++it) project[it.key()] = it.value();
    return project;
}

inline Json contact(const std::string& id, const std::string& name, const std::string& email = {})
{
    return Json{{"id", id}, {"displayName", name}, {"email", email}, {"linkedUid", ""}};
}

// Equal members, whatever their order.
inline bool sameMembers(const Json& a, const Json& b)
{
    // Parsing into nlohmann::json sorts object keys, so {"a":1,"b":2} equals {"b":2,"a":1}. Array
    // order still counts.
    return nlohmann::json::parse(a.dump()) == nlohmann::json::parse(b.dump());
}

// Reads the system time itself, not Clock, so a time set on Clock does not shift it. A negative
// offset gives a past moment: -60000 ms is one minute ago.
inline std::int64_t msFromNow(std::chrono::milliseconds offset)
{
    return QDateTime::currentDateTime().addMSecs(offset.count()).toMSecsSinceEpoch();
}

class WorkspaceFixture : public LinkedBackend {
protected:
    void SetUp() override
    {
        // The base comes first because seed() needs its service running.
        LinkedBackend::SetUp();
        savedTimings = timings();
        // Seeds are made before the screen exists; three creator collections by default.
        seed({{"profileType", "photographer"},
              {"projects", Json::array({collection("c1", "Wedding at the lake", {{"createdAt", 1000}}),
                                        collection("c2", "Studio portraits", {{"createdAt", 3000}}),
                                        collection("c3", "Harbour engagement", {{"createdAt", 2000}})})},
              {"clients", Json::array({contact("k1", "Mira Stone", "mira@example.test")})}});
    }

    void TearDown() override
    {
        // The window goes first, while the backend its screen uses is still alive. The events run
        // afterwards let pending deletions and replies finish before the base is torn down.
        window.reset();
        processEvents(30ms);
        timings() = savedTimings;
        Clock::set(std::nullopt);
        LinkedBackend::TearDown();
    }

    // The uid is the same for each account made here, so two of them differ only in revision,
    // photo version and name.
    static SharedDesktopAccount accountWith(const std::string& revision, qint64 photoVersion = 0,
                                            const std::string& name = "Ana Creator")
    {
        return std::make_shared<const DesktopAccount>(DesktopAccount::fromJson(
            Json{{"uid", uid}, {"sharingRevision", revision}, {"displayName", name},
                 {"email", "ana@example.test"}, {"photoVersion", photoVersion}}));
    }

    // Opens the workspace in a window of `size` and waits for its first load to end.
    UploaderWorkspaceScreen* open(QSize size = {1280, 720}, SharedDesktopAccount account = accountWith("1"))
    {
        window = std::make_unique<QWidget>();
        auto* column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        navigator = new ui::Navigator(window.get());
        column->addWidget(navigator);
        // Owned by the window but not part of the column; as the later child it stacks above the
        // navigator.
        new ui::NoticeBar(window.get());
        screen = new UploaderWorkspaceScreen(backend, std::move(account));
        navigator->addWidget(screen);
        window->resize(size);
        window->show();
        // Both conditions are needed, because a load can run without the loading state and then
        // only its token shows it. EXPECT is used since ASSERT works only in functions returning
        // void.
        EXPECT_TRUE(waitUntil([&] { return !state()->_loading && state()->_loadToken == 0; }));
        state()->refreshNow();
        return screen;
    }

    UploaderWorkspaceScreenState* state() const { return screen->state(); }
    std::size_t calls(const std::string& name) const { return service.requestsTo("/" + name).size(); }

    template <typename T>
    T* find(const QString& name) const
    {
        return window->findChild<T*>(name);
    }

    // Runs a reload to its end and redraws.
    void reload(bool showLoading = true)
    {
        runTask(state()->_load(showLoading));
        state()->refreshNow();
    }

    QDialog* modal() const { return qobject_cast<QDialog*>(QApplication::activeModalWidget()); }
    QDialog* waitForDialog(const QString& name) const
    {
        // Stays null if no dialog of that name turns up below the window before the wait ends.
        QDialog* found = nullptr;
        waitUntil([&] {
            found = window->findChild<QDialog*>(name);
            return found && found->isVisible();
        });
        return found;
    }

    Timings savedTimings;
    std::unique_ptr<QWidget> window;
    // These objects belong to the window, so the guarded pointers turn null when it is destroyed.
    QPointer<ui::Navigator> navigator;
    QPointer<UploaderWorkspaceScreen> screen;
};

} // namespace vorqa::test
