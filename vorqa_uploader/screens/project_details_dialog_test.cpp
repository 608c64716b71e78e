/*
 * Exercises the preselection and date clamping as plain functions, then drives the real dialog
 * through its opener. The fixture starts the opener detached, waits until the dialog is visible
 * and records every draft handed to the submit operation, along with the opener's final result.
 * Switches in the fixture make that operation fail once or stay pending, so error and busy states
 * can be observed. Tests wait on the recorded state, because closing and submitting finish in
 * later turns of the event loop.
 */
#include "vorqa_uploader/screens/project_details_dialog.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

#include "platform/async.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "vorqa_uploader/screens/settings_test_fixture.h"

namespace vorqa {
namespace {

using test::processEvents;
using test::waitUntil;

UploaderClient contact(QString id, QString name, bool blocked = false)
{
    UploaderClient client;
    client.id = std::move(id);
    client.displayName = std::move(name);
    client.blocked = blocked;
    return client;
}

// Only the contact list is filled in; everything else in the workspace keeps its default.
UploaderWorkspacePtr workspaceWith(std::vector<UploaderClient> clients)
{
    auto workspace = std::make_shared<UploaderWorkspace>();
    workspace->clients = std::make_shared<const std::vector<UploaderClient>>(std::move(clients));
    return workspace;
}

// Id and name are fixed, so a test states just what matters to it. Without arguments this is an
// edit with no recipient, models or date.
UploaderProject project(QString clientId = {}, QStringList models = {}, QString shootDate = {})
{
    UploaderProject p;
    p.id = QStringLiteral("p1");
    p.name = QStringLiteral("Spring");
    p.clientId = std::move(clientId);
    p.models = std::move(models);
    p.shootDate = std::move(shootDate);
    return p;
}

TEST(ProjectDetails, InitialMatchByTheOneModelsNameOnlyWhenTheIdIsUnknown)
{
    // Two contacts differ only in case, so the result shows both that case is ignored and that the
    // earlier one, c2, wins.
    const std::vector<UploaderClient> clients{contact(u"c1"_qs, u"Bob"_qs), contact(u"c2"_qs, u"ANN"_qs),
                                              contact(u"c3"_qs, u"ann"_qs)};
    struct Row {
        const char* name;
        std::optional<UploaderProject> project;
        QString client;
    };
    // The first row's model names Ann while its id belongs to Bob, which proves that the id is
    // tried before the name.
    const Row rows[] = {
        {"known id wins", project(u"c1"_qs, {u" Ann "_qs}), u"c1"_qs},
        {"unknown id, one model: first by name", project(u"gone"_qs, {u" Ann "_qs}), u"c2"_qs},
        {"two models: none", project(u"gone"_qs, {u"Ann"_qs, u"Bob"_qs}), QString()},
        {"no match: none", project(u"gone"_qs, {u"Zed"_qs}), QString()},
        {"create mode", std::nullopt, QString()},
    };
    for (const Row& row : rows) EXPECT_EQ(initialProjectClient(clients, row.project), row.client) << row.name;
}

TEST(ProjectDetails, DatePickerOpensInsideItsRange)
{
    const QDate today(2026, 12, 27);
    EXPECT_EQ(shootDatePickerStart(std::nullopt, today), today);
    // One day outside either end lands on that end, and the last row shows that a date in range is
    // not replaced by today.
    EXPECT_EQ(shootDatePickerStart(QDate(1999, 12, 31), today), QDate(2000, 1, 1));
    EXPECT_EQ(shootDatePickerStart(QDate(2100, 1, 2), today), QDate(2100, 1, 1));
    EXPECT_EQ(shootDatePickerStart(QDate(2031, 2, 3), today), QDate(2031, 2, 3));
}

class Details : public test::SettingsScreens {
protected:
    ProjectDetailsDialog* open(UploaderWorkspacePtr workspace, std::optional<UploaderProject> edited)
    {
        auto context = ui::UiContext::create(home);
        // Everything the coroutine needs is passed as a parameter and so copied into its frame.
        // Captures would sit in the temporary lambda, which is destroyed at the end of this
        // statement while the coroutine is still suspended.
        startDetached([](ui::UiContextPtr context, UploaderWorkspacePtr workspace, std::optional<UploaderProject> edited,
                         Details* self) -> QCoro::Task<void> {
            self->result = co_await _projectDetailsDialog(
                context, workspace, edited, [self](ProjectDraft draft) -> QCoro::Task<void> {
                    // Recorded before the outcome is known, so drafts counts failed attempts too.
                    self->drafts.push_back(draft);
                    return self->onSubmit(std::move(draft));
                });
            self->closed = true;
        }(context, std::move(workspace), std::move(edited), this));
        // The dialog appears some time after the detached start, so it is looked up again on each
        // poll until it is visible.
        EXPECT_TRUE(waitUntil([&] {
            dialog = home->findChild<ProjectDetailsDialog*>();
            return dialog && dialog->isVisible();
        }));
        contexts.push_back(context);
        return dialog;
    }

    // Stands in for the real operation. With hold unset it finishes at once; with hold pointing to
    // false it polls every 10 ms until a test sets it to true.
    QCoro::Task<void> onSubmit(ProjectDraft)
    {
        if (failNext) {
            // Reset before throwing, so just one submit fails and the next goes through.
            failNext = false;
            throw StateError("That name is taken.");
        }
        while (hold && !*hold) co_await sleepFor(std::chrono::milliseconds(10));
        co_return;
    }

    QLineEdit* field(const char* name) const { return dialog->findChild<QLineEdit*>(QString::fromUtf8(name)); }
    QComboBox* recipients() const { return dialog->findChild<QComboBox*>(u"project-client"_qs); }
    QStringList entries() const
    {
        QStringList out;
        for (int i = 0; i < recipients()->count(); ++i) out << recipients()->itemText(i);
        return out;
    }
    void choose(const QString& label)
    {
        const int index = recipients()->findText(label);
        ASSERT_GE(index, 0) << label.toStdString();
        recipients()->setCurrentIndex(index);
        // Setting the index from code does not emit activated, which is the signal the dialog
        // listens to, so it is sent by hand as a user's choice would.
        emit recipients()->activated(index);
    }
    void submitNow()
    {
        click(dialog, u"project-details-save"_qs);
        // Gives the click a short time to take effect but does not promise that the submit has
        // finished; callers wait on closed or drafts for that.
        processEvents(std::chrono::milliseconds(20));
    }

    std::vector<ui::UiContextPtr> contexts;
    QPointer<ProjectDetailsDialog> dialog;
    std::optional<ProjectDraft> result;
    std::vector<ProjectDraft> drafts;
    // Set after result, so a test that sees it true can read the result. It must be cleared before
    // the dialog is opened again, or the next wait would end at once.
    bool closed = false;
    bool failNext = false;
    std::shared_ptr<bool> hold;
};

TEST_F(Details, DraftCarriesTrimmedTextsAPaddedDateAndTheRightModels)
{
    const auto workspace = workspaceWith({contact(u"c1"_qs, u"Ann"_qs)});
    struct Row {
        const char* name;
        std::optional<UploaderProject> edited;
        std::optional<QDate> date;
        QString chosen;
        QString shootDate;
        QStringList models;
    };
    // The second row has two models, so no contact is preselected and both names survive. In the
    // last, choosing Ann replaces Zed.
    const Row rows[] = {
        {"create, no recipient", std::nullopt, QDate(2031, 2, 3), {}, u"2031-02-03"_qs, {}},
        {"edit keeps its models", project({}, {u"Zed"_qs, u"Amy"_qs}, u"2024-03-05"_qs), std::nullopt, {}, u"2024-03-05"_qs,
         {u"Zed"_qs, u"Amy"_qs}},
        {"unparsable stored date", project({}, {}, u"05/03/2024"_qs), std::nullopt, {}, QString(), {}},
        {"a contact: its name", project({}, {u"Zed"_qs}), std::nullopt, u"Ann"_qs, QString(), {u"Ann"_qs}},
    };
    for (const Row& row : rows) {
        result.reset();
        closed = false;
        drafts.clear();
        open(workspace, row.edited);
        field("project-name")->setText(u"  X  "_qs);
        field("project-location")->setText(u" Porto "_qs);
        field("project-makeup-artist")->setText(u" Mia "_qs);
        // Skipped when the row gives no date, so that the one stored in the collection reaches the
        // draft.
        if (row.date) dialog->_setShootDate(row.date);
        if (!row.chosen.isEmpty()) choose(row.chosen);
        submitNow();
        ASSERT_TRUE(waitUntil([&] { return closed; })) << row.name;
        ASSERT_TRUE(result) << row.name;
        EXPECT_EQ(result->name, u"X"_qs) << row.name;
        EXPECT_EQ(result->location, u"Porto"_qs) << row.name;
        EXPECT_EQ(result->makeupArtist, u"Mia"_qs) << row.name;
        EXPECT_EQ(result->shootDate, row.shootDate) << row.name;
        EXPECT_EQ(result->models, row.models) << row.name;
        // No row's collection has a recipient id or a model named Ann, so an id can only come from
        // the choice made here.
        EXPECT_EQ(result->clientId, row.chosen.isEmpty() ? QString() : u"c1"_qs) << row.name;
    }
}

TEST_F(Details, ShareLaterIsGoneOnceAContactIsChosenAndABlockedCurrentOneStays)
{
    open(workspaceWith({contact(u"c1"_qs, u"Ann"_qs), contact(u"c2"_qs, test::markupName, true)}), std::nullopt);
    EXPECT_EQ(entries(), (QStringList{u"Share with recipient later"_qs, u"Ann"_qs,
                                      test::markupName + u" (sharing blocked)"_qs}));
    // The choice rebuilds the list, which is why the first entry changes from "later" to Ann.
    choose(u"Ann"_qs);
    EXPECT_EQ(dialog->_clientId(), u"c1"_qs);
    EXPECT_EQ(entries().first(), u"Ann"_qs) << "no way back to none";
    dialog->reject();
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    EXPECT_FALSE(result);

    closed = false;
    open(workspaceWith({contact(u"c1"_qs, u"Ann"_qs), contact(u"c2"_qs, u"Bo"_qs, true)}), project(u"c2"_qs));
    // The blocked row cannot be picked by hand, yet it is current because the collection's id
    // preselects it, and the submit below sends it on.
    EXPECT_EQ(recipients()->currentText(), u"Bo (sharing blocked)"_qs);
    EXPECT_EQ(dialog->_clientId(), u"c2"_qs);
    submitNow();
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    EXPECT_EQ(result->clientId, u"c2"_qs);
}

TEST_F(Details, ABlankNameIsRefusedBeforeAnythingIsSentAndEnterNeverSubmits)
{
    open(workspaceWith({}), std::nullopt);
    field("project-name")->setText(u"   "_qs);
    submitNow();
    EXPECT_EQ(shownText(dialog, u"project-name-error"_qs), u"Enter a collection name."_qs);
    EXPECT_TRUE(drafts.empty());
    EXPECT_FALSE(dialog->isBusy());
    field("project-name")->setText(u"Named"_qs);
    // The name is valid by now, so an Enter that pressed the save button would leave a draft
    // behind.
    QTest::keyClick(field("project-name"), Qt::Key_Return);
    processEvents(std::chrono::milliseconds(30));
    EXPECT_TRUE(drafts.empty()) << "Enter pressed nothing";
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(shownText(dialog, u"project-name-error"_qs), u"Enter a collection name."_qs) << "until the next submit";
}

TEST_F(Details, AFailureKeepsTheInputAndTheNextSubmitClearsIt)
{
    open(workspaceWith({}), project());
    failNext = true;
    field("project-name")->setText(u"Taken"_qs);
    submitNow();
    // Not being busy is also true before a submit starts, so the draft count is needed to show
    // that the attempt has taken place.
    ASSERT_TRUE(waitUntil([&] { return !dialog->isBusy() && drafts.size() == 1; }));
    EXPECT_EQ(shownText(dialog, u"project-details-error"_qs), u"That name is taken."_qs);
    EXPECT_EQ(field("project-name")->text(), u"Taken"_qs);
    EXPECT_TRUE(dialog->isVisible());
    // Keeps the second submit pending so that the busy state can be inspected for as long as
    // needed.
    hold = std::make_shared<bool>(false);
    submitNow();
    ASSERT_TRUE(waitUntil([&] { return drafts.size() == 2; }));
    // The old error goes when the new attempt starts, not when it succeeds.
    EXPECT_EQ(shownText(dialog, u"project-details-error"_qs), u"<hidden>"_qs);
    // Busy: Escape and Cancel do nothing, every field is disabled.
    EXPECT_TRUE(dialog->isBusy());
    EXPECT_EQ(dialog->findChild<QPushButton*>(u"project-details-save"_qs)->text(), u"Saving changes…"_qs);
    QTest::keyClick(dialog, Qt::Key_Escape);
    // Tries the direct route as well as the key, since both must be refused while busy.
    dialog->reject();
    processEvents(std::chrono::milliseconds(30));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(field("project-name")->isEnabled());
    EXPECT_FALSE(recipients()->isEnabled());
    EXPECT_FALSE(dialog->findChild<QPushButton*>(u"project-details-cancel"_qs)->isEnabled());
    *hold = true;
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    EXPECT_EQ(result->name, u"Taken"_qs);
}

TEST_F(Details, TheDateButtonOpensClampedAndShowsTheLabel)
{
    // The stored date lies a day before the picker's range: the button shows it unchanged, while
    // the calendar opens on the first allowed day.
    open(workspaceWith({}), project({}, {}, u"1999-12-31"_qs));
    EXPECT_EQ(dialog->findChild<QPushButton*>(u"project-date"_qs)->text(), u"31 Dec 1999"_qs);
    startDetached(dialog->_pickDate());
    QCalendarWidget* calendar = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        calendar = dialog->findChild<QCalendarWidget*>(u"shoot-date-calendar"_qs);
        return calendar && calendar->isVisible();
    }));
    EXPECT_EQ(calendar->selectedDate(), QDate(2000, 1, 1));
    EXPECT_EQ(calendar->minimumDate(), QDate(2000, 1, 1));
    EXPECT_EQ(calendar->maximumDate(), QDate(2100, 1, 1));
    calendar->setSelectedDate(QDate(2031, 2, 3));
    qobject_cast<QDialog*>(calendar->parentWidget())->accept();
    // The picked date arrives only after the awaiting coroutine resumes, hence the wait. Removing
    // it below takes effect within the click itself.
    ASSERT_TRUE(waitUntil([&] { return dialog->_shootDate() == QDate(2031, 2, 3); }));
    EXPECT_EQ(dialog->findChild<QPushButton*>(u"project-date"_qs)->text(), u"3 Feb 2031"_qs);
    click(dialog, u"project-remove-date"_qs);
    EXPECT_FALSE(dialog->_shootDate());
    EXPECT_EQ(dialog->findChild<QPushButton*>(u"project-date"_qs)->text(), u"Shoot date (optional)"_qs);
}

TEST_F(Details, Screenshots)
{
    UploaderProject edited = project(u"c1"_qs, {u"Ann"_qs}, u"2031-02-03"_qs);
    edited.location = u"Porto"_qs;
    open(workspaceWith({contact(u"c1"_qs, u"Ann"_qs), contact(u"c2"_qs, u"Bo"_qs, true)}), edited);
    // A failed submit leaves the dialog open with its error line showing, so the edit picture
    // includes it.
    failNext = true;
    submitNow();
    ASSERT_TRUE(waitUntil([&] { return !dialog->isBusy() && drafts.size() == 1; }));
    EXPECT_FALSE(test::saveScreenshot(dialog, u"project_details_dialog"_qs).isEmpty());
    dialog->reject();
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    closed = false;
    open(workspaceWith({}), std::nullopt);
    EXPECT_FALSE(test::saveScreenshot(dialog, u"project_details_dialog_create"_qs).isEmpty());
}

} // namespace
} // namespace vorqa
