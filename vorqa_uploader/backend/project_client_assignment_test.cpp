/*
 * Checks both halves of the assignment from JSON text: fromReply's reading of a reply and the
 * sentence sharingMessage makes of it. The first test runs each reply through both and compares
 * only the sentence, so a mistake in either half shows up there. The second looks at the fields
 * themselves, at the defaults for missing members and at the replies that must be refused.
 */
#include "vorqa_uploader/backend/project_client_assignment.h"

#include <gtest/gtest.h>

#include "platform/errors.h"

namespace vorqa {
namespace {

TEST(ProjectClientAssignment, SharingMessage)
{
    // Members a row leaves out take their defaults, so {"notification": {}} is an unlinked
    // recipient with no email queued. Several rows sit on a boundary: a pushSent of 0.9 must read
    // as no push while 1 reads as one, and -1 must read as no push even with an email queued. The
    // row with notificationDeferred shows that this member changes nothing.
    struct Row {
        const char* reply;
        const char* message;
    } rows[] = {
        {R"({"uploadInProgress": true, "notification": {"pending": true}})",
         "Recipient added. They will be notified automatically when the current upload finishes."},
        {R"({"clientLinked": true})", "Collection shared."},
        {R"({"clientLinked": true, "notification": null})", "Collection shared."},
        {R"({"clientLinked": true, "notification": {"pending": true, "emailQueued": true}})",
         "Collection shared. Email queued; push status is still being confirmed."},
        {R"({"clientLinked": false, "notification": {"emailQueued": true}})",
         "Collection shared. A registration invitation email is queued for sending."},
        {R"({"notification": {}})", "Collection shared. Use the invitation link to invite the recipient."},
        {R"({"clientLinked": true, "notification": {"emailQueued": true, "pushSent": 2.7}})",
         "Collection shared. A push alert was sent and an email is queued for sending."},
        {R"({"clientLinked": true, "notification": {"emailQueued": false, "pushSent": 0}})",
         "Collection shared. Notifications could not be confirmed. Check the recipient\u2019s email and notification "
         "settings."},
        {R"({"clientLinked": true, "notification": {"pushSent": 0.9}})",
         "Collection shared. Notifications could not be confirmed. Check the recipient\u2019s email and notification "
         "settings."},
        {R"({"clientLinked": true, "notification": {"pushSent": 1}})",
         "Collection shared. Push alert sent; no email could be queued."},
        {R"({"clientLinked": true, "notification": {"emailQueued": true, "pushUnavailableReason": "notifications_disabled"}})",
         "Collection shared. Email queued. The recipient has push notifications disabled."},
        {R"({"clientLinked": true, "notification": {"emailQueued": true, "pushSent": -1, "pushUnavailableReason": "no_devices"}})",
         "Collection shared. Email queued. A push alert could not be sent to the recipient\u2019s devices."},
        {R"({"clientLinked": true, "notificationDeferred": true, "notification": {"emailQueued": true, "pushSent": 1}})",
         "Collection shared. A push alert was sent and an email is queued for sending."},
    };
    for (const auto& row : rows) {
        // Some messages hold a typographic apostrophe, which takes several bytes in UTF-8, so the
        // expected text is decoded as such. The reply is printed on failure to tell the rows
        // apart.
        EXPECT_EQ(ProjectClientAssignment::fromReply(Json::parse(row.reply)).sharingMessage(),
                  QString::fromUtf8(row.message))
            << row.reply;
    }
}

TEST(ProjectClientAssignment, Reply)
{
    // clientLinked is the string "yes" and pushSent a fraction, to show which odd values are read
    // without an error: the first becomes false, the second is cut to 2.
    const auto a = ProjectClientAssignment::fromReply(Json::parse(R"({"uploadInProgress": false,
        "clientLinked": "yes", "invitation": {"code": "K7", "url": "https://x/i/K7"},
        "notification": {"pushSent": 2.7, "emailQueued": true, "pending": false, "pushUnavailableReason": "r"}})"));
    EXPECT_FALSE(a.uploadInProgress);
    EXPECT_FALSE(a.clientLinked); // true only for JSON true
    EXPECT_EQ(a.code, u"K7"_qs);
    EXPECT_EQ(a.url, u"https://x/i/K7"_qs);
    EXPECT_EQ(a.pushSent, 2);
    EXPECT_TRUE(a.emailQueued);
    EXPECT_TRUE(a.hasNotification);
    EXPECT_EQ(a.pushUnavailableReason, u"r"_qs);
    EXPECT_FALSE(a.pending);

    const auto none = ProjectClientAssignment::fromReply(Json::parse(R"({"invitation": null})"));
    // QString compares null and empty strings as equal, so this accepts either.
    EXPECT_EQ(none.code, QString());
    EXPECT_FALSE(none.hasNotification);

    // Unlike the flags, objects, strings and the count do not fall back to a default on a wrong
    // type. Even "2" is refused as a count instead of being parsed.
    for (const char* bad : {R"({"invitation": "K7"})", R"({"invitation": {"code": 7}})",
                            R"({"invitation": {"url": []}})", R"({"notification": []})",
                            R"({"notification": {"pushSent": "2"}})",
                            R"({"notification": {"pushUnavailableReason": 1}})"}) {
        // The reply itself is valid JSON in each case, so the TypeError comes from fromReply and
        // not from the parser.
        EXPECT_THROW(ProjectClientAssignment::fromReply(Json::parse(bad)), TypeError) << bad;
    }
}

} // namespace
} // namespace vorqa
