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

namespace vorqa::test {

// Outside text that would render as markup if a label guessed rich text.
inline const QString markupName = QStringLiteral("<b>x</b><img src=\"file:///etc/passwd\">");

class SettingsScreens : public ScreenFixture<SignedInBackend> {
protected:
    SettingsScreens() { windowSize = QSize(1280, 800); }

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

    // The action of the top page's bar with this name.
    QAbstractButton* barAction(const QString& name) const
    {
        return navigator->findChild<QAbstractButton*>(name);
    }
};

} // namespace vorqa::test
