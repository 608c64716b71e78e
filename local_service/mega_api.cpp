/*
 * Answers a small part of MEGA's folder API over HTTP from folders held in memory. A tree posted
 * to a control route is encrypted into a node listing, file blobs and thumbnail records, and
 * stored under its root handle; ready-made nodes can be stored too. A client then sends a command,
 * receives a listing or an address with a fresh token, and fetches the bytes with that token.
 * Queued faults are taken by route as requests arrive and alter or delay the answers. One mutex
 * guards the stored maps and the fault queue, and it is not held during a deliberate wait.
 */
#include "local_service/mega_api.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include <httplib.h>

#include "local_service/features.h"
#include "local_service/local_service.h"
#include "local_service/mega_fixture_crypto.h"

namespace vorqa::local {
namespace {

void sendJson(httplib::Response& response, int status, const Json& body)
{
    response.status = status;
    response.set_content(body.dump(), "application/json");
}

// Six bytes fill exactly eight Base64 characters, so a handle needs no padding.
std::string newHandle()
{
    return megaBase64Url(megaRandomBytes(6));
}

// Twelve bytes give sixteen characters. The URL alphabet has no slash, so a token fits the single
// path segment that the download and thumbnail routes match.
std::string newToken()
{
    return megaBase64Url(megaRandomBytes(12));
}

// Builds the listing of one tree, depth first, in the order the tree gives.
class FolderEncrypter {
public:
    // Blobs and records are written straight into the caller's maps through references, so those
    // maps must outlive this object. Nodes and handles are gathered here and copied out by the
    // caller afterwards.
    FolderEncrypter(std::string folderKey, std::map<std::string, std::string>& blobs,
                    std::map<std::string, std::string>& records)
        : folderKey_(std::move(folderKey)), blobs_(blobs), records_(records)
    {
    }

    // The root handle has to be settled before add runs, because the key part of every node in the
    // tree names it. The root is passed without a parent, which later leaves "p" out of its node.
    std::string encryptRoot(const Json& tree)
    {
        root_ = tree.contains("h") ? tree["h"].get<std::string>() : newHandle();
        add(tree, root_, std::nullopt, std::string());
        return root_;
    }

    Json nodes = Json::array();
    Json handles = Json::object();

private:
    // Adds one entry and then recurses into its children, so a folder stands before its
    // descendants in the listing. Bad input throws, which abandons the whole tree.
    void add(const Json& spec, const std::string& handle, const std::optional<std::string>& parent,
             const std::string& parentPath)
    {
        if (!spec.is_object()) throw std::invalid_argument("tree entries are objects");
        const std::string name = spec.value("name", std::string());
        // The root's path is its bare name and deeper entries are joined with a slash: root "R"
        // with child "a.jpg" gives "R/a.jpg". Testing the parent as well as the path keeps the
        // slash for children of an unnamed root.
        const std::string path = parentPath.empty() && !parent ? name : parentPath + "/" + name;
        // Siblings with the same name share a path, so the map keeps the handle of the later one
        // while both stay in the listing.
        handles[path] = handle;
        // The presence of "children" makes a folder, so an empty array still gives a folder and
        // not an empty file.
        const bool isFolder = spec.contains("children");

        std::string nodeKey;
        if (spec.contains("key")) {
            const std::string key = megaHexDecode(spec["key"].get<std::string>());
            // A folder key is 16 bytes. A file key is 32, of which the first 16 and the last 16 go
            // separately into the node key.
            if (isFolder ? key.size() != 16 : key.size() != 32) throw std::invalid_argument("bad key length");
            nodeKey = isFolder ? key : megaFileNodeKey(key.substr(0, 16), key.substr(16, 16));
        } else {
            nodeKey = isFolder ? megaRandomBytes(16) : megaFileNodeKey(megaRandomBytes(16), megaRandomBytes(16));
        }

        std::string k;
        // With junkKeyParts 2 the value reads "jnk0:.../jnk1:.../" followed by the good part, so a
        // reader has to pick the part that names the root instead of the first one.
        for (int i = 0; i < spec.value("junkKeyParts", 0); ++i) {
            k += "jnk" + std::to_string(i) + ":" + megaBase64Url(megaRandomBytes(32)) + "/";
        }
        k += megaKeyPart(root_, folderKey_, nodeKey);
        // Given attributes replace the whole object, so the encrypted name may differ from "name",
        // which still builds the path in handles.
        const Json attributes = spec.contains("attributes") ? spec["attributes"] : Json{{"n", name}};

        Json node = Json::object();
        node["h"] = handle;
        if (parent) node["p"] = *parent;
        node["t"] = isFolder ? 1 : 0;
        if (!isFolder) {
            std::string plain;
            if (spec.contains("bytes")) {
                plain = megaBase64Decode(spec["bytes"].get<std::string>());
            } else {
                plain = megaSeededBytes(spec.value("seed", std::uint64_t{0}), spec.value("size", std::size_t{0}));
            }
            // The announced size is that of the plain content, taken before encryption.
            node["s"] = plain.size();
            blobs_[handle] = megaEncryptContent(nodeKey, plain);
        }
        if (spec.contains("ts")) node["ts"] = spec["ts"];
        node["k"] = k;
        // Attributes are encrypted under the node's own key, so a reader must first recover that
        // key from "k" with the folder key.
        node["a"] = megaEncryptAttributes(nodeKey, attributes);
        if (spec.contains("thumbnail")) {
            // One random handle is used in two forms: its raw bytes go into the record, and its
            // Base64url text is both the key in records and the tail of "fa". A "ufa" command
            // finds the record only if these agree.
            const std::string attributeHandle = megaRandomBytes(8);
            const std::string fah = megaBase64Url(attributeHandle);
            records_[fah] = megaThumbnailRecord(attributeHandle, nodeKey,
                                                megaBase64Decode(spec["thumbnail"].get<std::string>()));
            node["fa"] = "917:0*" + fah;
        }
        nodes.push_back(std::move(node));

        if (isFolder) {
            for (const Json& child : spec["children"]) {
                // A child that is not an object has no "h", so it gets a new handle here and is
                // then refused by the check at the top of add.
                add(child, child.contains("h") ? child["h"].get<std::string>() : newHandle(), handle, path);
            }
        }
    }

    std::string folderKey_;
    std::string root_;
    std::map<std::string, std::string>& blobs_;
    std::map<std::string, std::string>& records_;
};

// Without a given key a random one is drawn. Length tells the two spellings apart: 16 bytes take
// 32 hex digits but at most 24 Base64 characters, so a text of 32 can only be a valid key as hex.
std::string folderKeyFrom(const Json& spec)
{
    if (!spec.contains("folderKey")) return megaRandomBytes(16);
    const std::string text = spec["folderKey"].get<std::string>();
    const std::string key = text.size() == 32 ? megaHexDecode(text) : megaBase64Decode(text);
    if (key.size() != 16) throw std::invalid_argument("folder keys are 16 bytes");
    return key;
}

// The object test comes first because value throws on other JSON types; a missing or non-text "a"
// then simply fails to match.
bool isCommand(const Json& command, const char* action)
{
    return command.is_object() && command.value("a", Json()).is_string() && command["a"] == action;
}

} // namespace

// Only "route" is required, and at throws without it. The optional fields stay unset when absent,
// which is how the handlers know to keep their normal answer.
MegaFault MegaFault::fromJson(const Json& spec)
{
    MegaFault fault;
    fault.route = spec.at("route").get<std::string>();
    fault.count = spec.value("count", 1);
    // A string is sent as its bare characters, which allows bodies that are not JSON. Other values
    // are serialized, so "[-3]" and [-3] give the same body.
    if (spec.contains("reply")) fault.reply = spec["reply"].is_string() ? spec["reply"].get<std::string>() : spec["reply"].dump();
    if (spec.contains("status")) fault.status = spec["status"].get<int>();
    fault.hold = std::chrono::milliseconds(spec.value("hold", 0));
    if (spec.contains("cutAfter")) fault.cutAfter = spec["cutAfter"].get<std::int64_t>();
    if (spec.contains("stallAfter")) fault.stallAfter = spec["stallAfter"].get<std::int64_t>();
    fault.stall = std::chrono::milliseconds(spec.value("stall", 3000));
    fault.extraBytes = spec.value("extraBytes", std::int64_t{0});
    if (spec.contains("declaredLength")) fault.declaredLength = spec["declaredLength"].get<std::int64_t>();
    // Kept as JSON so that an explicit null, which drops the field from the answer, differs from
    // an absent key, which leaves the normal value.
    if (spec.contains("s")) fault.size = spec["s"];
    if (spec.contains("gUrl")) fault.gUrl = spec["gUrl"];
    return fault;
}

MegaApi::MegaApi(LocalService& service) : service_(service) {}

// All the parsing and encryption happens before the lock is taken, so a large tree does not hold
// up other requests, and a throw leaves the stored folders unchanged.
Json MegaApi::createFolder(const Json& spec)
{
    const std::string folderKey = folderKeyFrom(spec);
    Folder folder;
    FolderEncrypter encrypter(folderKey, folder.blobs, folder.records);
    const std::string root = encrypter.encryptRoot(spec.at("tree"));
    folder.nodes = encrypter.nodes;

    Json result = Json::object();
    result["link"] = "https://mega.nz/folder/" + root + "#" + megaBase64Url(folderKey);
    result["handle"] = root;
    result["folderKey"] = megaBase64Url(folderKey);
    result["handles"] = encrypter.handles;
    result["nodes"] = encrypter.nodes;
    std::lock_guard lock(mutex_);
    // A folder with the same root handle is replaced. Download tokens issued earlier then look up
    // their node in the new folder.
    folders_[root] = std::move(folder);
    return result;
}

// The nodes are not inspected, so malformed listings can be served on purpose. Blobs and records
// are only Base64-decoded, not encrypted.
void MegaApi::addRaw(const Json& spec)
{
    Folder folder;
    folder.nodes = spec.at("nodes");
    const Json blobs = spec.value("blobs", Json::object());
    const Json records = spec.value("records", Json::object());
    for (const auto& [handle, bytes] : blobs.items()) {
        folder.blobs[handle] = megaBase64Decode(bytes.get<std::string>());
    }
    for (const auto& [fah, bytes] : records.items()) {
        folder.records[fah] = megaBase64Decode(bytes.get<std::string>());
    }
    std::lock_guard lock(mutex_);
    folders_[spec.at("handle").get<std::string>()] = std::move(folder);
}

void MegaApi::addFault(MegaFault fault)
{
    std::lock_guard lock(mutex_);
    faults_.push_back(std::move(fault));
}

// Hands out the oldest queued fault for the route and uses up one of its turns. With count 2 the
// first call leaves 1 and the second erases it; a count of zero or less still acts once. The copy
// is made first because erasing invalidates the iterator.
std::optional<MegaFault> MegaApi::takeFault(const std::string& route)
{
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(faults_.begin(), faults_.end(), [&](const MegaFault& f) { return f.route == route; });
    if (it == faults_.end()) return std::nullopt;
    MegaFault fault = *it;
    if (--it->count <= 0) faults_.erase(it);
    return fault;
}

// Protocol errors travel as a bare [-2] or [-9] in the body, with HTTP status 200 unless a fault
// sets another. A request refused before its route is known uses up no fault.
std::pair<int, std::string> MegaApi::answerCommand(const std::string& folderHandle, const std::string& body,
                                                   std::optional<MegaFault>& fault)
{
    const std::optional<Json> request = tryParse(body);
    if (!request || !request->is_array() || request->size() != 1) return {200, "[-2]"};
    const Json& command = (*request)[0];
    const char* route = isCommand(command, "f") ? "f" : isCommand(command, "g") ? "g" : isCommand(command, "ufa") ? "ufa" : nullptr;
    if (!route) return {200, "[-2]"};
    // takeFault locks the mutex itself, and std::mutex is not recursive, so this call must stay
    // above the lock below. The fault is spent even if the command's other fields are then
    // refused.
    fault = takeFault(route);
    if (fault && fault->hold.count() > 0) std::this_thread::sleep_for(fault->hold);
    // A fixed reply goes out before the folder is looked up, so it works for unknown folders too.
    if (fault && fault->reply) return {fault->status.value_or(200), *fault->reply};
    const int status = fault && fault->status ? *fault->status : 200;

    std::lock_guard lock(mutex_);
    const auto folder = folders_.find(folderHandle);
    if (folder == folders_.end()) return {status, "[-9]"};
    const std::string base = service_.baseUrl() + "/mega";

    if (std::string_view(route) == "f") {
        // The whole object is compared, so a missing or additional field gives [-2].
        if (command != Json{{"a", "f"}, {"c", 1}, {"ca", 1}, {"r", 1}}) return {status, "[-2]"};
        return {status, Json::array({Json{{"f", folder->second.nodes}}}).dump()};
    }
    if (std::string_view(route) == "g") {
        // Four fields in total, with these three and "a" verified, means that nothing else was
        // sent.
        if (command.size() != 4 || command.value("g", 0) != 1 || command.value("ssl", 0) != 2
            || !command.value("n", Json()).is_string()) {
            return {status, "[-2]"};
        }
        const std::string node = command["n"].get<std::string>();
        const auto blob = folder->second.blobs.find(node);
        if (blob == folder->second.blobs.end()) return {status, "[-9]"};
        const std::string token = newToken();
        // The token stores names, not bytes, so the content is looked up when the download
        // arrives.
        downloads_[token] = Download{folderHandle, node};
        Json reply = Json::object();
        // A null from the fault leaves "g" out, any other value replaces the address, and without
        // a fault the real one is sent. "s" works the same way below.
        const Json url = fault && fault->gUrl ? *fault->gUrl : Json(base + "/dl/" + token);
        if (!url.is_null()) reply["g"] = url;
        const Json size = fault && fault->size ? *fault->size : Json(blob->second.size());
        if (!size.is_null()) reply["s"] = size;
        return {status, Json::array({reply}).dump()};
    }
    if (command.size() != 5 || !command.value("fah", Json()).is_string() || command.value("ssl", 0) != 2
        || command.value("r", 0) != 1 || command.value("v", 0) != 3) {
        return {status, "[-2]"};
    }
    const auto record = folder->second.records.find(command["fah"].get<std::string>());
    if (record == folder->second.records.end()) return {status, "[-9]"};
    const std::string token = newToken();
    // The record is copied, so replacing the folder later does not change what this token returns.
    thumbnails_[token] = record->second;
    return {status, Json::array({Json{{"p", base + "/fa/" + token}}}).dump()};
}

// Each handler captures a shared pointer to this object, which keeps it alive as long as the
// handlers exist. shared_from_this needs a shared_ptr owner already in place, so this cannot run
// from the constructor.
void MegaApi::install()
{
    service_.addRoute("POST", "/mega/cs", [this, self = shared_from_this()](const httplib::Request& request, httplib::Response& response) {
        std::optional<MegaFault> fault;
        const auto [status, body] = answerCommand(request.get_param_value("n"), request.body, fault);
        response.status = status;
        // With a parameter the type is outside what the server compresses: large listings go out
        // at once instead of through seconds of brotli.
        response.set_content(body, "application/json; charset=utf-8");
    });

    service_.addRoute("GET", R"(/mega/dl/([^/]+)/0-(\d+))", [this, self = shared_from_this()](const httplib::Request& request,
                                                                   httplib::Response& response) {
        std::string blob;
        {
            std::lock_guard lock(mutex_);
            const auto download = downloads_.find(request.matches[1]);
            if (download == downloads_.end()) {
                response.status = 404;
                return;
            }
            // Copying under the lock lets the waits and the sending below run without it.
            blob = folders_[download->second.folder].blobs[download->second.node];
        }
        const std::optional<MegaFault> fault = takeFault("dl");
        if (fault && fault->hold.count() > 0) std::this_thread::sleep_for(fault->hold);
        if (fault && fault->status) {
            response.status = *fault->status;
            // The redirect points back at the same path, so a client that follows it meets the
            // next queued fault or the normal answer.
            if (*fault->status / 100 == 3) response.set_header("Location", service_.baseUrl() + request.path);
            response.set_content("refused", "text/plain");
            return;
        }
        const std::size_t last = std::stoull(request.matches[2]);
        // The last position is inclusive, so "0-9" yields 10 bytes, and a range past the end is
        // trimmed to the content.
        std::string body = blob.substr(0, std::min(blob.size(), last + 1));
        if (fault && fault->extraBytes > 0) body += megaRandomBytes(static_cast<std::size_t>(fault->extraBytes));
        // The cut comes after the extra bytes are added, so it limits the total when a fault asks
        // for both.
        if (fault && fault->cutAfter) body.resize(std::min<std::size_t>(body.size(), *fault->cutAfter));
        const std::size_t declared = fault && fault->declaredLength ? *fault->declaredLength : body.size();
        // Without a stall the mark lies one past the end, which no offset being sent can reach.
        const std::size_t stallAt = fault && fault->stallAfter ? *fault->stallAfter : body.size() + 1;
        const auto stall = fault ? fault->stall : std::chrono::milliseconds(0);
        response.status = 200;
        // The provider runs after this handler has returned, so it captures its own copies of the
        // body and the stall settings.
        response.set_content_provider(
            declared, "application/octet-stream",
            [body, stallAt, stall](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                if (offset >= body.size()) return false; // declared more than there is: break off
                std::size_t end = std::min({body.size(), offset + length, offset + 65536});
                // A chunk is ended at the mark so that the next call starts exactly there and
                // sleeps. With stallAfter 10 and 100 bytes, 10 go out, the wait follows, then the
                // other 90.
                if (offset < stallAt && end > stallAt) end = stallAt;
                if (offset == stallAt) std::this_thread::sleep_for(stall);
                return sink.write(body.data() + offset, end - offset);
            });
    });

    service_.addRoute("POST", R"(/mega/fa/([^/]+))", [this, self = shared_from_this()](const httplib::Request& request,
                                                           httplib::Response& response) {
        std::string record;
        {
            std::lock_guard lock(mutex_);
            const auto thumbnail = thumbnails_.find(request.matches[1]);
            // The posted attribute handle must be 8 bytes long, but the token alone selects the
            // record.
            if (thumbnail == thumbnails_.end() || request.body.size() != 8) {
                response.status = 404;
                return;
            }
            record = thumbnail->second;
        }
        const std::optional<MegaFault> fault = takeFault("fa");
        if (fault && fault->hold.count() > 0) std::this_thread::sleep_for(fault->hold);
        // Unlike a command fault, a reply here replaces only the body; the status is chosen
        // separately on the next line.
        if (fault && fault->reply) record = *fault->reply;
        response.status = fault && fault->status ? *fault->status : 200;
        response.set_content(record, "application/octet-stream");
    });

    service_.addRoute("POST", "/_local/mega/folder", [this, self = shared_from_this()](const httplib::Request& request, httplib::Response& response) {
        try {
            sendJson(response, 200, createFolder(Json::parse(request.body)));
        } catch (const std::exception& e) {
            sendJson(response, 400, Json{{"error", e.what()}});
        }
    });
    service_.addRoute("POST", "/_local/mega/raw", [this, self = shared_from_this()](const httplib::Request& request, httplib::Response& response) {
        try {
            addRaw(Json::parse(request.body));
            sendJson(response, 200, Json::object());
        } catch (const std::exception& e) {
            sendJson(response, 400, Json{{"error", e.what()}});
        }
    });
    service_.addRoute("POST", "/_local/mega/fault", [this, self = shared_from_this()](const httplib::Request& request, httplib::Response& response) {
        try {
            addFault(MegaFault::fromJson(Json::parse(request.body)));
            sendJson(response, 200, Json::object());
        } catch (const std::exception& e) {
            sendJson(response, 400, Json{{"error", e.what()}});
        }
    });
}

// The object must be owned by a shared_ptr before install asks for one. The caller may drop the
// result, since the handlers hold their own.
std::shared_ptr<MegaApi> installMegaApi(LocalService& service)
{
    auto api = std::make_shared<MegaApi>(service);
    api->install();
    return api;
}

void installMegaFolders(LocalService& service)
{
    installMegaApi(service);
}

} // namespace vorqa::local
