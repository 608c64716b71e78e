/*
 * Reads a shared photo folder from a MEGA-style JSON API and saves single photos from it to local
 * files. Opening a link requests the listing, then TreeBuilder decrypts its nodes, links children
 * to parents and turns them into nested photo collections. A photo in that tree carries the link
 * handle and key that a later download needs to ask for its address and decrypt its bytes.
 * Downloads run as coroutines with one client each and register themselves in activeDownloads_,
 * which cancelDownload uses to close them while they wait. The folder for saved files is made on
 * the first download and shared by later ones.
 */
#include "vorqa_media/mega_service.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <unordered_set>

#include <fcntl.h>
#include <unistd.h>

#include <QDateTime>
#include <QFile>
#include <QRandomGenerator>
#include <QUrl>

#include "platform/atomic_file.h"
#include "platform/async.h"
#include "platform/errors.h"
#include "vorqa_media/media_http.h"

namespace vorqa {
namespace {

// Listings are outside input: a folder this far below the root is shown by name only, and a
// signature-edit folder collects files at most this many levels down.
constexpr int maxFolderDepth = 64;
// Limits the readable part of a download's file name. The unique suffix is added after the cut, so
// a long photo name cannot push it out.
constexpr int downloadNameBytes = 200;

// Turns optional epoch seconds into a date, with nullopt for a missing, overflowing or invalid
// value.
std::optional<QDateTime> localDate(const std::optional<std::int64_t>& seconds)
{
    // The bounds are checked before the multiplication by 1000 below, which would otherwise
    // overflow a signed integer. 1700000000 seconds passes and becomes 1700000000000 milliseconds,
    // while 9223372036854776 is one past the upper bound and gives no date.
    if (!seconds || *seconds > LLONG_MAX / 1000 || *seconds < LLONG_MIN / 1000) return std::nullopt;
    QDateTime date = QDateTime::fromMSecsSinceEpoch(*seconds * 1000);
    if (!date.isValid()) return std::nullopt;
    return date;
}

// Builds the photo tree of one listing: nodes in listing order with a handle index, the children
// of each parent, and the supported photos in name order.
class TreeBuilder {
public:
    TreeBuilder(const Json& entries, const MegaFolderLink& link)
    {
        // Entries that are not objects are dropped first, so the root search and the decryption
        // below see objects only.
        Json objects = Json::array();
        for (const Json& entry : entries) {
            if (entry.is_object()) objects.push_back(entry);
        }
        root_ = _sharedFolderRootHandle(objects);
        for (const Json& entry : objects) {
            try {
                DecryptedNode node = _decryptNode(entry, link.key);
                // For handles A, B, A the second A overwrites slot 0: nodes_ holds the later A and
                // then B, and no index shifts.
                const auto [at, added] = index_.try_emplace(node.handle, nodes_.size());
                if (added) {
                    nodes_.push_back(std::move(node));
                } else {
                    nodes_[at->second] = std::move(node); // a repeat keeps the first place
                }
            } catch (const Error&) {
                // A node that does not decrypt is left out, and what is reached only through it.
            }
        }
        // Children are linked only after all entries are in, because a repeated handle may have
        // replaced a node together with its parent. Linking earlier could leave a node listed
        // under its old parent.
        for (std::size_t i = 0; i < nodes_.size(); ++i) {
            if (nodes_[i].parent) children_[*nodes_[i].parent].push_back(i);
        }
        for (std::size_t i = 0; i < nodes_.size(); ++i) {
            const DecryptedNode& node = nodes_[i];
            if (!node.isFile() || !_supportedPhoto(node.name)) continue;
            auto photo = std::make_shared<RawPhoto>();
            // Link handle and key are copied into the photo, so downloadFile can work from the
            // photo alone, without the listing.
            photo->id = node.handle;
            photo->name = node.name;
            photo->size = node.size;
            photo->date = localDate(node.timestamp);
            photo->linkHandle = link.handle;
            photo->key = node.key;
            photo->fileAttributes = node.fileAttributes;
            // The lower-case name is worked out once here rather than in every comparison. The
            // photo's address serves as the key, and it stays fixed while photos_ and photoByNode_
            // share ownership.
            lowerNames_.emplace(photo.get(), photo->name.toLower());
            photoByNode_.emplace(i, photo);
            photos_.push_back(std::move(photo));
        }
        // Sorting has to wait until each photo has its entry in lowerNames_, since the comparison
        // looks names up with at(), which throws on a missing key.
        sortByName(photos_);
    }

    // Without a root handle there is no place to start a tree, so all supported photos go into one
    // flat collection without id or date.
    PhotoCollectionPtr build()
    {
        const QString name = collectionName();
        if (!root_) {
            auto collection = std::make_shared<PhotoCollection>();
            collection->name = name;
            collection->photos = photos_;
            return collection;
        }
        return buildFolder(*root_, name, 0);
    }

private:
    // Returns a pointer into nodes_, or null for an unknown handle. The pointers stay good because
    // nodes_ no longer changes once the constructor is done.
    const DecryptedNode* node(const QString& handle) const
    {
        const auto at = index_.find(handle);
        return at == index_.end() ? nullptr : &nodes_[at->second];
    }

    const std::vector<std::size_t>& childrenOf(const QString& handle) const
    {
        // A shared empty list lets the method return a reference even for a handle without
        // children.
        static const std::vector<std::size_t> none;
        const auto at = children_.find(handle);
        return at == children_.end() ? none : at->second;
    }

    void sortByName(std::vector<RawPhotoPtr>& photos) const
    {
        // The sort is stable, so names that differ only in case, such as "A.jpg" and "a.jpg", keep
        // the order they came in.
        std::stable_sort(photos.begin(), photos.end(), [this](const RawPhotoPtr& a, const RawPhotoPtr& b) {
            return lowerNames_.at(a.get()) < lowerNames_.at(b.get());
        });
    }

    // Picks the first source that applies: the root node, the one folder that holds all photos,
    // the first folder in the listing. A root handle can be known while its node is missing, for
    // instance because it did not decrypt. An empty name ends in the fixed text.
    QString collectionName() const
    {
        QString name;
        if (const DecryptedNode* rootNode = root_ ? node(*root_) : nullptr) {
            name = rootNode->name;
        } else if (const std::optional<QString> parent = soleParentOfPhotos(); parent && node(*parent)) {
            name = node(*parent)->name;
        } else {
            const auto folder = std::find_if(nodes_.begin(), nodes_.end(), [](const DecryptedNode& n) { return !n.isFile(); });
            if (folder != nodes_.end()) name = folder->name;
        }
        return name.isEmpty() ? QStringLiteral("Photo collection") : name;
    }

    // Gives a handle only if all photos share the same parent. One photo without a parent or with
    // a different one gives nullopt, as does a listing without photos. The map's order does not
    // matter to the result.
    std::optional<QString> soleParentOfPhotos() const
    {
        std::optional<QString> parent;
        for (const auto& [index, photo] : photoByNode_) {
            const std::optional<QString>& p = nodes_[index].parent;
            if (!p || (parent && *parent != *p)) return std::nullopt;
            parent = p;
        }
        return parent;
    }

    static PhotoCollectionPtr nameOnly(const QString& name)
    {
        auto collection = std::make_shared<PhotoCollection>();
        collection->name = name;
        return collection;
    }

    // Builds one folder depth first. A subfolder's photos are also merged into its parent, so a
    // collection's photos cover the tree below it, apart from the signature-edit folder and
    // anything under a folder shown by name only.
    PhotoCollectionPtr buildFolder(const QString& handle, const QString& name, int depth)
    {
        // A folder seen on the way down ends a parent cycle; one too deep ends a hostile chain.
        if (visited_.contains(handle) || depth >= maxFolderDepth) return nameOnly(name);
        visited_.insert(handle);

        std::vector<const DecryptedNode*> childFolders;
        std::vector<RawPhotoPtr> photos;
        for (std::size_t index : childrenOf(handle)) {
            if (!nodes_[index].isFile()) childFolders.push_back(&nodes_[index]);
            if (const auto photo = photoByNode_.find(index); photo != photoByNode_.end()) photos.push_back(photo->second);
        }
        // Only the first child folder with this name, ignoring case and outer spaces, is taken as
        // the edits folder. Another one with the same name is handled as an ordinary subfolder.
        const auto edits = std::find_if(childFolders.begin(), childFolders.end(), [](const DecryptedNode* child) {
            return child->name.trimmed().toLower() == QLatin1String("vorqa");
        });
        const DecryptedNode* editsFolder = edits == childFolders.end() ? nullptr : *edits;

        std::vector<PhotoCollectionPtr> subCollections;
        for (const DecryptedNode* child : childFolders) {
            if (child == editsFolder) continue;
            PhotoCollectionPtr sub = buildFolder(child->handle, child->name, depth + 1);
            photos.insert(photos.end(), sub->photos.begin(), sub->photos.end());
            subCollections.push_back(std::move(sub));
        }
        sortByName(photos);
        // Subfolders are ordered by date, and equal dates fall back to the lower-case name.
        std::stable_sort(subCollections.begin(), subCollections.end(),
                         [](const PhotoCollectionPtr& a, const PhotoCollectionPtr& b) {
                             const int byDate = compareCollectionDates(a->date, b->date);
                             if (byDate != 0) return byDate < 0;
                             return a->name.toLower() < b->name.toLower();
                         });

        // The root's node may be missing although its handle is known, and the collection then has
        // no date.
        const DecryptedNode* self = node(handle);
        const std::optional<QDateTime> date = self ? localDate(self->timestamp) : std::nullopt;
        // Photos that no subcollection offers for download get a group of their own, so they can
        // still be reached through the subcollections. With photos 1, 2, 3 and a subfolder
        // offering 2 and 3, the group holds photo 1. It is added after the sort and therefore
        // comes last, and a folder with signature edits gets no such group.
        if (!editsFolder && !subCollections.empty()) {
            std::unordered_set<QString> inSubCollections;
            for (const PhotoCollectionPtr& sub : subCollections) {
                for (const RawPhotoPtr& photo : sub->downloadablePhotos()) inSubCollections.insert(photo->id);
            }
            std::vector<RawPhotoPtr> loose;
            for (const RawPhotoPtr& photo : photos) {
                if (!inSubCollections.contains(photo->id)) loose.push_back(photo);
            }
            if (!loose.empty()) {
                auto group = std::make_shared<PhotoCollection>();
                group->name = name;
                group->photos = std::move(loose);
                group->date = date;
                // The suffix keeps the group's id apart from that of the folder, whose name and
                // date it shares.
                group->id = handle + QStringLiteral("-loose");
                subCollections.push_back(std::move(group));
            }
        }

        auto collection = std::make_shared<PhotoCollection>();
        collection->name = name;
        collection->photos = std::move(photos);
        collection->subCollections = std::move(subCollections);
        if (editsFolder) {
            collection->hasSignatureEdits = true;
            collection->signatureEdits = signatureEdits(editsFolder->handle);
        }
        collection->date = date;
        collection->id = handle;
        // Removing the handle on the way out makes visited_ hold just the folders on the current
        // path, so it detects cycles rather than repeated visits.
        visited_.erase(handle);
        return collection;
    }

    // Returns one collection per entry of the table, in table order, even when the matching folder
    // is missing. Its photos are then empty, so a caller can rely on the positions. If several
    // folders match, the first in the listing is used.
    std::vector<PhotoCollectionPtr> signatureEdits(const QString& editsHandle) const
    {
        static const std::pair<QLatin1String, QLatin1String> kinds[] = {
            {QLatin1String("insta"), QLatin1String("Instagram")},
            {QLatin1String("fb"), QLatin1String("Facebook & Status")},
            {QLatin1String("full"), QLatin1String("Full Quality")},
        };
        std::vector<PhotoCollectionPtr> result;
        for (const auto& [folderName, shownName] : kinds) {
            auto collection = std::make_shared<PhotoCollection>();
            collection->name = shownName;
            for (std::size_t index : childrenOf(editsHandle)) {
                const DecryptedNode& child = nodes_[index];
                if (child.isFile() || child.name.trimmed().toLower() != folderName) continue;
                collection->photos = photosBelow(child.handle);
                collection->date = localDate(child.timestamp);
                break;
            }
            result.push_back(std::move(collection));
        }
        return result;
    }

    // Every photo whose chain of parents reaches `folder` within maxFolderDepth steps, in name order.
    std::vector<RawPhotoPtr> photosBelow(const QString& folder) const
    {
        std::vector<RawPhotoPtr> photos;
        // Each handle is expanded at most once, which ends parent cycles. The start folder is
        // entered up front, so a cycle leading back to it stops too.
        std::unordered_set<QString> seen{folder};
        std::vector<std::pair<QString, int>> pending{{folder, 1}};
        while (!pending.empty()) {
            const auto [handle, level] = pending.back();
            pending.pop_back();
            for (std::size_t index : childrenOf(handle)) {
                if (const auto photo = photoByNode_.find(index); photo != photoByNode_.end()) {
                    photos.push_back(photo->second);
                }
                // The start folder is level 1, and nodes at level 64 are still read but add no
                // further levels. A photo 64 steps below the folder is found, one at 65 steps is
                // not.
                if (level < maxFolderDepth && seen.insert(nodes_[index].handle).second) {
                    pending.emplace_back(nodes_[index].handle, level + 1);
                }
            }
        }
        sortByName(photos);
        return photos;
    }

    std::optional<QString> root_;
    std::vector<DecryptedNode> nodes_;
    std::unordered_map<QString, std::size_t> index_;
    std::unordered_map<QString, std::vector<std::size_t>> children_;
    std::vector<RawPhotoPtr> photos_;
    std::unordered_map<std::size_t, RawPhotoPtr> photoByNode_;
    std::unordered_map<const RawPhoto*, QString> lowerNames_;
    std::unordered_set<QString> visited_;
};

// Maps negative reply codes to text for the user. A code without a case of its own gets the
// general connection message.
const char* apiErrorMessage(std::int64_t code)
{
    switch (code) {
    case -24:
    case -17:
        return "The transfer limit has been reached. Try again later.";
    case -18:
        return "The photo service is temporarily unavailable. Please retry.";
    case -14:
        return "The folder key could not decrypt this collection.";
    case -9:
        return "This folder is no longer available.";
    default:
        return "Unable to connect to the photo service.";
    }
}

// Keeps the client alive for as long as the exchange runs, also past a time-out.
QCoro::Task<HttpResponse> postCommand(std::shared_ptr<HttpClient> client, QUrl url, QByteArray body)
{
    co_return co_await client->post(std::move(url), std::move(body), "application/json");
}

void writeAll(int fd, const QByteArray& bytes, const QString& path)
{
    // A nonzero result from writeFully is passed on as the error code of the exception.
    if (const int error = writeFully(fd, bytes)) {
        throw FileSystemError("The download could not be saved.", path.toStdString(), error);
    }
}

} // namespace

// Shared by a running downloadFile and cancelDownload. The flag is what lets the download tell a
// cancellation from a genuine transport failure, as both surface as a closed connection.
struct MegaPublicFolderService::ActiveDownload {
    std::shared_ptr<HttpClient> client;
    bool cancelled = false;
};

// The coroutines call shared_from_this, which needs the service to be owned by a shared_ptr from
// the start.
std::shared_ptr<MegaPublicFolderService> MegaPublicFolderService::create(std::shared_ptr<HttpClient> sharedClient,
                                                                         ServiceConfig config, ClientFactory makeClient,
                                                                         MegaReaderLimits limits)
{
    return std::shared_ptr<MegaPublicFolderService>(
        new MegaPublicFolderService(std::move(sharedClient), std::move(config), std::move(makeClient), limits));
}

// An empty makeClient is replaced by one that creates a plain HttpClient, so downloadFile can call
// makeClient_ without a check.
MegaPublicFolderService::MegaPublicFolderService(std::shared_ptr<HttpClient> sharedClient, ServiceConfig config,
                                                 ClientFactory makeClient, MegaReaderLimits limits)
    : sharedClient_(std::move(sharedClient)),
      config_(std::move(config)),
      makeClient_(makeClient ? std::move(makeClient) : [] { return std::make_shared<HttpClient>(); }),
      limits_(limits)
{
}

MegaPublicFolderService::~MegaPublicFolderService() = default;

std::optional<QString> MegaPublicFolderService::downloadFolderPath() const
{
    // The folder exists only after a first download got as far as creating its file.
    if (downloadFolder_.isNull()) return std::nullopt;
    return downloadFolder_.path();
}

// Sends one command and returns the first element of the reply array. A null client means the
// shared one. Downloads pass their own, so that cancelling also breaks off this request.
QCoro::Task<Json> MegaPublicFolderService::_apiRequest(Json command, QString linkHandle,
                                                       std::shared_ptr<HttpClient> client)
{
    // Holds the service alive while the coroutine is suspended, even if the caller lets go of it.
    auto self = shared_from_this();
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // The random number is appended as digits, not added, so requests made in the same microsecond
    // will mostly still differ in id.
    const QString id = QString::number(now.count()) + QString::number(QRandomGenerator::global()->bounded(1000));
    QUrl url = config_.megaApiUrl;
    url.setPath(url.path() + QStringLiteral("/cs"));
    // The handle comes from a link: encoded, so "&n=" in it cannot add parameters.
    url.setQuery(QStringLiteral("id=") + id + QStringLiteral("&n=") +
                     QString::fromLatin1(QUrl::toPercentEncoding(linkHandle)),
                 QUrl::StrictMode);
    // The command is wrapped in an array of one, and the answer is accordingly read from index 0
    // of the reply.
    const QByteArray body = QByteArray::fromStdString(Json::array({std::move(command)}).dump());

    const HttpResponse response = co_await withTimeout(postCommand(client ? client : sharedClient_, url, body),
                                                       limits_.apiTimeout, "The photo service did not respond in time.");
    if (response.status != 200) throw MegaException("Unable to connect to the photo service.");
    const std::optional<Json> reply = tryParse(std::string_view(response.body.constData(), response.body.size()));
    if (!reply) throw FormatError("The photo service reply is not valid JSON.");
    if (!reply->is_array() || reply->empty()) throw MegaException("The photo service returned an unexpected response.");
    const Json& first = (*reply)[0];
    // A negative number in place of a result is an error code: a reply of [-9] throws "This folder
    // is no longer available."
    if (first.is_number() && first.get<double>() < 0) throw MegaException(apiErrorMessage(toInt64(first, "code")));
    co_return first;
}

QCoro::Task<PhotoCollectionPtr> MegaPublicFolderService::openSharedFolder(QString link)
{
    auto self = shared_from_this();
    const MegaFolderLink folder = _parseFolderLink(link, config_.megaDomains);
    // Only the handle goes into the request. The key from the link stays here and is used to
    // decrypt the listing that comes back.
    const Json result = co_await _apiRequest(Json{{"a", "f"}, {"c", 1}, {"ca", 1}, {"r", 1}}, folder.handle);
    const Json* entries = member(result, "f");
    if (!entries || !entries->is_array()) throw MegaException("This folder is no longer available.");
    co_return buildSharedFolderTree(*entries, folder);
}

PhotoCollectionPtr buildSharedFolderTree(const Json& entries, const MegaFolderLink& link)
{
    return TreeBuilder(entries, link).build();
}

// Creates an empty, uniquely named file and returns its path, with the open descriptor in fd. The
// caller must close the descriptor and remove the file if the download fails.
QString MegaPublicFolderService::createDownloadFile(const RawPhoto& photo, int& fd)
{
    if (downloadFolder_.isNull()) downloadFolder_ = PrivateFolder::create(QStringLiteral("vorqa-raw-delivery-"));
    // Its own file per download, so two downloads of one photo never share one.
    QByteArray path = QFile::encodeName(downloadFolder_.path()) + '/' +
                      _safeName(photo.id + QLatin1Char('_') + photo.name).toLatin1().left(downloadNameBytes) +
                      "-XXXXXX";
    // mkostemp replaces the six X characters in the buffer itself, so path holds the real name
    // only after this call. O_CLOEXEC keeps the descriptor from being passed on to programs the
    // process starts.
    fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) throw FileSystemError("The download could not be saved.", path.toStdString(), errno);
    return QFile::decodeName(path);
}

void MegaPublicFolderService::unregister(const QString& id, const std::shared_ptr<ActiveDownload>& download)
{
    const auto entry = activeDownloads_.find(id);
    // The entry is already gone when cancelDownload took it, so a missing id is normal here.
    if (entry == activeDownloads_.end()) return;
    std::erase(entry->second, download);
    if (entry->second.empty()) activeDownloads_.erase(entry);
}

void MegaPublicFolderService::cancelDownload(const QString& id)
{
    const auto entry = activeDownloads_.find(id);
    if (entry == activeDownloads_.end()) return;
    // The list is taken out of the map before any client is closed. If closing resumes a download
    // at once, its unregister call finds no entry and cannot disturb this loop.
    const std::vector<std::shared_ptr<ActiveDownload>> downloads = std::move(entry->second);
    activeDownloads_.erase(entry);
    for (const auto& download : downloads) {
        // The flag is set before closing, because downloadFile reads it when the closed connection
        // makes it fail.
        download->cancelled = true;
        download->client->close();
    }
}

// Downloads, decrypts and saves one photo, then returns the file's path. Every failure after
// registration passes through one cleanup section that closes, unregisters and removes before the
// error is thrown on.
QCoro::Task<QString> MegaPublicFolderService::downloadFile(RawPhotoPtr photo, std::function<void(double)> onProgress)
{
    auto self = shared_from_this();
    if (!_supportedPhoto(photo->name)) throw MegaException("This file type is not supported.");
    auto download = std::make_shared<ActiveDownload>();
    download->client = makeClient_();
    // Registered before the first wait, so a cancellation also reaches a download still asking for
    // its address. Downloads of the same photo share the id and are cancelled together.
    activeDownloads_[photo->id].push_back(download);

    // Declared outside the try block because the cleanup needs them. An empty path means no file
    // was created, and -1 means no descriptor is open.
    QString path;
    int fd = -1;
    std::exception_ptr failure;
    try {
        const Json result = co_await _apiRequest(Json{{"a", "g"}, {"g", 1}, {"ssl", 2}, {"n", photo->id.toStdString()}},
                                                 photo->linkHandle, download->client);
        const Json* address = member(result, "g");
        if (!result.is_object() || !address || !address->is_string()) {
            throw MegaException("The media service could not prepare this file for download.");
        }
        // The size in the reply takes precedence over the one from the listing. All later length
        // checks and the progress use this value.
        const std::int64_t size = optInt64(result, "s").value_or(photo->size);
        // The range in the address includes its last byte, so 1000 bytes are requested as /0-999.
        // A size of 0 gives /0-0 rather than a negative end.
        const QUrl url(QString::fromStdString(address->get<std::string>()) + QStringLiteral("/0-") +
                       QString::number(size > 0 ? size - 1 : 0));

        const std::unique_ptr<MediaStream> stream = co_await MediaStream::open(
            download->client, url, {},
            MediaStreamLimits{limits_.downloadHead, "The media service did not respond in time.", limits_.downloadIdle,
                              "The download stopped receiving data."},
            config_);
        if (stream->status() == 509) throw MegaException("The transfer limit has been reached. Try again later.");
        if (stream->status() != 200) throw MegaException("The media file could not be downloaded.");

        path = createDownloadFile(*photo, fd);
        // One cipher object serves the whole file, as the CTR key stream continues from chunk to
        // chunk. Chunks must be passed in order, and each exactly once.
        Aes128Ctr cipher = _fileCipher(photo->key);
        std::int64_t received = 0;
        for (;;) {
            const QByteArray chunk = co_await stream->read();
            if (chunk.isEmpty()) break;
            // Checked before writing, so the file never grows past the declared size.
            if (received + chunk.size() > size) throw MegaException("The file exceeded its declared size.");
            writeAll(fd, cipher.update(chunk), path);
            received += chunk.size();
            if (onProgress) onProgress(size > 0 ? std::min(1.0, double(received) / double(size)) : 0.0);
        }
        // fd is set to -1 before closing, so the cleanup below does not close the same number
        // again, even when this close reports an error.
        const int closing = std::exchange(fd, -1);
        if (::close(closing) != 0) throw FileSystemError("The download could not be saved.", path.toStdString(), errno);
        // An ended stream alone does not prove completeness: 900 of 1000 bytes also end with an
        // empty chunk, and only this comparison rejects them.
        if (received != size) throw MegaException("The download was interrupted. Please retry.");
    } catch (...) {
        // The error is kept rather than handled here, so that success and failure share the
        // cleanup that follows.
        failure = std::current_exception();
    }

    if (fd >= 0) ::close(fd);
    self->unregister(photo->id, download);
    download->client->close();
    if (!failure) co_return path;

    // A partial file is removed before the error reaches the caller.
    if (!path.isEmpty()) QFile::remove(path);
    try {
        std::rethrow_exception(failure);
    } catch (const HttpTransportError&) {
        // Only a transport error is reworded as a cancellation, and only if the flag is set. Other
        // errors keep their own type and message.
        if (download->cancelled) throw MegaException("Download cancelled.");
        throw;
    }
}

} // namespace vorqa
