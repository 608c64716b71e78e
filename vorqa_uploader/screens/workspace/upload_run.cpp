// The upload run (one batch, files strictly one after another, preview JPEGs beside RAW files), the
// scan poll that follows the server's checks, and the stored-files load.

#include <cstdio>
#include <cxxabi.h>
#include <map>
#include <set>
#include <memory>
#include <typeinfo>

#include <QFile>

#include "platform/async.h"
#include "platform/errors.h"
#include "platform/ui/messages.h"
#include "vorqa_uploader/backend/creator_backend.h"
#include "vorqa_uploader/screens/workspace/upload_lists.h"
#include "vorqa_uploader/screens/workspace/uploader_workspace_screen.h"

namespace vorqa {
namespace {

// The preview JPEGs are private photos: they go on every path, also when the screen has gone.
class TemporaryJpegs {
public:
    // Takes over deletion of the files from here on. The conversion is optional, so the list holds
    // one or two paths.
    explicit TemporaryJpegs(const PreparedMediaPreview& prepared)
    {
        paths_.append(prepared.preview);
        if (prepared.conversion) paths_.append(*prepared.conversion);
    }
    // Covers early returns and exceptions. Failures are ignored, since a destructor must not
    // throw; after remove() the list is empty and nothing happens here.
    ~TemporaryJpegs()
    {
        for (const QString& path : paths_)
            QFile::remove(path);
    }
    // Removes them now; a file that stays is the row's failure.
    void remove()
    {
        // The list is emptied before deleting, so the destructor does not try the same paths
        // again. A file that no longer exists counts as removed.
        const QStringList paths = std::exchange(paths_, {});
        for (const QString& path : paths) {
            if (QFile::exists(path) && !QFile::remove(path)) {
                throw FileSystemError("A temporary preview file could not be deleted.", path.toStdString());
            }
        }
    }

private:
    QStringList paths_;
};

// Turns a type into a short name for the log, for example "std::runtime_error" into
// "runtime_error". If demangling fails, the raw name is used.
QString unqualifiedTypeName(const std::type_info& type)
{
    int status = 0;
    // __cxa_demangle allocates its result with malloc, so it has to be released with free and not
    // delete.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                      std::free);
    std::string name = status == 0 && demangled ? demangled.get() : type.name();
    const std::size_t colon = name.rfind("::");
    if (colon != std::string::npos) name = name.substr(colon + 2);
    return QString::fromStdString(name);
}

// Dumping keeps 7 and "7" as different keys. Entries without an id all share the key "null".
std::string idKey(const Json& entry)
{
    const auto it = entry.find("id");
    return it == entry.end() ? Json().dump() : it->dump();
}

bool isReady(const Json& entry)
{
    // The type check comes before get, which would throw on a state that is not a string.
    const auto it = entry.find("state");
    return it != entry.end() && it->is_string() && it->get<std::string>() == "ready";
}

// Dismissed ids are strings, so an entry with a numeric id or none can't match.
bool isDismissed(const QSet<QString>& dismissed, const Json& entry)
{
    const auto it = entry.find("id");
    return it != entry.end() && it->is_string() && dismissed.contains(QString::fromStdString(it->get<std::string>()));
}

} // namespace

// Opens a batch, sends the checked rows in turn, closes the batch with an overall result, then
// polls the scans and reloads. A failing row is marked and the loop goes on; a failure to open the
// batch ends the run.
QCoro::Task<void> UploaderWorkspaceScreenState::_upload()
{
    if (!_selectedProject || _uploading || _checking) co_return;
    if (std::none_of(_uploadRows.begin(), _uploadRows.end(), [](const auto& row) { return row->checked; })) co_return;
    // The screen may go away during any wait. These local copies outlive it, so the context can be
    // asked before a member is touched, and the project copy keeps all files going to the
    // collection the run began with.
    const ui::UiContextPtr context = context_;
    const std::shared_ptr<CreatorBackend> backend = backend_;
    const UploaderProject project = *_selectedProject;
    const bool privateCollection = project.privateCollection;

    // Raised before the first wait, so a second call made meanwhile stops at the guard above.
    _uploading = true;
    _intakeOpen = false;
    _lastError.reset();
    refresh();

    std::optional<QString> batch;
    try {
        batch = co_await backend->beginProjectUpload(project.id);
    } catch (...) {
        if (context->mounted()) {
            // The normal end of the run is not reached from here, so the busy flag must be lowered
            // at this point.
            _uploading = false;
            _statusMessage.reset();
            _lastError = _cleanError(std::current_exception());
            refresh();
        }
        co_return;
    }
    if (!context->mounted()) co_return;

    // The rows of this run; nothing removes rows while it runs, and no iterator crosses a wait.
    const std::vector<std::shared_ptr<UploadRow>> rows = _uploadRows;
    for (const std::shared_ptr<UploadRow>& row : rows) {
        // A row that is already transferred is not sent twice, while one that failed before its
        // original arrived is tried again in the next run.
        if (row->transferred || !row->checked) continue;
        bool originalTransferred = false;
        // Callbacks write to their row only while the screen is shown.
        const auto progress = [this, context, row](double base, double share) {
            return [this, context, row, base, share](double fraction) {
                if (!context->mounted()) return;
                row->progress = base + fraction * share;
                refresh();
            };
        };
        try {
            row->status = QStringLiteral("Uploading");
            refresh();
            const QString fileId = co_await backend->uploadFile(
                batch, row->category, row->file, progress(0, 0.90), project,
                [this, context, row](const QString& id) {
                    if (!context->mounted()) return;
                    // Set while the upload is still going on, so the list can already match the
                    // row with entries and files of the same id.
                    row->fileId = id;
                    refresh();
                },
                [this, context, row] {
                    if (!context->mounted()) return;
                    row->status = QStringLiteral("Finishing upload");
                    refresh();
                });
            originalTransferred = true;
            // Gone: no preview, no further file, the batch stays open.
            if (!context->mounted()) co_return;
            row->fileId = fileId;
            if (row->category == UploadCategory::rawPhotos || row->category == UploadCategory::rawVideos) {
                row->status = QStringLiteral("Preparing preview");
                refresh();
                const std::optional<PreparedMediaPreview> prepared =
                    co_await backend->createMediaPreview(row->file, row->category);
                if (prepared) {
                    // Created before the mounted check, so the return on the next line already
                    // deletes the files.
                    TemporaryJpegs jpegs(*prepared);
                    if (!context->mounted()) co_return;
                    // The original's id is passed as parent. The two empty callbacks keep the
                    // preview from replacing the row's own id and status.
                    co_await backend->uploadFile(batch, UploadCategory::preview, prepared->preview,
                                                 progress(0.90, 0.05), project, {}, {}, fileId);
                    if (!context->mounted()) co_return;
                    if (prepared->conversion) {
                        row->status = QStringLiteral("Almost done");
                        refresh();
                        co_await backend->uploadFile(batch, UploadCategory::conversionPreview, *prepared->conversion,
                                                     progress(0.95, 0.05), project, {}, {}, fileId);
                        if (!context->mounted()) co_return;
                    }
                    // Deleting here and not just in the destructor turns a file that can't be
                    // deleted into an exception the row reports.
                    jpegs.remove();
                } else if (!context->mounted()) {
                    co_return;
                }
            }
            // Set outright because the parts need not add up to 1: a photo without previews stops
            // at 0.90, a RAW file without a conversion at 0.95.
            row->progress = 1;
            row->transferred = true;
            // With a batch the text announces a check still to come; without one the file is
            // described as finished.
            row->status = batch ? (privateCollection ? u"Checking file"_qs : u"Waiting for GPU processing"_qs)
                                : (privateCollection ? u"Uploaded"_qs : u"Ready for client"_qs);
            refresh();
        } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            if (!context->mounted()) co_return;
            row->status = QStringLiteral("Needs attention");
            row->failed = true;
            // If just the preview failed, the original stays transferred: it is not sent again and
            // does not make the batch unsuccessful.
            row->transferred = originalTransferred;
            row->detail = (originalTransferred ? u"Original transferred. Preview could not be prepared: "_qs
                                               : QString())
                          + _cleanError(failure);
            refresh();
        }
    }

    // Unchecked rows are ignored. One checked row whose original did not arrive is enough to
    // report false, but the batch is closed either way.
    const bool successful = std::all_of(rows.begin(), rows.end(), [](const std::shared_ptr<UploadRow>& row) {
        return !row->checked || row->transferred;
    });
    std::optional<QString> completionError;
    try {
        co_await backend->completeProjectUpload(project.id, batch, successful);
    } catch (...) {
        completionError = _cleanError(std::current_exception());
    }
    if (!context->mounted()) co_return;
    _uploading = false;
    _statusMessage.reset();
    _lastError = completionError;
    refresh();
    // Detached, so the reload below does not wait for the scan reply.
    startDetached(_refreshScans());
    co_await _load(false);
    // The reload clears the error line when it starts; a batch the server did not close stays told.
    if (completionError && context->mounted()) {
        _lastError = completionError;
        refresh();
    }
}

// Fetches the scan states and swaps in the new entries in one step. Files that have just become
// ready are loaded first, because the list hides ready entries and the file would otherwise vanish
// until its tile arrived.
QCoro::Task<void> UploaderWorkspaceScreenState::_refreshScans()
{
    if (!_selectedProject || _scanToken != 0 || !mounted()) co_return;
    if (_creatorView != CreatorView::projects && !_selectedProject->privateCollection) co_return;
    const ui::UiContextPtr context = context_;
    const std::shared_ptr<CreatorBackend> backend = backend_;
    const quint64 token = _newToken();
    // The token is both busy flag and identity: non-zero blocks a second poll, and a different
    // value after a wait means this poll is outdated and must not write.
    _scanToken = token;
    const QString projectId = _selectedProject->id;

    std::optional<QString> failure;
    try {
        std::vector<Json> reply = co_await backend->uploadScanStatus(projectId);
        if (!context->mounted() || _scanToken != token) co_return;
        std::map<std::string, Json> current;
        for (const Json& entry : _scanEntries)
            current.emplace(idKey(entry), entry);
        // Collects ids that are ready in the reply but were unknown or not ready before, so a file
        // already known as ready does not cause a reload at each poll.
        std::set<std::string> newlyReady;
        for (const Json& entry : reply) {
            if (!isReady(entry)) continue;
            const auto known = current.find(idKey(entry));
            if (known == current.end() || !isReady(known->second)) newlyReady.insert(idKey(entry));
        }
        bool keepPrevious = false;
        if (!newlyReady.empty()) {
            const bool loaded = co_await _loadStoredFiles(false);
            if (!context->mounted() || _scanToken != token) co_return;
            // False also covers a load overtaken by a newer one, not just a failed request.
            keepPrevious = !loaded;
        }
        std::vector<Json> entries;
        for (const Json& entry : reply) {
            // Checked after the waits, so a dismissal made while the requests were running still
            // counts.
            if (isDismissed(_dismissedScanIds, entry)) continue;
            if (keepPrevious && newlyReady.count(idKey(entry))) {
                // Without the stored file the entry keeps its last state; one never seen before stays
                // out, so the next poll finds it newly ready again.
                const auto known = current.find(idKey(entry));
                if (known != current.end()) entries.push_back(known->second);
                continue;
            }
            entries.push_back(entry);
        }
        _scanEntries = std::move(entries);
        refresh();
    } catch (const std::exception& error) {
        // Just the type name goes to the log, without the exception's message.
        failure = unqualifiedTypeName(typeid(error));
    } catch (...) {
        failure = QStringLiteral("unknown");
    }
    if (failure) std::fprintf(stderr, "Upload scan status unavailable: %s\n", failure->toUtf8().constData());
    // Only the poll that still owns the token frees it; an outdated one must leave its successor's
    // alone.
    if (context->mounted() && _scanToken == token) _scanToken = 0;
}

// Returns true when the contents were taken over or no project is selected, and false on failure,
// when the screen has gone or when a later call has replaced this one.
QCoro::Task<bool> UploaderWorkspaceScreenState::_loadStoredFiles(bool showLoading)
{
    if (!_selectedProject) co_return true;
    const ui::UiContextPtr context = context_;
    const std::shared_ptr<CreatorBackend> backend = backend_;
    const quint64 token = _newToken();
    _storedFilesToken = token;
    if (mounted() && showLoading) {
        _loadingStoredFiles = true;
        refresh();
    }
    const QString projectId = _selectedProject->id;
    std::optional<DesktopProjectContents> contents;
    // Kept for after the token check, so the failure of an outdated request does not show as an
    // error.
    std::exception_ptr failure;
    try {
        contents = co_await backend->projectContents(projectId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!context->mounted() || _storedFilesToken != token) co_return false;
    // Cleared even if this call did not raise it: an overtaken load returns above without lowering
    // the flag, so the newest one has to.
    _loadingStoredFiles = false;
    if (failure) {
        _lastError = _cleanError(failure);
        refresh();
        co_return false;
    }
    _storedContents = std::move(*contents);
    // A running upload relies on its rows staying in place, so they are cleared by a later load.
    if (!_uploading) {
        QSet<QString> stored;
        for (const DesktopDownloadFile& file : _storedContents.files)
            stored.insert(file.id);
        std::erase_if(_uploadRows, [&](const std::shared_ptr<UploadRow>& row) {
            // A finished row goes once its id is among the stored files. A failed one stays even
            // then, so its message remains readable.
            return row->transferred && !row->failed && row->fileId && stored.contains(*row->fileId);
        });
    }
    refresh();
    co_return true;
}

} // namespace vorqa
