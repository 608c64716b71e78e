#pragma once
// For the settings pages and dialogs: a signed-in backend over the local service under a main
// window of the application's theme with its page stack and notice bar, and a picker that answers
// for the user.

#include <memory>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>

#include "platform/ui/file_picker.h"
#include "platform/ui/navigator.h"
#include "platform/ui/notice_bar.h"
#include "testsupport/main_window.h"
#include "testsupport/run_task.h"
#include "testsupport/screenshot.h"
#include "testsupport/ui_fakes.h"
#include "vorqa_uploader/backend/workspace_test_backend.h"

// Readable failures for the texts the screens show.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace vorqa::test {

// Outside text that would render as markup if a label guessed rich text.
inline const QString markupName = QStringLiteral("<b>x</b><img src=\"file:///etc/passwd\">");

class SettingsScreens : public SignedInBackend {
protected:
    static void SetUpTestSuite() { MainWindow::applyTheme(); }

    void SetUp() override
    {
        SignedInBackend::SetUp();
        ui::setFilePicker(picker);
        ASSERT_TRUE(main.open(QSize(1280, 800)));
        navigator = main.navigator;
        home = main.home;
        notices = main.notices;
    }

    void TearDown() override
    {
        main.close();
        ui::setFilePicker(nullptr);
    }

    template <typename T>
    static T* find(QWidget* root, const QString& name)
    {
        return root ? root->findChild<T*>(name) : nullptr;
    }

    // The text of a label shown inside `root`, or "<hidden>".
    static QString shownText(QWidget* root, const QString& name)
    {
        auto* label = find<QLabel>(root, name);
        return label && label->isVisibleTo(root) ? label->text() : QStringLiteral("<hidden>");
    }

    static void click(QWidget* root, const QString& name)
    {
        auto* button = find<QAbstractButton>(root, name);
        ASSERT_TRUE(button) << name.toStdString();
        ASSERT_TRUE(button->isEnabled()) << name.toStdString();
        button->click();
    }

    // The action of the top page's bar with this name.
    QAbstractButton* barAction(const QString& name) const
    {
        return navigator->findChild<QAbstractButton*>(name);
    }

    std::shared_ptr<FakeFilePicker> picker = std::make_shared<FakeFilePicker>();
    MainWindow main;
    std::unique_ptr<QWidget>& window = main.window;
    ui::Navigator* navigator = nullptr;
    QWidget* home = nullptr;
    ui::NoticeBar* notices = nullptr;
};

} // namespace vorqa::test
