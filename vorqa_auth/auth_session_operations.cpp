/*
 * Keeps one shared operation record per authentication client in a table keyed by the client's
 * address, and lets a sign-out move that record to its next generation.
 */
#include "vorqa_auth/auth_session_operations.h"

#include <unordered_map>

namespace vorqa {

namespace {

// Weak in effect: an entry goes when its client is destroyed.
std::unordered_map<const QObject*, std::shared_ptr<OperationState>>& states()
{
    static std::unordered_map<const QObject*, std::shared_ptr<OperationState>> table;
    return table;
}

} // namespace

std::shared_ptr<OperationState> AuthSessionOperations::_state(AuthClient& auth)
{
    auto& table = states();
    auto it = table.find(&auth);
    if (it != table.end()) return it->second;
    auto state = std::make_shared<OperationState>();
    table.emplace(&auth, state);
    const QObject* key = &auth;
    // Without this, a later client created at the same address would inherit the old generation
    // and running flag.
    QObject::connect(&auth, &QObject::destroyed, [key] { states().erase(key); });
    return state;
}

std::int64_t AuthSessionOperations::cancelForSignOut(AuthClient& auth)
{
    const std::shared_ptr<OperationState> state = _state(auth);
    // Post-increment: the first call returns 0 and leaves 1.
    return state->generation++;
}

} // namespace vorqa
