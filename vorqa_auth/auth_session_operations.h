#pragma once
// Keeps sign-ins orderly on one authentication client: one at a time, none while a user is signed
// in, and a sign-out requested meanwhile wins (the late sign-in is signed out again and reported
// as "cancelled"). Everything runs on the UI thread between waits; QCoro tasks start eagerly, so the
// test of `running` and its setting happen before the first suspension.

#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <QPointer>
#include <QCoroTask>

#include "platform/auth_client.h"
#include "platform/errors.h"

namespace vorqa {

struct OperationState {
    // An operation is in flight, including the undoing sign-out of a cancelled one.
    bool running = false;
    // Bumped by every cancelForSignOut; an operation that ends under another one is undone.
    std::int64_t generation = 0;
};

namespace detail {
template <typename Task>
struct TaskResult;
template <typename T>
struct TaskResult<QCoro::Task<T>> {
    using type = T;
};
} // namespace detail

class AuthSessionOperations final {
public:
    static constexpr const char* signOutFirstText = "Sign out before signing into another account.";

    template <typename Operation>
    using Result = typename detail::TaskResult<std::invoke_result_t<Operation&>>::type;

    // Returns the generation that was current and moves to the next; never fails or waits.
    static std::int64_t cancelForSignOut(AuthClient& auth);

    // Runs a sign-in; fails at once when a user is signed in.
    template <typename Operation>
    static QCoro::Task<Result<Operation>> signedOut(AuthClient& auth, Operation operation)
    {
        if (auth.currentUser()) throw StateError(signOutFirstText);
        if constexpr (std::is_void_v<Result<Operation>>) {
            co_await _run(auth, std::move(operation));
        } else {
            co_return co_await _run(auth, std::move(operation));
        }
    }

    // The serialised run: "operation-in-progress" at once while another runs on this client.
    template <typename Operation>
    static QCoro::Task<Result<Operation>> _run(AuthClient& auth, Operation operation)
    {
        using R = Result<Operation>;
        const QPointer<AuthClient> guard(&auth);
        const std::shared_ptr<OperationState> state = _state(auth);
        if (state->running) throw AuthError("operation-in-progress", "");
        const std::int64_t started = state->generation;
        state->running = true;
        // Cleared on every path, after the undoing sign-out.
        struct ClearRunning {
            std::shared_ptr<OperationState> state;
            ~ClearRunning() { state->running = false; }
        } clear{state};

        // An error raised by the call itself counts as the operation's failure: it passes unchanged.
        std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> result{};
        if constexpr (std::is_void_v<R>) {
            co_await operation();
        } else {
            result.emplace(co_await operation());
        }
        if (state->generation != started) {
            // A sign-out came meanwhile: undo, and drop the result. An error of the sign-out wins.
            if (guard) co_await guard->signOut();
            throw AuthError("cancelled", "");
        }
        if constexpr (!std::is_void_v<R>) co_return std::move(*result);
    }

    // The client's record, made on first use; it lives as long as the client.
    static std::shared_ptr<OperationState> _state(AuthClient& auth);
};

} // namespace vorqa
