// File intake: dropped or picked paths become one sorted list of files, each checked before anything
// is uploaded; what fails is summed up in one dialog.

#include <algorithm>
#include <map>
#include <set>
#include <system_error>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScrollArea>

#include "platform/errors.h"
#include "platform/ui/file_picker.h"
#include "platform/ui/messages.h"
#include "platform/ui/palette.h"
#include "platform/ui/plain_label.h"
#include "vorqa_connections/acceptable_use_dialog.h"
#include "vorqa_media/filename_rules.h"
#include "vorqa_uploader/backend/creator_backend.h"
#include "vorqa_uploader/media/decode_check.h"
#include "vorqa_uploader/media/media_formats.h"
#include "vorqa_uploader/media/media_validation.h"
#include "vorqa_uploader/screens/workspace/upload_lists.h"
#include "vorqa_uploader/screens/workspace/uploader_workspace_screen.h"
#include "vorqa_uploader/screens/workspace/workspace_dialogs.h"

namespace vorqa {
namespace fs = std::filesystem;

namespace {

// The conversion can lose information: two names that differ only in bytes that are not UTF-8 come
// out as the same text. _filesFromPaths therefore tells files apart by their native bytes and uses
// this text for the list entry and the sort.
QString fromNative(const fs::path& path)
{
    // Bytes that are not UTF-8 become U+FFFD, which the header check reports as a name to change.
    return QString::fromUtf8(QByteArray::fromStdString(path.native()));
}

bool skippedName(const fs::path& path)
{
    // Only the last path component is tested, so a folder whose name matches does not hide the
    // files inside it. Lowercasing first makes "Thumbs.db" and ".DS_Store" match the lowercase
    // literals.
    const QString name = fromNative(path.filename()).toLower();
    return name == u".ds_store" || name == u"thumbs.db" || name.startsWith(u"._");
}

// Walks the whole tree and either returns every regular file or throws FileSystemError; a partly
// read folder is never returned as if it were complete. The error_code overloads are used so that
// each failure is turned into the exception type the callers catch.
std::vector<fs::path> listPlainFiles(const fs::path& folder)
{
    std::vector<fs::path> files;
    std::error_code error;
    // With no options set, the walk does not descend into linked folders, and a folder without
    // read permission counts as an error instead of being passed over.
    fs::recursive_directory_iterator it(folder, fs::directory_options::none, error);
    const auto fail = [&](const fs::path& where) {
        throw FileSystemError("This folder could not be read.", where.native(), error.value());
    };
    if (error) fail(folder);
    for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error) fail(folder);
        // symlink_status looks at the entry itself, so a link to a file is not a regular file here
        // and is left out. A link that points to itself cannot cause an error either.
        const fs::file_status status = it->symlink_status(error);
        if (error) fail(it->path());
        if (fs::is_regular_file(status)) files.push_back(it->path());
    }
    // A failed increment can leave the iterator equal to end, which stops the loop before the
    // check inside it runs. Without this second check a broken walk would look like a finished
    // one.
    if (error) fail(folder);
    return files;
}

const QString fileSystemFailureText = QStringLiteral(
    ": The image checker could not start or read the file. Check free disk space and file access, or reinstall "
    "Vorqa World, then retry.");

} // namespace

// Returns a reference to one lister shared by the whole process and created on the first call.
// Assigning to it changes how _filesFromPaths reads every folder from then on, which is how a test
// makes a folder unreadable.
FolderLister& folderLister()
{
    static FolderLister lister = listPlainFiles;
    return lister;
}

QString rejectionText(const QString& message)
{
    // The three fixed messages are compared whole, before the prefix is removed. They start with
    // "Blocked:" themselves, so stripping first would mean none of them matched and the plain
    // decoder wording would be shown.
    if (message == QLatin1String(imageBlockedText))
        return QStringLiteral("Image processing failed. Please try again or export a fresh copy of this image.");
    if (message == QLatin1String(mediaBlockedText))
        return QStringLiteral("Media processing failed. Please try again or export a fresh copy of this file.");
    if (message == QLatin1String(rawBlockedText))
        return QStringLiteral(
            "RAW image processing failed. This file may be damaged or use a camera format that is not supported.");
    // The anchor limits the removal to one prefix at the very start, together with the spaces
    // after it. "Blocked:   the file is empty. Blocked: again" becomes "the file is empty.
    // Blocked: again". The match is case sensitive.
    static const QRegularExpression blocked(QStringLiteral("^Blocked:\\s*"));
    QString text = message;
    const QRegularExpressionMatch match = blocked.match(text);
    if (match.hasMatch()) text.remove(match.capturedStart(), match.capturedLength());
    return text;
}

QString checkerFailureLine(const QString& visibleName, std::exception_ptr error)
{
    // Rethrowing is the way to get at the type inside an exception_ptr. The handlers map that type
    // to a fixed sentence, so the exception's own message never reaches the dialog.
    try {
        std::rethrow_exception(error);
    } catch (const FileSystemError&) {
        return visibleName + fileSystemFailureText;
    } catch (const TimeoutError&) {
        return visibleName + u": Media checking took too long. Please try again."_qs;
    } catch (...) {
        return visibleName + u": The file could not be checked. Please try again."_qs;
    }
}

QString summaryTitle(const IntakeSummary& summary)
{
    // A file that could not be checked decides the title even when others were rejected, because
    // retrying may help there.
    if (!summary.failureLines.isEmpty()) return QStringLiteral("Files could not be checked");
    // The test for rejected > 0 matters: with no rejections both counts are 0 and would compare
    // equal. One rejection for another reason is enough to fall through to the general title.
    if (summary.rejected > 0 && summary.nameProblems == summary.rejected) return QStringLiteral("Files need renaming");
    return QStringLiteral("Some files were not uploaded");
}

// Builds the paragraphs in a fixed order: the rejected count, the failed count, up to three
// different failure lines, up to five rejection lines, then how many rejections were not shown.
// Parts with nothing to report are left out, so a summary without either kind gives an empty text.
QString summaryText(const IntakeSummary& summary)
{
    const QString blank = QStringLiteral("\n\n");
    const int r = summary.rejected;
    const int f = static_cast<int>(summary.failureLines.size());
    QString text;
    if (r > 0) {
        text += QString::number(r) + (r == 1 ? u" file was"_qs : u" files were"_qs)
                + u" skipped and will not be listed or uploaded."_qs;
    }
    if (f > 0) {
        if (r > 0) text += blank;
        text += QString::number(f) + (f == 1 ? u" file could"_qs : u" files could"_qs) + u" not be checked and "_qs
                + (f == 1 ? u"was"_qs : u"were"_qs) + u" not uploaded."_qs;
        // The sentence above counts every failed file, while the lines below it drop exact
        // repeats. Five failures "a, a, b, c, d" are announced as 5 files but show only a, b and
        // c.
        QStringList distinct;
        for (const QString& line : summary.failureLines) {
            if (!distinct.contains(line)) distinct.append(line);
            if (distinct.size() == 3) break;
        }
        text += blank + distinct.join(blank);
    }
    if (r > 0) text += blank + summary.rejectionLines.mid(0, 5).join(blank);
    // With 7 rejections the first 5 are listed and the remainder is 7 - 5 = 2.
    if (r > 5) text += blank + QString::number(r - 5) + u" more files were not uploaded."_qs;
    return text;
}

QString folderUnreadableText(const QString& path)
{
    return visibleFilenameForError(QFileInfo(path).fileName())
           + u": This folder could not be read. Check file access, then retry."_qs;
}

// Expands folders and removes duplicates, then sorts. It runs without suspending and throws
// FileSystemError if any given folder cannot be read, so one bad folder discards the whole
// selection and callers must catch it.
QStringList UploaderWorkspaceScreenState::_filesFromPaths(QStringList paths)
{
    // One entry per absolute path: its first place, its last file.
    std::vector<std::string> order;
    std::map<std::string, QString> recorded;
    const auto record = [&](const fs::path& found) {
        // The key is the path with "." and ".." resolved as text, so "/x/sub/../a.jpg" and
        // "/x/a.jpg" count as one file. Links in parent folders are not resolved, so the same file
        // reached through two folder names stays as two entries.
        const std::string key = found.lexically_normal().native();
        if (!recorded.count(key)) order.push_back(key);
        recorded[key] = fromNative(found.lexically_normal());
    };
    for (const QString& given : paths) {
        const fs::path path = fs::absolute(fs::path(QFile::encodeName(given).toStdString()));
        std::error_code error;
        const fs::file_status status = fs::symlink_status(path, error);
        // A path whose status cannot be read is passed over and the others go on, unlike an
        // unreadable folder, which ends the intake.
        if (error) continue;
        if (fs::is_regular_file(status)) {
            if (!skippedName(path)) record(path);
        } else if (fs::is_directory(status)) {
            for (const fs::path& file : folderLister()(path)) {
                if (!skippedName(file)) record(file);
            }
        }
        // Links, missing paths, FIFOs and devices are left out.
    }
    std::vector<std::pair<QString, std::string>> sorted;
    for (const std::string& key : order)
        sorted.emplace_back(recorded[key], key);
    // Names are compared without regard to case first, over the whole path. The native bytes break
    // ties, so "A.jpg" comes before "a.jpg". Keys are unique, which means no two entries compare
    // equal and the result does not depend on the order of the input.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        const QString left = a.first.toLower();
        const QString right = b.first.toLower();
        if (left != right) return left < right;
        return a.second < b.second;
    });
    QStringList files;
    for (const auto& [file, key] : sorted)
        files.append(file);
    return files;
}

namespace {

// The run of one intake: refuses a second one until the first hands over to its upload or ends.
class IntakeHold {
public:
    // Marks the intake as open at once. It has to be created before the first co_await, since from
    // there on the event loop can deliver another drop or click.
    IntakeHold(UploaderWorkspaceScreenState& state, ui::UiContextPtr context)
        : state_(state), context_(std::move(context))
    {
        state_._intakeOpen = true;
    }
    ~IntakeHold() { release(); }
    // Can be called more than once; held_ makes the later calls do nothing. After an early release
    // the destructor therefore cannot clear a flag that a newer intake has set in the meantime.
    void release()
    {
        // state_ is a plain reference and may outlive its screen while the coroutine is suspended.
        // The context is asked first, and the flag is left alone when the screen is gone.
        if (held_ && context_->mounted()) state_._intakeOpen = false;
        held_ = false;
    }

private:
    UploaderWorkspaceScreenState& state_;
    ui::UiContextPtr context_;
    bool held_ = true;
};

} // namespace

// The path list is expanded before anything is awaited, so an unreadable folder is reported
// through _lastError and the rows of the previous run stay as they are. An empty result is passed
// on and ends in _prepareAndUpload.
QCoro::Task<void> UploaderWorkspaceScreenState::_handleDrop(QStringList paths)
{
    if (_uploading || _checking || _intakeOpen) co_return;
    _dragging = false;
    refresh();
    QStringList files;
    try {
        files = _filesFromPaths(std::move(paths));
    } catch (const FileSystemError& error) {
        _lastError = folderUnreadableText(QString::fromStdString(error.path()));
        refresh();
        co_return;
    }
    co_await _prepareAndUpload(std::move(files));
}

QCoro::Task<void> UploaderWorkspaceScreenState::_selectFiles()
{
    if (_uploading || _checking || _intakeOpen) co_return;
    // The context is copied into the coroutine because this may be destroyed while the picker is
    // open. After each co_await the copy must be asked before any member is touched.
    const ui::UiContextPtr context = context_;
    const QString title = (_selectedProject && _selectedProject->privateCollection)
                              ? QStringLiteral("Choose photos or videos")
                              : u"Choose "_qs + uploadCategoryLabel(_selectedCategory) + u" files"_qs;
    const QStringList picked = co_await ui::filePicker()->openFiles(title, {}, true);
    if (!context->mounted() || picked.isEmpty()) co_return;
    QStringList paths;
    for (const QString& path : picked) {
        if (!path.isEmpty()) paths.append(path);
    }
    QStringList files;
    try {
        files = _filesFromPaths(paths);
    } catch (const FileSystemError& error) {
        _lastError = folderUnreadableText(QString::fromStdString(error.path()));
        refresh();
        co_return;
    }
    co_await _prepareAndUpload(std::move(files));
}

// Follows the same path as _selectFiles but needs a selected project before the picker opens.
// Another intake could start while the picker is showing; _prepareAndUpload repeats the checks and
// drops this one then.
QCoro::Task<void> UploaderWorkspaceScreenState::_selectFolder()
{
    if (!_selectedProject || _uploading || _checking || _intakeOpen) co_return;
    const ui::UiContextPtr context = context_;
    const QString title = (_selectedProject && _selectedProject->privateCollection)
                              ? QStringLiteral("Choose a folder")
                              : u"Choose "_qs + uploadCategoryLabel(_selectedCategory) + u" folder"_qs;
    const std::optional<QString> folder = co_await ui::filePicker()->openFolder(title);
    if (!context->mounted() || !folder) co_return;
    QStringList files;
    try {
        files = _filesFromPaths({*folder});
    } catch (const FileSystemError& error) {
        _lastError = folderUnreadableText(QString::fromStdString(error.path()));
        refresh();
        co_return;
    }
    co_await _prepareAndUpload(std::move(files));
}

// Runs one intake from the accepted-use question to the upload. Files are checked one after
// another, and the rows reach _uploadRows only once all of them are done, so the list never shows
// a half-checked selection. Each early return leaves through the hold, which reopens the screen
// for the next intake.
QCoro::Task<void> UploaderWorkspaceScreenState::_prepareAndUpload(QStringList files)
{
    if (!_selectedProject || _uploading || _checking || _intakeOpen || files.isEmpty()) co_return;
    const ui::UiContextPtr context = context_;
    const std::shared_ptr<CreatorBackend> backend = backend_;
    IntakeHold hold(*this, context);

    _uploadRows.clear();
    _checking = true;
    _lastError.reset();
    refresh();

    bool agreed = false;
    try {
        // Asked before any file is read. A refusal ends the intake without a message, while an
        // exception becomes _lastError; both have to reset _checking, or the guards would refuse
        // every later intake.
        agreed = co_await ensureAcceptableUse(context, backend->requestFunction());
    } catch (...) {
        if (context->mounted()) {
            _checking = false;
            _lastError = _cleanError(std::current_exception());
            refresh();
        }
        co_return;
    }
    if (!context->mounted()) co_return;
    if (!agreed) {
        _checking = false;
        refresh();
        co_return;
    }

    const bool privateCollection = (_selectedProject && _selectedProject->privateCollection);
    std::vector<std::shared_ptr<UploadRow>> accepted;
    IntakeSummary summary;
    for (const QString& file : files) {
        const QString visibleName = visibleFilenameForError(QFileInfo(file).fileName());
        // In a private collection each file picks its own category: a path supported as raw video,
        // such as a .mov, goes to rawVideos and everything else to rawPhotos, where an unsupported
        // type is then rejected by the header check.
        const UploadCategory category = privateCollection
                                            ? (supportsMediaPath(file, UploadCategory::rawVideos)
                                                   ? UploadCategory::rawVideos
                                                   : UploadCategory::rawPhotos)
                                            : _selectedCategory;
        auto row = std::make_shared<UploadRow>();
        row->file = file;
        row->category = category;
        std::exception_ptr failure;
        std::optional<MediaValidationResult> result;
        try {
            result = co_await validateMediaHeader(file, category);
            if (result->accepted()) {
                // The decode check runs only for files that passed the header check. A returned
                // text replaces the accepted result, so both kinds of refusal go through the same
                // rejection branch below.
                const std::optional<QString> blocked = co_await backend->verifyMediaCanBeDecoded(file, category);
                if (blocked) result = MediaValidationResult(false, *blocked, false);
            }
        } catch (...) {
            // The exception is only stored here, so one file that cannot be checked becomes a line
            // in the summary and the loop goes on with the next.
            failure = std::current_exception();
        }
        // A failed check too: the screen may have gone while it ran.
        if (!context->mounted()) co_return;
        if (failure) {
            summary.failureLines.append(checkerFailureLine(visibleName, failure));
            continue;
        }
        if (result->accepted()) {
            row->checked = true;
            row->status = QStringLiteral("Compatibility check passed");
            accepted.push_back(row);
        } else {
            ++summary.rejected;
            if (result->nameProblem()) ++summary.nameProblems;
            summary.rejectionLines.append(visibleName + u": "_qs + rejectionText(result->message()));
        }
    }
    if (!context->mounted()) co_return;
    _uploadRows.insert(_uploadRows.end(), accepted.begin(), accepted.end());
    // Checking ends before the dialog opens, so from here until the hold is released _intakeOpen
    // alone keeps a second intake out.
    _checking = false;
    refresh();

    if (summary.rejected > 0 || !summary.failureLines.isEmpty()) {
        auto* dialog = new ChoiceDialog(screen_, QStringLiteral("upload-summary-dialog"), summaryTitle(summary), {},
                                        {{QStringLiteral("Continue"), 1, QStringLiteral("upload-summary-continue"),
                                          true}},
                                        QStringLiteral("warning"), ui::colors::warning);
        auto* scroll = new QScrollArea;
        scroll->setObjectName(QStringLiteral("upload-summary-scroll"));
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        auto* text = new ui::PlainLabel(summaryText(summary));
        text->setObjectName(QStringLiteral("upload-summary-text"));
        text->setWordWrap(true);
        text->setMinimumWidth(460);
        scroll->setWidget(text);
        scroll->setMinimumHeight(std::min(360, text->heightForWidth(460) + 8));
        dialog->addBody(scroll);
        // The answer is not used: the dialog only informs, and the accepted files are uploaded
        // however it was closed.
        co_await showChoice(dialog);
        if (!context->mounted()) co_return;
    }
    if (accepted.empty()) co_return;
    // The run takes over: it sets _uploading before it first waits.
    hold.release();
    co_await _upload();
}

} // namespace vorqa
