// The workspace functions: the snapshot, the plan, collections, sharing, recipients, the profile and
// the Instagram defaults, all kept per uid in AccountDocuments. /_local/account {"uid", ...} merges
// members into a document; GET /_local/profile-photo/<uid> serves the saved photo.
#include "local_service/open_upload_batches.h"
#include "local_service/account_documents.h"

#include <cctype>
#include <chrono>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "local_service/features.h"
#include "local_service/object_store.h"

namespace vorqa::local {
namespace {

std::int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Each random byte becomes two hexadecimal digits, high half first, so the default 10 bytes give a
// 20-character id; the byte 0x4f becomes "4f".
std::string randomId(int bytes = 10)
{
    std::string raw(static_cast<size_t>(bytes), '\0');
    // Failing is better than going on: `raw` starts as zero bytes, and ids made from it would all
    // be equal.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), bytes) != 1) throw std::runtime_error("no random");
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string invitationCode()
{
    // Exactly 32 characters, without I, O, 0 and 1, which are easily misread.
    static constexpr char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    unsigned char raw[8];
    if (RAND_bytes(raw, sizeof raw) != 1) throw std::runtime_error("no random");
    std::string code;
    // 256 is a multiple of 32, so each character is equally likely; the byte 37 gives index 5,
    // "F". An alphabet of another length needs another divisor here.
    for (unsigned char c : raw) code += alphabet[c % 32];
    return code;
}

// Standard Base64 with padding; nullopt for anything else.
std::optional<std::string> decodeBase64(const std::string& text)
{
    // Four characters stand for three bytes, which also gives the buffer size below.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts the padding as decoded zero bytes. "TWE=" comes back as 3 bytes and
    // is cut to the 2 of "Ma"; "TQ==" is cut to the 1 of "M".
    size_t length = static_cast<size_t>(n);
    if (!text.empty() && text.back() == '=') --length;
    if (text.size() >= 2 && text[text.size() - 2] == '=') --length;
    out.resize(length);
    return out;
}

Json defaultDocument(const std::string& uid)
{
    // 2,592,000,000 milliseconds do not fit a 32-bit int, hence the LL.
    const std::int64_t thirtyDays = 30LL * 86'400'000;
    // An inner list of pairs that each start with a string becomes a JSON object, as for "usage".
    // Empty lists and objects have to be spelled out, because {} alone would not tell which is
    // meant.
    return Json{
        {"uid", uid},
        {"sharingRevision", "1"},
        {"displayName", "Local Creator"},
        {"editableDisplayName", "Local Creator"},
        {"email", uid + "@local.test"},
        {"photoUrl", ""},
        {"photoVersion", 0},
        {"hasCustomPhoto", false},
        {"nameManagedByAdmin", false},
        {"profileType", nullptr},
        {"creatorRole", nullptr},
        {"subscription",
         {{"active", true},
          {"storageLimitBytes", 10'000'000'000LL},
          {"storageLabel", "Free trial"},
          {"provider", "vorqa_trial"},
          {"expiresAt", nowMs() + thirtyDays},
          {"graceEndsAt", nullptr}}},
        {"usage", {{"storedBytes", 0}, {"reservedBytes", 0}}},
        {"sharingLimit", 3},
        {"clients", Json::array()},
        {"projects", Json::array()},
        {"sharedProjects", Json::array()},
        {"personalProjects", Json::array()},
        {"watermark", Json::object()},
        {"instagramPublishing", Json::object()},
        {"linkedCollections", Json::array()},
    };
}

const std::string& uidOf(const FunctionCall& call)
{
    // Every function here is registered with needsToken, so a caller is always present.
    return call.caller->uid;
}

// A missing key reads as an empty text, so handlers that store the result cannot tell "not sent"
// from "sent empty".
std::string stringArg(const FunctionCall& call, std::string_view key)
{
    return optString(call.data, key).value_or("");
}

// Being noreturn, it lets callers use a looked-up pointer right after the check. Thrown inside
// AccountDocuments::update, it passes through and the lock is released on the way.
[[noreturn]] void notFound(const std::string& what)
{
    throw FunctionError{what + " was not found.", "NOT_FOUND", {}, 404};
}

// The collection with this id in one of the document's lists, or nullptr.
Json* findProject(Json& document, const std::string& id, std::initializer_list<const char*> lists)
{
    // Lists are searched in the order given and the first match wins. The pointer leads into the
    // document itself, so it holds only under the document lock and until that list grows or
    // shrinks.
    for (const char* list : lists) {
        // operator[] adds a null member when the list is missing, which is why the document cannot
        // be const. Merged documents may hold any type, so the list and its entries are checked
        // before use.
        Json& entries = document[list];
        if (!entries.is_array()) continue;
        for (Json& entry : entries) {
            if (entry.is_object() && entry.value("id", Json()).is_string() && entry["id"] == id) return &entry;
        }
    }
    return nullptr;
}

Json* findClient(Json& document, const std::string& id)
{
    Json& clients = document["clients"];
    if (!clients.is_array()) return nullptr;
    for (Json& client : clients) {
        if (client.is_object() && client.value("id", Json()).is_string() && client["id"] == id) return &client;
    }
    return nullptr;
}

void append(Json& document, const char* list, Json entry)
{
    // A member of another type, as a merge may leave it, is replaced by an empty list; push_back
    // on a text or a number would throw.
    if (!document[list].is_array()) document[list] = Json::array();
    document[list].push_back(std::move(entry));
}

std::string lowerTrimmed(std::string text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    const auto last = text.find_last_not_of(" \t\r\n");
    // A text of blanks alone has no first character to keep and becomes empty.
    text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    // tolower is undefined for negative values other than EOF, which a plain char may hold for
    // non-ASCII bytes.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A missing member and one of the wrong type both read as an empty text, so entries merged by a
// test cannot make a comparison throw.
std::string textMember(const Json& object, const char* key)
{
    const Json* value = member(object, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

// A share names a person once in the collection's "recipients": sharing a listed one again adds
// nothing (a reminder); a new person past the account's "sharingLimit" is refused.
void keepRecipient(Json& document, Json& project, const Json& client, bool linked)
{
    if (!project["recipients"].is_array()) project["recipients"] = Json::array();
    Json& recipients = project["recipients"];
    const std::string clientId = textMember(client, "id");
    const std::string uid = textMember(client, "linkedUid");
    const std::string email = lowerTrimmed(textMember(client, "email"));
    for (const Json& recipient : recipients) {
        if (!recipient.is_object()) continue;
        // One match of the three is enough. Empty uids and addresses are left out of the
        // comparison, or two contacts without an address would count as the same person.
        if (textMember(recipient, "clientId") == clientId || (!uid.empty() && textMember(recipient, "uid") == uid) ||
            (!email.empty() && lowerTrimmed(textMember(recipient, "email")) == email)) {
            return;
        }
    }
    const Json* limit = member(document, "sharingLimit");
    // Checked after the search, so a listed person can be shared with again when the list is full.
    // With a limit of 3, a third person is accepted (2 >= 3 is false) and a fourth refused. A
    // limit that is not a number means none.
    if (limit && limit->is_number() && static_cast<std::int64_t>(recipients.size()) >= limit->get<std::int64_t>()) {
        throw FunctionError{"This collection has reached its sharing limit.", "FAILED_PRECONDITION", {}, 400};
    }
    // The entry's own key, apart from the client's id; removeCreatorProjectRecipient looks for
    // this one.
    Json recipient{{"key", randomId()}};
    // Only what is known: a contact without an address or account sends neither.
    if (!uid.empty()) recipient["uid"] = uid;
    if (!textMember(client, "email").empty()) recipient["email"] = textMember(client, "email");
    recipient["displayName"] = textMember(client, "displayName");
    recipient["status"] = linked ? "active" : "invited";
    recipient["clientId"] = clientId;
    recipients.push_back(std::move(recipient));
}

Json profilePhotoReply(const Json& document)
{
    Json reply = Json::object();
    for (const char* key :
         {"displayName", "editableDisplayName", "nameManagedByAdmin", "hasCustomPhoto", "photoUrl", "photoVersion"}) {
        // A missing member is sent as null, so the reply has the same six members each time.
        reply[key] = document.value(key, Json());
    }
    return reply;
}

} // namespace

// The caller must hold mutex_. A document is made on first use, and its trial period counts from
// then. Entries of a std::map stay where they are when others are added, so the reference outlasts
// the creation of other accounts' documents.
Json& AccountDocuments::documentLocked(const std::string& uid)
{
    auto it = documents_.find(uid);
    if (it == documents_.end()) it = documents_.emplace(uid, defaultDocument(uid)).first;
    return it->second;
}

Json AccountDocuments::read(const std::string& uid)
{
    std::lock_guard lock(mutex_);
    // The copy is made before the lock is released, so the caller can read it freely while others
    // change the original.
    return documentLocked(uid);
}

Json AccountDocuments::update(const std::string& uid, const std::function<Json(Json&)>& change)
{
    std::lock_guard lock(mutex_);
    // `change` must not call read, update or merge on this same object: the mutex is not
    // recursive, and the thread would block itself. If it throws, what it has already written
    // stays, so a handler does its lookups before its first change.
    return change(documentLocked(uid));
}

void AccountDocuments::merge(const std::string& uid, const Json& patch)
{
    std::lock_guard lock(mutex_);
    Json& document = documentLocked(uid);
    // Checked after the lookup, so even a patch that is no object creates the account's document.
    if (!patch.is_object()) return;
    // Only the top level is merged: {"usage": {"storedBytes": 5}} replaces all of "usage", and
    // "reservedBytes" is gone.
    for (auto it = patch.begin(); it != patch.end(); ++it) document[it.key()] = it.value();
}

void installAccountWorkspace(LocalService& service)
{
    auto documents = service.feature<AccountDocuments>();
    // One mutex guards both maps. The handlers that use them share ownership, so the maps live as
    // long as those handlers do.
    struct Photos {
        std::mutex mutex;
        std::map<std::string, std::string> byUid;
        // First reply per share-request id, so that a retried share is not counted twice.
        std::map<std::string, Json> shareReplies;
    };
    auto photos = std::make_shared<Photos>();
    const auto fn = [&service](const char* name, LocalService::FunctionHandler handler) {
        service.registerFunction(name, std::move(handler), /*needsToken=*/true);
    };

    fn("getDesktopWorkspace", [documents](const FunctionCall& call) {
        // Works on a copy, so the reply is put together without holding the document lock.
        const Json document = documents->read(uidOf(call));
        Json reply = Json::object();
        for (const char* key : {"profileType", "creatorRole", "subscription", "usage", "sharingLimit", "clients",
                                "projects", "sharedProjects", "personalProjects", "watermark", "instagramPublishing",
                                "linkedCollections"}) {
            // A missing member is left out, not sent as null. The check is needed, as operator[]
            // on a const document must not be given an absent key.
            if (document.contains(key)) reply[key] = document[key];
        }
        return reply;
    });

    fn("getCreatorEntitlement", [documents](const FunctionCall& call) {
        return documents->read(uidOf(call)).value("subscription", Json::object());
    });

    fn("createCreatorProject", [documents](const FunctionCall& call) {
        return documents->update(uidOf(call), [&call](Json& document) {
            const std::string id = randomId();
            // A private collection goes into its own list and returns here, so it gets no client,
            // location or recipient count.
            if (isTrue(call.data, "privateCollection")) {
                append(document, "personalProjects",
                       Json{{"id", id},
                            {"name", stringArg(call, "name")},
                            {"createdAt", nowMs()},
                            {"spaceType", "personal"},
                            {"privateCollection", true},
                            {"totalBytes", 0}});
                return Json{{"id", id}};
            }
            Json project{{"id", id}, {"name", stringArg(call, "name")}, {"clientId", stringArg(call, "clientId")}};
            // An unknown client id is no error: the id is stored as sent and just "clientName" is
            // left out.
            if (Json* client = findClient(document, stringArg(call, "clientId"))) {
                project["clientName"] = client->value("displayName", "");
            }
            project["location"] = stringArg(call, "location");
            project["shootDate"] = stringArg(call, "shootDate");
            project["models"] = call.data.value("models", Json::array());
            project["makeupArtist"] = stringArg(call, "makeupArtist");
            project["createdAt"] = nowMs();
            project["spaceType"] = "creator";
            project["totalBytes"] = 0;
            project["sharedRecipientCount"] = 0;
            append(document, "projects", std::move(project));
            return Json{{"id", id}};
        });
    });

    fn("updateCreatorProjectDetails", [documents](const FunctionCall& call) {
        return documents->update(uidOf(call), [&call](Json& document) {
            // Both lists are searched, so private collections and personal copies can be edited
            // too.
            Json* project = findProject(document, stringArg(call, "projectId"), {"projects", "personalProjects"});
            if (!project) notFound("The collection");
            // Each field is written whether or not it was sent: a call with only "name" empties
            // the location, shoot date and makeup artist, and the line after the loop does the
            // same to "models".
            for (const char* key : {"name", "location", "shootDate", "makeupArtist"}) {
                (*project)[key] = stringArg(call, key);
            }
            (*project)["models"] = call.data.value("models", Json::array());
            return Json::object();
        });
    });

    fn("updateCreatorProjectRawSharing", [documents](const FunctionCall& call) {
        return documents->update(uidOf(call), [&call](Json& document) {
            // Personal collections are not searched; their ids are answered as not found.
            Json* project = findProject(document, stringArg(call, "projectId"), {"projects"});
            if (!project) notFound("The collection");
            (*project)["rawSharingEnabled"] = isTrue(call.data, "enabled");
            (*project)["enforceLogoWatermark"] = isTrue(call.data, "enforceLogoWatermark");
            return Json::object();
        });
    });

    fn("copySharedProjectToPersonalSpace", [documents, &service](const FunctionCall& call) {
        // Filled inside the update and used after it, so the object store is called without the
        // document lock held. If the source is not found, the exception skips the alias as well.
        std::string copyId;
        Json reply = documents->update(uidOf(call), [&call, &copyId](Json& document) {
            // Collections shared with the caller are searched before the caller's own.
            Json* source = findProject(document, stringArg(call, "projectId"), {"sharedProjects", "projects"});
            if (!source) notFound("The collection");
            // A full copy, so members not set below, such as "name" or "totalBytes", are carried
            // over from the source.
            Json copy = *source;
            copyId = randomId();
            copy["id"] = copyId;
            copy["spaceType"] = "personal";
            copy["privateCollection"] = false;
            copy["createdAt"] = nowMs();
            // A copy's "creatorName" is not read as its sharer's: the sharer travels under its own key.
            for (const char* key : {"photographerName", "sourceCreatorName", "creatorName"}) {
                const Json value = source->value(key, Json());
                // Blank names and other types are passed over: with photographerName " ", no
                // sourceCreatorName and creatorName "Ana", the copy gets "Ana". If none fits, the
                // copy keeps whatever "sourceCreatorName" it took from the source.
                if (value.is_string() && value.get<std::string>().find_first_not_of(" \t\r\n") != std::string::npos) {
                    copy["sourceCreatorName"] = value;
                    break;
                }
            }
            // The type is tested first, because value() with a text default throws when the member
            // exists with another type. A missing or odd name is answered as "Collection".
            const std::string name = source->value("name", Json("Collection")).is_string()
                                         ? source->value("name", std::string("Collection"))
                                         : std::string("Collection");
            append(document, "personalProjects", std::move(copy));
            return Json{{"projectName", name}};
        });
        // The copy's files are the source's: an alias, so the copy's members still equal the source's.
        service.feature<ObjectStore>()->aliasProject(copyId, stringArg(call, "projectId"));
        return reply;
    });

    fn("assignCreatorProjectClient", [documents, photos, &service](const FunctionCall& call) {
        const std::string uid = uidOf(call);
        const std::string shareRequestId = stringArg(call, "shareRequestId");
        // The uid keeps equal request ids of two accounts apart.
        const std::string key = uid + "/" + shareRequestId;
        if (!shareRequestId.empty()) {
            // Released at the end of this block, before the document lock is taken in update.
            std::lock_guard lock(photos->mutex);
            auto it = photos->shareReplies.find(key);
            // A retry gets the stored answer, with the same invitation code, and neither adds a
            // recipient nor raises the count.
            if (it != photos->shareReplies.end()) return it->second;
        }
        // Asked before the document is locked. It tells how things stood at that moment; a batch
        // may open or end before the reply is sent.
        const bool uploading = service.feature<OpenUploadBatches>()->anyFor(uid, stringArg(call, "projectId"));
        Json reply = documents->update(uid, [&call, uploading](Json& document) {
            Json* project = findProject(document, stringArg(call, "projectId"), {"projects"});
            if (!project) notFound("The collection");
            Json* client = findClient(document, stringArg(call, "clientId"));
            if (!client) notFound("The recipient");
            const Json linkedUid = client->value("linkedUid", Json(""));
            // An empty uid, as createCreatorClient stores it, and a member of another type both
            // mean that the contact has no account yet.
            const bool linked = linkedUid.is_string() && !linkedUid.get<std::string>().empty();
            // Comes before the count, so a share refused at the limit does not raise it.
            keepRecipient(document, *project, *client, linked);
            // Counts shares, not persons: sharing twice with one client under different request
            // ids gives 2, while "recipients" still holds one entry. A member that is no number
            // starts again from 0.
            const Json count = project->value("sharedRecipientCount", Json(0));
            (*project)["sharedRecipientCount"] = (count.is_number() ? count.get<std::int64_t>() : 0) + 1;
            Json invitation = nullptr;
            // A linked contact gets a null invitation. The code for an unlinked one goes only into
            // the reply and is not written to the document.
            if (!linked) {
                const std::string code = invitationCode();
                invitation = Json{{"code", code}, {"url", "https://vorqaworld.com/invite/" + code}};
            }
            return Json{{"uploadInProgress", uploading},
                        {"clientLinked", linked},
                        {"invitation", invitation},
                        {"notification", {{"pushSent", linked ? 1 : 0}, {"emailQueued", true}}}};
        });
        // Reached only after a successful update. A refused share stores nothing, so the same
        // request id can be tried again.
        if (!shareRequestId.empty()) {
            std::lock_guard lock(photos->mutex);
            // Two racing requests with one id: the first stored reply wins for both later ones.
            return photos->shareReplies.emplace(key, reply).first->second;
        }
        return reply;
    });

    fn("getCreatorProjectRecipients", [documents](const FunctionCall& call) {
        // Uses update although it only wants to read, because findProject needs a document it may
        // change.
        return documents->update(uidOf(call), [&call](Json& document) {
            Json* project = findProject(document, stringArg(call, "projectId"), {"projects"});
            if (!project) notFound("The collection");
            // A collection that was not shared yet has no such member and is answered with an
            // empty list.
            Json reply{{"recipients", project->value("recipients", Json::array())}};
            const Json* limit = member(document, "sharingLimit");
            // A null limit is left out of the reply, so the caller sees no limit at all.
            if (limit && !limit->is_null()) reply["recipientLimit"] = *limit;
            return reply;
        });
    });

    fn("removeCreatorProjectRecipient", [documents](const FunctionCall& call) {
        return documents->update(uidOf(call), [&call](Json& document) {
            Json* project = findProject(document, stringArg(call, "projectId"), {"projects"});
            if (!project) notFound("The collection");
            // Adds a null member if the collection has none; the type check below then leads to
            // the not-found answer.
            Json& recipients = (*project)["recipients"];
            if (recipients.is_array()) {
                const std::string key = stringArg(call, "recipientKey");
                for (auto it = recipients.begin(); it != recipients.end(); ++it) {
                    if (it->is_object() && textMember(*it, "key") == key) {
                        // Erasing makes the iterator invalid, so the handler returns at once and
                        // the loop does not go on.
                        recipients.erase(it);
                        return Json::object();
                    }
                }
            }
            // Reached for an unknown key as well as for a missing list. As notFound does not
            // return, the lambda needs no value here.
            notFound("The recipient");
        });
    });

    fn("createCreatorClient", [documents](const FunctionCall& call) {
        return documents->update(uidOf(call), [&call](Json& document) {
            const std::string id = randomId();
            // The address is not checked against existing clients. Two clients with one address
            // get different ids, but keepRecipient still sees them as one person within a
            // collection. The empty "linkedUid" makes shares with this client carry an invitation.
            append(document, "clients",
                   Json{{"id", id},
                        {"displayName", stringArg(call, "displayName")},
                        {"email", stringArg(call, "email")},
                        {"linkedUid", ""},
                        {"blockedByMe", false},
                        {"blockedByOther", false}});
            return Json{{"id", id}};
        });
    });

    fn("resolveMyAccountProfile", [documents](const FunctionCall& call) {
        const Json document = documents->read(uidOf(call));
        // A "profile" member merged by a test is answered as it stands (a foreign uid, a string).
        if (document.contains("profile")) return Json{{"profile", document["profile"]}};
        Json profile = Json::object();
        for (const char* key : {"uid", "profileType", "creatorRole", "displayName", "email"}) {
            // Missing members are sent as null, which is also what a new account has for
            // "profileType" until registerAccountProfile is called.
            profile[key] = document.value(key, Json());
        }
        return Json{{"profile", profile}};
    });

    fn("registerAccountProfile", [documents](const FunctionCall& call) {
        const std::string type = stringArg(call, "profileType");
        // Checked before update, so a refused type leaves the document untouched.
        if (type != "photographer" && type != "client") {
            throw FunctionError{"Choose a professional or a recipient account.", "INVALID_ARGUMENT", {}, 400};
        }
        return documents->update(uidOf(call), [&type](Json& document) {
            document["profileType"] = type;
            document["creatorRole"] = type;
            return Json::object();
        });
    });

    fn("saveCreatorProfilePhoto", [documents, photos, &service](const FunctionCall& call) {
        const std::string uid = uidOf(call);
        // Stays empty when no image was sent, which later means "keep the photo as it is", unlike
        // an image that was sent but is unreadable.
        std::optional<std::string> image;
        if (const auto base64 = optString(call.data, "imageBase64")) {
            image = decodeBase64(*base64);
            // Decoded before anything is changed, so a bad image also leaves the name and the
            // version as they were. An empty image is refused like an unreadable one.
            if (!image || image->empty()) {
                throw FunctionError{"The photo could not be read.", "INVALID_ARGUMENT", {}, 400};
            }
        }
        const bool remove = isTrue(call.data, "remove");
        const std::string base = service.baseUrl();
        return documents->update(uid, [&](Json& document) {
            if (const auto name = optString(call.data, "displayName")) {
                // A name managed by an administrator is passed over without an error, and the
                // photo part of the same call still takes effect.
                if (!isTrue(document, "nameManagedByAdmin")) {
                    document["displayName"] = *name;
                    document["editableDisplayName"] = *name;
                }
            }
            // A call that changes just the name does not raise the version.
            if (remove || image) {
                const Json version = document.value("photoVersion", Json(0));
                // Goes up for a removal too and does not start over: photo, removal, photo gives
                // versions 1, 2, 3. The address ends in "?v=3" then, so a client that cached
                // "?v=1" fetches the new picture.
                const std::int64_t next = (version.is_number() ? version.get<std::int64_t>() : 0) + 1;
                document["photoVersion"] = next;
                // Taken inside the document lock. Code that needs both must keep this order, as
                // the reverse could deadlock with this handler.
                std::lock_guard lock(photos->mutex);
                // Removal wins when a call asks for it and sends an image as well.
                if (remove) {
                    photos->byUid.erase(uid);
                    document["hasCustomPhoto"] = false;
                    document["photoUrl"] = "";
                } else {
                    photos->byUid[uid] = *image;
                    document["hasCustomPhoto"] = true;
                    document["photoUrl"] = base + "/_local/profile-photo/" + uid + "?v=" + std::to_string(next);
                }
            }
            return profilePhotoReply(document);
        });
    });

    fn("saveCreatorInstagramSettings", [documents](const FunctionCall& call) {
        return documents->update(uidOf(call), [&call](Json& document) {
            Json settings = Json::object();
            for (const char* key : {"caption", "hashtags", "mentions", "credits"}) settings[key] = stringArg(call, key);
            settings["watermarkEnabled"] = isTrue(call.data, "watermarkEnabled");
            // The whole member is replaced: texts that were not sent become empty and a missing
            // flag becomes false. The reply is exactly what was stored.
            document["instagramPublishing"] = settings;
            return settings;
        });
    });

    service.addRoute("POST", "/_local/account", [documents](const httplib::Request& request, httplib::Response& response) {
        const Json body = parseObjectOrEmpty(request.body);
        const Json* uid = member(body, "uid");
        // Without a text uid there is no document to choose, so the request ends here and creates
        // none.
        if (!uid || !uid->is_string()) {
            response.status = 400;
            response.set_content(R"({"error":"uid is required"})", "application/json");
            return;
        }
        // `uid` points into `body`, so the member is erased from a copy and the pointer stays
        // valid. Taking it out also keeps the patch from writing the document's own "uid".
        Json patch = body;
        patch.erase("uid");
        documents->merge(uid->get<std::string>(), patch);
        // Merging and reading take the lock separately, so a change made in between by another
        // request can already show in this answer.
        response.set_content(documents->read(uid->get<std::string>()).dump(), "application/json");
    });

    // Captures one path segment as the uid. The "?v=" part of the stored address is a query and
    // plays no part in the match.
    service.addRoute("GET", R"(/_local/profile-photo/([^/]+))",
                     [photos](const httplib::Request& request, httplib::Response& response) {
                         // Held until the handler ends, since the bytes are copied into the
                         // response straight from the map.
                         std::lock_guard lock(photos->mutex);
                         auto it = photos->byUid.find(request.matches[1].str());
                         // No photo was saved for this uid, or it has been removed since.
                         if (it == photos->byUid.end()) {
                             response.status = 404;
                             return;
                         }
                         response.set_content(it->second, "application/octet-stream");
                     });
}

} // namespace vorqa::local
