// The recipient pool page over the local service.
#include "vorqa_connections/connections_screen.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

#include "local_service/account_documents.h"
#include "platform/ui/plain_label.h"
#include "vorqa_connections/block_dialog.h"
#include "vorqa_connections/testing/screens_fixture.h"

namespace vorqa::test {
namespace {

// Drives the pool page through its widgets against a local service, and checks both what the page
// shows and which requests reach the service. Tests that need accounts seed them before opening
// the page, because opening waits for the first load to finish. Cards are then found by connection
// id, and buttons are pressed as a user would. The page works in coroutines, so a check that
// depends on a reply or a dialog waits for it first. To prove which calls an action caused, a test
// notes the log size or a call count beforehand and looks only at what came after.
Json connectionJson(const std::string& id, const std::string& name, const std::string& email = "", Json extra = Json::object())
{
    Json out{{"id", id}, {"displayName", name}, {"email", email}};
    // Merged last, so a key in extra is added to the defaults or replaces one of them; this is how
    // the block flags get in.
    out.update(extra);
    return out;
}

class RecipientPool : public ConnectionScreens {
protected:
    // Returns the page once its first load is over, so callers can look up cards at once. A
    // timeout is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
    // value; the page is returned even then.
    ConnectionsScreen* open(bool creator = true)
    {
        auto* page = pushPage(new ConnectionsScreen(
            backend->connectionsGateway(), creator, []() -> QCoro::Task<void> { co_return; },
            [](SharedCollectionRef) -> QCoro::Task<void> { co_return; },
            [this]() -> QCoro::Task<void> {
                // Noted before the reload is awaited, so an entry means the callback has started,
                // not that the workspace has arrived. The captured pointer lives in the closure
                // and not in the coroutine frame, so the page's stored function must outlive a
                // running call.
                order.push_back("onChanged");
                co_await backend->loadWorkspace();
            }));
        // The page starts with loading set to true, so this wait cannot pass before the page
        // itself has cleared the flag.
        EXPECT_TRUE(waitUntil([&] { return !page->loading(); }));
        return page;
    }

    // Reads the filtered list from shown() rather than the widgets, so it tests the filter and the
    // search but not the drawing of cards.
    static QStringList names(ConnectionsScreen* page)
    {
        QStringList out;
        for (const SharingConnection& c : page->shown()) out << c.displayName;
        return out;
    }

    // Gives null when the page has no card for that id. After an action, look the card up again
    // instead of keeping the pointer, since the page can rebuild its list.
    static QWidget* cardOf(ConnectionsScreen* page, const QString& id) { return page->findChild<QWidget*>("connection-" + id); }

    // Gives an empty string for a null root, a missing label and an empty label alike, so a
    // comparison with QString() accepts all three.
    static QString label(QWidget* root, const QString& name)
    {
        auto* found = root ? root->findChild<ui::PlainLabel*>(name) : nullptr;
        return found ? found->text() : QString();
    }

    // The function names called since `from`, sign-in and control routes left aside.
    std::vector<std::string> callsSince(std::size_t from) const
    {
        std::vector<std::string> out;
        // A copy of the log, so requests that arrive during the loop do not change what is walked.
        const auto log = service.requests();
        for (std::size_t i = from; i < log.size(); ++i) {
            // Drops the leading slash: "/getUserConnections" becomes "getUserConnections". An
            // empty path would throw here.
            const std::string name = log[i].path.substr(1);
            // Keeps a name only if no further slash is in it and it does not start with an
            // underscore; rfind with position 0 is a plain prefix test.
            if (name.find('/') == std::string::npos && name.rfind('_', 0) != 0) out.push_back(name);
        }
        return out;
    }

    // One entry for each start of the page's onChanged callback, so its size tells how many
    // workspace reloads were asked for.
    std::vector<std::string> order;
};

TEST_F(RecipientPool, Titles)
{
    auto* recipient = open(false);
    EXPECT_EQ(recipient->title(), u"Professional Pool"_qs);
    EXPECT_EQ(label(recipient, "pool-intro"), u"Professionals who have shared collections with you."_qs);
    ASSERT_EQ(recipient->titleActions().size(), 1);
    EXPECT_EQ(recipient->titleActions().front()->toolTip(), u"Refresh"_qs);
    // Searches the whole window and not just the page, because the title actions are handed to the
    // navigator. It has to run before the creator page is opened, which does bring an Add button.
    EXPECT_FALSE(window->findChild<QPushButton*>("add-recipient"));
    navigator->pop();

    auto* creator = open(true);
    EXPECT_EQ(creator->title(), u"Recipient Pool"_qs);
    EXPECT_EQ(label(creator, "pool-intro"), u"People you share collections with."_qs);
    ASSERT_EQ(creator->titleActions().size(), 2);
    EXPECT_EQ(qobject_cast<QPushButton*>(creator->titleActions()[1])->text(), u"Add"_qs);
}

TEST_F(RecipientPool, Filter)
{
    // Joanne and Hannah hold "ann" in the name, Bob only in the address (annex.io), and Carl in
    // neither. Carl and Hannah are the blocked ones, so the search and the chip each leave a
    // different set.
    seed({{"connections", Json::array({connectionJson("c1", "Joanne"), connectionJson("c2", "Bob", "x@annex.io"),
                                       connectionJson("c3", "Carl", "carl@x.io", {{"blockedByMe", true}}),
                                       connectionJson("c4", "Hannah", "", {{"blockedByMe", true}})})}});
    auto* page = open();
    auto* search = child<QLineEdit>(page, "pool-search");
    // The blanks and capitals show that the search text is trimmed and compared without regard to
    // case.
    search->setText(" ANN ");
    EXPECT_EQ(names(page), QStringList({u"Joanne"_qs, u"Bob"_qs, u"Hannah"_qs}));
    // The chip narrows the search result instead of replacing it: of the blocked pair, only Hannah
    // also matches "ann".
    click(page, "chip-blocked");
    EXPECT_EQ(names(page), QStringList{u"Hannah"_qs});
    search->setText("zz");
    EXPECT_EQ(label(page, "no-matching-accounts"), u"No matching accounts."_qs);
    click(page, "chip-blocked");
    EXPECT_TRUE(child(page, "chip-blocked")->isChecked()) << "pressing the chosen chip keeps it";
    click(page, "chip-all");
    search->clear();
    EXPECT_EQ(names(page).size(), 4);
}

TEST_F(RecipientPool, Avatar)
{
    // Edge cases of a card: an empty name gives "?" as avatar, and an accented first letter is
    // still put in upper case. The third account is blocked from both sides, and its blank
    // blockedByOtherName makes the notice fall back to the display name, Dee.
    seed({{"connections", Json::array({connectionJson("c1", ""), connectionJson("c2", "élan"),
                                       connectionJson("c3", "Dee", "", {{"blockedByMe", true}, {"blockedByOther", true},
                                                                         {"blockedByOtherName", "  "}})})}});
    auto* page = open();
    EXPECT_EQ(label(cardOf(page, "c1"), "avatar"), u"?"_qs);
    EXPECT_EQ(label(cardOf(page, "c2"), "avatar"), u"É"_qs);
    QWidget* both = cardOf(page, "c3");
    EXPECT_EQ(label(both, "blocked-by-you"), u"Blocked by you"_qs);
    EXPECT_EQ(label(both, "blocked-you"), u"Dee has blocked you. Shared collections and new sharing are unavailable."_qs);
    EXPECT_EQ(child(both, "change-block")->text(), u"Unblock"_qs);
}

TEST_F(RecipientPool, Roads)
{
    seed({{"connections", Json::array({connectionJson("c1", "Ann"), connectionJson("c2", "Bo", "", {{"blockedByMe", true}})})}});
    auto* page = open();

    // Block, then Cancel: the workspace and then the pool reload.
    std::size_t from = service.requests().size();
    // The preview is fetched before the dialog opens, so it heads the expected calls even though
    // the block is cancelled. No setUserBlock may appear among them.
    click(cardOf(page, "c1"), "change-block");
    BlockDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = shownTopLevel<BlockDialog>()); }));
    click(dialog, "cancel-block");
    ASSERT_TRUE(waitUntil([&] { return !page->busy(); }));
    EXPECT_EQ(callsSince(from), (std::vector<std::string>{"getBlockPreservationPreview", "getDesktopWorkspace",
                                                          "getUserConnections"}));

    // A declined unblock sends nothing and still reloads both.
    from = service.requests().size();
    // The same button on a blocked account opens a confirmation instead, and no preview is
    // requested.
    click(cardOf(page, "c2"), "change-block");
    QDialog* confirm = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (confirm = shownTopLevel<QDialog>("confirm-unblock-dialog")); }));
    EXPECT_EQ(confirm->windowTitle(), u"Unblock Bo?"_qs);
    click(confirm, "cancel-unblock");
    ASSERT_TRUE(waitUntil([&] { return !page->busy(); }));
    EXPECT_EQ(callsSince(from), (std::vector<std::string>{"getDesktopWorkspace", "getUserConnections"}));

    // A confirmed unblock.
    click(cardOf(page, "c2"), "change-block");
    ASSERT_TRUE(waitUntil([&] { return (confirm = shownTopLevel<QDialog>("confirm-unblock-dialog")); }));
    click(confirm, "confirm-unblock");
    ASSERT_TRUE(waitUntil([&] { return !page->busy(); }));
    EXPECT_EQ(sent("setUserBlock").back(), (Json{{"connectionId", "c2"}, {"blocked", false}, {"requireSaved", false}}));
    // The label can only go once the reloaded pool reports the account as no longer blocked by the
    // user.
    EXPECT_EQ(label(cardOf(page, "c2"), "blocked-by-you"), QString());

    // Two presses on a held preview: one preview; the spinner stands on that card.
    auto hold = std::make_shared<local::ReplyHold>();
    // The held reply keeps the first change waiting in mid-request, which gives the second press a
    // sure moment to arrive.
    service.script("getBlockPreservationPreview", local::Reply::pause().heldBy(hold));
    const std::size_t previews = sent("getBlockPreservationPreview").size();
    // Calls _change directly, so the guard inside the method is tested whatever state the buttons
    // are in. The connection is passed by value, so the coroutine keeps its own copy if the list
    // is replaced while it runs.
    startDetached(page->_change(page->connections()[0]));
    // Without this wait the second call could start before the first request had reached the
    // service.
    ASSERT_TRUE(waitUntil([&] { return hold->reached(); }));
    startDetached(page->_change(page->connections()[0]));
    EXPECT_TRUE(cardOf(page, "c1")->findChild<QWidget*>("changing-spinner"));
    EXPECT_FALSE(child(cardOf(page, "c2"), "change-block")->isEnabled());
    EXPECT_FALSE(child(cardOf(page, "c2"), "report-account")->isEnabled());
    hold->release();
    ASSERT_TRUE(waitUntil([&] { return (dialog = shownTopLevel<BlockDialog>()); }));
    EXPECT_TRUE(page->busy()) << "the dropped press left the running change alone";
    // The spinner covers only the wait for the preview, while busy lasts until the dialog is done
    // and the reloads are over.
    EXPECT_FALSE(cardOf(page, "c1")->findChild<QWidget*>("changing-spinner"));
    click(dialog, "cancel-block");
    ASSERT_TRUE(waitUntil([&] { return !page->busy(); }));
    EXPECT_EQ(sent("getBlockPreservationPreview").size(), previews + 1);

    // A failed preview: its text, busy cleared, no reload.
    service.script("getBlockPreservationPreview", local::Reply::error("Preview down."));
    from = service.requests().size();
    click(cardOf(page, "c1"), "change-block");
    ASSERT_TRUE(waitUntil([&] { return page->errorText().has_value(); }));
    EXPECT_EQ(*page->errorText(), u"Preview down."_qs);
    EXPECT_FALSE(page->busy());
    // A failure ends the change at once: neither the workspace nor the pool is asked for again.
    EXPECT_EQ(callsSince(from), (std::vector<std::string>{"getBlockPreservationPreview"}));
}

TEST_F(RecipientPool, ReportTable)
{
    seed({{"connections", Json::array({connectionJson("uid:u1", "Una"), connectionJson("email:x@y", "Xe"),
                                       connectionJson("client:c1", "Cli"), connectionJson("plain", "Pla")})}});
    auto* page = open();
    struct Row {
        const char* connection;
        QString typed;
        bool sent;
        // The expected targetUid: "uid:u1" is sent as "u1", and an id without a prefix is sent
        // whole. Ids that start with "email:" or "client:" have no target and must not reach the
        // service.
        std::string target;
        const char* error; // empty: none
    };
    // One character over the limit of 2000 that the form keeps.
    const QString tooLong = QString(2001, QLatin1Char('a'));
    // The first two rows sit on either side of the minimum: "abcd" has 4 characters and is held
    // back, while " abcde " has 5 after trimming and is sent.
    const std::vector<Row> rows = {
        {"plain", u"abcd"_qs, false, "", ""},
        {"plain", u" abcde "_qs, true, "plain", ""},
        {"uid:u1", tooLong, true, "u1", ""},
        {"email:x@y", u"abcdef"_qs, false, "", "This person has not registered yet. Contact support to report this invitation."},
        {"client:c1", u"abcdef"_qs, false, "", "This person has not registered yet. Contact support to report this invitation."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.typed.left(10).toStdString() + " " + row.connection);
        const std::size_t before = sent("reportAbuse").size();
        click(cardOf(page, QString::fromUtf8(row.connection)), "report-account");
        QDialog* dialog = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (dialog = shownTopLevel<QDialog>("report-dialog")); }));
        auto* reason = child<QComboBox>(dialog, "report-reason");
        EXPECT_EQ(reason->currentText(), u"Shared without permission"_qs);
        reason->setCurrentIndex(2);
        auto* text = child<QPlainTextEdit>(dialog, "report-description");
        text->setPlainText(row.typed);
        if (row.typed.size() > 2000) EXPECT_EQ(text->toPlainText().size(), 2000);
        click(dialog, "send-report");
        // Gives the form time to close, so that finding it still visible in the short case means
        // something.
        processEvents(std::chrono::milliseconds(20));
        if (row.typed.trimmed().size() < 5) {
            EXPECT_TRUE(dialog->isVisible()) << "too short: Send report does nothing";
            // The refused form stays open, so it must be closed here or the next row would find
            // this dialog instead of its own.
            click(dialog, "cancel-report");
            ASSERT_TRUE(waitUntil([&] { return !shownTopLevel<QDialog>("report-dialog"); }));
            continue;
        }
        if (row.sent) {
            ASSERT_TRUE(waitUntil([&] { return sent("reportAbuse").size() == before + 1; }));
            const std::string description = row.typed.trimmed().left(2000).toStdString();
            EXPECT_EQ(sent("reportAbuse").back(),
                      (Json{{"targetUid", row.target}, {"reason", "copyright"}, {"description", description}}));
            ASSERT_TRUE(waitUntil([&] { return notices->isVisible(); }));
            EXPECT_EQ(notices->text(), u"Report submitted for manual review. You can also block this account."_qs);
        } else {
            // For these accounts the form can be filled in and sent off as usual; the refusal then
            // appears on the page, and the request count stays the same.
            ASSERT_TRUE(waitUntil([&] { return page->errorText().has_value(); }));
            EXPECT_EQ(*page->errorText(), QString::fromUtf8(row.error));
            EXPECT_EQ(sent("reportAbuse").size(), before);
        }
    }
}

TEST_F(RecipientPool, AddTable)
{
    auto* page = open(true);
    struct Row {
        QString name;
        QString email;
        const char* nameError;
        const char* emailError;
    };
    // Each row breaks one rule: a name of blanks only, no dot after the at sign, a plain blank,
    // and a no-break space. The escape takes exactly four hex digits, so the b after it is part of
    // the address.
    const std::vector<Row> rows = {
        {u"   "_qs, u"a@b.c"_qs, "Enter a name.", ""},
        {u"Ann"_qs, u"a@b"_qs, "", "Enter a valid email."},
        {u"Ann"_qs, u"a b@c.d"_qs, "", "Enter a valid email."},
        {u"Ann"_qs, u"a\u00A0b@c.d"_qs, "", "Enter a valid email."},
    };
    QWidget* add = page->titleActions()[1];
    for (const Row& row : rows) {
        SCOPED_TRACE(row.email.toStdString());
        qobject_cast<QPushButton*>(add)->click();
        QDialog* dialog = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (dialog = shownTopLevel<QDialog>("add-recipient-dialog")); }));
        child<QLineEdit>(dialog, "recipient-name")->setText(row.name);
        child<QLineEdit>(dialog, "recipient-email")->setText(row.email);
        click(dialog, "confirm-add-recipient");
        // Both labels are compared in each row, so the valid field must show no error while the
        // other one does.
        EXPECT_EQ(label(dialog, "recipient-name-error"), QString::fromUtf8(row.nameError));
        EXPECT_EQ(label(dialog, "recipient-email-error"), QString::fromUtf8(row.emailError));
        // QDialog answers Escape by calling reject(), which this form overrides with an empty
        // body.
        QTest::keyClick(dialog, Qt::Key_Escape);
        EXPECT_TRUE(dialog->isVisible()) << "only Cancel closes the form";
        click(dialog, "cancel-add-recipient");
        ASSERT_TRUE(waitUntil([&] { return !shownTopLevel<QDialog>("add-recipient-dialog"); }));
    }
    EXPECT_TRUE(sent("createCreatorClient").empty());

    // A good one: trimmed, then the workspace and the pool reload.
    service.script("createCreatorClient", local::Reply::error("Bad state: That contact already exists."));
    qobject_cast<QPushButton*>(add)->click();
    QDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = shownTopLevel<QDialog>("add-recipient-dialog")); }));
    child<QLineEdit>(dialog, "recipient-name")->setText(" Ann ");
    child<QLineEdit>(dialog, "recipient-email")->setText("  Ann@Example.com ");
    click(dialog, "confirm-add-recipient");
    ASSERT_TRUE(waitUntil([&] { return !label(dialog, "add-recipient-error").isEmpty(); }));
    // The typed blanks are still there, so trimming applies to what is sent and never rewrites the
    // field.
    EXPECT_EQ(child<QLineEdit>(dialog, "recipient-email")->text(), u"  Ann@Example.com "_qs) << "kept for another try";
    click(dialog, "confirm-add-recipient");
    ASSERT_TRUE(waitUntil([&] { return !shownTopLevel<QDialog>("add-recipient-dialog"); }));
    // Trimming is the only change made to the address; its capitals are sent as typed.
    EXPECT_EQ(sent("createCreatorClient").back(), (Json{{"displayName", "Ann"}, {"email", "Ann@Example.com"}}));
    // Exactly one entry shows that the failed try did not trigger a reload. The entry is made
    // before the reloads finish, so the next wait for the new name is what proves that the pool
    // has been fetched again.
    ASSERT_TRUE(waitUntil([&] { return order.size() == 1 && !page->loading(); }));
    ASSERT_TRUE(waitUntil([&] { return names(page).contains(u"Ann"_qs); }));
}

TEST_F(RecipientPool, Screenshots)
{
    // A name that looks like rich text with an image. The card must show it letter for letter,
    // which is why the label's format is checked as well as its text.
    const std::string markup = "<b>x</b><img src=\"file:///etc/x.png\">";
    seed({{"connections",
           Json::array({connectionJson("c1", "Joanne Lake", "joanne@example.com"),
                        connectionJson("c2", markup, "m@example.com"),
                        connectionJson("c3", "Dee", "dee@example.com",
                                       {{"blockedByMe", true}, {"blockedByOther", true}, {"blockedByOtherName", "Dee Studio"}})})}});
    auto* page = open(true);
    QWidget* card = cardOf(page, "c2");
    ASSERT_TRUE(card);
    auto* name = card->findChild<ui::PlainLabel*>("connection-name");
    EXPECT_EQ(name->text(), QString::fromStdString(markup));
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    EXPECT_EQ(label(card, "avatar"), u"<"_qs);
    // Lets pending layout and paint events run before the picture is taken.
    processEvents(std::chrono::milliseconds(30));
    // Checks only that a screenshot was saved; its content is not compared with anything here.
    EXPECT_FALSE(saveScreenshot(window.get(), u"recipient_pool"_qs).isEmpty());

    click(cardOf(page, "c1"), "report-account");
    QDialog* report = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (report = shownTopLevel<QDialog>("report-dialog")); }));
    child<QPlainTextEdit>(report, "report-description")->setPlainText("They shared my photos.");
    processEvents(std::chrono::milliseconds(30));
    EXPECT_FALSE(saveScreenshot(report, u"recipient_pool_report"_qs).isEmpty());
    click(report, "cancel-report");
    ASSERT_TRUE(waitUntil([&] { return !shownTopLevel<QDialog>("report-dialog"); }));

    qobject_cast<QPushButton*>(page->titleActions()[1])->click();
    QDialog* add = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (add = shownTopLevel<QDialog>("add-recipient-dialog")); }));
    // Pressed without typing anything, so the picture shows the form with its error texts.
    click(add, "confirm-add-recipient");
    processEvents(std::chrono::milliseconds(30));
    EXPECT_FALSE(saveScreenshot(add, u"recipient_pool_add"_qs).isEmpty());
}

} // namespace
} // namespace vorqa::test
