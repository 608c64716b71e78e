#pragma once
// HTTP/1.1 dates in their three forms: IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), the obsolete
// RFC 850 form ("Sunday, 06-Nov-94 08:49:37 GMT") and asctime ("Sun Nov  6 08:49:37 1994").
// Anything else is none, never an error.

#include <optional>

#include <QDateTime>
#include <QStringView>

namespace vorqa {

// A two-digit RFC 850 year that would lie more than 50 years after `now` means the most recent past
// year with those digits.
std::optional<QDateTime> parseHttpDate(QStringView text, const QDateTime& now = QDateTime::currentDateTimeUtc());

} // namespace vorqa
