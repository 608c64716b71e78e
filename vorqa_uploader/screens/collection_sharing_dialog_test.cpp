// The collection sharing dialog over the local service.
#include "vorqa_uploader/screens/collection_sharing_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>

#include "platform/ui/plain_label.h"
#include "vorqa_connections/testing/screens_fixture.h"

namespace vorqa::test {
namespace {

// An empty `uid` stands for a contact with no linked account, and an empty `email` for one without
// an address.
Json client(const std::string& id, const std::string& name, const std::string& email, const std::string& uid = "",
            bool blocked = false)
{
    return Json{{"id", id}, {"displayName", name}, {"email", email}, {"linkedUid", uid}, {"blockedByMe", blocked}};
}

// The pool: A and A' one person; B1, B2 two accounts sharing b@x and B3 alone; C, D bare;
// E blocked; F, G, H already recipients (by uid, by e-mail in capitals, H uid-less).
Json fixturePool()
{
    // "A@X " equals "a@x" only after trimming and lower-casing, so A2 folds into A although it has
    // no uid. B1 and B2 share an address but have different uids, so they must stay apart.
    return Json::array({client("A", "Ann", "a@x", "uid1"), client("A2", "Ann 2", "A@X "),
                        client("B1", "Bea", "b@x", "uid2"), client("B2", "Ben", "b@x", "uid3"),
                        client("B3", "Bo", "b@x"), client("C", "Cy", ""), client("D", "Di", ""),
                        client("E", "Ed", "e@x", "", true), client("F", "Fay", "f@x", "uid5"),
                        client("G", "Gus", "g@x"), client("H", "Hal", "h@x")});
}

// Fixture that opens the real dialog over seeded service data. A test calls `seedProject` first,
// then `open`, then drives the widgets by object name and waits on `finished` before it reads
// `outcome`.
class SharingDialog : public ConnectionScreens {
protected:
    // `limit` is a Json so that a test can pass `nullptr` for a collection without a sharing
    // limit. The project id must stay "p1", since `open` asks for that one.
    void seedProject(Json recipients, Json limit = 5, Json clients = fixturePool())
    {
        Json members{{"clients", clients},
                     {"projects", Json::array({Json{{"id", "p1"}, {"name", "Wedding"}, {"recipients", recipients}}})}};
        members["sharingLimit"] = limit;
        seed(members);
    }

    // Loaded through the backend rather than built by hand, so the dialog gets the contacts as the
    // workspace parser delivers them.
    std::vector<UploaderClient> pool() { return *runTask(backend->loadWorkspace())->clients; }

    CollectionSharingDialog* open()
    {
        UploaderProject project;
        project.id = u"p1"_qs;
        project.name = u"Wedding"_qs;
        // A test may open several dialogs in turn. Without this reset, the next wait on `finished`
        // would succeed at once and read the previous dialog's outcome.
        outcome.reset();
        finished = false;
        auto context = ui::UiContext::create(home);
        // The lambda captures nothing and takes everything as parameters: a coroutine copies
        // parameters into its frame, while the closure itself is a temporary that dies with this
        // statement.
        startDetached([](SharingDialog* self, ui::UiContextPtr ctx, std::shared_ptr<CreatorBackend> backend,
                         UploaderProject p, std::vector<UploaderClient> clients) -> QCoro::Task<void> {
            self->outcome = co_await showCollectionSharingDialog(ctx, backend, p, clients);
            self->finished = true;
        }(this, context, backend, project, pool()));
        CollectionSharingDialog* dialog = nullptr;
        // Waits for visible and not busy, so the sharing info has been read before the test looks
        // for any widget.
        EXPECT_TRUE(waitUntil([&] { return (dialog = shownTopLevel<CollectionSharingDialog>()) && !dialog->isBusy(); }));
        return dialog;
    }

    // A missing label and an empty one both give an empty string, and a null `root` is allowed, so
    // wait conditions can poll it before the label exists.
    static QString label(QWidget* root, const QString& name)
    {
        auto* found = root ? root->findChild<ui::PlainLabel*>(name) : nullptr;
        return found ? found->text() : QString();
    }

    static QStringList choiceIds(QWidget* dialog)
    {
        QStringList out;
        // `mid(7)` cuts the prefix "choice-", so "choice-B1" gives "B1".
        for (auto* radio : dialog->findChildren<QRadioButton*>()) out << radio->objectName().mid(7);
        return out;
    }

    std::optional<ProjectClientAssignment> outcome;
    bool finished = false;
};

// Checks the choice rules on the free functions first, then that the dialog shows the same list
// and narrows it by search.
TEST_F(SharingDialog, Choices)
{
    seedProject(Json::array({Json{{"key", "k1"}, {"uid", "uid5"}}, Json{{"key", "k2"}, {"email", "G@X"}},
                             Json{{"key", "k3"}, {"email", "h@x"}, {"uid", ""}}}));
    // The blocked contact E is removed here by hand, while `open` passes the whole pool. The equal
    // lists further down therefore also prove that the dialog leaves E out itself.
    std::vector<UploaderClient> clients;
    for (const UploaderClient& c : pool()) {
        if (!c.blocked) clients.push_back(c);
    }
    CollectionSharingInfo info(runTask(backend->connectionsGateway().call(u"getCreatorProjectRecipients"_qs,
                                                                          Json{{"projectId", "p1"}})));
    QStringList ids;
    for (const UploaderClient& c : _recipientChoices(clients, info, {})) ids << c.id;
    // F drops out by uid, G by address despite the capitals, and H by address because the
    // recipient's uid is empty. C and D have neither uid nor address and must not be merged with
    // each other.
    EXPECT_EQ(ids, QStringList({u"A"_qs, u"B1"_qs, u"B2"_qs, u"B3"_qs, u"C"_qs, u"D"_qs}));
    // _matches is not symmetric: a recipient without e-mail matches by uid only.
    UploaderClient h;
    h.email = u"h@x"_qs;
    EXPECT_FALSE(_matches(Json{{"uid", "uidH"}}, h));
    EXPECT_TRUE(_matches(Json{{"email", "H@X"}}, h));

    auto* dialog = open();
    EXPECT_EQ(choiceIds(dialog), ids);
    auto* search = child<QLineEdit>(dialog, "recipient-search");
    search->setText(" BE ");
    // `setText` does not emit `textEdited`, which Qt reserves for typing, so the tests emit it
    // themselves after each change.
    emit search->textEdited(search->text());
    EXPECT_EQ(choiceIds(dialog), QStringList({u"B1"_qs, u"B2"_qs}));
    // The field is looked up again after each search, so the test does not rely on the old widget
    // surviving the redraw.
    search = child<QLineEdit>(dialog, "recipient-search");
    search->setText("zzz");
    emit search->textEdited(search->text());
    EXPECT_EQ(label(dialog, "no-choices"), u"No matching recipients."_qs);
}

// A null limit is shown as if the slots in use were the limit: one recipient gives "1 of 1", and
// sharing with a new person is closed.
TEST_F(SharingDialog, NoLimitAndAllows)
{
    seedProject(Json::array({Json{{"key", "k1"}, {"uid", "uid5"}, {"displayName", "Fay"}, {"email", "f@x"}}}), nullptr);
    auto* dialog = open();
    EXPECT_EQ(label(dialog, "slots-badge"), u"1 of 1 slots used"_qs);
    EXPECT_EQ(label(dialog, "limit-reached"), u"Sharing limit reached. Remove a recipient or upgrade to add someone."_qs);
    EXPECT_TRUE(child(dialog, "add-contact-to-pool"));
    EXPECT_TRUE(child(dialog, "sharing-done"));
    EXPECT_FALSE(child(dialog, "share-collection"));
    EXPECT_EQ(label(dialog, "recipient-state"), u"Has access"_qs);
    // At the limit only a listed person is allowed: the reminder.
    EXPECT_TRUE(dialog->sharingInfo()->allows(u"F@X"_qs, {}));
    EXPECT_FALSE(dialog->sharingInfo()->allows(u"a@x"_qs, u"uid1"_qs));
    // A reminder travels as an ordinary assignment: the recipient is matched to pool contact F,
    // and that id is sent. F has a linked account, so the dialog closes with a result at once.
    click(dialog, "send-reminder");
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->clientLinked);
    EXPECT_EQ(sent("assignCreatorProjectClient").back()["clientId"], "F");
}

TEST_F(SharingDialog, ListHeights)
{
    // Each row takes 72 pixels and the list stops growing at three: 3 * 72 = 216, and a fourth
    // contact leaves it at 216 and scrolls.
    for (const auto& [count, height] : std::vector<std::pair<int, int>>{{1, 72}, {2, 144}, {3, 216}, {4, 216}}) {
        Json clients = Json::array();
        for (int i = 0; i < count; ++i) clients.push_back(client("c" + std::to_string(i), "N", std::to_string(i) + "@x"));
        seedProject(Json::array(), 5, clients);
        auto* dialog = open();
        auto* list = child<QScrollArea>(dialog, "recipient-choices");
        ASSERT_TRUE(list);
        EXPECT_EQ(list->height(), height) << count;
        click(dialog, "sharing-done");
        // The old dialog must have finished before the next round, because `open` finds its dialog
        // by type among the shown windows.
        ASSERT_TRUE(waitUntil([&] { return finished; }));
        EXPECT_FALSE(outcome);
    }
}

// Covers the three endings of a share: a linked contact returns at once, an unlinked one shows an
// invitation with a link, and a reply without a link shows only the code.
TEST_F(SharingDialog, Share)
{
    seedProject(Json::array());
    auto* dialog = open();
    // Nothing is selected when the dialog opens, so sharing stays disabled until a contact is
    // chosen.
    EXPECT_FALSE(child(dialog, "share-collection")->isEnabled());
    child<QRadioButton>(dialog, "choice-A")->click();
    click(dialog, "share-collection");
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    ASSERT_TRUE(outcome) << "linked: returned at once";

    dialog = open();
    EXPECT_EQ(label(dialog, "slots-badge"), u"1 of 5 slots used"_qs);
    // C has neither uid nor address, so the share cannot link an account and leads to the
    // invitation view instead of closing.
    ASSERT_TRUE(child<QRadioButton>(dialog, "choice-C")) << choiceIds(dialog).join(',').toStdString();
    child<QRadioButton>(dialog, "choice-C")->click();
    click(dialog, "share-collection");
    ASSERT_TRUE(waitUntil([&] { return label(dialog, "sharing-title") == u"Invitation ready"_qs; }));
    EXPECT_FALSE(label(dialog, "invitation-code").isEmpty());
    click(dialog, "copy-invitation-link");
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(QApplication::clipboard()->text(), outcome->url);

    // No link: only "Done".
    service.script("assignCreatorProjectClient",
                   local::Reply::result(Json{{"clientLinked", false}, {"invitation", {{"code", "ABCD"}}}}));
    dialog = open();
    child<QRadioButton>(dialog, "choice-D")->click();
    click(dialog, "share-collection");
    ASSERT_TRUE(waitUntil([&] { return label(dialog, "invitation-code") == u"ABCD"_qs; }));
    EXPECT_FALSE(child(dialog, "copy-invitation-link"));
    QTest::keyClick(dialog, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_FALSE(outcome) << "Escape in the invitation view returns nothing";
}

TEST_F(SharingDialog, BusyAndEmailTable)
{
    seedProject(Json::array());
    auto* dialog = open();
    // The pause is scripted before any row is typed. The invalid rows must not reach the service,
    // so the first valid address is the call that is held.
    auto hold = std::make_shared<local::ReplyHold>();
    service.script("createCreatorClient", local::Reply::pause().heldBy(hold));
    click(dialog, "new-recipient");
    struct Row {
        const char* typed;
        const char* error;
    };
    for (const Row& row : std::vector<Row>{{"a@b", "Enter a valid email address."},
                                           {"a b@c.d", "Enter a valid email address."},
                                           {"a\u00A0b@c.d", "Enter a valid email address."},
                                           {"  ", "Enter a recipient email."}}) {
        auto* email = child<QLineEdit>(dialog, "contact-email");
        email->setText(QString::fromUtf8(row.typed));
        emit email->textEdited(email->text());
        auto* name = child<QLineEdit>(dialog, "contact-name");
        name->setText("Zed");
        emit name->textEdited(name->text());
        QTest::keyClick(child<QLineEdit>(dialog, "contact-email"), Qt::Key_Return);
        // Checked before the click, so from the second row on it also proves that the previous
        // row's click sent nothing.
        EXPECT_TRUE(sent("createCreatorClient").empty()) << "Enter sends nothing";
        click(dialog, "add-to-pool");
        EXPECT_EQ(label(dialog, "contact-email-error"), QString::fromUtf8(row.error)) << row.typed;
    }
    auto* email = child<QLineEdit>(dialog, "contact-email");
    email->setText(" A@B.C ");
    emit email->textEdited(email->text());
    click(dialog, "add-to-pool");
    // Once the service holds the call the dialog is busy for as long as the test needs, so the
    // checks below do not race with the reply.
    ASSERT_TRUE(waitUntil([&] { return hold->reached(); }));
    EXPECT_TRUE(dialog->isBusy());
    QTest::keyClick(dialog, Qt::Key_Escape);
    dialog->reject();
    EXPECT_TRUE(dialog->isVisible()) << "busy: Escape ignored";
    EXPECT_FALSE(child(dialog, "add-to-pool")->isEnabled());
    EXPECT_FALSE(child<QLineEdit>(dialog, "contact-email")->isEnabled());
    hold->release();
    ASSERT_TRUE(waitUntil([&] { return !dialog->isBusy(); }));
    EXPECT_EQ(sent("createCreatorClient").back(), (Json{{"displayName", "Zed"}, {"email", "a@b.c"}}));
    // The test does not know the new contact's id beforehand, so it takes the last radio button
    // and reads the name from it.
    EXPECT_TRUE(child<QRadioButton>(dialog, dialog->findChildren<QRadioButton*>().last()->objectName())->isChecked())
        << "the new contact is selected";
}

TEST_F(SharingDialog, AddExistingSelectsNothing)
{
    seedProject(Json::array({Json{{"key", "k1"}, {"email", "new@x.io"}}}));
    auto* dialog = open();
    click(dialog, "new-recipient");
    auto* name = child<QLineEdit>(dialog, "contact-name");
    name->setText("New");
    emit name->textEdited(name->text());
    auto* email = child<QLineEdit>(dialog, "contact-email");
    email->setText("NEW@x.io");
    emit email->textEdited(email->text());
    click(dialog, "add-to-pool");
    ASSERT_TRUE(waitUntil([&] { return child(dialog, "share-collection") != nullptr; }));
    for (auto* radio : dialog->findChildren<QRadioButton*>()) EXPECT_FALSE(radio->isChecked());
    EXPECT_FALSE(child(dialog, "share-collection")->isEnabled());
}

TEST_F(SharingDialog, FailedRemoval)
{
    seedProject(Json::array({Json{{"key", "k1"}, {"uid", "uid5"}, {"displayName", "Fay"}, {"email", "f@x"}}}));
    auto* dialog = open();
    service.script("removeCreatorProjectRecipient", local::Reply::error("Removal refused."));
    click(dialog, "remove-recipient");
    QDialog* confirm = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (confirm = shownTopLevel<QDialog>("confirm-remove-recipient")); }));
    click(confirm, "confirm-remove");
    // Waits for both the message and the end of the busy state, since the retry button is clicked
    // right after.
    ASSERT_TRUE(waitUntil([&] { return !label(dialog, "sharing-error").isEmpty() && !dialog->isBusy(); }));
    EXPECT_EQ(label(dialog, "sharing-error"), u"Removal refused."_qs);
    EXPECT_TRUE(child(dialog, "retry-sharing"));
    // An error replaces the picker by a retry button, and a successful reload brings the picker
    // back.
    EXPECT_FALSE(dialog->findChild<QWidget*>("recipient-picker"));
    click(dialog, "retry-sharing");
    ASSERT_TRUE(waitUntil([&] { return dialog->findChild<QWidget*>("recipient-picker") != nullptr; }));

    // A successful removal: the row goes.
    click(dialog, "remove-recipient");
    // The condition assigns `confirm` anew, because the pointer still holds the first confirmation
    // until then.
    ASSERT_TRUE(waitUntil([&] { return (confirm = shownTopLevel<QDialog>("confirm-remove-recipient")); }));
    click(confirm, "confirm-remove");
    ASSERT_TRUE(waitUntil([&] { return label(dialog, "no-recipients") == u"No recipients yet."_qs; }));
    EXPECT_EQ(sent("removeCreatorProjectRecipient").back(), (Json{{"projectId", "p1"}, {"recipientKey", "k1"}}));
}

TEST_F(SharingDialog, PlainNamesAndScreenshots)
{
    // The name contains tags and an image reference. As plain text the tags must appear letter by
    // letter and the image must not be loaded.
    const std::string markup = "<b>x</b><img src=\"file:///etc/x.png\">";
    Json clients = fixturePool();
    clients.push_back(client("M", markup, "m@x"));
    seedProject(Json::array({Json{{"key", "k1"}, {"displayName", markup}, {"email", "m@x"}, {"status", "invited"}}}), 5, clients);
    auto* dialog = open();
    EXPECT_EQ(label(dialog, "recipient-name"), QString::fromStdString(markup));
    EXPECT_EQ(dialog->findChild<ui::PlainLabel*>("recipient-name")->textFormat(), Qt::PlainText);
    EXPECT_EQ(label(dialog, "recipient-state"), u"Invitation pending"_qs);
    // Gives layout and painting a moment to settle, so the screenshot shows the finished view.
    processEvents(std::chrono::milliseconds(30));
    EXPECT_FALSE(saveScreenshot(dialog, u"sharing_dialog_picker"_qs).isEmpty());
    click(dialog, "new-recipient");
    processEvents(std::chrono::milliseconds(30));
    EXPECT_FALSE(saveScreenshot(dialog, u"sharing_dialog_add"_qs).isEmpty());
    click(dialog, "add-back");
    child<QRadioButton>(dialog, "choice-C")->click();
    click(dialog, "share-collection");
    ASSERT_TRUE(waitUntil([&] { return label(dialog, "sharing-title") == u"Invitation ready"_qs; }));
    processEvents(std::chrono::milliseconds(30));
    EXPECT_FALSE(saveScreenshot(dialog, u"sharing_dialog_invitation"_qs).isEmpty());
}

} // namespace
} // namespace vorqa::test
