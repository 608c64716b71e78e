/*
 * Drives the authentication gate through a running widget tree and checks which screen and which
 * backend stand after a change of user. The table test brings the tree to a starting state, keeps
 * the backend found there, fires an event, waits for the expected screen and compares backend,
 * navigator depth, open dialog and sign-in generation with the row. Separate tests cover a start
 * with a stored user, a start with nobody, registrations that throw, and a root built without
 * configuration or store. The gate handles changes through queued calls, so results are read only
 * after the event loop has run.
 */
#include "vorqa_uploader/screens/gate_test_fixture.h"

#include <QLabel>

#include "platform/async.h"
#include "platform/ui/file_picker.h"
#include "platform/ui/guarded_dialog.h"
#include "vorqa_auth/auth_session_operations.h"

namespace vorqa {
namespace {

using namespace std::chrono_literals;
using test::runTask;
using test::waitUntil;

// With nothing, the gate has handled no event yet, so the restore at start is itself the event
// under test and the user is stored beforehand.
enum class Before { nothing, nobody, userA };
enum class Event { nobody, userA, userB };

// One row of the table. The three flags are expectations: newBackend and pops are compared only
// where a backend existed before the event, cancelsSignIns in every row.
struct Cell {
    const char* name;
    Before before;
    Event event;
    bool newBackend;
    bool cancelsSignIns;
    bool pops;
};

// GoogleTest finds this overload through the argument's namespace and prints the row's name for a
// failing case instead of the bytes of the struct.
void PrintTo(const Cell& cell, std::ostream* out)
{
    *out << cell.name;
}

class AuthGateTable : public test::GateFixture, public ::testing::WithParamInterface<Cell> {
protected:
    // A page and a dialog over the first page, as a signed-in user might have left them open.
    void openPageAndDialog()
    {
        pageResult.reset();
        dialogResult.reset();
        // The lambda captures nothing and takes pointers as parameters: parameters are copied into
        // the coroutine frame, while captures would vanish with the lambda when this method
        // returns.
        auto pushPage = [](ui::Navigator* navigator, std::optional<QVariant>* out) -> QCoro::Task<void> {
            *out = co_await navigator->push(new QLabel(QStringLiteral("inner page")), QStringLiteral("Inner"));
        };
        // Runs detached, because push finishes only once the page is closed. Until then pageResult
        // stays empty, which is how the test sees that the page is still open.
        startDetached(pushPage(navigator(), &pageResult));
        auto openDialog = [](QWidget* over, std::optional<int>* out) -> QCoro::Task<void> {
            *out = co_await ui::Navigator::showDialog(new ui::GuardedDialog(over));
            };
        // Over the first page, which outlives the gate's children.
        startDetached(openDialog(versionGate(), &dialogResult));
        // The first page counts as depth 0, so the one pushed page gives 1.
        ASSERT_TRUE(waitUntil([&] { return navigator()->depth() == 1; }));
    }

    // The outer optional tells whether the page has closed, the QVariant inside what it returned.
    std::optional<QVariant> pageResult;
    std::optional<int> dialogResult;
};

TEST_P(AuthGateTable, BackendAndScreenForEachChange)
{
    const Cell cell = GetParam();
    // The user has to be in the store before startRoot, since the restore reads it from there.
    if (cell.before == Before::userA) persistUser("user-a");
    if (cell.before == Before::nothing && cell.event == Event::userA) persistUser("user-a");
    if (cell.before == Before::nothing && cell.event == Event::userB) persistUser("user-b");
    startRoot();
    std::shared_ptr<CreatorBackend> old;
    if (cell.before != Before::nothing) {
        ASSERT_TRUE(waitUntil([&] {
            return cell.before == Before::userA ? signedInUid() == "user-a" : connectScreen() != nullptr;
        }));
        if (cell.before == Before::userA) {
            // The guard's first check done: a check in flight when the user changes would end in
            // a revocation of its own.
            ASSERT_TRUE(waitUntil([&] { return guard() && guard()->account(); }));
        }
        // Holding a reference keeps the old backend alive after the gate drops it, so its state
        // can still be examined below.
        old = authGate()->backend();
        openPageAndDialog();
    } else {
        ASSERT_EQ(authGate()->backend(), nullptr) << "no backend before the first event";
    }
    // Read after the starting state is reached, so that only the event can account for a
    // difference at the end.
    const std::int64_t generation = AuthSessionOperations::_state(*auth())->generation;
    service.clearRequests();

    if (cell.before != Before::nothing) {
        switch (cell.event) {
        case Event::nobody:
            if (cell.before == Before::userA) {
                runTask(auth()->signOut());
            } else {
                // Nobody is signed in, so there is no real change to cause. The signal is emitted
                // by hand to show that a repeated event with the same user id leaves the backend
                // alone.
                emit auth()->currentUserChanged();
            }
            break;
        case Event::userA:
            if (cell.before == Before::userA) {
                emit auth()->currentUserChanged();
            } else {
                runTask(auth()->signInWithCustomToken(QString::fromStdString(tokenFor("user-a"))));
            }
            break;
        case Event::userB:
            // Straight from one user to another: one event, no "nobody" between.
            runTask(auth()->signInWithCustomToken(QString::fromStdString(tokenFor("user-b"))));
            break;
        }
    }

    const QString expectedUid = cell.event == Event::nobody ? QString()
                                : cell.event == Event::userA ? QStringLiteral("user-a")
                                                              : QStringLiteral("user-b");
    ASSERT_TRUE(waitUntil([&] {
        return expectedUid.isEmpty() ? connectScreen() != nullptr : signedInUid() == expectedUid;
    })) << "the screen for the event";
    // The gate pops the pages from a zero timer, after the new screen is in place. In the rows
    // where the user stays the same, the wait above is met at once, and this is where the queued
    // event gets handled.
    test::processEvents(30ms);
    ASSERT_NE(authGate()->backend(), nullptr);
    // An absent user id becomes an empty string here, the same form that expectedUid has for
    // nobody.
    EXPECT_EQ(authGate()->backendUid().value_or(QString()), expectedUid);

    if (old) {
        EXPECT_EQ(authGate()->backend() != old, cell.newBackend);
        EXPECT_EQ(old->_invalidated, cell.newBackend) << "the old backend is retired exactly when replaced";
        if (cell.newBackend) {
            // A name of its own: the new screen's requests may still be arriving.
            EXPECT_THROW(runTask(old->_call(QStringLiteral("retiredBackendProbe"))), DesktopSessionRevokedException);
            EXPECT_TRUE(service.requestsTo("/retiredBackendProbe").empty()) << "a retired backend sends nothing";
        }
        EXPECT_EQ(navigator()->depth() == 0, cell.pops) << "pages of the previous user";
        EXPECT_EQ(pageResult.has_value(), cell.pops);
        EXPECT_EQ(dialogResult.has_value(), cell.pops) << "the dialog open at the change";
        if (cell.pops) {
            // Being popped from outside yields an invalid QVariant for the page and Rejected for
            // the dialog, so neither can be taken for an answer by the user.
            EXPECT_FALSE(pageResult->isValid());
            EXPECT_EQ(*dialogResult, QDialog::Rejected);
        }
    }
    EXPECT_EQ(AuthSessionOperations::_state(*auth())->generation != generation, cell.cancelsSignIns);
}

// Take a_b: the id changes from user-a to user-b, so the backend is replaced and the pages are
// popped, but the cancel of running sign-ins is expected only when a user gives way to nobody, as
// in a_nobody. The rows from nobody pop nothing, because the gate had no previous user id.
INSTANTIATE_TEST_SUITE_P(
    Table, AuthGateTable,
    ::testing::Values(Cell{"first_nobody", Before::nothing, Event::nobody, true, false, false},
                      Cell{"first_a", Before::nothing, Event::userA, true, false, false},
                      Cell{"first_b", Before::nothing, Event::userB, true, false, false},
                      Cell{"nobody_nobody", Before::nobody, Event::nobody, false, false, false},
                      Cell{"nobody_a", Before::nobody, Event::userA, true, false, false},
                      Cell{"nobody_b", Before::nobody, Event::userB, true, false, false},
                      Cell{"a_nobody", Before::userA, Event::nobody, true, true, true},
                      Cell{"a_a", Before::userA, Event::userA, false, false, false},
                      Cell{"a_b", Before::userA, Event::userB, true, false, true}));

using AuthGateTest = test::GateFixture;

TEST_F(AuthGateTest, PersistedUserGoesStraightToTheSignedInScreen)
{
    persistUser("user-a");
    startRoot();
    ASSERT_NE(authGate(), nullptr);
    EXPECT_EQ(authGate()->child()->objectName(), "auth-loading") << "loading until the first event";
    ASSERT_TRUE(waitUntil([&] { return signedInUid() == "user-a"; }));
    // Keeps the loop running after the screen has appeared, so that a connect screen shown late
    // would have time to ask for a code and be counted.
    test::processEvents(200ms);
    EXPECT_EQ(calls("startDesktopSignIn"), 0u) << "the connect screen never started";
    EXPECT_EQ(signedInUid(), "user-a");
}

TEST_F(AuthGateTest, NobodySignedInKeepsOneBackendUntilSomeoneSignsIn)
{
    startRoot();
    ASSERT_TRUE(waitUntil([&] { return connectScreen() != nullptr && connectScreen()->session() != nullptr; }));
    const auto first = authGate()->backend();
    // The count of 1 below shows that the connect screen was not rebuilt during this time, since
    // each new one asks for a code as it is constructed.
    test::processEvents(150ms);
    EXPECT_EQ(authGate()->backend(), first);
    EXPECT_EQ(calls("startDesktopSignIn"), 1u);
}

TEST_F(AuthGateTest, AFailedRegistrationPrintsOneLineAndTheNextStillRuns)
{
    // Put in place before the start so that the check on the picker's type can tell whether the
    // last registration replaced it.
    ui::setFilePicker(std::make_shared<test::FakeFilePicker>());
    launcher.reset();
    ::testing::internal::CaptureStderr();
    startRoot(QString());
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(test::linesStarting(printed, "Registering"),
              (std::vector<std::string>{
                  "Registering the version information plug-in failed: Bad state: The host gave no product version.",
                  "Registering the URL launcher plug-in failed: Bad state: The host gave no URL launcher."}))
        << printed;
    EXPECT_NE(dynamic_cast<ui::DialogFilePicker*>(ui::filePicker().get()), nullptr) << "the picker after them ran";

    // One registration by itself: the throwing middle one does not stop the last.
    std::vector<int> ran;
    ::testing::internal::CaptureStderr();
    // The second entry throws between two that record their number, so ran holds 1 and 3 only if
    // the loop goes on after a failure.
    runPluginRegistrations({{QStringLiteral("first"), [&] { ran.push_back(1); }},
                            {QStringLiteral("second"), [] { throw FormatError("broken plug-in"); }},
                            {QStringLiteral("third"), [&] { ran.push_back(3); }}});
    const std::string line = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ran, (std::vector<int>{1, 3}));
    EXPECT_EQ(test::linesStarting(line, "Registering"),
              std::vector<std::string>{"Registering the second plug-in failed: FormatException: broken plug-in"});
}

TEST_F(AuthGateTest, MissingConfigurationOrStoreLeavesAppRoot)
{
    // Each context lacks exactly one thing: the first has a store but no configuration, the second
    // the reverse. The StateError can therefore be traced to that one gap.
    HostContext noConfig{{}, QStringLiteral("1.0.0+5"), std::nullopt, store, launcher};
    EXPECT_THROW(appRoot(noConfig), StateError);
    HostContext noStore{{}, QStringLiteral("1.0.0+5"), config, nullptr, launcher};
    EXPECT_THROW(appRoot(noStore), StateError);
}

} // namespace
} // namespace vorqa
