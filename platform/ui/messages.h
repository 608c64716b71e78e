#pragma once
// The texts every screen shares: cleaned errors, byte sizes, collection dates, and opening documents.

#include <exception>
#include <iterator>
#include <optional>
#include <utility>

#include <QDate>
#include <QString>
#include <QUrl>
#include <QCoroTask>

namespace vorqa {

// A failure's text form: toString() of the system's own errors, what() of others.
QString textForm(const std::exception& error);
// The same for any thrown value; "Unknown error" for one that is no exception.
QString textForm(const std::exception_ptr& error);
// `text` without one leading "Bad state" or "StateError", its colon and the blanks after it.
QString withoutStatePrefix(QString text);

// The one line shown for any failure; never throws.
QString _cleanError(std::exception_ptr error);

// Opens `url` in the user's outside program through the registered launcher: false when none is
// registered or the address was not opened; the launcher's own errors pass on.
QCoro::Task<bool> _launchUserDocument(QUrl url);

// The first element of `sequence`, or none when it is empty.
template <typename Sequence>
auto firstOrNull(const Sequence& sequence)
    -> std::optional<std::decay_t<decltype(*std::begin(sequence))>>
{
    auto it = std::begin(sequence);
    if (it == std::end(sequence)) return std::nullopt;
    return *it;
}

// A byte count in decimal units: "999 B", "1.0 KB", "1000.0 MB", "2.00 GB".
QString _formatBytes(qint64 bytes);

// The calendar date of an ISO 8601 date or date-time text, in its own time base (UTC for a text
// with Z or an offset, else local); none when the text does not parse or names no real date.
std::optional<QDate> parseProjectDate(const QString& text);
// "5 Mar 2024" for a date text; any other text comes back unchanged.
QString _projectDateLabel(const QString& text);

} // namespace vorqa
