#pragma once
// For the pool, block, notice and editing-request tests: a signed-in backend over the local service
// under a main window of the application's theme, with its page stack and notice bar.

#include <memory>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include "platform/async.h"
#include "platform/ui/navigator.h"
#include "platform/ui/notice_bar.h"
#include "platform/ui/palette.h"
#include "testsupport/main_window.h"
#include "testsupport/run_task.h"
#include "testsupport/screenshot.h"
#include "vorqa_uploader/backend/workspace_test_backend.h"

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace vorqa::test {

class ConnectionScreens : public SignedInBackend {
protected:
    static void SetUpTestSuite() { MainWindow::applyTheme(); }

    void SetUp() override
    {
        SignedInBackend::SetUp();
        ASSERT_TRUE(main.open(QSize(1100, 760)));
        navigator = main.navigator;
        home = main.home;
        notices = main.notices;
    }

    void TearDown() override { main.close(); }

    // Pushes a page with its title and actions; the push runs on while the test goes on.
    template <typename Page>
    Page* pushPage(Page* page)
    {
        startDetached(pushed(page));
        return page;
    }

    template <typename Page>
    QCoro::Task<void> pushed(Page* page)
    {
        co_await navigator->push(page, page->title(), page->titleActions());
    }

    void config(const Json& settings) { service.mergeConfig(settings); }

    template <typename T>
    static T* shown(const QString& name = {})
    {
        return shownTopLevel<T>(name);
    }

    template <typename T = QAbstractButton>
    static T* child(QWidget* root, const QString& name)
    {
        return root ? root->findChild<T*>(name) : nullptr;
    }

    static void click(QWidget* root, const QString& name)
    {
        auto* button = child(root, name);
        ASSERT_TRUE(button) << name.toStdString();
        ASSERT_TRUE(button->isEnabled()) << name.toStdString();
        button->click();
    }

    MainWindow main;
    std::unique_ptr<QWidget>& window = main.window;
    ui::Navigator* navigator = nullptr;
    QWidget* home = nullptr;
    ui::NoticeBar* notices = nullptr;
};

} // namespace vorqa::test
