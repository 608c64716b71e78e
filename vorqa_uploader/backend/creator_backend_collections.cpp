// The collection, sharing, recipient, profile and settings calls, and the workspace load.
#include "vorqa_uploader/backend/creator_backend.h"

#include "platform/crypto.h"
#include "platform/errors.h"
#include "vorqa_auth/backend_functions.h"

namespace vorqa {
namespace {

Json stringList(const QStringList& values)
{
    // Starts as an array so that an empty list is sent as [] and not as null.
    Json list = Json::array();
    for (const QString& value : values) list.push_back(value.toStdString());
    return list;
}

std::string text(const QString& value) { return value.toStdString(); }

// A collection's details after the member that names it (the client to create for, or the
// collection to edit), in the order the functions take them.
Json detailsRequest(const char* firstKey, const QString& firstValue, const QString& name, const QString& location,
                    const QString& shootDate, const QStringList& models, const QString& makeupArtist)
{
    Json data = Json::object();
    data[firstKey] = text(firstValue);
    data["name"] = text(name);
    data["location"] = text(location);
    data["shootDate"] = text(shootDate);
    data["models"] = stringList(models);
    data["makeupArtist"] = text(makeupArtist);
    return data;
}

} // namespace

QCoro::Task<UploaderWorkspacePtr> CreatorBackend::loadWorkspace()
{
    // Its fields are read after the waits; the caller may let go of the backend meanwhile.
    const std::shared_ptr<CreatorBackend> self = shared_from_this();
    // _call adds the ID token by default and throws on failure, so the linked step is not reached
    // without a successful reply.
    Json reply = co_await _call(QString::fromLatin1(backend_functions::getDesktopWorkspace));
    // Checked before the linked step runs, so that a malformed reply leaves its state alone.
    const Json entries = optArray(reply, "linkedCollections").value_or(Json::array());
    std::vector<UploaderProject> linked = co_await _loadLinkedCollections(entries);
    // _linkedWarnings is copied only now because the linked step above updates it; an earlier copy
    // would carry the warnings of a previous load.
    co_return UploaderWorkspace::fromReply(reply, std::move(linked),
                                           std::vector<QString>(_linkedWarnings.cbegin(), _linkedWarnings.cend()));
}

QCoro::Task<Json> CreatorBackend::loadStorageSubscription()
{
    co_return co_await _call(QString::fromLatin1(backend_functions::getCreatorEntitlement));
}

QCoro::Task<QString> CreatorBackend::createProject(QString clientId, QString location, QString makeupArtist,
                                                   QStringList models, QString name, QString shootDate)
{
    // The helper takes name, location, shoot date, models and make-up artist, while this method
    // receives them in another order. Most are plain QStrings, so two swapped arguments would
    // still compile and send, say, the location as the name.
    Json data = detailsRequest("clientId", clientId, name, location, shootDate, models, makeupArtist);
    const Json reply = co_await _call(QString::fromLatin1(backend_functions::createCreatorProject), std::move(data));
    // The id has no fallback, unlike the copy's name in saveSharedProjectToPersonalSpace: a caller
    // could not address the new collection without it.
    co_return QString::fromStdString(requireString(reply, "id"));
}

QCoro::Task<void> CreatorBackend::updateProjectDetails(QString location, QString makeupArtist, QStringList models,
                                                       QString name, QString projectId, QString shootDate)
{
    Json data = detailsRequest("projectId", projectId, name, location, shootDate, models, makeupArtist);
    // The reply is ignored; returning without an exception is the only sign of success. The other
    // calls here that return nothing work the same way.
    co_await _call(QString::fromLatin1(backend_functions::updateCreatorProjectDetails), std::move(data));
}

QCoro::Task<QString> CreatorBackend::createPrivateCollection(QString name)
{
    Json data = Json::object();
    data["name"] = text(name);
    // Uses the same backend function as createProject. This flag marks the request as private, and
    // no client, location, date, models or make-up artist is sent with it.
    data["privateCollection"] = true;
    const Json reply = co_await _call(QString::fromLatin1(backend_functions::createCreatorProject), std::move(data));
    co_return QString::fromStdString(requireString(reply, "id"));
}

QCoro::Task<QString> CreatorBackend::saveSharedProjectToPersonalSpace(QString projectId)
{
    Json data = Json::object();
    data["projectId"] = text(projectId);
    const Json reply = co_await _call(QString::fromLatin1(backend_functions::copySharedProjectToPersonalSpace), std::move(data));
    // By now the request has succeeded, so a missing name gets a placeholder instead of turning
    // the finished copy into a failure.
    co_return QString::fromStdString(optString(reply, "projectName").value_or("Saved project"));
}

QCoro::Task<void> CreatorBackend::updateProjectRawSharing(bool enabled, bool enforceLogoWatermark, QString projectId)
{
    Json data = Json::object();
    data["projectId"] = text(projectId);
    data["enabled"] = enabled;
    // Sent even when enabled is false, so the caller's watermark choice reaches the server in both
    // cases.
    data["enforceLogoWatermark"] = enforceLogoWatermark;
    co_await _call(QString::fromLatin1(backend_functions::updateCreatorProjectRawSharing), std::move(data));
}

QString CreatorBackend::newShareRequestId()
{
    // 18 bytes are 24 Base64url characters: there is never padding to drop.
    return QString::fromLatin1(
        secureRandomBytes(18).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QCoro::Task<ProjectClientAssignment> CreatorBackend::assignProjectClient(QString clientId, QString projectId)
{
    Json data = Json::object();
    data["projectId"] = text(projectId);
    data["clientId"] = text(clientId);
    // Made inside the call, so calling again after a failure sends a different id; the caller
    // neither sees it nor can reuse it.
    data["shareRequestId"] = text(newShareRequestId());
    const Json reply = co_await _call(QString::fromLatin1(backend_functions::assignCreatorProjectClient), std::move(data));
    co_return ProjectClientAssignment::fromReply(reply);
}

QCoro::Task<void> CreatorBackend::createClient(QString displayName, QString email)
{
    Json data = Json::object();
    data["displayName"] = text(displayName);
    data["email"] = text(email);
    co_await _call(QString::fromLatin1(backend_functions::createCreatorClient), std::move(data));
}

QCoro::Task<Json> CreatorBackend::resolveAccountProfile()
{
    const std::shared_ptr<CreatorBackend> self = shared_from_this();
    // Noted before the wait so that the account that asked can be compared with the one signed in
    // when the reply is handled.
    const std::optional<QString> noted = currentUid();
    const Json reply = co_await _call(QString::fromLatin1(backend_functions::resolveMyAccountProfile));
    const Json* profile = member(reply, "profile");
    // The profile must pass two tests: the same user is still signed in, and the profile's own uid
    // is that user's. If "u1" asked and the reply describes "u2", or has no string uid, control
    // falls through to the StateError below.
    if (noted && currentUid() == noted && profile && profile->is_object()) {
        const Json* uid = member(*profile, "uid");
        if (uid && uid->is_string() && QString::fromStdString(uid->get<std::string>()) == *noted) co_return *profile;
    }
    throw StateError("Your profile could not be confirmed.");
}

QCoro::Task<void> CreatorBackend::registerAccountProfile(QString profileType)
{
    Json data = Json::object();
    data["profileType"] = text(profileType);
    co_await _call(QString::fromLatin1(backend_functions::registerAccountProfile), std::move(data));
}

QCoro::Task<std::shared_ptr<const DesktopAccount>> CreatorBackend::saveProfilePhoto(
    std::shared_ptr<const DesktopAccount> account, std::optional<QByteArray> imageBytes,
    std::optional<QString> displayName, bool remove)
{
    // Only what should change is put in the request. Without remove and without image bytes no
    // photo member is sent, so a call can change the name alone; a missing displayName is left
    // out, whereas an empty one is sent as "".
    Json data = Json::object();
    if (displayName) data["displayName"] = text(*displayName);
    if (remove) {
        data["remove"] = true;
    } else if (imageBytes) {
        // JSON cannot carry raw bytes, and Base64 makes them a third longer: 3,000 bytes become
        // 4,000 characters.
        data["imageBase64"] = imageBytes->toBase64().toStdString();
    }
    const Json reply = co_await _call(QString::fromLatin1(backend_functions::saveCreatorProfilePhoto), std::move(data));
    // The account is shared and const, so the changes go into a copy and other holders keep their
    // old values. It is dereferenced only after the server has answered, so a null account would
    // fail after the save was requested.
    auto updated = std::make_shared<DesktopAccount>(*account);
    // The two names keep their old values when the reply omits them. The photo fields below do
    // not: without a photoUrl or photoVersion they become empty and 0, so no old photo address
    // survives.
    if (auto name = optString(reply, "displayName")) updated->displayName = QString::fromStdString(*name);
    if (auto name = optString(reply, "editableDisplayName")) updated->editableDisplayName = QString::fromStdString(*name);
    updated->nameManagedByAdmin = isTrue(reply, "nameManagedByAdmin");
    updated->photoUrl = QString::fromStdString(optString(reply, "photoUrl").value_or(""));
    updated->photoVersion = optInt64(reply, "photoVersion").value_or(0);
    updated->hasCustomPhoto = isTrue(reply, "hasCustomPhoto");
    co_return updated;
}

QCoro::Task<UploaderInstagramSettings> CreatorBackend::saveInstagramSettings(QString caption, QString credits,
                                                                            QString hashtags, QString mentions,
                                                                            bool watermarkEnabled)
{
    Json data = Json::object();
    // Trimming removes white space at both ends only: "  #a  #b " is sent as "#a  #b", and a text
    // of nothing but spaces as "". The empty text is still sent, so a field can be cleared.
    data["caption"] = text(caption.trimmed());
    data["hashtags"] = text(hashtags.trimmed());
    data["mentions"] = text(mentions.trimmed());
    data["credits"] = text(credits.trimmed());
    data["watermarkEnabled"] = watermarkEnabled;
    const Json reply = co_await _call(QString::fromLatin1(backend_functions::saveCreatorInstagramSettings), std::move(data));
    // Built from the reply and not from the arguments, so the caller sees the values the server
    // answered with, even where they differ from what was typed.
    co_return UploaderInstagramSettings::fromJson(reply);
}

} // namespace vorqa
