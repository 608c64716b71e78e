#pragma once
// One address request that many awaiters share. A QCoro::Task can be awaited once only; the
// thumbnails, the browser's caches and the preview all hold the same request, so its answer lives
// in a QFuture fed by a QPromise. Identity is the pointer: an equal answer from another request is
// another request.

#include <memory>
#include <optional>

#include <QFuture>
#include <QPromise>
#include <QUrl>
#include <QCoroFuture>
#include <QCoroTask>

namespace vorqa {

class SharedUrlRequest final {
public:
    using Address = std::optional<QUrl>;

    // Starts `task` now. A failure counts as no address: every holder shows its placeholder for it.
    static std::shared_ptr<SharedUrlRequest> start(QCoro::Task<Address> task)
    {
        auto request = std::shared_ptr<SharedUrlRequest>(new SharedUrlRequest());
        request->promise_->start();
        feed(std::move(task), request->promise_);
        return request;
    }

    // A request that has answered already.
    static std::shared_ptr<SharedUrlRequest> ready(Address address)
    {
        auto request = std::shared_ptr<SharedUrlRequest>(new SharedUrlRequest());
        request->promise_->start();
        request->promise_->addResult(std::move(address));
        request->promise_->finish();
        return request;
    }

    bool isFinished() const { return future_.isFinished(); }
    // The answer once finished; none while pending.
    Address result() const { return isFinished() && future_.resultCount() > 0 ? future_.result() : Address(); }
    QFuture<Address> future() const { return future_; }

    // Awaitable by any number of coroutines, also after it has finished.
    QCoro::Task<Address> wait() const
    {
        QFuture<Address> future = future_;
        Address address = co_await future;
        co_return address;
    }

private:
    SharedUrlRequest() : promise_(std::make_shared<QPromise<Address>>()), future_(promise_->future()) {}

    static QCoro::Task<void> feed(QCoro::Task<Address> task, std::shared_ptr<QPromise<Address>> promise)
    {
        Address address;
        try {
            address = co_await std::move(task);
        } catch (...) {
            address.reset();
        }
        promise->addResult(std::move(address));
        promise->finish();
    }

    std::shared_ptr<QPromise<Address>> promise_;
    QFuture<Address> future_;
};

using SharedUrlRequestPtr = std::shared_ptr<SharedUrlRequest>;

} // namespace vorqa
