/*
 * Checks how a workspace reply becomes a snapshot. Replies are written as JSON text and sent
 * through fromReply; the tests then read the snapshot's fields, the error text or the merged
 * collection list. Absent and null members give defaults, watermark numbers are moved into range,
 * and a wrong type fails with an error that names the key, except for members that accept any
 * value. Ordering is worked out when collections() is called and leaves the snapshot's own lists
 * as they were parsed.
 */
#include "vorqa_uploader/backend/uploader_workspace.h"

#include <gtest/gtest.h>

#include "platform/errors.h"

namespace vorqa {
namespace {

// Passes no linked collections or warnings, so whatever the snapshot holds comes from the reply or
// from the defaults.
UploaderWorkspacePtr parse(const char* json)
{
    return UploaderWorkspace::fromReply(Json::parse(json));
}

// The message of the TypeError a reply raises, or "" when it parses.
std::string typeErrorOf(const Json& reply)
{
    // Only a TypeError is turned into text. Another kind of exception leaves the helper and fails
    // the calling test, so it cannot pass for a refused type.
    try {
        UploaderWorkspace::fromReply(reply);
    } catch (const TypeError& e) {
        return e.message();
    }
    return {};
}

TEST(WorkspaceModel, Defaults)
{
    // The first reply leaves members out and the second sets them to null; both must read the
    // same.
    for (const char* empty : {"{}", R"({"subscription": null, "usage": null, "clients": null, "projects": null,
          "watermark": null, "instagramPublishing": null, "profileType": null, "sharingLimit": null,
          "linkedCollections": null})"}) {
        const auto w = parse(empty);
        // The lists are dereferenced without a null check, here and by other users of the
        // snapshot, so a missing list has to become an empty one and not a null pointer.
        EXPECT_TRUE(w->linkedWarnings->empty());
        EXPECT_FALSE(w->subscriptionActive);
        EXPECT_EQ(w->storedBytes, 0);
        EXPECT_EQ(w->reservedBytes, 0);
        EXPECT_TRUE(w->clients->empty());
        EXPECT_TRUE(w->projects->empty());
        EXPECT_TRUE(w->sharedProjects->empty());
        EXPECT_TRUE(w->personalProjects->empty());
        EXPECT_EQ(w->profileType, u"client"_qs);
        EXPECT_FALSE(w->isCreator());
        EXPECT_EQ(w->sharingLimit, 1);
        EXPECT_EQ(w->storageLimitBytes, 0);
        EXPECT_EQ(w->storageLabel, u"No storage plan"_qs);
        EXPECT_FALSE(w->provider);
        EXPECT_FALSE(w->expiresAt);
        EXPECT_FALSE(w->graceEndsAt);
        EXPECT_EQ(w->watermark.kind, WatermarkContentKind::logo);
        EXPECT_DOUBLE_EQ(w->watermark.opacity, 0.72);
        EXPECT_DOUBLE_EQ(w->watermark.scale, 0.22);
        EXPECT_DOUBLE_EQ(w->watermark.positionX, 0.82);
        EXPECT_DOUBLE_EQ(w->watermark.positionY, 0.86);
        EXPECT_FALSE(w->watermark.hasLogo());
        EXPECT_EQ(w->instagramPublishing.caption, QString());
        EXPECT_FALSE(w->instagramPublishing.watermarkEnabled);
    }
}

TEST(WorkspaceModel, Parse)
{
    // One reply mixes ordinary values with odd ones that are tolerated: fractional counts, entries
    // of the wrong kind inside lists, blank names and out-of-range numbers. None of them may raise
    // an error.
    const auto w = parse(R"({
      "profileType": "videographer", "sharingLimit": 3.0,
      "subscription": {"active": true, "storageLimitBytes": 10000000000, "storageLabel": "10 GB plan",
                       "provider": "vorqa_pro", "expiresAt": 1700000000000, "graceEndsAt": "2024-03-05"},
      "usage": {"storedBytes": 12.9, "reservedBytes": 5},
      "clients": [{"id": "c1", "blockedByOther": true}, 7, {"id": "c2", "displayName": "Ann", "email": "a@x",
                   "linkedUid": "u2", "blockedByMe": false}],
      "projects": [
        {"id": "p1", "spaceType": "personal", "privateCollection": true, "creatorName": "Someone"},
        {"id": "p2", "photographerName": "   ", "sourceCreatorName": "  Lee Park  ", "creatorName": "Other"},
        {"id": "p3", "photographerName": 5, "creatorName": " Kim ", "models": ["A", 1, null, "B", {}]},
        "not an object",
        {"id": "p4", "privateCollection": true, "rawSharingEnabled": "true", "totalBytes": 9.7,
         "createdAt": "junk", "rawPhotoCount": 2, "rawVideoCount": 3, "signatureEditCount": 4,
         "sharedRecipientCount": 5, "clientId": "c1", "clientName": "Ann", "location": "Oslo",
         "shootDate": "2024-05-01", "makeupArtist": "Mo", "name": "Wedding"}
      ],
      "sharedProjects": [{"id": "s1"}],
      "personalProjects": [{"id": "v1", "spaceType": "personal", "privateCollection": false}],
      "watermark": {"rawEnabled": true, "kind": "TEXT", "opacity": 5, "scale": 0, "positionX": -1,
                    "positionY": 0.5, "text": "by me", "logoUrl": "  "},
      "instagramPublishing": {"caption": "Hi", "hashtags": "#a", "mentions": "@b", "credits": "c",
                              "watermarkEnabled": true},
      "linkedCollections": []
    })");
    // "videographer" is folded into "photographer", so code that looks at the profile type has one
    // creator value to compare with.
    EXPECT_EQ(w->profileType, u"photographer"_qs);
    EXPECT_TRUE(w->isCreator());
    // 3.0 is a JSON floating-point number, yet it is accepted for an integer member.
    EXPECT_EQ(w->sharingLimit, 3);
    EXPECT_TRUE(w->subscriptionActive);
    EXPECT_EQ(w->storageLimitBytes, 10'000'000'000); // usage has none: the plan's
    EXPECT_EQ(w->storageLabel, u"10 GB plan"_qs);
    EXPECT_EQ(w->provider, u"vorqa_pro"_qs);
    ASSERT_TRUE(w->expiresAt);
    EXPECT_EQ(w->expiresAt->toMSecsSinceEpoch(), 1700000000000);
    ASSERT_TRUE(w->graceEndsAt);
    // Only the day is compared, because the text gives neither a time nor a zone.
    EXPECT_EQ(w->graceEndsAt->date(), QDate(2024, 3, 5));
    // Fractions of a byte are dropped: 12.9 becomes 12.
    EXPECT_EQ(w->storedBytes, 12);
    EXPECT_EQ(w->reservedBytes, 5);

    // The 7 between the two contacts is skipped, so three entries give two clients. A stray entry
    // costs itself, not the whole reply.
    ASSERT_EQ(w->clients->size(), 2u);
    const auto& c1 = (*w->clients)[0];
    EXPECT_EQ(c1.displayName, u"Recipient"_qs);
    // blockedByOther alone is enough to mark the contact as blocked; this entry has no
    // blockedByMe.
    EXPECT_TRUE(c1.blocked);
    const auto& c2 = (*w->clients)[1];
    EXPECT_EQ(c2.displayName, u"Ann"_qs);
    EXPECT_EQ(c2.email, u"a@x"_qs);
    EXPECT_EQ(c2.linkedUid, u"u2"_qs);
    EXPECT_FALSE(c2.blocked);

    // Five entries give four projects, since the plain string is skipped. The indices below follow
    // the entries that remain, so p4 is at 3.
    ASSERT_EQ(w->projects->size(), 4u);
    const auto& p1 = (*w->projects)[0];
    EXPECT_TRUE(p1.privateCollection);
    // The creator name of a personal collection is dropped: p1 was sent with "Someone", but the
    // field stays empty and photographerName() falls back to its placeholder.
    EXPECT_EQ(p1.creatorName, QString());
    EXPECT_EQ(p1.photographerName(), u"Not provided"_qs);
    EXPECT_EQ(p1.name, u"Collection"_qs);
    EXPECT_EQ(p1.source, u"r2"_qs);
    // Names are tried in the order photographerName, sourceCreatorName, creatorName, and the first
    // one with visible text wins. Here the first is blank, so the second is taken, trimmed, and
    // "Other" is not reached.
    EXPECT_EQ((*w->projects)[1].creatorName, u"Lee Park"_qs);
    const auto& p3 = (*w->projects)[2];
    // A photographerName of the wrong type is passed over like a blank one: 5 is ignored and " Kim
    // " is used without its spaces.
    EXPECT_EQ(p3.creatorName, u"Kim"_qs);
    // Entries that are not strings are left out and the rest keep their order. The list itself
    // must still be an array, as the refusal test shows.
    EXPECT_EQ(p3.models, (QStringList{u"A"_qs, u"B"_qs}));
    const auto& p4 = (*w->projects)[3];
    EXPECT_FALSE(p4.privateCollection); // only in Personal Space
    EXPECT_FALSE(p4.rawSharingEnabled); // only JSON true
    EXPECT_EQ(p4.spaceType, u"creator"_qs);
    EXPECT_EQ(p4.totalBytes, 9);
    // Text that is no date leaves the date absent instead of failing. Such a collection then sorts
    // as if it were created at the epoch.
    EXPECT_FALSE(p4.createdAt);
    EXPECT_EQ(p4.rawPhotoCount, 2);
    EXPECT_EQ(p4.rawVideoCount, 3);
    EXPECT_EQ(p4.signatureEditCount, 4);
    EXPECT_EQ(p4.sharedRecipientCount, 5);
    EXPECT_EQ(p4.clientId, u"c1"_qs);
    EXPECT_EQ(p4.clientName, u"Ann"_qs);
    EXPECT_EQ(p4.location, u"Oslo"_qs);
    EXPECT_EQ(p4.shootDate, u"2024-05-01"_qs);
    EXPECT_EQ(p4.makeupArtist, u"Mo"_qs);
    EXPECT_EQ(p4.name, u"Wedding"_qs);
    ASSERT_EQ(w->sharedProjects->size(), 1u);
    ASSERT_EQ(w->personalProjects->size(), 1u);
    // Personal Space permits a private collection but does not force it: an explicit false stays
    // false.
    EXPECT_FALSE((*w->personalProjects)[0].privateCollection);

    EXPECT_TRUE(w->watermark.rawEnabled);
    // The two switches are independent: turning on rawEnabled does not turn on this one, which the
    // reply leaves out.
    EXPECT_FALSE(w->watermark.signatureEnabled);
    EXPECT_EQ(w->watermark.kind, WatermarkContentKind::logo); // "TEXT" is not "text"
    // The range is applied to each number separately: opacity 5 falls to 1.0, scale 0 rises to
    // 0.08, positionX -1 rises to 0, and positionY 0.5 is within bounds and stays.
    EXPECT_DOUBLE_EQ(w->watermark.opacity, 1.0);
    EXPECT_DOUBLE_EQ(w->watermark.scale, 0.08);
    EXPECT_DOUBLE_EQ(w->watermark.positionX, 0.0);
    EXPECT_DOUBLE_EQ(w->watermark.positionY, 0.5);
    EXPECT_EQ(w->watermark.text, u"by me"_qs);
    EXPECT_FALSE(w->watermark.hasLogo()); // blanks only
    EXPECT_EQ(w->instagramPublishing.caption, u"Hi"_qs);
    EXPECT_EQ(w->instagramPublishing.hashtags, u"#a"_qs);
    EXPECT_EQ(w->instagramPublishing.mentions, u"@b"_qs);
    EXPECT_EQ(w->instagramPublishing.credits, u"c"_qs);
    EXPECT_TRUE(w->instagramPublishing.watermarkEnabled);

    // The usage allowance wins over the plan's.
    const auto both = parse(R"({"subscription": {"storageLimitBytes": 5}, "usage": {"storageLimitBytes": 7}})");
    EXPECT_EQ(both->storageLimitBytes, 7);
    // A text kind and a real logo address.
    const auto text = UploaderWatermarkSettings::fromJson(Json::parse(R"({"kind": "text", "logoUrl": " x "})"));
    EXPECT_EQ(text.kind, WatermarkContentKind::text);
    EXPECT_TRUE(text.hasLogo());
    // The wire names are the same lower-case words that parsing accepts, so a kind that is written
    // out can be read back.
    EXPECT_EQ(wireName(text.kind), u"text"_qs);
    EXPECT_EQ(wireName(WatermarkContentKind::logo), u"logo"_qs);
    // "kind" of any type is no error.
    EXPECT_EQ(UploaderWatermarkSettings::fromJson(Json::parse(R"({"kind": 1})")).kind, WatermarkContentKind::logo);
}

TEST(WorkspaceModel, ParseRefusesWrongTypes)
{
    // Each reply holds a single wrong or missing member, so the key in the message can come from
    // that member alone.
    struct Row {
        const char* reply;
        const char* key; // the key the error names
    } rows[] = {
        {R"({"subscription": []})", "subscription"},
        {R"({"usage": "x"})", "usage"},
        {R"({"watermark": 1})", "watermark"},
        {R"({"instagramPublishing": true})", "instagramPublishing"},
        {R"({"clients": {}})", "clients"},
        {R"({"projects": "p"})", "projects"},
        {R"({"sharedProjects": 1})", "sharedProjects"},
        {R"({"personalProjects": {}})", "personalProjects"},
        {R"({"linkedCollections": {}})", "linkedCollections"},
        {R"({"profileType": 1})", "profileType"},
        {R"({"sharingLimit": "3"})", "sharingLimit"},
        {R"({"subscription": {"storageLimitBytes": "10"}})", "storageLimitBytes"},
        {R"({"subscription": {"storageLabel": 10}})", "storageLabel"},
        {R"({"subscription": {"provider": false}})", "provider"},
        {R"({"usage": {"storedBytes": "1"}})", "storedBytes"},
        {R"({"usage": {"reservedBytes": []}})", "reservedBytes"},
        {R"({"usage": {"storageLimitBytes": {}}})", "storageLimitBytes"},
        {R"({"clients": [{"id": "c", "displayName": 1}]})", "displayName"},
        {R"({"clients": [{"id": 5}]})", "id"},
        {R"({"clients": [{"email": "x"}]})", "id"},
        {R"({"projects": [{"id": "p", "name": 1}]})", "name"},
        {R"({"projects": [{"id": "p", "totalBytes": "1"}]})", "totalBytes"},
        {R"({"projects": [{"id": "p", "models": "A"}]})", "models"},
        {R"({"projects": [{"id": "p", "spaceType": 2}]})", "spaceType"},
        {R"({"projects": [{"name": "no id"}]})", "id"},
        {R"({"sharedProjects": [{"id": null}]})", "id"},
        {R"({"personalProjects": [{"id": "v", "rawPhotoCount": true}]})", "rawPhotoCount"},
        {R"({"watermark": {"opacity": "0.5"}})", "opacity"},
        {R"({"watermark": {"text": 3}})", "text"},
        {R"({"watermark": {"logoUrl": {}}})", "logoUrl"},
        {R"({"instagramPublishing": {"caption": 1}})", "caption"},
        {R"({"instagramPublishing": {"credits": []}})", "credits"},
    };
    for (const auto& row : rows) {
        const std::string message = typeErrorOf(Json::parse(row.reply));
        // The key is searched for with its quotes. A bare "id" would also be found inside
        // "provider", and a message naming the wrong member would pass.
        EXPECT_NE(message.find("\"" + std::string(row.key) + "\""), std::string::npos)
            << row.reply << " gave: " << message;
    }
    // Keys that take any value: dates, creator names, booleans read as "is JSON true".
    EXPECT_EQ(typeErrorOf(Json::parse(R"({"subscription": {"expiresAt": {}, "graceEndsAt": [1], "active": "yes"},
        "projects": [{"id": "p", "createdAt": true, "photographerName": 1, "creatorName": [],
                      "privateCollection": 1, "rawSharingEnabled": "x"}],
        "clients": [{"id": "c", "blockedByMe": 1}]})")),
              "");
    // A collection value that is not an object is read as an empty one, which lacks the id.
    EXPECT_THROW(projectFrom(Json("x")), TypeError);
    // The id is the one member a collection cannot do without; the others fall back to their
    // defaults.
    EXPECT_EQ(projectFrom(Json::parse(R"({"id": "p"})")).id, u"p"_qs);
}

TEST(WorkspaceModel, Order)
{
    // The eight collections are spread over the three lists so that merging matters. "a" is shared
    // and "b" is the account's own, both dated 1000, so the id decides and not the list they came
    // from. "none" has no date and ties with "epoch" at zero, where the id decides again. Dates
    // given as numbers and as text must compare on the same scale for "new" to come first.
    const auto w = parse(R"({
      "projects": [{"id": "b", "createdAt": 1000}, {"id": "old", "createdAt": 500}, {"id": "none"}],
      "sharedProjects": [{"id": "a", "createdAt": 1000}, {"id": "new", "createdAt": "2030-01-01T00:00:00Z"}],
      "personalProjects": [{"id": "epoch", "createdAt": 0}, {"id": "\uff5e", "createdAt": 2000},
                           {"id": "\ud83d\ude00", "createdAt": 2000}]
    })");
    std::vector<QString> ids;
    // collections() returns its list by value. The loop keeps that temporary alive until it ends,
    // and the ids are copied out of it.
    for (const auto& p : w->collections()) ids.push_back(p.id);
    // Newest first; equal dates by id in UTF-16 order, where U+1F600 (a surrogate pair, 0xD83D...)
    // sorts before U+FF5E although its UTF-8 bytes sort after; absent dates count as the epoch.
    EXPECT_EQ(ids, (std::vector<QString>{u"new"_qs, u"\U0001F600"_qs, u"\uFF5E"_qs, u"a"_qs, u"b"_qs, u"old"_qs,
                                         u"epoch"_qs, u"none"_qs}));
    // A new list each time; the snapshot's own lists keep the reply's order.
    EXPECT_EQ((*w->projects)[0].id, u"b"_qs);
}

} // namespace
} // namespace vorqa
