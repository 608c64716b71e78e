/*
 * Turns an HTTP date string into a UTC QDateTime by trying three fixed layouts in turn. Each
 * layout function builds its own Reader over the whole text, so a layout that fails halfway leaves
 * nothing behind for the next. Fields are read strictly left to right and the text must be used up
 * at the end, before make() checks the calendar date. The weekday must be a known name, but it is
 * not compared with the date.
 */
#include "platform/http_date.h"

#include <array>



namespace vorqa {
namespace {

constexpr std::array<const char*, 7> shortDays{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<const char*, 7> longDays{"Monday", "Tuesday", "Wednesday", "Thursday",
                                              "Friday", "Saturday", "Sunday"};
constexpr std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A strict left-to-right reader: every expect* consumes exactly what it names or fails.
class Reader {
public:
    explicit Reader(QStringView text) : text_(text) {}

    // A mismatch leaves pos_ where it was; oneOf() relies on this to try word after word, and
    // asctime() to probe for a padding space.
    bool literal(QStringView word)
    {
        if (!text_.mid(pos_).startsWith(word)) return false;
        pos_ += word.size();
        return true;
    }
    bool literal(const char* word) { return literal(QString::fromLatin1(word)); }

    // Returns the zero-based index of the first match, or -1. A word listed after its own prefix
    // could not be reached; the three tables hold no such pair.
    template <std::size_t N>
    int oneOf(const std::array<const char*, N>& words)
    {
        for (std::size_t i = 0; i < N; ++i) {
            if (literal(words[i])) return static_cast<int>(i);
        }
        return -1;
    }

    // Exactly `count` ASCII digits.
    std::optional<int> digits(int count)
    {
        int value = 0;
        for (int i = 0; i < count; ++i) {
            // Digits read before a failure stay consumed, so callers give up instead of trying
            // another reading.
            if (pos_ >= text_.size()) return std::nullopt;
            const QChar c = text_[pos_];
            // A plain range check, because QChar::isDigit() would also accept digits of other
            // scripts.
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
            value = value * 10 + (c.unicode() - '0');
            ++pos_;
        }
        return value;
    }

    bool atEnd() const { return pos_ == text_.size(); }

private:
    QStringView text_;
    qsizetype pos_ = 0;
};

std::optional<QTime> readTime(Reader& in)
{
    auto h = in.digits(2);
    if (!h || !in.literal(":")) return std::nullopt;
    auto m = in.digits(2);
    if (!m || !in.literal(":")) return std::nullopt;
    auto s = in.digits(2);
    if (!s) return std::nullopt;
    QTime time(*h, *m, *s);
    // QTime ends at 23:59:59, so 24:00:00 and 23:59:60 both give none.
    if (!time.isValid()) return std::nullopt;
    return time;
}

std::optional<QDateTime> make(int year, int month, int day, QTime time)
{
    QDate date(year, month, day);
    if (!date.isValid()) return std::nullopt;
    return QDateTime(date, time, Qt::UTC);
}

std::optional<QDateTime> imfFixdate(QStringView text)
{
    Reader in(text);
    if (in.oneOf(shortDays) < 0 || !in.literal(", ")) return std::nullopt;
    auto day = in.digits(2);
    if (!day || !in.literal(" ")) return std::nullopt;
    const int month = in.oneOf(months);
    if (month < 0 || !in.literal(" ")) return std::nullopt;
    auto year = in.digits(4);
    if (!year || !in.literal(" ")) return std::nullopt;
    auto time = readTime(in);
    if (!time || !in.literal(" GMT") || !in.atEnd()) return std::nullopt;
    return make(*year, month + 1, *day, *time);
}

std::optional<QDateTime> rfc850(QStringView text, const QDateTime& now)
{
    Reader in(text);
    if (in.oneOf(longDays) < 0 || !in.literal(", ")) return std::nullopt;
    auto day = in.digits(2);
    if (!day || !in.literal("-")) return std::nullopt;
    const int month = in.oneOf(months);
    if (month < 0 || !in.literal("-")) return std::nullopt;
    auto twoDigits = in.digits(2);
    if (!twoDigits || !in.literal(" ")) return std::nullopt;
    auto time = readTime(in);
    if (!time || !in.literal(" GMT") || !in.atEnd()) return std::nullopt;

    const int nowYear = now.toUTC().date().year();
    // With now in 2026, "94" first becomes 2094, which is past 2076, and so 1994; "76" becomes
    // 2076 and stays.
    int year = nowYear - nowYear % 100 + *twoDigits;
    if (year > nowYear + 50) year -= 100;
    return make(year, month + 1, *day, *time);
}

std::optional<QDateTime> asctime(QStringView text)
{
    Reader in(text);
    if (in.oneOf(shortDays) < 0 || !in.literal(" ")) return std::nullopt;
    const int month = in.oneOf(months);
    if (month < 0 || !in.literal(" ")) return std::nullopt;
    std::optional<int> day;
    // The separating space is already consumed, so a second one marks a padded one-digit day, as
    // in "Nov  6". After a single space two digits are required.
    if (in.literal(" ")) {
        day = in.digits(1);
    } else {
        day = in.digits(2);
    }
    if (!day || !in.literal(" ")) return std::nullopt;
    auto time = readTime(in);
    if (!time || !in.literal(" ")) return std::nullopt;
    auto year = in.digits(4);
    if (!year || !in.atEnd()) return std::nullopt;
    return make(*year, month + 1, *day, *time);
}

} // namespace

std::optional<QDateTime> parseHttpDate(QStringView text, const QDateTime& now)
{
    // The order does not change the result: a short weekday with a comma, a long weekday and a
    // short weekday with a space exclude each other.
    if (auto parsed = imfFixdate(text)) return parsed;
    if (auto parsed = rfc850(text, now)) return parsed;
    return asctime(text);
}

} // namespace vorqa
