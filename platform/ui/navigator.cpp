#include "platform/ui/navigator.h"

#include <coroutine>
#include <memory>
#include <utility>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

namespace vorqa::ui {
namespace {

// Resumes on the first of finished and destroyed.
class DialogEnd {
public:
    explicit DialogEnd(QDialog* dialog) : dialog_(dialog) {}
    DialogEnd(const DialogEnd&) = delete;
    DialogEnd& operator=(const DialogEnd&) = delete;
    ~DialogEnd()
    {
        // A waiting task destroyed before the dialog ends must not be resumed later.
        state_->handle = {};
        QObject::disconnect(state_->finished);
        QObject::disconnect(state_->destroyed);
    }

    bool await_ready() const noexcept { return dialog_.isNull(); }

    void await_suspend(std::coroutine_handle<> handle)
    {
        state_->handle = handle;
        std::weak_ptr<State> weak = state_;
        state_->finished = QObject::connect(dialog_.data(), &QDialog::finished, qApp, [weak](int result) {
            if (auto state = weak.lock()) state->end(result);
        });
        state_->destroyed = QObject::connect(dialog_.data(), &QObject::destroyed, qApp, [weak] {
            if (auto state = weak.lock()) state->end(QDialog::Rejected);
        });
        dialog_->open();
    }

    int await_resume() const noexcept { return state_->result; }

private:
    struct State : std::enable_shared_from_this<State> {
        std::coroutine_handle<> handle;
        QMetaObject::Connection finished;
        QMetaObject::Connection destroyed;
        int result = QDialog::Rejected;
        bool ended = false;

        void end(int value)
        {
            if (ended) return;
            ended = true;
            result = value;
            QObject::disconnect(finished);
            QObject::disconnect(destroyed);
            QMetaObject::invokeMethod(
                qApp,
                [weak = weak_from_this()] {
                    auto state = weak.lock();
                    if (state && state->handle) std::exchange(state->handle, {}).resume();
                },
                Qt::QueuedConnection);
        }
    };

    QPointer<QDialog> dialog_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace

QCoro::Task<int> Navigator::showDialog(QDialog* dialog)
{
    QPointer<QDialog> guard(dialog);
    const int result = co_await DialogEnd(dialog);
    if (guard) guard->deleteLater();
    co_return result;
}

} // namespace vorqa::ui
