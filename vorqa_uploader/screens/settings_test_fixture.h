#pragma once
// For the settings pages and dialogs: a signed-in backend over the local service under a main
// window of the application's theme with its page stack and notice bar, and a picker that answers
// for the user.

#include <memory>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include "platform/ui/file_picker.h"
#include "platform/ui/navigator.h"
#include "platform/ui/notice_bar.h"
#include "platform/ui/palette.h"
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
    static void SetUpTestSuite() { ui::applyAppTheme(*qobject_cast<QApplication*>(QCoreApplication::instance())); }

    void SetUp() override
    {
        SignedInBackend::SetUp();
        ui::setFilePicker(picker);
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
        window->resize(1280, 800);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void TearDown() override
    {
        navigator->popToFirst();
        processEvents(std::chrono::milliseconds(20));
        window.reset();
        processEvents(std::chrono::milliseconds(20));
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
    std::unique_ptr<QWidget> window;
    ui::Navigator* navigator = nullptr;
    QWidget* home = nullptr;
    ui::NoticeBar* notices = nullptr;
};

} // namespace vorqa::test
