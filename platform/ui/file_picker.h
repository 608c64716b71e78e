#pragma once
// File and folder pickers. Screens ask the process-wide picker, so tests can answer for the user.

#include <memory>
#include <optional>

#include <QString>
#include <QStringList>
#include <QCoroTask>

namespace vorqa::ui {

class FilePicker {
public:
    virtual ~FilePicker() = default;
    // The chosen files, absolute; empty when cancelled. `filters` as QFileDialog's name filters.
    virtual QCoro::Task<QStringList> openFiles(QString title, QStringList filters, bool multiple) = 0;
    // The chosen folder; none when cancelled.
    virtual QCoro::Task<std::optional<QString>> openFolder(QString title) = 0;
};

// A window-modal QFileDialog over the active window, opened through Navigator::showDialog.
class DialogFilePicker final : public FilePicker {
public:
    QCoro::Task<QStringList> openFiles(QString title, QStringList filters, bool multiple) override;
    QCoro::Task<std::optional<QString>> openFolder(QString title) override;
};

// The process-wide picker: a DialogFilePicker until another is set.
void setFilePicker(std::shared_ptr<FilePicker> picker);
std::shared_ptr<FilePicker> filePicker();

} // namespace vorqa::ui
