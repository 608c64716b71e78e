// The editing requests page over the local service (run under TZ=America/New_York).
#include "vorqa_connections/editing_requests_screen.h"

#include <QComboBox>
#include <QToolButton>

#include "platform/ui/plain_label.h"
#include "vorqa_connections/testing/screens_fixture.h"

namespace vorqa::test {
namespace {

// Tue, Jan 5 2021, 3:07 PM in New York.
constexpr std::int64_t janFifth = 1609877220000;

// Builds one stored request. Without ids it makes one per name, such as "r1-p0" and "r1-p1" for
// two names of r1; passing ids allows lists of unequal length.
Json request(const std::string& id, const std::string& model, const std::string& project, Json names,
             Json statuses, std::string status = "pending", Json ids = nullptr)
{
    if (ids.is_null()) {
        ids = Json::array();
        for (std::size_t i = 0; i < names.size(); ++i) ids.push_back(id + "-p" + std::to_string(i));
    }
    return Json{{"id", id},
                {"modelUid", model},
                {"modelName", "Model " + model},
                {"projectId", project},
                {"collectionName", "Collection " + project},
                {"createdAt", janFifth},
                {"photoIds", ids},
                {"photoNames", names},
                {"photoStatuses", statuses},
                {"status", status}};
}

// Helpers that drive the page through its widgets by object name, as a user would. Since the page
// redraws itself after each change, widgets are looked up again instead of being kept.
class EditingRequests : public ConnectionScreens {
protected:
    // Seed and configure before calling this, because the page starts its first load in its
    // constructor.
    EditingRequestsScreen* open(std::optional<QString> projectId = std::nullopt, std::optional<QString> name = std::nullopt)
    {
        auto* page = pushPage(new EditingRequestsScreen(backend->requestFunction(), projectId, name));
        // _loading() is true from construction, so this cannot pass before the first load has
        // ended, whether it succeeded or failed. EXPECT is used because ASSERT cannot return from
        // a function with a result.
        EXPECT_TRUE(waitUntil([&] { return !page->_loading(); }));
        return page;
    }

    // Clicks the header, so a second call with the same key closes the group again. A collection's
    // header exists only while its model is open, so open the model first.
    void expand(EditingRequestsScreen* page, const QString& key)
    {
        auto* header = child<QToolButton>(page, key + "-header");
        ASSERT_TRUE(header) << key.toStdString();
        header->click();
    }

    // An absent label gives an empty list, which lets the tests check absence and text the same
    // way.
    static QStringList texts(QWidget* root, const QString& name)
    {
        QStringList out;
        for (auto* label : root->findChildren<ui::PlainLabel*>(name)) out << label->text();
        return out;
    }

    // Null while the card's group is closed. Fetch the box anew after each write or reload, since
    // the earlier one belongs to a discarded card.
    QComboBox* box(EditingRequestsScreen* page, const QString& requestId, int i)
    {
        auto* card = page->findChild<QWidget*>("editing-request-" + requestId);
        return card ? card->findChild<QComboBox*>(QStringLiteral("photo-status-%1").arg(i)) : nullptr;
    }

    // setCurrentIndex alone does not emit activated, the signal the page listens to, so it is
    // emitted by hand to imitate a user's pick.
    static void choose(QComboBox* box, int index)
    {
        ASSERT_TRUE(box);
        box->setCurrentIndex(index);
        emit box->activated(index);
    }
};

// Covers the card header: the count comes from the names, and the unknown status "weird" of r2
// reads as "Pending".
TEST_F(EditingRequests, Header)
{
    seed({{"editingRequests",
           Json::array({request("r1", "m1", "p1", {"a.jpg", "b.jpg"}, {"pending", "inProgress"}, "inProgress"),
                        request("r2", "m1", "p1", {"c.jpg"}, {"pending"}, "weird")})}});
    auto* page = open(u"p1"_qs, u"Wedding"_qs);
    EXPECT_EQ(page->title(), u"Editing requests · Wedding"_qs);
    expand(page, "editing-model-m1");
    EXPECT_EQ(texts(page, "request-header"),
              QStringList({u"2 selected · Tue, Jan 5, 3:07 PM · In progress"_qs,
                           u"1 selected · Tue, Jan 5, 3:07 PM · Pending"_qs}));
    // The first load of a single collection sends its id and no cursor.
    EXPECT_EQ(sent("listMyCollectionEditingRequests").front(), (Json{{"projectId", "p1"}}));
}

// Covers both nesting levels, then the flat form used for one collection.
TEST_F(EditingRequests, Grouping)
{
    seed({{"editingRequests", Json::array({request("r1", "m1", "p1", {"a.jpg"}, {"pending"}),
                                            request("r2", "m2", "p1", {"b.jpg"}, {"pending"}),
                                            request("r3", "m1", "p2", {"c.jpg"}, {"pending"})})}});
    auto* page = open();
    EXPECT_EQ(page->title(), u"Editing requests"_qs);
    // m1 has requests in p1 and p2, while m2 has one in p1, although r2 sits between the two
    // requests of m1.
    EXPECT_EQ(texts(page, "editing-model-m1-subtitle"), QStringList{u"2 collections"_qs});
    EXPECT_EQ(texts(page, "editing-model-m2-subtitle"), QStringList{u"1 collection"_qs});
    EXPECT_FALSE(page->findChild<QWidget*>("editing-project-m1-p1")) << "collapsed at first";
    expand(page, "editing-model-m1");
    EXPECT_EQ(texts(page, "editing-project-m1-p1-subtitle"), QStringList{u"1 request"_qs});
    EXPECT_EQ(texts(page, "editing-project-m1-p2-subtitle"), QStringList{u"1 request"_qs});
    // Opening the model shows its collections closed; the cards need a second click.
    EXPECT_FALSE(page->findChild<QWidget*>("editing-request-r1"));
    expand(page, "editing-project-m1-p2");
    EXPECT_TRUE(page->findChild<QWidget*>("editing-request-r3"));
    // The expanded state outlives a reload.
    qobject_cast<QAbstractButton*>(page->titleActions().front())->click();
    ASSERT_TRUE(waitUntil([&] { return !page->_loading(); }));
    EXPECT_TRUE(page->findChild<QWidget*>("editing-request-r3"));
    navigator->pop();

    // One collection: the request blocks sit directly under the model.
    auto* single = open(u"p1"_qs, u"P1"_qs);
    // Open state belongs to a page object, so this new page starts closed although the previous
    // one had m1 open.
    expand(single, "editing-model-m1");
    EXPECT_TRUE(single->findChild<QWidget*>("editing-request-r1"));
    EXPECT_FALSE(single->findChild<QWidget*>("editing-project-m1-p1"));
    // The count covers what was loaded, and r3 of p2 is outside this page's collection.
    EXPECT_EQ(texts(single, "editing-model-m1-subtitle"), QStringList{u"1 collection"_qs});
}

// Covers a failed and then a successful Load more with two requests per page and three stored.
TEST_F(EditingRequests, Paging)
{
    config({{"editingPageSize", 2}});
    seed({{"editingRequests", Json::array({request("r1", "m1", "p1", {"a"}, {"pending"}),
                                            request("r2", "m1", "p1", {"b"}, {"pending"}),
                                            request("r3", "m1", "p1", {"c"}, {"pending"})})}});
    auto* page = open();
    ASSERT_EQ(page->_requests().size(), 2u);
    ASSERT_EQ(page->_cursor(), std::optional(u"2"_qs));

    // The scripted error answers the next call; the click after it reaches the seeded data again.
    service.script("listMyCollectionEditingRequests", local::Reply::error("down"));
    click(page, "load-more");
    // The click sets loading_ before it returns, as the coroutine runs up to its first await at
    // once, so this waits for the new load and does not pass on the old state.
    ASSERT_TRUE(waitUntil([&] { return !page->_loading(); }));
    EXPECT_EQ(page->_requests().size(), 2u) << "a failed Load more keeps what was loaded";
    EXPECT_EQ(page->_cursor(), std::optional(u"2"_qs));
    EXPECT_EQ(texts(page, "editing-error"), QStringList{u"Editing requests could not be loaded. Try again."_qs});

    click(page, "load-more");
    ASSERT_TRUE(waitUntil([&] { return !page->_loading(); }));
    // The failed attempt did not use up the cursor: the second one sends the same "2", and no
    // project id as the page is for all collections.
    EXPECT_EQ(sent("listMyCollectionEditingRequests").back(), (Json{{"cursor", "2"}}));
    ASSERT_EQ(page->_requests().size(), 3u);
    EXPECT_EQ(page->_requests()[2].id, u"r3"_qs);
    EXPECT_FALSE(child(page, "load-more")) << "no cursor, no button";
    // Starting a load clears the previous error.
    EXPECT_TRUE(texts(page, "editing-error").isEmpty());
}

TEST_F(EditingRequests, EmptyAndFailedFirstPage)
{
    auto* page = open();
    EXPECT_EQ(texts(page, "no-requests"), QStringList{u"No editing requests yet."_qs});
    EXPECT_FALSE(child(page, "load-more"));
    navigator->pop();

    // A reply with a cursor but no "requests" list is rejected as a whole, and the page reports a
    // failure instead of an empty list.
    service.script("listMyCollectionEditingRequests", local::Reply::result(Json{{"cursor", "x"}}));
    auto* failed = open();
    EXPECT_EQ(texts(failed, "editing-error"), QStringList{u"Editing requests could not be loaded. Try again."_qs});
    EXPECT_TRUE(texts(failed, "no-requests").isEmpty());
}

// Covers what is locked during a write, repeated writes of the same value, and a refused write.
// The page size of 2 leaves r3 unloaded, so that Load more exists and its state can be checked.
TEST_F(EditingRequests, Guards)
{
    config({{"editingPageSize", 2}});
    seed({{"editingRequests", Json::array({request("r1", "m1", "p1", {"a", "b"}, {"pending", "pending"}),
                                            request("r2", "m1", "p1", {"c"}, {"pending"}),
                                            request("r3", "m1", "p1", {"d"}, {"pending"})})}});
    auto* page = open(u"p1"_qs, u"P1"_qs);
    expand(page, "editing-model-m1");
    QWidget* refresh = page->titleActions().front();

    // Holds the reply back, which keeps the write in flight while the controls are checked.
    auto hold = std::make_shared<local::ReplyHold>();
    service.script("updateCollectionEditingPhotoStatus", local::Reply::pause().heldBy(hold));
    // Index 3 is "Declined", for the second photo of r1.
    choose(box(page, "r1", 1), 3);
    ASSERT_TRUE(waitUntil([&] { return hold->reached(); }));
    processEvents();
    EXPECT_FALSE(refresh->isEnabled());
    EXPECT_FALSE(child(page, "load-more")->isEnabled());
    // The lock covers the whole request, so the first photo's box is disabled too, although only
    // the second is being written.
    EXPECT_FALSE(box(page, "r1", 0)->isEnabled());
    EXPECT_FALSE(box(page, "r1", 1)->isEnabled());
    EXPECT_TRUE(box(page, "r2", 0)->isEnabled()) << "other requests stay editable";
    hold->release();
    // The box becomes enabled once the reply has been applied and the busy mark removed; the null
    // check covers a moment without a card.
    ASSERT_TRUE(waitUntil([&] { return box(page, "r1", 1) && box(page, "r1", 1)->isEnabled(); }));
    EXPECT_EQ(box(page, "r1", 1)->currentText(), u"Declined"_qs);
    EXPECT_TRUE(refresh->isEnabled());

    // Choosing the shown status writes it again; all completed turns the header at once.
    choose(box(page, "r2", 0), 2);
    ASSERT_TRUE(waitUntil([&] { return sent("updateCollectionEditingPhotoStatus").size() == 2; }));
    // Waiting for the count alone is not enough: while r2 is still busy, the next pick would be
    // dropped silently and the third write would never arrive.
    ASSERT_TRUE(waitUntil([&] { return box(page, "r2", 0) && box(page, "r2", 0)->isEnabled(); }));
    choose(box(page, "r2", 0), 2);
    ASSERT_TRUE(waitUntil([&] { return sent("updateCollectionEditingPhotoStatus").size() == 3; }));
    ASSERT_TRUE(waitUntil([&] { return box(page, "r2", 0) && box(page, "r2", 0)->isEnabled(); }));
    EXPECT_EQ(sent("updateCollectionEditingPhotoStatus").back(),
              (Json{{"requestId", "r2"}, {"photoId", "r2-p0"}, {"status", "completed"}}));
    // The overall status comes with the reply to the write, so the header changes without a
    // reload.
    EXPECT_TRUE(texts(page, "request-header").contains(u"1 selected · Tue, Jan 5, 3:07 PM · Completed"_qs));

    // A refused write: the notice, and the box shows the old value again.
    service.script("updateCollectionEditingPhotoStatus", local::Reply::error("no"));
    // Index 1 is "In progress"; after the refusal the box is redrawn from the stored "pending".
    choose(box(page, "r1", 0), 1);
    ASSERT_TRUE(waitUntil([&] { return notices->isVisible(); }));
    EXPECT_EQ(notices->text(), u"The editing status could not be saved. Try again."_qs);
    ASSERT_TRUE(waitUntil([&] { return box(page, "r1", 0) && box(page, "r1", 0)->isEnabled(); }));
    EXPECT_EQ(box(page, "r1", 0)->currentText(), u"Pending"_qs);
}

// Covers lists of unequal length from the server, which the page must show without an index
// running past an end.
TEST_F(EditingRequests, Mismatch)
{
    // Three names, one id, two statuses (one unknown): rows follow the names, nothing past the ids is sent.
    seed({{"editingRequests",
           Json::array({request("r1", "m1", "p1", {"a", "b", "c"}, {"completed", "odd"}, "pending", {"only"})})}});
    auto* page = open(u"p1"_qs, u"P1"_qs);
    expand(page, "editing-model-m1");
    EXPECT_EQ(texts(page, "photo-name"), QStringList({u"a"_qs, u"b"_qs, u"c"_qs}));
    EXPECT_EQ(box(page, "r1", 0)->currentText(), u"Completed"_qs);
    // "odd" matches no choice and the third photo has no status at all; both end as index -1, a
    // blank box.
    EXPECT_EQ(box(page, "r1", 1)->currentIndex(), -1);
    EXPECT_EQ(box(page, "r1", 2)->currentIndex(), -1);
    // Position 2 lies past the single id, so the page raises the error itself: the user sees the
    // usual notice and no call is recorded.
    choose(box(page, "r1", 2), 1);
    ASSERT_TRUE(waitUntil([&] { return notices->isVisible(); }));
    EXPECT_EQ(notices->text(), u"The editing status could not be saved. Try again."_qs);
    EXPECT_TRUE(sent("updateCollectionEditingPhotoStatus").empty());
    ASSERT_TRUE(waitUntil([&] { return box(page, "r1", 2) && box(page, "r1", 2)->isEnabled(); }));
    EXPECT_EQ(box(page, "r1", 2)->currentIndex(), -1);
}

// Saves a picture of the page with one collection open, using a photo name that looks like markup.
TEST_F(EditingRequests, Screenshots)
{
    seed({{"editingRequests",
           Json::array({request("r1", "m1", "p1", {"<b>x</b><img src=\"file:///etc/x.png\">.jpg", "b.jpg"},
                                {"pending", "inProgress"}, "inProgress"),
                        request("r2", "m1", "p2", {"c.jpg"}, {"completed"}, "completed"),
                        request("r3", "m2", "p1", {"d.jpg"}, {"declined"}, "pending")})}});
    // Two of the three requests are loaded, so the picture includes the Load more button and no
    // group for m2.
    config({{"editingPageSize", 2}});
    auto* page = open();
    expand(page, "editing-model-m1");
    expand(page, "editing-project-m1-p1");
    auto* name = page->findChildren<ui::PlainLabel*>("photo-name").value(0);
    ASSERT_TRUE(name);
    // The name must be shown character for character: read as rich text, its tags would be
    // interpreted instead of displayed.
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    EXPECT_EQ(name->text(), u"<b>x</b><img src=\"file:///etc/x.png\">.jpg"_qs);
    // Lets the newly created widgets be laid out and painted before the window is captured.
    processEvents(std::chrono::milliseconds(50));
    EXPECT_FALSE(saveScreenshot(window.get(), u"editing_requests"_qs).isEmpty());
}

} // namespace
} // namespace vorqa::test
