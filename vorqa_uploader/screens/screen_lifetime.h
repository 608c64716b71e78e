#pragma once
// How a gate retires the screen it replaces: disposed at once, so that its coroutines leave it alone
// from then on, and deleted from the event loop, never inside the code that replaced it.

#include <QLayout>
#include <QWidget>

namespace vorqa {

class DisposableScreen {
public:
    virtual ~DisposableScreen() = default;
    // Stops the screen's timers and marks it gone; runs once, before deletion.
    virtual void dispose() = 0;
};

inline void retireScreen(QWidget* screen)
{
    if (!screen) return;
    if (auto* disposable = dynamic_cast<DisposableScreen*>(screen)) disposable->dispose();
    screen->hide();
    if (QWidget* parent = screen->parentWidget(); parent && parent->layout()) parent->layout()->removeWidget(screen);
    screen->deleteLater();
}

} // namespace vorqa
