#pragma once
// What code outside a screen needs of it: whether it is still shown, and its notice function.
// Shared (std::shared_ptr) by the screen and every coroutine it starts; the screen calls dispose()
// synchronously when it is removed, so a coroutine that resumes later shows nothing.

#include <functional>
#include <memory>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "platform/ui/notice_bar.h"

namespace vorqa::ui {

class UiContext {
public:
    using NoticeFunction = std::function<void(const QString&)>;

    explicit UiContext(QWidget* screen, NoticeFunction notice = {})
        : screen_(screen), notice_(std::move(notice))
    {
    }

    static std::shared_ptr<UiContext> create(QWidget* screen, NoticeFunction notice = {})
    {
        return std::make_shared<UiContext>(screen, std::move(notice));
    }

    // The screen, or nullptr once it has been destroyed.
    QWidget* screen() const { return screen_.data(); }
    // The screen is alive and has not been removed.
    bool mounted() const { return !screen_.isNull() && !disposed_; }
    bool disposed() const { return disposed_; }
    void dispose() { disposed_ = true; }

    // The notice function, or else the notice bar of the screen's window; nothing once the screen
    // has gone.
    void showNotice(const QString& text) const
    {
        if (!mounted()) return;
        if (notice_) {
            notice_(text);
        } else if (auto* bar = NoticeBar::of(screen_.data())) {
            bar->show(text);
        }
    }

private:
    QPointer<QWidget> screen_;
    NoticeFunction notice_;
    bool disposed_ = false;
};

using UiContextPtr = std::shared_ptr<UiContext>;

} // namespace vorqa::ui
