#pragma once
// A main window as the application builds it: the page stack with a home page and the notice bar,
// under the application's theme. Screen tests hold one for the length of a test.

#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include "platform/ui/navigator.h"
#include "platform/ui/notice_bar.h"
#include "platform/ui/file_picker.h"
#include "platform/ui/palette.h"
#include "testsupport/qstring_print.h"
#include "testsupport/run_task.h"
#include "testsupport/ui_fakes.h"

namespace vorqa::test {

// The visible top-level widget of type T (a dialog opened over the window), or nullptr.
template <typename T>
T* shownTopLevel(const QString& name = {})
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* typed = qobject_cast<T*>(widget);
        if (typed && typed->isVisible() && (name.isEmpty() || typed->objectName() == name)) return typed;
    }
    return nullptr;
}

struct MainWindow {
    static void applyTheme() { ui::applyAppTheme(*qobject_cast<QApplication*>(QCoreApplication::instance())); }

    // Returns whether the window was exposed.
    bool open(QSize size)
    {
        window = std::make_unique<QWidget>();
        window->setObjectName(QStringLiteral("main-window"));
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        navigator = new ui::Navigator(window.get());
        home = new QWidget();
        home->setObjectName(QStringLiteral("home"));
        navigator->addWidget(home);
        layout->addWidget(navigator);
        notices = new ui::NoticeBar(window.get());
        window->resize(size);
        window->show();
        return QTest::qWaitForWindowExposed(window.get());
    }

    // Closes dialogs and pages first, so that no awaiter outlives the window.
    void close()
    {
        if (!window) return;
        navigator->popToFirst();
        processEvents(std::chrono::milliseconds(20));
        window.reset();
        processEvents(std::chrono::milliseconds(20));
    }

    std::unique_ptr<QWidget> window;
    ui::Navigator* navigator = nullptr;
    QWidget* home = nullptr;
    ui::NoticeBar* notices = nullptr;
};

// A screen test over `Base` (a signed-in backend, say): a main window of `windowSize` opened for
// each test and closed before Base tears down, a picker that answers for the user, and the
// lookups every screen test makes.
template <typename Base>
class ScreenFixture : public Base {
protected:
    static void SetUpTestSuite() { MainWindow::applyTheme(); }

    void SetUp() override
    {
        Base::SetUp();
        if (::testing::Test::HasFatalFailure()) return;
        ui::setFilePicker(picker);
        ASSERT_TRUE(main.open(windowSize));
    }

    void TearDown() override
    {
        main.close();
        ui::setFilePicker(nullptr);
        Base::TearDown();
    }

    // The visible top-level widget of type T (a dialog opened over the window), or nullptr.
    template <typename T>
    static T* shown(const QString& name = {})
    {
        return shownTopLevel<T>(name);
    }

    static void click(QWidget* root, const QString& name)
    {
        auto* button = root ? root->findChild<QAbstractButton*>(name) : nullptr;
        ASSERT_TRUE(button) << name.toStdString();
        ASSERT_TRUE(button->isEnabled()) << name.toStdString();
        button->click();
    }

    QSize windowSize{1280, 720};
    std::shared_ptr<FakeFilePicker> picker = std::make_shared<FakeFilePicker>();
    MainWindow main;
    std::unique_ptr<QWidget>& window = main.window;
    ui::Navigator*& navigator = main.navigator;
    QWidget*& home = main.home;
    ui::NoticeBar*& notices = main.notices;
};

} // namespace vorqa::test
