#pragma once
// The workspace open on a collection, with the real broker and decoders, a private checkpoint home,
// a private temporary folder to see what an upload leaves behind, and a picker that answers for the
// user.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>

#include "platform/temp.h"
#include "platform/ui/file_picker.h"
#include "testsupport/ui_fakes.h"
#include "vorqa_uploader/backend/creator_backend.h"
#include "vorqa_uploader/media/media_preview_test_support.h"
#include "vorqa_uploader/screens/workspace/upload_lists.h"
#include "vorqa_uploader/screens/workspace/workspace_test_fixture.h"

namespace vorqa::test {

class UploadFixture : public WorkspaceFixture {
protected:
    void SetUp() override
    {
        home = PrivateFolder::create(QStringLiteral("vorqa-test-home-"));
        files = PrivateFolder::create(QStringLiteral("vorqa-test-files-"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
        WorkspaceFixture::SetUp();
        // From here on, what the workspace leaves in the temporary folder shows.
        temp = std::make_unique<TemporaryFolderOverride>();
        seed({{"acceptableUse", {{"version", nullptr}}}});
        backend->_mediaHostFolder = realBrokerHost();
        backend->sleep = [](std::chrono::milliseconds) -> QCoro::Task<void> { co_return; };
        picker = std::make_shared<FakeFilePicker>();
        ui::setFilePicker(picker);
        timings().scanPoll = std::chrono::hours(1);
    }

    void TearDown() override
    {
        WorkspaceFixture::TearDown();
        // Preview JPEGs and check folders go with their run, whatever happened to the screen.
        EXPECT_TRUE(leftovers(*temp).isEmpty()) << leftovers(*temp).join(", ").toStdString();
        ui::setFilePicker(nullptr);
        folderLister() = savedLister;
        qunsetenv("XDG_DATA_HOME");
    }

    // The workspace in its collections view on the first collection.
    void openCollection(QSize size = {1280, 720})
    {
        open(size);
        EXPECT_TRUE(waitUntil([&] { return !state()->_loadingStoredFiles; }));
        state()->_creatorView = CreatorView::projects;
        state()->refreshNow();
    }

    QString copyFixture(const char* name, const QString& as = {})
    {
        const QString target = files.filePath(as.isEmpty() ? QString::fromLatin1(name) : as);
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile::remove(target);
        EXPECT_TRUE(QFile::copy(fixture(name), target));
        return target;
    }

    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        const QString target = files.filePath(name);
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile out(target);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes);
        return target;
    }

    // Runs an intake to its end, answering the summary with Continue when it shows.
    void intake(QStringList files, bool expectSummary = false)
    {
        // Shared: a failed wait returns while the intake may still end later.
        const auto done = std::make_shared<bool>(false);
        bool sawSummary = false;
        startDetached([](UploaderWorkspaceScreenState* s, QStringList f, std::shared_ptr<bool> d) -> QCoro::Task<void> {
            co_await s->_prepareAndUpload(std::move(f));
            *d = true;
        }(state(), std::move(files), done));
        ASSERT_TRUE(waitUntil(
            [&] {
                if (auto* dialog = window->findChild<QDialog*>(QStringLiteral("upload-summary-dialog"));
                    dialog && dialog->isVisible()) {
                    sawSummary = true;
                    summaryTitleSeen = dialog->windowTitle();
                    if (auto* text = dialog->findChild<QLabel*>(QStringLiteral("upload-summary-text")))
                        summaryTextSeen = text->text();
                    dialog->findChild<QPushButton*>(QStringLiteral("upload-summary-continue"))->click();
                }
                return *done;
            },
            180s));
        EXPECT_EQ(sawSummary, expectSummary);
        state()->refreshNow();
    }

    void control(const std::string& path, const Json& body)
    {
        httplib::Client client("127.0.0.1", service.port());
        auto reply = client.Post(path.c_str(), body.dump(), "application/json");
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->status, 200) << reply->body;
    }

    std::vector<std::string> functionsCalled() const
    {
        std::vector<std::string> names;
        for (const auto& request : service.requests()) {
            const std::string name = request.path.substr(1);
            if (name.find('/') == std::string::npos && name.rfind('_', 0) != 0) names.push_back(name);
        }
        return names;
    }

    std::unique_ptr<TemporaryFolderOverride> temp;
    PrivateFolder home;
    PrivateFolder files;
    std::shared_ptr<FakeFilePicker> picker;
    FolderLister savedLister = folderLister();
    QString summaryTitleSeen;
    QString summaryTextSeen;
};

} // namespace vorqa::test
