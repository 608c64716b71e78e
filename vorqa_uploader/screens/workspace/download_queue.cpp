// Whole-collection downloads, one at a time in the order their folders were chosen. Each waits for
// the one before it, whatever that one's outcome, and always releases the one after it.
#include "vorqa_uploader/screens/workspace/uploader_workspace_screen.h"

#include <QPromise>
#include <QCoroFuture>

#include "platform/ui/file_picker.h"
#include "platform/ui/messages.h"
#include "vorqa_uploader/backend/creator_backend.h"

namespace vorqa {
namespace {

// Finishes this download's place in the queue on every way out of it.
class QueueTurn {
public:
    QueueTurn() { done_.start(); }
    ~QueueTurn() { done_.finish(); }
    QueueTurn(const QueueTurn&) = delete;
    QueueTurn& operator=(const QueueTurn&) = delete;
    QFuture<void> future() { return done_.future(); }

private:
    QPromise<void> done_;
};

} // namespace

QCoro::Task<void> UploaderWorkspaceScreenState::_downloadProject(UploaderProject project)
{
    const ui::UiContextPtr context = context_;
    const QString id = project.id;
    if (_downloads.count(id) || _deletingProjectIds.contains(id)) co_return;
    const std::shared_ptr<CreatorBackend> backend = backend_;
    const auto entry = std::make_shared<ProjectDownload>();
    _downloads[id] = entry;
    _projectMessages.erase(id);
    _lastError.reset();
    refresh();

    // Only this very entry is updated, and only while the screen is shown.
    auto update = [this, context, id, entry](auto change) {
        if (!context->mounted()) return;
        const auto found = _downloads.find(id);
        if (found == _downloads.end() || found->second != entry) return;
        change(*entry);
        refresh();
    };

    std::optional<QueueTurn> turn;
    try {
        const std::optional<QString> folder =
            co_await ui::filePicker()->openFolder(QStringLiteral("Choose where to save ") + project.name);
        if (!folder || !context->mounted()) {
            if (context->mounted() && _downloads.count(id) && _downloads[id] == entry) {
                _downloads.erase(id);
                refresh();
            }
            co_return;
        }
        // The place in the queue is taken here, at the folder choice.
        QFuture<void> before = _downloadQueue;
        turn.emplace();
        _downloadQueue = turn->future();
        update([](ProjectDownload& download) { download.statusText = QStringLiteral("Queued for download"); });
        co_await before;
        if (!context->mounted()) co_return;
        update([&project](ProjectDownload& download) {
            download.started = true;
            download.statusText = QStringLiteral("Preparing ") + project.name + QStringLiteral("\u2026");
        });
        co_await backend->downloadProject(
            *folder,
            [update](QString name, double fraction) {
                update([&name, fraction](ProjectDownload& download) {
                    download.statusText = name;
                    download.progress = fraction;
                });
            },
            project);
        if (context->mounted()) {
            _projectMessages[id] = QStringLiteral("Download complete");
            refresh();
        }
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (context->mounted()) {
            _lastError = project.name + QStringLiteral(": ") + _cleanError(failure);
            _projectMessages[id] = QStringLiteral("Download could not be completed. Try again to resume.");
            refresh();
        }
    }
    turn.reset();
    if (context->mounted()) {
        const auto found = _downloads.find(id);
        if (found != _downloads.end() && found->second == entry) _downloads.erase(found);
        refresh();
    }
}

} // namespace vorqa
