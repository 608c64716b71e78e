/*
 * Runs the backend's calls for collections, clients, profiles and Instagram settings against a
 * local service, and checks the JSON they send, how replies turn into models or errors, and what a
 * later workspace load shows. A test seeds the service's state, drives each coroutine to its end
 * with runTask and reads the logged request bodies back with sent(). Where the service's own
 * answer would not do, a reply is scripted just before the call that is to receive it. State in
 * the service carries over from one call to the next within a test, so the order of the calls is
 * part of what is expected.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <QRegularExpression>

#include "platform/errors.h"
#include "vorqa_uploader/backend/creator_backend.h"
#include "vorqa_uploader/backend/workspace_test_backend.h"

namespace vorqa {
namespace {

using test::runTask;

// Adds to the signed-in fixture a way to check a StateError's text in a single expectation, which
// EXPECT_THROW alone can't do.
class CollectionCalls : public test::SignedInBackend {
protected:
    // Runs the task to its end and hands back the message of the StateError it threw. Other
    // exception types pass through and fail the test. A task that ends normally gives a marker
    // text that differs from the messages expected here, so a missing error shows up as a plain
    // text mismatch.
    std::string stateErrorOf(QCoro::Task<Json> task)
    {
        try {
            runTask(std::move(task));
        } catch (const StateError& e) {
            return e.message();
        }
        return "<no StateError>";
    }
};

// Makes all the calls first and then compares the logged bodies as whole JSON texts, so a missing,
// extra or reordered member fails as well as a wrong value.
TEST_F(CollectionCalls, LoggedRequests)
{
    // The ids c1 and s1 are what the client assignment and the copy to the personal space below
    // refer to.
    seed({{"clients", Json::array({{{"id", "c1"}, {"displayName", "Ann"}, {"linkedUid", "u-ann"}}})},
          {"sharedProjects", Json::array({{{"id", "s1"}, {"name", "From Lee"}}})}});
    // The arguments run client, location, makeup artist, models, name, shoot date, which is not
    // the order of the JSON members. Most are strings, so a swap would compile; distinct values
    // such as Oslo and Wedding make it visible in the body.
    const QString id = runTask(backend->createProject({}, u"Oslo"_qs, {}, {u"A"_qs, u"B"_qs}, u"Wedding"_qs, {}));
    runTask(backend->updateProjectDetails(u"Bergen"_qs, u"Mo"_qs, {}, u"Wedding 2"_qs, id, u"2024-05-01"_qs));
    runTask(backend->createPrivateCollection(u"Mine"_qs));
    runTask(backend->saveSharedProjectToPersonalSpace(u"s1"_qs));
    // The two flags differ on purpose: the first must arrive as enabled and the second as
    // enforceLogoWatermark, and a swap would fail the comparison.
    runTask(backend->updateProjectRawSharing(true, false, id));
    runTask(backend->assignProjectClient(u"c1"_qs, id));
    runTask(backend->createClient(u"  Bo  "_qs, u" bo@example.com "_qs));
    runTask(backend->registerAccountProfile(u"photographer"_qs));
    runTask(backend->resolveAccountProfile());
    // Credits are the second argument but the fourth member of the body. Each text has white space
    // at its ends to show the trimming, and the caption has a double space inside that must
    // survive.
    runTask(backend->saveInstagramSettings(u"  Golden  hour \n"_qs, u"\tby me"_qs, u" #a #b "_qs, u"@x\r\n"_qs, true));

    // Compares the last body logged for a function. The ASSERT keeps back() from being called on
    // an empty list, but it leaves only this lambda, so the checks after it still run.
    const auto expectSent = [this](const std::string& function, const std::string& data) {
        const auto bodies = sent(function);
        ASSERT_FALSE(bodies.empty()) << function;
        EXPECT_EQ(bodies.back().dump(), data) << function;
    };
    // Members in order, empty strings sent as they are.
    expectSent("createCreatorProject", R"({"name":"Mine","privateCollection":true})");
    // createProject and createPrivateCollection both post to this function, so the first body
    // belongs to the ordinary collection and the last one to the private collection.
    EXPECT_EQ(sent("createCreatorProject").front().dump(),
              R"({"clientId":"","name":"Wedding","location":"Oslo","shootDate":"","models":["A","B"],"makeupArtist":""})");
    expectSent("updateCreatorProjectDetails",
               R"({"projectId":")" + id.toStdString() +
                   R"(","name":"Wedding 2","location":"Bergen","shootDate":"2024-05-01","models":[],"makeupArtist":"Mo"})");
    expectSent("copySharedProjectToPersonalSpace", R"({"projectId":"s1"})");
    expectSent("updateCreatorProjectRawSharing",
               R"({"projectId":")" + id.toStdString() + R"(","enabled":true,"enforceLogoWatermark":false})");
    // The share-request id differs on each call, so this body can't be compared with a fixed text.
    // The known values are checked one by one and then the names of the members.
    const Json assign = sent("assignCreatorProjectClient").back();
    EXPECT_EQ(assign.value("projectId", ""), id.toStdString());
    EXPECT_EQ(assign.value("clientId", ""), "c1");
    std::vector<std::string> keys;
    for (auto it = assign.begin(); it != assign.end(); ++it) keys.push_back(it.key());
    // projectId before clientId is not alphabetical, so this holds only while Json keeps members
    // in the order they were inserted.
    EXPECT_EQ(keys, (std::vector<std::string>{"projectId", "clientId", "shareRequestId"}));
    // Unlike the Instagram texts below, a client's name and e-mail go out with their outer spaces
    // untouched.
    expectSent("createCreatorClient", R"({"displayName":"  Bo  ","email":" bo@example.com "})");
    expectSent("registerAccountProfile", R"({"profileType":"photographer"})");
    expectSent("resolveMyAccountProfile", R"({})");
    // Trimmed around, white space inside kept.
    expectSent("saveCreatorInstagramSettings",
               R"({"caption":"Golden  hour","hashtags":"#a #b","mentions":"@x","credits":"by me","watermarkEnabled":true})");
}

// The three saves build on one another: the first removes the photo and sets the name, the second
// changes nothing, the third stores the image. The name New and the photo version 2 expected later
// come from that sequence, so a save added in between would shift them.
TEST_F(CollectionCalls, ProfilePhotoRequests)
{
    DesktopAccount given;
    given.uid = QString::fromUtf8(uid);
    given.email = u"me@example.com"_qs;
    given.sharingRevision = u"7"_qs;
    given.displayName = u"Old"_qs;
    given.editableDisplayName = u"Old edit"_qs;
    given.nameManagedByAdmin = true;
    const auto account = std::make_shared<const DesktopAccount>(given);
    // Sixteen bytes: eight of PNG signature, seven of text and the literal's closing zero. 16
    // divided by 3 leaves 1, so the Base64 form has to end in padding, and the zero byte shows
    // that the data is handled by length and not as a C string.
    const QByteArray image("\x89PNG\r\n\x1a\n-bytes-", 16);

    // Remove wins over the image; the name goes first.
    runTask(backend->saveProfilePhoto(account, image, u"New"_qs, true));
    EXPECT_EQ(sent("saveCreatorProfilePhoto").back().dump(), R"({"displayName":"New","remove":true})");
    // With nothing to change, the data object is empty.
    runTask(backend->saveProfilePhoto(account, std::nullopt, std::nullopt, false));
    EXPECT_EQ(sent("saveCreatorProfilePhoto").back().dump(), R"({})");
    // The image as standard Base64 with padding.
    const auto saved = runTask(backend->saveProfilePhoto(account, image, std::nullopt, false));
    EXPECT_EQ(sent("saveCreatorProfilePhoto").back().dump(),
              R"({"imageBase64":")" + image.toBase64().toStdString() + R"("})");
    // Makes sure that the sample really exercises padding; with a length divisible by 3 the check
    // above would say nothing about it.
    EXPECT_TRUE(image.toBase64().endsWith('='));

    // The new account: uid, e-mail and revision kept; the rest from the reply.
    EXPECT_EQ(saved->uid, given.uid);
    EXPECT_EQ(saved->email, given.email);
    EXPECT_EQ(saved->sharingRevision, given.sharingRevision);
    EXPECT_EQ(saved->displayName, u"New"_qs); // the first save set it on the service
    EXPECT_FALSE(saved->nameManagedByAdmin);
    EXPECT_TRUE(saved->hasCustomPhoto);
    EXPECT_EQ(saved->photoVersion, 2); // removed once, then saved
    ASSERT_FALSE(saved->photoUrl.isEmpty());
    // The photo is served where the reply says.
    const QUrl url(saved->photoUrl);
    // A plain client without an Authorization header: the address from the reply, together with
    // its query, must be enough to fetch the photo.
    httplib::Client client("127.0.0.1", url.port());
    auto photo = client.Get((url.path() + u"?"_qs + url.query()).toStdString());
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->status, 200);
    EXPECT_EQ(photo->body, image.toStdString());
    // The desktop session reports the new photo and name.
    const auto session = DesktopAccount::fromJson(runTask(backend->_call(u"getDesktopSession"_qs)));
    EXPECT_EQ(session.photoVersion, 2);
    EXPECT_EQ(session.photoUrl, saved->photoUrl);
    EXPECT_TRUE(session.hasCustomPhoto);
    EXPECT_EQ(session.displayName, u"New"_qs);

    // A reply that lacks the name members keeps the given account's names; a missing
    // "nameManagedByAdmin" means not managed, whatever the given account said.
    service.script("saveCreatorProfilePhoto", local::Reply::result({{"photoUrl", nullptr}}));
    const auto sparse = runTask(backend->saveProfilePhoto(account, std::nullopt, std::nullopt, false));
    EXPECT_EQ(sparse->displayName, u"Old"_qs);
    EXPECT_EQ(sparse->editableDisplayName, u"Old edit"_qs);
    EXPECT_FALSE(sparse->nameManagedByAdmin);
    // A null photoUrl is read as no photo and a missing version as 0. Only a member of the wrong
    // type is an error, as the loop below shows.
    EXPECT_FALSE(sparse->hasCustomPhoto);
    EXPECT_EQ(sparse->photoUrl, QString());
    EXPECT_EQ(sparse->photoVersion, 0);
    // Each reply has one member of the wrong type. Nothing is converted: the text "2" is not
    // accepted as a version number.
    for (const Json& bad : {Json{{"displayName", 1}}, Json{{"editableDisplayName", false}}, Json{{"photoUrl", 3}},
                            Json{{"photoVersion", "2"}}}) {
        service.script("saveCreatorProfilePhoto", local::Reply::result(bad));
        EXPECT_THROW(runTask(backend->saveProfilePhoto(account, std::nullopt, std::nullopt, false)), TypeError)
            << bad.dump();
    }
}

// Two separate assignments of the same client must carry different ids and count as two, while a
// resent request with an old id counts as the same one. Three requests reach the service here and
// two are counted.
TEST_F(CollectionCalls, ShareIds)
{
    // The client has no linkedUid, which is what makes it an unlinked recipient further down.
    seed({{"clients", Json::array({{{"id", "c1"}, {"displayName", "Ann"}}})}});
    const QString id = runTask(backend->createProject({}, {}, {}, {}, u"Shoot"_qs, {}));
    const auto first = runTask(backend->assignProjectClient(u"c1"_qs, id));
    runTask(backend->assignProjectClient(u"c1"_qs, id));
    const auto bodies = sent("assignCreatorProjectClient");
    ASSERT_EQ(bodies.size(), 2u);
    // Only the URL-safe alphabet passes, so a plus sign, a slash or an equals sign would fail the
    // match.
    const QRegularExpression base64url(u"^[A-Za-z0-9_-]{24}$"_qs);
    std::set<std::string> ids;
    for (const Json& body : bodies) {
        const std::string shareId = body.value("shareRequestId", "");
        EXPECT_TRUE(base64url.match(QString::fromStdString(shareId)).hasMatch()) << shareId;
        ids.insert(shareId);
    }
    EXPECT_EQ(ids.size(), 2u);
    // An unlinked recipient gets an invitation.
    EXPECT_FALSE(first.clientLinked);
    EXPECT_FALSE(first.code.isEmpty());
    EXPECT_TRUE(first.url.endsWith(first.code));
    EXPECT_EQ(first.sharingMessage(), u"Collection shared. A registration invitation email is queued for sending."_qs);

    // The service answers a repeated share-request id with its first reply and counts it once.
    httplib::Client client("127.0.0.1", service.port());
    // The repeat is posted by hand with the first body's id, because a further backend call would
    // create a new one.
    const std::string token = runTask(auth->getIdToken()).toStdString();
    const httplib::Headers headers{{"Authorization", "Bearer " + token}};
    const Json retry{{"data", {{"projectId", id.toStdString()}, {"clientId", "c1"},
                               {"shareRequestId", bodies[0]["shareRequestId"]}}}};
    auto again = client.Post("/assignCreatorProjectClient", headers, retry.dump(), "application/json");
    ASSERT_TRUE(again);
    // The same invitation code as in the first reply shows that no second invitation was made for
    // the repeat.
    EXPECT_EQ(Json::parse(again->body)["result"]["invitation"]["code"], first.code.toStdString());
    const auto workspace = runTask(backend->loadWorkspace());
    ASSERT_EQ(workspace->projects->size(), 1u);
    EXPECT_EQ((*workspace->projects)[0].sharedRecipientCount, 2);
}

TEST_F(CollectionCalls, ResolveAccountProfile)
{
    seed({{"profileType", "photographer"}, {"creatorRole", "photographer"}, {"displayName", "Kim"}});
    const Json profile = runTask(backend->resolveAccountProfile());
    EXPECT_EQ(profile.value("uid", ""), uid);
    EXPECT_EQ(profile.value("profileType", ""), "photographer");
    EXPECT_EQ(profile.value("creatorRole", ""), "photographer");

    // In order: another account's uid, a profile that is not an object, a profile without a uid,
    // and a uid that is not a string. All four must end in the same StateError and not in a type
    // error.
    for (const Json& foreign : {Json{{"uid", "someone-else"}, {"profileType", "photographer"}}, Json("profile"),
                                Json{{"profileType", "client"}}, Json{{"uid", 5}}}) {
        seed({{"profile", foreign}});
        EXPECT_EQ(stateErrorOf(backend->resolveAccountProfile()), "Your profile could not be confirmed.")
            << foreign.dump();
    }
    seed({{"profile", nullptr}});
    // A reply without any profile member is refused in the same way.
    service.script("resolveMyAccountProfile", local::Reply::result(Json::object()));
    EXPECT_EQ(stateErrorOf(backend->resolveAccountProfile()), "Your profile could not be confirmed.");

    // Signed out while the reply is held: the profile is never handed out.
    auto hold = std::make_shared<local::ReplyHold>();
    // The held reply is a valid profile for the signed-in uid, so nothing but the sign-out can
    // make this call fail.
    service.script("resolveMyAccountProfile",
                   local::Reply::result({{"profile", {{"uid", uid}, {"profileType", "photographer"}}}}).heldBy(hold));
    bool finished = false;
    std::exception_ptr failure;
    // runTask would not return before the reply came, so the call is started here and left
    // suspended while the test signs out. The lambda stays in a named variable because the
    // coroutine reaches its captures through it until it has finished.
    auto call = [&]() -> QCoro::Task<void> {
        try {
            co_await backend->resolveAccountProfile();
        } catch (...) {
            failure = std::current_exception();
        }
        finished = true;
    };
    auto running = call();
    // The service must have the request before the sign-out. Otherwise the sign-out could come
    // first and the test would cover a call that was never under way.
    ASSERT_TRUE(test::waitUntil([&] { return hold->reached(); }));
    runTask(auth->signOut());
    hold->release();
    ASSERT_TRUE(test::waitUntil([&] { return finished; }));
    // Rethrowing a null exception pointer is undefined, so the test stops here if the call ended
    // without an error.
    ASSERT_TRUE(failure);
    EXPECT_THROW(std::rethrow_exception(failure), DesktopSessionRevokedException);
}

// Separates three outcomes: a refusal by the service becomes a ServerReplyError, a missing or null
// optional member takes a default, and a member of the wrong type throws a TypeError.
TEST_F(CollectionCalls, RepliesAndRefusals)
{
    // Unknown collections and profile types come back as the server's message.
    try {
        runTask(backend->updateProjectDetails({}, {}, {}, u"x"_qs, u"no-such-id"_qs, {}));
        ADD_FAILURE() << "no error";
    } catch (const ServerReplyError& e) {
        EXPECT_EQ(e.message(), "The collection was not found.");
    }
    EXPECT_THROW(runTask(backend->updateProjectRawSharing(true, true, u"no-such-id"_qs)), ServerReplyError);
    EXPECT_THROW(runTask(backend->registerAccountProfile(u"admin"_qs)), ServerReplyError);

    service.script("copySharedProjectToPersonalSpace", local::Reply::result(Json::object()));
    EXPECT_EQ(runTask(backend->saveSharedProjectToPersonalSpace(u"s"_qs)), u"Saved project"_qs);
    service.script("copySharedProjectToPersonalSpace", local::Reply::result({{"projectName", nullptr}}));
    EXPECT_EQ(runTask(backend->saveSharedProjectToPersonalSpace(u"s"_qs)), u"Saved project"_qs);
    service.script("copySharedProjectToPersonalSpace", local::Reply::result({{"projectName", 5}}));
    EXPECT_THROW(runTask(backend->saveSharedProjectToPersonalSpace(u"s"_qs)), TypeError);

    // The id of a new collection has no default: both ways of creating one throw when it is
    // missing or is a number.
    service.script("createCreatorProject", local::Reply::result(Json::object()));
    EXPECT_THROW(runTask(backend->createProject({}, {}, {}, {}, u"n"_qs, {})), TypeError);
    service.script("createCreatorProject", local::Reply::result({{"id", 12}}));
    EXPECT_THROW(runTask(backend->createPrivateCollection(u"n"_qs)), TypeError);

    // The fractional push count 2.7 is cut to 2, not rounded to 3, and uploadInProgress selects
    // the message about the running upload.
    service.script("assignCreatorProjectClient",
                   local::Reply::result({{"uploadInProgress", true}, {"notification", {{"pushSent", 2.7}}}}));
    const auto upload = runTask(backend->assignProjectClient(u"c"_qs, u"p"_qs));
    EXPECT_EQ(upload.pushSent, 2);
    EXPECT_EQ(upload.sharingMessage(),
              u"Recipient added. They will be notified automatically when the current upload finishes."_qs);
    service.script("assignCreatorProjectClient", local::Reply::result({{"invitation", "code"}}));
    EXPECT_THROW(runTask(backend->assignProjectClient(u"c"_qs, u"p"_qs)), TypeError);

    // The settings reply is read with the model's defaults and types.
    service.script("saveCreatorInstagramSettings", local::Reply::result({{"caption", "c"}}));
    // The call asks for the watermark but the reply does not mention it, so false shows that the
    // result is built from the reply and not from the arguments.
    const auto settings = runTask(backend->saveInstagramSettings({}, {}, {}, {}, true));
    EXPECT_EQ(settings.caption, u"c"_qs);
    EXPECT_FALSE(settings.watermarkEnabled);
    service.script("saveCreatorInstagramSettings", local::Reply::result({{"hashtags", 1}}));
    EXPECT_THROW(runTask(backend->saveInstagramSettings({}, {}, {}, {}, true)), TypeError);
}

// Creates one thing of each kind and then loads the workspace again, to show that each lands in
// the right list. The client comes first because the collection needs its id.
TEST_F(CollectionCalls, NewCollectionInTheNextLoad)
{
    seed({{"sharedProjects", Json::array({{{"id", "s1"}, {"name", "From Lee"}, {"photographerName", "Lee"}}})}});
    const auto before = runTask(backend->loadWorkspace());
    EXPECT_TRUE(before->projects->empty());

    runTask(backend->createClient(u"Ann"_qs, u"ann@example.com"_qs));
    const auto withClient = runTask(backend->loadWorkspace());
    ASSERT_EQ(withClient->clients->size(), 1u);
    const QString clientId = (*withClient->clients)[0].id;
    EXPECT_EQ((*withClient->clients)[0].displayName, u"Ann"_qs);

    // Only the client's id is passed; the name Ann expected after the load is found through it.
    const QString id =
        runTask(backend->createProject(clientId, u"Oslo"_qs, u"Mo"_qs, {u"A"_qs}, u"Wedding"_qs, u"2024-05-01"_qs));
    const QString privateId = runTask(backend->createPrivateCollection(u"Mine"_qs));
    EXPECT_EQ(runTask(backend->saveSharedProjectToPersonalSpace(u"s1"_qs)), u"From Lee"_qs);
    runTask(backend->updateProjectRawSharing(true, true, id));
    runTask(backend->registerAccountProfile(u"photographer"_qs));
    runTask(backend->saveInstagramSettings(u" cap "_qs, u"cred"_qs, u"#h"_qs, u"@m"_qs, true));

    const auto after = runTask(backend->loadWorkspace());
    EXPECT_TRUE(after->isCreator());
    ASSERT_EQ(after->projects->size(), 1u);
    const UploaderProject& project = (*after->projects)[0];
    EXPECT_EQ(project.id, id);
    EXPECT_EQ(project.name, u"Wedding"_qs);
    EXPECT_EQ(project.clientId, clientId);
    EXPECT_EQ(project.clientName, u"Ann"_qs);
    EXPECT_EQ(project.location, u"Oslo"_qs);
    EXPECT_EQ(project.shootDate, u"2024-05-01"_qs);
    EXPECT_EQ(project.models, QStringList{u"A"_qs});
    EXPECT_EQ(project.makeupArtist, u"Mo"_qs);
    EXPECT_EQ(project.spaceType, u"creator"_qs);
    EXPECT_TRUE(project.rawSharingEnabled);
    ASSERT_TRUE(project.createdAt);
    // The service sets the creation time, so it is only required to lie within a minute of now, in
    // either direction.
    EXPECT_LE(std::llabs(project.createdAt->msecsTo(QDateTime::currentDateTime())), 60'000);

    // The private collection and the saved copy both live in the personal space, apart from the
    // ordinary projects. Only the first carries the private flag, and the copy takes its creator
    // name from the shared project's photographerName.
    ASSERT_EQ(after->personalProjects->size(), 2u);
    EXPECT_EQ((*after->personalProjects)[0].id, privateId);
    EXPECT_TRUE((*after->personalProjects)[0].privateCollection);
    EXPECT_EQ((*after->personalProjects)[1].name, u"From Lee"_qs);
    EXPECT_FALSE((*after->personalProjects)[1].privateCollection);
    EXPECT_EQ((*after->personalProjects)[1].creatorName, u"Lee"_qs);
    EXPECT_EQ(after->instagramPublishing.caption, u"cap"_qs);
    EXPECT_TRUE(after->instagramPublishing.watermarkEnabled);
    // The shared collection without a date is the oldest; the new ones come first.
    const auto all = after->collections();
    // One ordinary collection, two personal ones and the shared original make four.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all.back().id, u"s1"_qs);
}

} // namespace
} // namespace vorqa
