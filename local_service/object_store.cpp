/*
 * Keeps object records in memory and serves their content over signed, expiring addresses. Content
 * is either a file under the root folder or bytes computed from a seed when read. Seeding stores a
 * completed record, presigning signs a method, path and parameters, and the GET route checks that
 * signature, finds the record, applies a planned storage fault and streams the body. One mutex
 * guards the records, their order and the project aliases; content is read outside it, from a copy
 * of the record. The signing secret is drawn anew for each store, so addresses from an earlier run
 * no longer verify.
 */
#include "local_service/object_store.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "local_service/features.h"

namespace vorqa::local {
namespace {

std::string hex(const unsigned char* bytes, std::size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// Returns two characters per random byte, so 8 bytes make a 16-character id suffix. The signing
// secret comes from here too, which is why a failed draw throws instead of leaving zeros.
std::string randomHex(std::size_t bytes)
{
    std::string raw(bytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) {
        throw std::runtime_error("No random bytes.");
    }
    return hex(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

std::string percentEncode(const std::string& text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Works byte by byte, so a character of several UTF-8 bytes becomes several escapes: é turns
    // into %C3%A9. The unsigned type matters, since std::isalnum is undefined for negative values.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

// The result depends on the argument alone, with no running state, which lets generatedBytes
// compute a word in the middle of an object without the ones before it.
std::uint64_t splitmix64(std::uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Hashes content piece by piece, so a large object need not be in memory at once. finishHex closes
// the digest, so it may be called once and no update may follow it.
class Sha256Stream {
public:
    Sha256Stream() : context_(EVP_MD_CTX_new())
    {
        if (!context_ || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) throw std::runtime_error("SHA-256");
    }
    ~Sha256Stream() { EVP_MD_CTX_free(context_); }
    void update(const char* data, std::size_t length) { EVP_DigestUpdate(context_, data, length); }
    std::string finishHex()
    {
        unsigned char digest[32];
        unsigned int length = 0;
        EVP_DigestFinal_ex(context_, digest, &length);
        return hex(digest, length);
    }

private:
    EVP_MD_CTX* context_;
};

// Uses the wall clock because presign writes this value into the address and verify compares it in
// a later request. Both sides count in milliseconds.
std::int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Gives the name twice: a quoted form for simple clients and a percent-encoded UTF-8 form that
// keeps it exact. For a"b.jpg these are "a_b.jpg" and a%22b.jpg. Control bytes are replaced in the
// quoted form because a line break there would end the header.
std::string contentDisposition(const std::string& name)
{
    std::string quoted;
    for (char c : name) {
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) {
            quoted += '_';
        } else {
            quoted += c;
        }
    }
    return "attachment; filename=\"" + quoted + "\"; filename*=UTF-8''" + percentEncode(name);
}

// Holds what the body callback needs after serveObject has returned. cutAfter and stallAfter count
// body bytes from the start of the response, while corruptAt is a position in the whole object, so
// they differ once a range starts past 0.
struct ServePlan {
    StoredObject record;
    std::int64_t start = 0;      // first object byte served
    std::int64_t length = 0;     // body bytes served
    std::optional<std::int64_t> cutAfter;
    std::optional<std::int64_t> stallAfter;
    std::int64_t stallMs = 30000;
    std::optional<std::int64_t> corruptAt;
    bool slow = false;
    std::size_t slowChunk = 65536;
    std::int64_t slowDelayMs = 50;
};

// Decides the answer in a fixed order: signature, record, planned fault, range, then body. An
// invalid address gets 403 before the look-up, so it doesn't show whether the object exists.
void serveObject(const httplib::Request& request, httplib::Response& response, ObjectStore& store)
{
    LocalService& service = store.service();
    const std::string fileId = request.matches[1];
    // We answer ranges ourselves: cpp-httplib 0.11 would slice the body a second time.
    const std::string range = request.get_header_value("Range");
    const_cast<httplib::Request&>(request).ranges.clear();

    if (!store.verify(request)) {
        response.status = 403;
        response.set_content("The address is expired or its signature is invalid.", "text/plain");
        return;
    }
    const std::optional<StoredObject> record = store.find(fileId);
    if (!record || !record->completed) {
        response.status = 404;
        response.set_content("No such object.", "text/plain");
        return;
    }
    // Asked for after the 403 and 404 checks, so a refused request doesn't take a fault meant for
    // a real download. A fault with a status ends the request here; the others shape the body
    // below.
    const std::optional<StorageFault> fault = service.takeStorageFault("GET", fileId, std::nullopt);
    const Json extra = fault ? fault->extra : Json::object();
    if (fault && fault->status) {
        response.status = *fault->status;
        if (*fault->status >= 300 && *fault->status < 400) {
            response.set_header("Location", service.baseUrl() + "/redirected/" + fileId);
        }
        response.set_content("Storage fault " + std::to_string(*fault->status) + ".", "text/plain");
        return;
    }

    auto plan = std::make_shared<ServePlan>();
    plan->record = *record;
    const std::int64_t size = record->size;
    bool ranged = false;
    if (!range.empty() && !isTrue(extra, "ignoreRange")) {
        std::int64_t first = -1;
        std::int64_t last = -1;
        // One parsed number is enough: "bytes=100-" leaves last at -1 and means up to the end.
        // "bytes=-500" reads as a negative first and is answered with 416.
        if (std::sscanf(range.c_str(), "bytes=%ld-%ld", &first, &last) < 1 || first < 0) {
            response.status = 416;
            response.set_header("Content-Range", "bytes */" + std::to_string(size));
            return;
        }
        // An empty object has no valid first byte, so a range on it ends here as well.
        if (first >= size) {
            response.status = 416;
            response.set_header("Content-Range", "bytes */" + std::to_string(size));
            return;
        }
        ranged = true;
        plan->start = first;
        // The range's last byte is inclusive, so one is added. With 1000 bytes, 200-299 gives end
        // 300 and length 100; a last that is absent, before first or beyond the object gives end
        // 1000 and length 800.
        const std::int64_t end = last >= first && last < size ? last + 1 : size;
        plan->length = end - first;
    } else {
        plan->length = size;
    }
    // Claims a partial answer but sends the whole object, whatever range was asked for, so a
    // client that trusts the status without reading Content-Range can be caught out.
    if (isTrue(extra, "wrongRange")) {
        ranged = true;
        plan->start = 0;
        plan->length = size;
    }
    if (ranged) {
        response.status = 206;
        response.set_header("Content-Range", "bytes " + std::to_string(plan->start) + "-" +
                                                 std::to_string(plan->start + plan->length - 1) + "/" +
                                                 std::to_string(size));
    } else {
        response.status = 200;
    }
    // Applied after Content-Range is written, so that header keeps the true range while the body
    // length moves away from it. A delta of 10 on a full 1000-byte object announces 1010 bytes; a
    // large negative one stops at 0.
    if (auto delta = optInt64(extra, "lengthDelta")) plan->length = std::max<std::int64_t>(0, plan->length + *delta);
    if (fault) plan->cutAfter = fault->cutAfter;
    plan->stallAfter = optInt64(extra, "stallAfter");
    plan->stallMs = optInt64(extra, "stallMs").value_or(30000);
    plan->corruptAt = optInt64(extra, "corruptAt");
    plan->slow = isTrue(extra, "slow");
    // A chunk of at least one byte is needed, since a zero-byte chunk would never move the slow
    // transfer forward.
    plan->slowChunk = static_cast<std::size_t>(std::max<std::int64_t>(1, optInt64(extra, "chunkBytes").value_or(65536)));
    plan->slowDelayMs = optInt64(extra, "delayMs").value_or(50);

    auto it = request.params.find("name");
    if (it != request.params.end() && !it->second.empty()) {
        response.set_header("Content-Disposition", contentDisposition(it->second));
    }
    response.set_header("Accept-Ranges", "bytes");
    const std::string type = record->contentType.empty() ? "application/octet-stream" : record->contentType;
    // With no body to stream, the cut, stall, slow and corrupt settings have no effect.
    if (plan->length == 0) {
        response.set_content("", type);
        return;
    }
    auto buffer = std::make_shared<std::vector<char>>();
    // httplib calls this repeatedly, with offset as the body bytes already sent and length as what
    // is left. Returning false breaks off the transfer, so the client receives less than the
    // announced length. The shared pointers keep the plan and buffer alive between calls; store
    // and service are held by reference and must outlive the response.
    response.set_content_provider(
        static_cast<std::size_t>(plan->length), type,
        [plan, buffer, &store, &service](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            const auto at = static_cast<std::int64_t>(offset);
            if (plan->cutAfter && at >= *plan->cutAfter) return false;
            // Waits in 10 ms steps so that a stopping service isn't held up for the whole stall.
            // The transfer then breaks off and doesn't resume.
            if (plan->stallAfter && at >= *plan->stallAfter) {
                const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(plan->stallMs);
                while (!service.stopping() && std::chrono::steady_clock::now() < until) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                return false;
            }
            std::int64_t n = std::min<std::int64_t>(static_cast<std::int64_t>(length), 1 << 20);
            if (plan->slow) n = std::min<std::int64_t>(n, static_cast<std::int64_t>(plan->slowChunk));
            // Trims the chunk to end exactly at the cut, and the next line does the same for the
            // stall. With cutAfter 100000 and slow chunks of 65536, the calls send 65536 and 34464
            // bytes, and the third returns false.
            if (plan->cutAfter) n = std::min(n, *plan->cutAfter - at);
            if (plan->stallAfter) n = std::min(n, *plan->stallAfter - at);
            if (plan->slow) {
                const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(plan->slowDelayMs);
                while (!service.stopping() && std::chrono::steady_clock::now() < until) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                if (service.stopping()) return false;
            }
            // Cleared on each call, so bytes beyond the object's end, which a positive lengthDelta
            // asks for, go out as zeros and not as leftovers of the previous chunk.
            buffer->assign(static_cast<std::size_t>(n), '\0');
            const std::int64_t objectOffset = plan->start + at;
            // Counts how many of the n bytes the object really has. For a 1000-byte object at
            // offset 990 with n of 20, it is 10; past the end it is 0.
            const std::int64_t available = std::clamp<std::int64_t>(plan->record.size - objectOffset, 0, n);
            if (available > 0) {
                const std::size_t got = store.readContent(plan->record, objectOffset, buffer->data(),
                                                          static_cast<std::size_t>(available));
                // A short read means the content is missing or cut off, so the transfer stops
                // rather than sending zeros as if they were data.
                if (static_cast<std::int64_t>(got) != available) return false;
            }
            // Compared with the object offset, so the same byte is damaged whichever range covers
            // it. XOR with a non-zero value guarantees that the byte changes.
            if (plan->corruptAt && *plan->corruptAt >= objectOffset && *plan->corruptAt < objectOffset + n) {
                (*buffer)[static_cast<std::size_t>(*plan->corruptAt - objectOffset)] ^= 0x5A;
            }
            sink.write(buffer->data(), static_cast<std::size_t>(n));
            return true;
        });
}

} // namespace

// With a data folder, content goes under its "objects" folder and stays there when the store ends.
// Without one, the store makes a temporary folder and sets ownsRoot_, which tells the destructor
// to delete it.
ObjectStore::ObjectStore(LocalService& service) : service_(service), secret_(randomHex(32))
{
    if (!service.options().dataDir.empty()) {
        root_ = service.options().dataDir / "objects";
        std::filesystem::create_directories(root_);
    } else {
        std::string pattern = (std::filesystem::temp_directory_path() / "vorqa-local-objects-XXXXXX").string();
        // mkdtemp replaces the X characters inside the string itself, so pattern holds the real
        // path afterwards. It must stay a writable local, not a constant.
        if (!mkdtemp(pattern.data())) throw std::runtime_error("The object store found no private folder.");
        root_ = pattern;
        ownsRoot_ = true;
    }
}

ObjectStore::~ObjectStore()
{
    if (ownsRoot_) {
        // The error code overload keeps a failed deletion from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
}

// Adds a record, or replaces the one with the same id. A replaced record keeps its place in
// order_, so the id isn't listed twice. The returned copy carries the id chosen here when the
// caller gave none.
StoredObject ObjectStore::create(StoredObject record)
{
    std::lock_guard lock(mutex_);
    if (record.fileId.empty()) record.fileId = "file-" + randomHex(8);
    if (records_.count(record.fileId) == 0) order_.push_back(record.fileId);
    records_[record.fileId] = record;
    return record;
}

std::optional<StoredObject> ObjectStore::find(const std::string& fileId) const
{
    std::lock_guard lock(mutex_);
    auto it = records_.find(fileId);
    if (it == records_.end()) return std::nullopt;
    return it->second;
}

// Runs the callback with mutex_ held, so other threads see the record before or after the change
// and not halfway through. Returns false without calling it when the id is unknown.
bool ObjectStore::update(const std::string& fileId, const std::function<void(StoredObject&)>& change)
{
    std::lock_guard lock(mutex_);
    auto it = records_.find(fileId);
    if (it == records_.end()) return false;
    change(it->second);
    // Undoes a change of id by the callback, because the record must agree with its map key and
    // with order_.
    it->second.fileId = fileId;
    return true;
}

// Drops the record under the lock and deletes the files after releasing it, so slow disk work
// doesn't block other calls. File errors are ignored, since a generated object has no content file
// and many objects have no parts folder.
bool ObjectStore::remove(const std::string& fileId)
{
    {
        std::lock_guard lock(mutex_);
        if (records_.erase(fileId) == 0) return false;
        order_.erase(std::remove(order_.begin(), order_.end(), fileId), order_.end());
    }
    std::error_code ignored;
    std::filesystem::remove(contentPath(fileId), ignored);
    std::filesystem::remove_all(root_ / (fileId + ".parts"), ignored);
    return true;
}

std::vector<StoredObject> ObjectStore::projectObjects(const std::string& projectId) const
{
    std::lock_guard lock(mutex_);
    std::vector<StoredObject> found;
    for (const std::string& id : order_) {
        // at() finds each id because create and remove change order_ and records_ together under
        // the same lock. Code that touches one must touch the other.
        const StoredObject& record = records_.at(id);
        if (record.projectId == projectId && record.completed) found.push_back(record);
    }
    return found;
}

// Stores the source's resolved id, so chains collapse as they are built: with B pointing to A,
// aliasing C to B records C to A. A later change to B's alias leaves C as it is.
void ObjectStore::aliasProject(const std::string& copyId, const std::string& sourceId)
{
    std::lock_guard lock(mutex_);
    aliases_[copyId] = objectsOfLocked(sourceId);
}

std::string ObjectStore::objectsOf(const std::string& projectId) const
{
    std::lock_guard lock(mutex_);
    return objectsOfLocked(projectId);
}

// The caller must already hold mutex_; objectsOf is the version that takes it. An id without an
// alias is returned unchanged.
std::string ObjectStore::objectsOfLocked(const std::string& projectId) const
{
    // Stored resolved, so one look-up is enough.
    const auto alias = aliases_.find(projectId);
    return alias == aliases_.end() ? projectId : alias->second;
}

// Writes the content first and adds the record last, so a new id can't be found before its file is
// there. An existing file with the same id is overwritten.
StoredObject ObjectStore::seedBytes(StoredObject record, std::string_view bytes, bool listSha256)
{
    // The id is needed now because it names the content file; create would choose one too late.
    if (record.fileId.empty()) record.fileId = "file-" + randomHex(8);
    {
        std::ofstream out(contentPath(record.fileId), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) throw std::runtime_error("The object could not be written.");
    }
    record.size = static_cast<std::int64_t>(bytes.size());
    // A seed left in the record would make readContent generate bytes and ignore the file just
    // written.
    record.seed.reset();
    record.completed = true;
    if (listSha256) {
        Sha256Stream hash;
        hash.update(bytes.data(), bytes.size());
        record.sha256 = hash.finishHex();
    } else {
        record.sha256.clear();
    }
    return create(std::move(record));
}

// Stores no content, only the seed and size, so a huge object takes no disk space. Listing the
// digest still generates all its bytes once, in pieces of 1 MiB.
StoredObject ObjectStore::seedGenerated(StoredObject record, std::uint64_t seed, std::int64_t size, bool listSha256)
{
    record.seed = seed;
    record.size = size;
    record.completed = true;
    record.sha256.clear();
    if (listSha256) {
        Sha256Stream hash;
        std::vector<char> chunk(1 << 20);
        for (std::int64_t at = 0; at < size;) {
            const auto n = static_cast<std::size_t>(std::min<std::int64_t>(size - at, 1 << 20));
            generatedBytes(seed, at, chunk.data(), n);
            hash.update(chunk.data(), n);
            at += static_cast<std::int64_t>(n);
        }
        record.sha256 = hash.finishHex();
    }
    return create(std::move(record));
}

// Each aligned group of eight bytes comes from one word, made from the seed and the group's
// number, so a range read gives the same bytes as a full read. The offset must not be negative.
void ObjectStore::generatedBytes(std::uint64_t seed, std::int64_t offset, char* out, std::size_t length)
{
    std::size_t done = 0;
    while (done < length) {
        const std::int64_t position = offset + static_cast<std::int64_t>(done);
        const std::uint64_t word = splitmix64(seed ^ (static_cast<std::uint64_t>(position / 8) * 0xD1B54A32D192ED03ull));
        const auto within = static_cast<std::size_t>(position % 8);
        // Stops at the next multiple of eight or at the end of the request. Offset 5 with length 6
        // takes 3 bytes from the first word, then 3 from the second.
        const std::size_t n = std::min<std::size_t>(8 - within, length - done);
        for (std::size_t i = 0; i < n; ++i) out[done + i] = static_cast<char>((word >> (8 * (within + i))) & 0xFF);
        done += n;
    }
}

std::filesystem::path ObjectStore::contentPath(const std::string& fileId) const
{
    return root_ / fileId;
}

std::filesystem::path ObjectStore::partPath(const std::string& fileId, int part) const
{
    // The parts of one object share a folder beside its content file, so remove can delete them in
    // one go.
    return root_ / (fileId + ".parts") / std::to_string(part);
}

// Returns how many bytes it wrote to out. That is fewer than asked near the object's end, and also
// when the file is missing or shorter than its record, so callers compare the count with what they
// expected.
std::size_t ObjectStore::readContent(const StoredObject& record, std::int64_t offset, char* out,
                                     std::size_t length) const
{
    if (offset >= record.size) return 0;
    length = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(length), record.size - offset));
    if (record.seed) {
        generatedBytes(*record.seed, offset, out, length);
        return length;
    }
    const int fd = ::open(contentPath(record.fileId).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    std::size_t done = 0;
    while (done < length) {
        // pread may return fewer bytes than asked, hence the loop, and a call interrupted by a
        // signal is repeated. The explicit offset means there is no file position to set first.
        const ssize_t got = ::pread(fd, out + done, length - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return done;
}

// Hashes the content as it reads now and ignores the record's sha256 field, so it also works for
// objects seeded without a listed digest. An unknown id throws.
std::string ObjectStore::contentSha256(const std::string& fileId) const
{
    const std::optional<StoredObject> record = find(fileId);
    if (!record) throw std::invalid_argument("No object " + fileId);
    Sha256Stream hash;
    std::vector<char> chunk(1 << 20);
    for (std::int64_t at = 0; at < record->size;) {
        const std::size_t got = readContent(*record, at, chunk.data(), chunk.size());
        // Without this check a file shorter than its record would keep the loop going for ever,
        // since at would stop moving.
        if (got == 0) throw std::runtime_error("The object " + fileId + " is shorter than its record.");
        hash.update(chunk.data(), got);
        at += static_cast<std::int64_t>(got);
    }
    return hash.finishHex();
}

// Signs the method, the path and the parameters, each key in sorted order because the multimap
// sorts them. For one address the text could be GET, /storage/file-1 and exp=1000&name=a.jpg on
// three lines. An added, dropped or altered parameter changes this text and with it the result.
std::string ObjectStore::signature(const std::string& method, const std::string& path,
                                   const std::multimap<std::string, std::string>& params) const
{
    std::string text = method + "\n" + path + "\n";
    bool first = true;
    for (const auto& [key, value] : params) {
        // verify passes in the parameters as received, the signature among them, and it can't be
        // part of its own input.
        if (key == "sig") continue;
        text += (first ? "" : "&") + key + "=" + value;
        first = false;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), secret_.data(), static_cast<int>(secret_.size()),
         reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &length);
    return hex(digest, length);
}

// Returns the path and query without the host. The part number, when given, becomes a further path
// segment and is therefore signed as well.
std::string ObjectStore::presign(const std::string& method, const std::string& fileId, std::optional<int> part,
                                 std::chrono::milliseconds lifetime,
                                 std::vector<std::pair<std::string, std::string>> params) const
{
    const std::string path = "/storage/" + fileId + (part ? "/" + std::to_string(*part) : std::string());
    std::multimap<std::string, std::string> sorted(params.begin(), params.end());
    sorted.emplace("exp", std::to_string(nowMs() + lifetime.count()));
    std::string query;
    // Values are escaped for the query, but the signature below covers them unescaped, because
    // verify works on parameters that httplib has already decoded.
    for (const auto& [key, value] : sorted) query += (query.empty() ? "?" : "&") + key + "=" + percentEncode(value);
    // The query is never empty here, since exp was just added, so "&" is the right separator
    // before sig.
    return path + query + "&sig=" + signature(method, path, sorted);
}

std::string ObjectStore::presignUrl(const std::string& method, const std::string& fileId, std::optional<int> part,
                                    std::chrono::milliseconds lifetime,
                                    std::vector<std::pair<std::string, std::string>> params) const
{
    return service_.baseUrl() + presign(method, fileId, part, lifetime, std::move(params));
}

// Rebuilds the signature from the request itself and needs no list of issued addresses, so an
// address works repeatedly until it expires.
bool ObjectStore::verify(const httplib::Request& request) const
{
    auto sig = request.params.find("sig");
    auto exp = request.params.find("exp");
    if (sig == request.params.end() || exp == request.params.end()) return false;
    // Insists on a single value for each, so that find above can't have picked one of several.
    if (request.params.count("sig") != 1 || request.params.count("exp") != 1) return false;
    char* end = nullptr;
    const long long expires = std::strtoll(exp->second.c_str(), &end, 10);
    // Rejects text after the number, such as "123x". An empty value parses as 0, which lies in the
    // past and fails the expiry test.
    if (!end || *end != '\0' || expires < nowMs()) return false;
    // A HEAD request is checked as a GET, so an address presigned for GET answers both.
    const std::string expected = signature(request.method == "HEAD" ? "GET" : request.method, request.path,
                                           std::multimap<std::string, std::string>(request.params.begin(),
                                                                                   request.params.end()));
    // CRYPTO_memcmp takes the same time wherever the first difference lies. It compares just the
    // shorter length, so the size test must follow: an empty sig would otherwise match on zero
    // bytes.
    return CRYPTO_memcmp(expected.data(), sig->second.data(), std::min(expected.size(), sig->second.size())) == 0 &&
           expected.size() == sig->second.size();
}

void installObjectStore(LocalService& service)
{
    auto store = service.feature<ObjectStore>();
    // The captured segment is the file id that serveObject reads from matches[1]. It can't contain
    // a slash, so an address with a part number doesn't reach this route.
    service.addRoute("GET", R"(/storage/([^/?]+))",
                     [store](const httplib::Request& request, httplib::Response& response) {
                         serveObject(request, response, *store);
                     });
    // Seeds an object (for programs that run the service as a child):
    // {"projectId", "uid", "name", "category", "contentType", "fileId", "bytes" (text) | "seed" + "size",
    //  "listSha256" (true), "previewFileId", "conversionFallbackFileId", "parentFileId"} -> the record's id and sha256.
    service.addRoute("POST", "/_local/storage/seed",
                     [store](const httplib::Request& request, httplib::Response& response) {
                         try {
                             const Json body = parseObjectOrEmpty(request.body);
                             StoredObject record;
                             record.fileId = optString(body, "fileId").value_or("");
                             record.uid = optString(body, "uid").value_or("");
                             record.projectId = requireString(body, "projectId");
                             record.name = optString(body, "name").value_or("File");
                             record.category = optString(body, "category").value_or("raw_photos");
                             record.contentType = optString(body, "contentType").value_or("");
                             record.previewFileId = optString(body, "previewFileId").value_or("");
                             record.conversionFallbackFileId = optString(body, "conversionFallbackFileId").value_or("");
                             record.parentFileId = optString(body, "parentFileId").value_or("");
                             // Leaving listSha256 out means the digest is listed; isTrue decides
                             // when the key is present.
                             const bool listSha = !member(body, "listSha256") || isTrue(body, "listSha256");
                             // The presence of "seed" selects generated content, and "size" is
                             // then needed too. Otherwise the text in "bytes" becomes the content,
                             // and leaving that out as well stores an empty object.
                             StoredObject stored =
                                 member(body, "seed")
                                     ? store->seedGenerated(record, static_cast<std::uint64_t>(requireInt64(body, "seed")),
                                                            requireInt64(body, "size"), listSha)
                                     : store->seedBytes(record, optString(body, "bytes").value_or(""), listSha);
                             response.set_content(Json{{"fileId", stored.fileId}, {"sha256", stored.sha256}}.dump(),
                                                  "application/json");
                         } catch (const std::exception& e) {
                             // Failures reported as std::exception get this status with their
                             // message, those on the service's side included, such as a content
                             // file that couldn't be written.
                             response.status = 400;
                             response.set_content(Json{{"error", e.what()}}.dump(), "application/json");
                         }
                     });
}

} // namespace vorqa::local
