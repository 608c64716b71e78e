#pragma once
// The upload panel's pure rules: which rows, scan entries and stored files the list shows, the scan
// status texts, and the intake's rejection lines and summary. Table-tested without a screen.

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "platform/json.h"
#include "vorqa_uploader/backend/desktop_download_file.h"

namespace vorqa {

class UploaderWorkspaceScreenState;
struct UploadRow;

// A failed scan: "flagged" or "needs_attention".
bool _isFailedScan(const Json& entry);
// The subtitle of a scan entry.
QString _scanStatus(const Json& entry);

// One item of the upload list, in the order shown: rows, then pending scan entries, then stored files.
struct UploadListItem {
    enum class Kind { row, scan, stored };
    Kind kind = Kind::row;
    std::shared_ptr<UploadRow> row;
    Json scan;
    DesktopDownloadFile stored;
};
std::vector<UploadListItem> composeUploadList(const UploaderWorkspaceScreenState& state);

// What one intake found, for its summary dialog.
struct IntakeSummary {
    int rejected = 0;
    int nameProblems = 0;
    QStringList rejectionLines;
    QStringList failureLines;
};
// The rejection's text as the summary shows it after "<name>: ".
QString rejectionText(const QString& message);
// "<name>: <text for the kind of error>" for a check that could not run.
QString checkerFailureLine(const QString& visibleName, std::exception_ptr error);
QString summaryTitle(const IntakeSummary& summary);
QString summaryText(const IntakeSummary& summary);
// "<visible name>: This folder could not be read. Check file access, then retry."
QString folderUnreadableText(const QString& path);

// Lists the plain files under a folder, links not followed; throws FileSystemError. Tests replace it
// to make a listing fail.
using FolderLister = std::function<std::vector<std::filesystem::path>(const std::filesystem::path& folder)>;
FolderLister& folderLister();

} // namespace vorqa
