#pragma once
// A backend function call as the screens get it: (function name, data) to the reply's data,
// failing as the backend's invoker fails. In the running system it is bound to CreatorBackend::_call.

#include <functional>

#include <QString>
#include <QCoroTask>

#include "platform/json.h"

namespace vorqa {

using RequestFunction = std::function<QCoro::Task<Json>(QString, Json)>;

} // namespace vorqa
