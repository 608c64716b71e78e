/*
 * Drives the real dialog picker from within the test. A call starts the coroutine, openedPicker()
 * waits until its dialog shows, the test sets the selection and accepts or rejects, and runTask
 * collects the answer. Three rounds cover several files, a cancel and a folder, each finished
 * before the next begins.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>

#include "platform/ui/file_picker.h"
#include "testsupport/run_task.h"

namespace vorqa::ui {
namespace {

// The real picker: a QFileDialog opened through showDialog; the test answers for the user.
QFileDialog* openedPicker()
{
    QFileDialog* found = nullptr;
    test::waitUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            // Hidden dialogs are passed over, so one left from an earlier round is not taken for
            // the new one.
            if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible()) found = dialog;
        }
        return found != nullptr;
    });
    return found;
}

TEST(FilePicker, DialogPickerAnswersFilesFolderAndCancel)
{
    QTemporaryDir dir;
    const QString photo = dir.filePath(QStringLiteral("a.jpg"));
    QFile(photo).open(QIODevice::WriteOnly);
    QWidget window;
    window.show();
    QApplication::setActiveWindow(&window);
    // Drops any picker set earlier in the process, so that filePicker() has to build the default.
    setFilePicker(nullptr);
    const auto picker = filePicker();
    ASSERT_NE(dynamic_cast<DialogFilePicker*>(picker.get()), nullptr);

    auto files = picker->openFiles(QStringLiteral("Choose photos"), {QStringLiteral("Images (*.jpg)")}, true);
    QFileDialog* dialog = openedPicker();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Choose photos"));
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
    dialog->setDirectory(dir.path());
    dialog->selectFile(photo);
    // accept() is protected in QFileDialog but public in QDialog; the call is virtual and still
    // reaches the override.
    static_cast<QDialog*>(dialog)->accept(); // QFileDialog::accept, as the Open button does
    EXPECT_EQ(test::runTask(std::move(files)), QStringList{photo});

    auto cancelled = picker->openFiles(QStringLiteral("Choose"), {}, false);
    dialog = openedPicker();
    ASSERT_NE(dialog, nullptr);
    dialog->reject();
    EXPECT_TRUE(test::runTask(std::move(cancelled)).isEmpty());

    auto folder = picker->openFolder(QStringLiteral("Download to"));
    dialog = openedPicker();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    dialog->setDirectory(dir.path());
    dialog->selectFile(dir.path());
    static_cast<QDialog*>(dialog)->accept(); // QFileDialog::accept, as the Open button does
    const auto chosen = test::runTask(std::move(folder));
    ASSERT_TRUE(chosen.has_value());
    // Canonical on both sides, since the temporary directory may itself be reached through a link.
    EXPECT_EQ(QDir(*chosen).canonicalPath(), QDir(dir.path()).canonicalPath());
}

} // namespace
} // namespace vorqa::ui
