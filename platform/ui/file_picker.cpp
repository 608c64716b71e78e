/*
 * Opens Qt's file dialog from a coroutine and hands back what the user picked, through a picker
 * that can be replaced for the whole process. Both open methods build a window-modal dialog,
 * collect its selection by signal while Navigator::showDialog is awaited, and return that
 * selection only if the dialog was accepted. The setter and the getter share one static pointer.
 */
#include "platform/ui/file_picker.h"

#include <QApplication>
#include <QFileDialog>
#include <QPointer>

#include "platform/ui/navigator.h"

namespace vorqa::ui {
namespace {

std::shared_ptr<FilePicker>& registered()
{
    static std::shared_ptr<FilePicker> picker;
    return picker;
}

QFileDialog* makeDialog(const QString& title)
{
    auto* dialog = new QFileDialog(QApplication::activeWindow(), title);
    dialog->setWindowModality(Qt::WindowModal);
    return dialog;
}

} // namespace

QCoro::Task<QStringList> DialogFilePicker::openFiles(QString title, QStringList filters, bool multiple)
{
    QPointer<QFileDialog> dialog = makeDialog(title);
    dialog->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    if (!filters.isEmpty()) dialog->setNameFilters(filters);
    // Lives in the coroutine frame, so the lambda can write to it by reference while this method
    // is suspended.
    QStringList chosen;
    // Read before the dialog is deleted: showDialog deletes it once it has finished.
    QObject::connect(dialog.data(), &QFileDialog::filesSelected, dialog.data(),
                     [&chosen](const QStringList& files) { chosen = files; });
    const int result = co_await Navigator::showDialog(dialog.data());
    if (result != QDialog::Accepted) co_return QStringList();
    co_return chosen;
}

QCoro::Task<std::optional<QString>> DialogFilePicker::openFolder(QString title)
{
    QPointer<QFileDialog> dialog = makeDialog(title);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    QStringList chosen;
    QObject::connect(dialog.data(), &QFileDialog::filesSelected, dialog.data(),
                     [&chosen](const QStringList& files) { chosen = files; });
    const int result = co_await Navigator::showDialog(dialog.data());
    // Accepted without a selection counts as cancelled, which also keeps first() off an empty
    // list.
    if (result != QDialog::Accepted || chosen.isEmpty()) co_return std::nullopt;
    co_return chosen.first();
}

void setFilePicker(std::shared_ptr<FilePicker> picker)
{
    registered() = std::move(picker);
}

std::shared_ptr<FilePicker> filePicker()
{
    auto& picker = registered();
    // Filled on demand, so setFilePicker(nullptr) brings the default back at the next call.
    if (!picker) picker = std::make_shared<DialogFilePicker>();
    return picker;
}

} // namespace vorqa::ui
