/*
 * Tests the acceptable use question and the typed confirmation for moving a collection to Trash,
 * run against a local service and a real window. A test usually starts the task, finds the dialog
 * it opened, acts on it with mouse or keys, and only then runs the task to its answer. The checks
 * cover that answer, the requests the service recorded and the texts collected in notices. The
 * fixture's screen is the dialogs' parent, and some tests delete it halfway to see that the
 * waiting task still ends.
 */
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include "local_service/features.h"
#include "platform/ui/palette.h"
#include "platform/ui/ui_context.h"
#include "testsupport/run_task.h"
#include "testsupport/shown_dialog.h"
#include "testsupport/test_output.h"
#include "vorqa_connections/acceptable_use_dialog.h"
#include "vorqa_connections/collection_trash_dialog.h"
#include "vorqa_uploader/backend/workspace_test_backend.h"

namespace vorqa {
namespace {

using test::runTask;
using test::waitUntil;

// A shown screen with its context, over a signed-in backend and the local service.
class TrustDialogs : public test::SignedInBackend {
protected:
    // Builds the parts in the order they depend on each other: the service's connection features,
    // the backend, the screen, and last the context, which needs the screen. The callback given to
    // the context records each notice text so that tests can compare it.
    void SetUp() override
    {
        local::installConnections(service);
        SignedInBackend::SetUp();
        screen = new QWidget;
        screen->resize(640, 480);
        screen->show();
        context = ui::UiContext::create(screen, [this](const QString& text) { notices.append(text); });
    }

    void TearDown() override
    {
        // Some tests have deleted the screen already. The QPointer is null then, and deleting null
        // does nothing.
        delete screen.data();
        SignedInBackend::TearDown();
    }

    template <typename Dialog>
    Dialog* openDialog()
    {
        return test::shownDialog<Dialog>(screen);
    }

    // Writes a picture of the widget to the test output folder. A failed ASSERT here leaves this
    // helper only, so the calling test carries on, though marked as failed.
    void save(QWidget* widget, const QString& name)
    {
        QDir().mkpath(test::testOutputDir());
        ASSERT_TRUE(widget->grab().save(QDir(test::testOutputDir()).filePath(name)));
    }

    // The orderly way for a screen to go: the context is disposed first, then the widget deleted.
    // Tests that want the abrupt way delete the screen directly.
    void removeScreen()
    {
        context->dispose();
        delete screen.data();
    }

    // The service records requests by path, hence the slash: "trashCollection" is looked up as
    // "/trashCollection".
    size_t count(const std::string& function) const { return service.requestsTo("/" + function).size(); }

    // A QPointer because tests delete the widget themselves; it turns null then, which TearDown
    // and the loop in ScreenDeletedUnderConfirmation rely on.
    QPointer<QWidget> screen;
    ui::UiContextPtr context;
    QStringList notices;
};

// The seeded acknowledgement has the same version as the configuration, so the answer is yes
// without a dialog and without a new acknowledgement being sent.
TEST_F(TrustDialogs, AcceptedStatusShowsNothing)
{
    service.mergeConfig({{"acceptableUseVersion", "2024-01"}});
    seed({{"acceptableUse", {{"version", "2024-01"}}}});
    EXPECT_TRUE(runTask(ensureAcceptableUse(context, backend->requestFunction())));
    EXPECT_EQ(screen->findChild<QDialog*>(), nullptr);
    EXPECT_EQ(count("acknowledgeAcceptableUse"), 0u);
}

TEST_F(TrustDialogs, AcceptableUseDialogTextsAndCancel)
{
    // An empty status has neither an "accepted" nor a "version" field, and must lead to the
    // question rather than count as consent.
    service.script("getAcceptableUseStatus", local::Reply::result(Json::object()));
    QUrl site(u"https://site.example"_qs);
    // The task stays suspended while its dialog is open. Its result is collected further down,
    // after the click on Cancel.
    auto task = ensureAcceptableUse(context, backend->requestFunction(), site);
    auto* dialog = openDialog<AcceptableUseDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), u"Before you upload"_qs);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    auto* terms = dialog->findChild<QLabel*>(u"acceptable-use-terms"_qs);
    ASSERT_NE(terms, nullptr);
    EXPECT_EQ(terms->text(), u"Full terms: https://site.example/acceptable-use\nPrivacy: https://site.example/privacy"_qs);
    // The addresses are to be read and copied, not followed: plain text, selectable by mouse, with
    // no clickable links.
    EXPECT_EQ(terms->textFormat(), Qt::PlainText);
    EXPECT_FALSE(terms->openExternalLinks());
    EXPECT_TRUE(terms->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_FALSE(terms->textInteractionFlags() & Qt::LinksAccessibleByMouse);
    EXPECT_TRUE(dialog->findChild<QScrollArea*>());
    EXPECT_TRUE(dialog->cancelButton()->isEnabled() && dialog->agreeButton()->isEnabled());
    EXPECT_EQ(dialog->agreeButton()->text(), u"Agree and continue"_qs);
    save(dialog, u"acceptable_use_dialog.png"_qs);
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(runTask(std::move(task)));
    EXPECT_EQ(count("acknowledgeAcceptableUse"), 0u);
}

// The version is opaque to the client, which must return it unchanged whether it is an object, a
// fraction or missing. The comparison is on the dumped JSON text, so a changed number form such as
// 3.50 for 3.5 would fail as well.
TEST_F(TrustDialogs, AgreeingSendsTheVersionAsGiven)
{
    struct Case {
        // Unset means the status has no "version" key at all; the acknowledgement must then carry
        // an explicit null.
        std::optional<Json> version;
        const char* sent;
    };
    const Case cases[] = {
        {Json::parse(R"({"v":[1,"b"]})"), R"({"accepted":true,"version":{"v":[1,"b"]}})"},
        {Json(3.5), R"({"accepted":true,"version":3.5})"},
        {std::nullopt, R"({"accepted":true,"version":null})"},
    };
    for (const Case& c : cases) {
        // Forgets the requests of the previous case, so that the count of exactly one
        // acknowledgement below belongs to this case.
        service.clearRequests();
        Json status = Json{{"accepted", false}};
        if (c.version) status["version"] = *c.version;
        service.script("getAcceptableUseStatus", local::Reply::result(status));
        auto task = ensureAcceptableUse(context, backend->requestFunction());
        auto* dialog = openDialog<AcceptableUseDialog>();
        ASSERT_NE(dialog, nullptr);
        QTest::mouseClick(dialog->agreeButton(), Qt::LeftButton);
        EXPECT_TRUE(runTask(std::move(task)));
        const auto acks = sent("acknowledgeAcceptableUse");
        ASSERT_EQ(acks.size(), 1u);
        EXPECT_EQ(acks[0].dump(), c.sent);
        // The next case looks for a dialog of the same type under the same screen, so the old one
        // has to be gone before the loop goes on.
        ASSERT_TRUE(waitUntil([&] { return screen->findChild<AcceptableUseDialog*>() == nullptr; }))
            << "a closed dialog is deleted";
    }
}

// Uses the service's real status handling instead of scripted replies. State carries over from
// step to step: the refusal stores nothing, so the second call asks again, and the agreement to v7
// holds until the configuration moves to v8.
TEST_F(TrustDialogs, AcceptableUseEndToEnd)
{
    service.mergeConfig({{"acceptableUseVersion", "v7"}});
    auto task = ensureAcceptableUse(context, backend->requestFunction());
    auto* dialog = openDialog<AcceptableUseDialog>();
    ASSERT_NE(dialog, nullptr);
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_FALSE(runTask(std::move(task))) << "Escape is no";

    auto again = ensureAcceptableUse(context, backend->requestFunction());
    dialog = openDialog<AcceptableUseDialog>();
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->agreeButton(), Qt::LeftButton);
    EXPECT_TRUE(runTask(std::move(again)));
    // The service now holds the acknowledgement: no dialog the next time, nothing sent again.
    EXPECT_TRUE(runTask(ensureAcceptableUse(context, backend->requestFunction())));
    // Counted over the whole test so far: the refusal and the silent third call have added nothing
    // to the one agreement.
    EXPECT_EQ(count("acknowledgeAcceptableUse"), 1u);
    // A new version asks again.
    service.mergeConfig({{"acceptableUseVersion", "v8"}});
    auto newer = ensureAcceptableUse(context, backend->requestFunction());
    dialog = openDialog<AcceptableUseDialog>();
    ASSERT_NE(dialog, nullptr);
    dialog->close();
    EXPECT_FALSE(runTask(std::move(newer))) << "closing the window is no";
}

TEST_F(TrustDialogs, ScreenDeletedUnderAcceptableUseDialog)
{
    auto task = ensureAcceptableUse(context, backend->requestFunction());
    ASSERT_NE(openDialog<AcceptableUseDialog>(), nullptr);
    delete screen.data();  // without dispose: the dialog dies with its parent
    // The dialog can no longer be answered, so the task has to notice its disappearance and finish
    // with no; otherwise the caller would wait forever.
    EXPECT_FALSE(runTask(std::move(task), std::chrono::seconds(10)));
    EXPECT_EQ(count("acknowledgeAcceptableUse"), 0u);
}

// A failed status request is neither yes nor no: it is thrown to the caller, and no dialog opens
// on the strength of an unknown status.
TEST_F(TrustDialogs, StatusFailureReachesTheCaller)
{
    service.script("getAcceptableUseStatus", local::Reply::error("Status unavailable.", "UNAVAILABLE", {}, 503));
    EXPECT_THROW(runTask(ensureAcceptableUse(context, backend->requestFunction())), StateError);
    EXPECT_EQ(screen->findChild<QDialog*>(), nullptr);
}

TEST_F(TrustDialogs, ConfirmationDialogShapeAndTyping)
{
    // The name contains a tag on purpose. It must appear letter for letter in the explanation,
    // which the plain text format below ensures.
    auto task = confirmCollectionTrash(context, u"Wedding <b>"_qs);
    auto* dialog = openDialog<CollectionTrashDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), u"Move collection to Trash?"_qs);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    auto* text = dialog->findChild<QLabel*>(u"collection-trash-explanation"_qs);
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->text().startsWith(u"\u201CWedding <b>\u201D and its files will move to Collection Trash."_qs));
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    EXPECT_EQ(text->parentWidget()->width(), 420);
    auto* field = dialog->findChild<QLineEdit*>(u"collection-trash-confirmation"_qs);
    ASSERT_EQ(field, dialog->confirmationField());
    EXPECT_EQ(field->accessibleName(), u"Type delete"_qs);
    EXPECT_TRUE(field->inputMethodHints() & Qt::ImhNoPredictiveText);
    EXPECT_TRUE(field->inputMethodHints() & Qt::ImhNoAutoUppercase);
    // The window system may grant focus some time after the dialog is shown, so this waits instead
    // of checking once.
    EXPECT_TRUE(waitUntil([&] { return field->hasFocus(); }));
    EXPECT_TRUE(field->text().isEmpty());
    auto* move = dialog->findChild<QPushButton*>(u"confirm-collection-trash"_qs);
    ASSERT_EQ(move, dialog->moveButton());
    // Being the default button, it is what Enter presses; being disabled at first, it makes Enter
    // harmless until the word is right.
    EXPECT_TRUE(move->isDefault());
    EXPECT_FALSE(move->isEnabled());
    EXPECT_TRUE(dialog->cancelButton()->isFlat());
    // Qt makes buttons in a dialog auto-default unless told otherwise, and Cancel could then take
    // over Enter when focused.
    EXPECT_FALSE(dialog->cancelButton()->autoDefault());
    EXPECT_TRUE(move->styleSheet().contains(u"color: white"_qs));
    EXPECT_TRUE(move->styleSheet().contains(ui::colors::error.name()));

    // Near misses by case, by a space before or after, and by one letter too few or too many. Only
    // the exact word "delete" may enable the button; nothing is trimmed or folded.
    for (const QString& typed : {u"Delete"_qs, u" delete"_qs, u"delete "_qs, u"delet"_qs, u"deletee"_qs, u"DELETE"_qs}) {
        field->clear();
        QTest::keyClicks(field, typed);
        EXPECT_EQ(dialog->typedConfirmation(), typed);
        EXPECT_FALSE(move->isEnabled()) << typed.toStdString();
    }
    // Enter after a near miss leaves the dialog open.
    QTest::keyClick(field, Qt::Key_Return);
    // Gives a wrongly accepted Enter time to close the dialog before the check that it is still
    // visible.
    test::processEvents(std::chrono::milliseconds(20));
    EXPECT_TRUE(dialog->isVisible());
    field->clear();
    QTest::keyClicks(field, u"delete"_qs);
    EXPECT_TRUE(move->isEnabled());
    save(dialog, u"collection_trash_dialog.png"_qs);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(runTask(std::move(task))) << "Enter after \"delete\" confirms";

    // A new dialog per call, starting empty.
    auto second = confirmCollectionTrash(context, u"Other"_qs);
    auto* next = openDialog<CollectionTrashDialog>();
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(next->confirmationField()->text().isEmpty());
    EXPECT_FALSE(next->moveButton()->isEnabled());
    QTest::mouseClick(next->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(runTask(std::move(second)));
}

// The right word is typed before each dismissal, so the enabled button alone must not count as
// consent. A dismissal has to leave no trace: onStart is not run, no request goes out and no
// notice appears.
TEST_F(TrustDialogs, DismissedConfirmationRunsNothing)
{
    seed({{"projects", Json::parse(R"([{"id":"p1","name":"Wedding"}])")}});
    // The ways are 0 for Escape, 1 for closing the window and 2 for the Cancel button.
    for (int way = 0; way < 3; ++way) {
        bool started = false;
        auto task = trashCollectionWithConfirmation(context, backend->collectionTrashGateway(), u"p1"_qs,
                                                    u"Wedding"_qs, [&] { started = true; });
        auto* dialog = openDialog<CollectionTrashDialog>();
        ASSERT_NE(dialog, nullptr);
        QTest::keyClicks(dialog->confirmationField(), u"delete"_qs);
        if (way == 0) QTest::keyClick(dialog, Qt::Key_Escape);
        if (way == 1) dialog->close();
        if (way == 2) QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        EXPECT_FALSE(runTask(std::move(task))) << way;
        EXPECT_FALSE(started) << way;
    }
    EXPECT_EQ(count("trashCollection"), 0u);
    EXPECT_TRUE(notices.isEmpty());
}

// Removes the screen with the word already typed, first by plain deletion and then with the
// context disposed beforehand. In both cases the task must end with no, without starting the move
// or reporting anything.
TEST_F(TrustDialogs, ScreenDeletedUnderConfirmation)
{
    for (bool disposeFirst : {false, true}) {
        // The first pass uses the screen from SetUp and deletes it, which nulls the QPointer. The
        // second pass therefore needs a new screen, and a new context bound to it.
        if (!screen) {
            screen = new QWidget;
            screen->show();
            context = ui::UiContext::create(screen, [this](const QString& text) { notices.append(text); });
        }
        bool started = false;
        auto task = trashCollectionWithConfirmation(context, backend->collectionTrashGateway(), u"p1"_qs,
                                                    u"Wedding"_qs, [&] { started = true; });
        auto* dialog = openDialog<CollectionTrashDialog>();
        ASSERT_NE(dialog, nullptr);
        QTest::keyClicks(dialog->confirmationField(), u"delete"_qs);
        if (disposeFirst) {
            removeScreen();
        } else {
            delete screen.data();
        }
        EXPECT_FALSE(runTask(std::move(task), std::chrono::seconds(10))) << disposeFirst;
        EXPECT_FALSE(started);
    }
    EXPECT_EQ(count("trashCollection"), 0u);
    EXPECT_TRUE(notices.isEmpty());
}

// Moves an own collection, p1, and then tries one shared by somebody else, s1, which the service
// refuses.
TEST_F(TrustDialogs, MoveEndToEndAndFailure)
{
    seed({{"projects", Json::parse(R"([{"id":"p1","name":"Wedding","totalBytes":5}])")},
          {"sharedProjects", Json::parse(R"([{"id":"s1","name":"Theirs"}])")}});
    // Runs one confirmed move and returns the task's answer. The counter is passed by reference
    // and adds up over calls, so it reads 1 after the first move and 2 after the second.
    const auto confirmAndMove = [&](const char* id, const char* name, int& started) {
        auto task = trashCollectionWithConfirmation(context, backend->collectionTrashGateway(), QString::fromUtf8(id),
                                                    QString::fromUtf8(name), [&] { ++started; });
        auto* dialog = openDialog<CollectionTrashDialog>();
        EXPECT_NE(dialog, nullptr);
        // ASSERT macros return without a value and so cannot be used in a lambda returning bool;
        // this explicit return keeps a missing dialog from being dereferenced.
        if (!dialog) return false;
        QTest::keyClicks(dialog->confirmationField(), u"delete"_qs);
        QTest::mouseClick(dialog->moveButton(), Qt::LeftButton);
        return runTask(std::move(task));
    };
    int started = 0;
    EXPECT_TRUE(confirmAndMove("p1", "Wedding", started));
    EXPECT_EQ(started, 1);
    EXPECT_EQ(notices, QStringList{u"Wedding moved to Collection Trash."_qs});
    // The typed word travels with the request as "confirmation", next to the collection's id.
    EXPECT_EQ(sent("trashCollection").back().dump(), R"({"projectId":"p1","confirmation":"delete"})");
    const auto trashed = runTask(backend->collectionTrashGateway().list());
    ASSERT_EQ(trashed.size(), 1u);
    EXPECT_EQ(trashed[0].value("id", ""), "p1");

    // Drops the success notice, so that the single notice expected below can only come from the
    // refused move.
    notices.clear();
    EXPECT_FALSE(confirmAndMove("s1", "Theirs", started));
    EXPECT_EQ(started, 2) << "onStart has run before the move failed";
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0], u"Bad state: Only the owner can move this collection to Trash."_qs)
        << "the full text form, prefix included";
}

} // namespace
} // namespace vorqa
