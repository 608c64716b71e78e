#pragma once
// Waits for a dialog of a type to be shown over a screen (dialogs open from the event loop).

#include <QPointer>
#include <QWidget>

#include "testsupport/run_task.h"

namespace vorqa::test {

// The shown dialog, or nullptr when none is shown within waitUntil's limit (or the screen went).
template <typename Dialog>
Dialog* shownDialog(const QPointer<QWidget>& screen)
{
    Dialog* found = nullptr;
    waitUntil([&] {
        found = screen ? screen->findChild<Dialog*>() : nullptr;
        return found && found->isVisible();
    });
    return found;
}

} // namespace vorqa::test
