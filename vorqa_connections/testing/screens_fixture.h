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

namespace vorqa::test {

class ConnectionScreens : public ScreenFixture<SignedInBackend> {
protected:
    ConnectionScreens() { windowSize = QSize(1100, 760); }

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

    template <typename T = QAbstractButton>
    static T* child(QWidget* root, const QString& name)
    {
        return root ? root->findChild<T*>(name) : nullptr;
    }
};

} // namespace vorqa::test
