// Faults of the connections library found from outside: lists of the wrong type read as empty, and
// the two trust dialogs' field label and primary action.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "local_service/features.h"
#include "platform/errors.h"
#include "platform/ui/palette.h"
#include "platform/ui/ui_context.h"
#include "testsupport/run_task.h"
#include "testsupport/shown_dialog.h"
#include "testsupport/test_output.h"
#include "vorqa_connections/acceptable_use_dialog.h"
#include "vorqa_connections/collection_trash_dialog.h"
#include "vorqa_connections/connections_gateway.h"
#include "vorqa_uploader/backend/workspace_test_backend.h"

namespace vorqa {
namespace {

using local::Reply;
using test::runTask;
using test::waitUntil;

class ConnectionsMends : public test::SignedInBackend {
protected:
    void SetUp() override
    {
        local::installConnections(service);
        SignedInBackend::SetUp();
    }

    // Sends the scripted reply through the backend's request function instead of building the
    // object directly, so the JSON has passed the real reply path before CollectionSharingInfo
    // reads it. A TypeError leaves through this helper.
    CollectionSharingInfo recipientsOf(const Json& reply)
    {
        service.script("getCreatorProjectRecipients", Reply::result(reply));
        const Json data = runTask(backend->requestFunction()(u"getCreatorProjectRecipients"_qs,
                                                             Json{{"projectId", "p-1"}}));
        return CollectionSharingInfo(data);
    }
};

// One value for a list member of a reply. A discarded value stands for leaving the member out,
// which null cannot express because null is a row of its own.
struct ListCase {
    const char* name;
    Json value;
    bool typeError;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in its messages;
// otherwise it would fall back to its generic output for the struct.
void PrintTo(const ListCase& c, std::ostream* out)
{
    *out << c.name;
}

class ListMembers : public ConnectionsMends, public ::testing::WithParamInterface<ListCase> {};

// A recipient list read as empty would allow every contact; the server then refuses the share.
TEST_P(ListMembers, RecipientsOfAnotherTypeAreATypeError)
{
    // With a limit of 1 an empty list allows a new contact, as 0 is below 1, so a wrong type
    // silently read as empty would show up as permission.
    Json reply{{"recipientLimit", 1}};
    if (!GetParam().value.is_discarded()) reply["recipients"] = GetParam().value;
    if (GetParam().typeError) {
        EXPECT_THROW(recipientsOf(reply), TypeError);
    } else {
        const CollectionSharingInfo info = recipientsOf(reply);
        EXPECT_TRUE(info.recipients.empty());
        EXPECT_TRUE(info.allows(u"new@example.com"_qs, {}));
    }
}

TEST_P(ListMembers, TrashItemsOfAnotherTypeAreATypeError)
{
    Json reply = Json::object();
    if (!GetParam().value.is_discarded()) reply["items"] = GetParam().value;
    service.script("listTrashedCollections", Reply::result(reply));
    const CollectionTrashGateway trash{backend->requestFunction()};
    if (GetParam().typeError) {
        EXPECT_THROW(runTask(trash.list()), TypeError);
    } else {
        EXPECT_TRUE(runTask(trash.list()).empty());
    }
}

// Absent, null and [] all mean no entries. Anything else is an error, even an object that looks
// like a single recipient.
INSTANTIATE_TEST_SUITE_P(Table, ListMembers,
                         ::testing::Values(ListCase{"absent", Json(Json::value_t::discarded), false},
                                           ListCase{"null", nullptr, false},
                                           ListCase{"empty_list", Json::array(), false},
                                           ListCase{"object", Json{{"uid", "u-ann"}}, true},
                                           ListCase{"string", "u-ann", true}, ListCase{"number", 2, true},
                                           ListCase{"boolean", true, true}));

TEST_F(ConnectionsMends, AFullRecipientListStillRefusesAStranger)
{
    // One recipient at a limit of one: a stranger is refused, and the same address passes once the
    // linked uid matches.
    const CollectionSharingInfo full = recipientsOf({{"recipientLimit", 1}, {"recipients", {{{"uid", "u-ann"}}}}});
    EXPECT_FALSE(full.allows(u"stranger@example.com"_qs, {}));
    EXPECT_TRUE(full.allows(u"stranger@example.com"_qs, u"u-ann"_qs));
}

class TrustDialogMends : public ConnectionsMends {
protected:
    void SetUp() override
    {
        // The base set-up comes first because the dialogs need its backend. The theme is applied
        // before any widget is made, as a test below measures the accent colour.
        ConnectionsMends::SetUp();
        ui::applyAppTheme(*qApp);
        screen = new QWidget;
        screen->resize(640, 480);
        screen->show();
        context = ui::UiContext::create(screen, [](const QString&) {});
    }

    // The pointer is guarded, so deleting is harmless even if the screen has already gone.
    void TearDown() override { delete screen.data(); }

    template <typename Dialog>
    Dialog* openDialog()
    {
        return test::shownDialog<Dialog>(screen);
    }

    QPointer<QWidget> screen;
    ui::UiContextPtr context;
};

TEST_F(TrustDialogMends, TheConfirmationFieldHasALabelThatStaysWhileTyping)
{
    auto task = confirmCollectionTrash(context, u"Wedding"_qs);
    auto* dialog = openDialog<CollectionTrashDialog>();
    ASSERT_NE(dialog, nullptr);
    QLineEdit* field = dialog->confirmationField();
    QLabel* label = nullptr;
    // Looks for the label through its buddy link, not its text, so a label that merely stands near
    // the field does not count.
    for (QLabel* candidate : dialog->findChildren<QLabel*>()) {
        if (candidate->buddy() == field) label = candidate;
    }
    ASSERT_NE(label, nullptr) << "no label names the field";
    EXPECT_EQ(label->text(), u"Type delete"_qs);
    EXPECT_EQ(field->accessibleName(), u"Type delete"_qs);
    // A placeholder would have vanished after the first of these letters, while a real label is
    // still visible.
    QTest::keyClicks(field, u"del"_qs);
    EXPECT_TRUE(label->isVisible());
    QDir().mkpath(test::testOutputDir());
    dialog->grab().save(QDir(test::testOutputDir()).filePath(u"mends_collection_trash_dialog.png"_qs));
    // Closing the dialog is what lets the waiting task finish; it then reports false, meaning not
    // confirmed.
    dialog->reject();
    EXPECT_FALSE(runTask(std::move(task)));
}

TEST_F(TrustDialogMends, AgreeAndContinueIsAFilledAccentButton)
{
    service.script("getAcceptableUseStatus", Reply::result({{"accepted", false}}));
    auto task = ensureAcceptableUse(context, backend->requestFunction(), QUrl(u"https://vorqa.example"_qs));
    auto* dialog = openDialog<AcceptableUseDialog>();
    ASSERT_NE(dialog, nullptr);
    QPushButton* agree = dialog->agreeButton();
    // The button needs a real size before it is grabbed: an empty image would make accentShare
    // divide zero by zero.
    ASSERT_TRUE(waitUntil([&] { return agree->isVisible() && agree->width() > 0; }));
    // Filled: most of the face is the accent colour (the text and the rounded corners are not).
    const auto accentShare = [](QWidget* widget) {
        const QImage image = widget->grab().toImage();
        int accent = 0;
        for (int y = 0; y < image.height(); ++y) {
            // Counts exact matches, so smoothed pixels along letters and corners do not add to the
            // share. This is why the bound below is one half and not nearly all.
            for (int x = 0; x < image.width(); ++x) accent += image.pixelColor(x, y).rgb() == ui::colors::accent.rgb();
        }
        return double(accent) / double(image.width() * image.height());
    };
    EXPECT_GT(accentShare(agree), 0.5) << "the primary action is not filled";
    EXPECT_LT(accentShare(dialog->cancelButton()), 0.2) << "Cancel stays a text button";
    QDir().mkpath(test::testOutputDir());
    dialog->grab().save(QDir(test::testOutputDir()).filePath(u"mends_acceptable_use_dialog.png"_qs));
    dialog->reject();
    EXPECT_FALSE(runTask(std::move(task)));
}

} // namespace
} // namespace vorqa
