#pragma once
// Reading a response body as text: by the Content-Type's charset parameter when there is one, as
// UTF-8 for JSON without one, otherwise as Latin-1.

#include <optional>

#include <QString>

#include "platform/http_client.h"

namespace vorqa {

// None when the charset is unknown or the bytes are not valid in it.
std::optional<QString> decodeHttpText(const HttpHeaders& headers, const QByteArray& body);

} // namespace vorqa
