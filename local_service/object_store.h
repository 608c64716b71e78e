#pragma once
// The local service's object storage: file records, their bytes on disk (or generated from a seed),
// presigned addresses and the GET route. Uploads and downloads share one store per service:
// `service.feature<ObjectStore>()`.
//
// Addresses: /storage/<fileId>[/<part>]?exp=<ms since 1970>[&name=...]&sig=<hex HMAC-SHA256>.
// The HMAC key is a random secret of this store; the signed text is
// method "\n" path "\n" every query pair but "sig", sorted by key, as "k=v" joined by "&".
//
// GET faults (/_local/storage-fault with "method": "GET", optional "fileId", "count"):
//   "cutAfter" N     send N body bytes, then drop the connection
//   "lengthDelta" K  serve K bytes more (K > 0, zero bytes appended) or fewer (K < 0), length matching
//   "corruptAt" X    flip the byte at object offset X
//   "slow" true      send "chunkBytes" (65536) every "delayMs" (50)
//   "stallAfter" N   send N bytes, then nothing for "stallMs" (30000) or until the service stops
//   "ignoreRange"    answer 200 with the whole object
//   "wrongRange"     answer 206 from byte 0 whatever was asked
//   "status" S       answer S; a 3xx carries Location <service>/redirected/<fileId> (logged when hit)

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local_service/local_service.h"

namespace vorqa::local {

struct StoredObject {
    std::string fileId;
    std::string uid;
    std::string projectId;
    std::string name = "File";
    std::string category = "raw_photos";
    std::string contentType;
    std::int64_t size = 0;
    std::string parentFileId;
    std::string batchId;
    std::string previewFileId;
    std::string conversionFallbackFileId;
    // What listings give as the content's SHA-256 (lower-case hex); empty lists none.
    std::string sha256;
    bool completed = false;
    // A completed upload whose scan item is not "ready" yet: the manifest leaves it out.
    bool awaitingScan = false;
    // Multipart uploads: the agreed part size and count, and the parts stored so far (number -> bytes).
    std::int64_t partSize = 0;
    int partCount = 0;
    std::map<int, std::int64_t> storedParts;
    // Content generated from this seed instead of a file (see ObjectStore::generatedBytes).
    std::optional<std::uint64_t> seed;
};

class ObjectStore {
public:
    explicit ObjectStore(LocalService& service);
    ~ObjectStore();
    ObjectStore(const ObjectStore&) = delete;
    ObjectStore& operator=(const ObjectStore&) = delete;

    // Stores a record; an empty fileId gets a fresh one. Returns the stored record.
    StoredObject create(StoredObject record);
    std::optional<StoredObject> find(const std::string& fileId) const;
    // Applies `change` under the store's lock; false when there is no such record.
    bool update(const std::string& fileId, const std::function<void(StoredObject&)>& change);
    bool remove(const std::string& fileId);
    // A collection's completed records in creation order.
    std::vector<StoredObject> projectObjects(const std::string& projectId) const;
    // A saved copy answers with its source's objects; they stay members of the source.
    void aliasProject(const std::string& copyId, const std::string& sourceId);
    // The collection whose objects `projectId` answers with: its source for a copy, else itself.
    std::string objectsOf(const std::string& projectId) const;

    // Seeds a completed object with these bytes; with listSha256 the record lists their SHA-256.
    StoredObject seedBytes(StoredObject record, std::string_view bytes, bool listSha256 = true);
    // Seeds a completed object of `size` bytes generated from `seed`, nothing written to disk.
    StoredObject seedGenerated(StoredObject record, std::uint64_t seed, std::int64_t size, bool listSha256 = true);
    // The generated content's bytes at [offset, offset + out.size()).
    static void generatedBytes(std::uint64_t seed, std::int64_t offset, char* out, std::size_t length);

    // Where an object's bytes and its uploaded parts live (for file-backed objects).
    std::filesystem::path contentPath(const std::string& fileId) const;
    std::filesystem::path partPath(const std::string& fileId, int part) const;
    // Reads up to `length` bytes of the stored content at `offset`; returns how many were read.
    std::size_t readContent(const StoredObject& record, std::int64_t offset, char* out, std::size_t length) const;
    // SHA-256 (lower-case hex) of the stored content, read as a stream.
    std::string contentSha256(const std::string& fileId) const;

    // A presigned address (path and query, no host) valid for `lifetime`.
    std::string presign(const std::string& method, const std::string& fileId, std::optional<int> part,
                        std::chrono::milliseconds lifetime,
                        std::vector<std::pair<std::string, std::string>> params = {}) const;
    // The full URL of presign().
    std::string presignUrl(const std::string& method, const std::string& fileId, std::optional<int> part,
                           std::chrono::milliseconds lifetime,
                           std::vector<std::pair<std::string, std::string>> params = {}) const;
    // Whether a request carries a valid, unexpired signature for its method and path.
    bool verify(const httplib::Request& request) const;

    LocalService& service() { return service_; }

private:
    std::string signature(const std::string& method, const std::string& path,
                          const std::multimap<std::string, std::string>& params) const;

    std::string objectsOfLocked(const std::string& projectId) const;

    LocalService& service_;
    std::filesystem::path root_;
    bool ownsRoot_ = false;
    std::string secret_;
    mutable std::mutex mutex_;
    std::map<std::string, StoredObject> records_;
    std::vector<std::string> order_;
    std::map<std::string, std::string> aliases_;
};

} // namespace vorqa::local
