#pragma once
// The public-folder API subset the reader uses, over folders the service encrypts itself:
//   POST /mega/cs?id=&n=<folder>  body [command]: "f" (listing), "g" (download address), "ufa"
//                                 (thumbnail address); [-9] for an unknown folder or node, [-2] else
//   GET  /mega/dl/<token>/0-<last> the encrypted bytes 0..last of a file
//   POST /mega/fa/<token>          8 bytes of attribute handle -> the thumbnail record
// and its controls:
//   POST /_local/mega/folder {"tree", "folderKey"?}  encrypts a folder tree (see createFolder)
//   POST /_local/mega/raw    {"handle", "nodes", "blobs"?, "records"?}  serves nodes verbatim
//   POST /_local/mega/fault  {"route": "f"|"g"|"ufa"|"dl"|"fa", ...}  one-shot faults (see MegaFault)

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"

namespace vorqa::local {

class LocalService;

// What the next request on one route does instead of its normal answer.
struct MegaFault {
    std::string route;
    int count = 1;
    std::optional<std::string> reply;   // a raw body (cs routes)
    std::optional<int> status;
    std::chrono::milliseconds hold{0};  // wait before answering
    std::optional<std::int64_t> cutAfter;        // dl: send only this many bytes, declared so
    std::optional<std::int64_t> stallAfter;      // dl: send this many bytes, then stall
    std::chrono::milliseconds stall{3000};
    std::int64_t extraBytes = 0;                 // dl: this many bytes beyond the range
    std::optional<std::int64_t> declaredLength;  // dl: Content-Length to announce
    std::optional<Json> size;   // g: the "s" to send; null leaves it out
    std::optional<Json> gUrl;   // g: the "g" to send; null leaves it out

    static MegaFault fromJson(const Json& spec);
};

class MegaApi : public std::enable_shared_from_this<MegaApi> {
public:
    explicit MegaApi(LocalService& service);

    // Encrypts a tree under its folder key. Folders: {"name", "ts"?, "h"?, "children"}; files: {"name",
    // "ts"?, "h"?, "key"? (hex K||N||M), "bytes" (Base64) | "seed" + "size", "thumbnail"? (Base64 JPEG),
    // "junkKeyParts"? (count of undecryptable parts before the good one), "attributes"? (replaces
    // {"n": name})}. Returns {"link", "handle", "folderKey", "handles": {path: h}, "nodes"}; a path is
    // the names from the root joined by "/".
    Json createFolder(const Json& spec);
    // Serves nodes as given: {"handle", "nodes", "blobs": {h: Base64}, "records": {fah: Base64}}.
    void addRaw(const Json& spec);
    void addFault(MegaFault fault);

private:
    friend std::shared_ptr<MegaApi> installMegaApi(LocalService& service);
    struct Folder {
        Json nodes = Json::array();
        std::map<std::string, std::string> blobs;    // node handle -> encrypted content
        std::map<std::string, std::string> records;  // attribute handle (Base64url) -> record
    };
    struct Download {
        std::string folder;
        std::string node;
    };

    void install();
    std::optional<MegaFault> takeFault(const std::string& route);
    std::pair<int, std::string> answerCommand(const std::string& folder, const std::string& body,
                                              std::optional<MegaFault>& fault);

    LocalService& service_;
    std::mutex mutex_;
    std::map<std::string, Folder> folders_;
    std::map<std::string, Download> downloads_;
    std::map<std::string, std::string> thumbnails_; // token -> record
    std::vector<MegaFault> faults_;
};

// Registers the routes on `service` (before it starts); the returned object lives as long as they do.
std::shared_ptr<MegaApi> installMegaApi(LocalService& service);

} // namespace vorqa::local
