// The ISO 8601 date grammar of collection dates, parsed by hand: QDate::fromString refuses signed
// and six-digit years, compact forms, comma fractions and times past their range.
#include <QRegularExpression>

#include "platform/ui/messages.h"

namespace vorqa {
namespace {

struct CivilDate {
    qint64 year;
    int month;
    int day;
};

bool isLeap(qint64 year)
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int daysInMonth(qint64 year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeap(year) ? 29 : days[month - 1];
}

qint64 floorDiv(qint64 a, qint64 b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// Days since 1970-01-01 of a proleptic Gregorian date with astronomical years (year 0 exists).
qint64 daysFromCivil(qint64 y, int m, int d)
{
    y -= m <= 2 ? 1 : 0;
    const qint64 era = floorDiv(y, 400);
    const qint64 yoe = y - era * 400;
    const qint64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

CivilDate civilFromDays(qint64 z)
{
    z += 719468;
    const qint64 era = floorDiv(z, 146097);
    const qint64 doe = z - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    const int d = int(doy - (153 * mp + 2) / 5 + 1);
    const int m = int(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

std::optional<CivilDate> parseCivil(const QString& text)
{
    static const QRegularExpression grammar(QStringLiteral(
        "^([+-]?\\d{4,6})-?(\\d\\d)-?(\\d\\d)"                               // date
        "(?:[T ](\\d\\d)(?::?(\\d\\d)(?::?(\\d\\d)(?:[.,](\\d+))?)?)?"          // time
        "( ?[zZ]| ?([-+])(\\d\\d)(?::?(\\d\\d))?)?)?$"),                     // zone, only after a time
        QRegularExpression::NoPatternOption);
    const QRegularExpressionMatch match = grammar.match(text);
    if (!match.hasMatch()) return std::nullopt;
    auto number = [&](int group) { return match.captured(group).isEmpty() ? 0 : match.captured(group).toLongLong(); };

    const qint64 year = number(1);
    const int month = int(number(2));
    const int day = int(number(3));
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return std::nullopt;

    // Seconds of the day, past their range allowed (T24:00 is the next midnight), minus the offset.
    qint64 seconds = number(4) * 3600 + number(5) * 60 + number(6);
    if (!match.captured(9).isEmpty()) {
        const qint64 offset = number(10) * 3600 + number(11) * 60;
        seconds += match.captured(9) == QLatin1String("-") ? offset : -offset;
    }
    return civilFromDays(daysFromCivil(year, month, day) + floorDiv(seconds, 86400));
}

} // namespace

std::optional<QDate> parseProjectDate(const QString& text)
{
    const auto civil = parseCivil(text);
    if (!civil) return std::nullopt;
    // QDate has no year 0: astronomical year 0 is its year -1.
    const qint64 year = civil->year <= 0 ? civil->year - 1 : civil->year;
    const QDate date(int(year), civil->month, civil->day);
    if (!date.isValid()) return std::nullopt;
    return date;
}

QString _projectDateLabel(const QString& text)
{
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto civil = parseCivil(text);
    if (!civil) return text;
    return QStringLiteral("%1 %2 %3").arg(civil->day).arg(QLatin1String(months[civil->month - 1])).arg(civil->year);
}

} // namespace vorqa
