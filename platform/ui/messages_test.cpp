/*
 * Checks the shared message helpers with tables of input and expected text, plus a fake launcher
 * for opening addresses. The error table holds captured exceptions, so unrelated error types run
 * through _cleanError in one loop. The date table is shared by two tests, one of which repeats it
 * under other time zones to show that the labels do not depend on the computer's zone. The time
 * zone and the registered launcher are process-wide state, so the tests that change them put them
 * back or clear them.
 */
#include <ctime>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include <QStringList>

#include "platform/errors.h"
#include "platform/ui/messages.h"
#include "testsupport/run_task.h"
#include "testsupport/ui_fakes.h"

namespace vorqa {
namespace {

// Stores the error under its static type E, which is what the catch clauses later see. Passing an
// AuthError through a base class reference would slice it and test the wrong branch.
template <typename E>
std::exception_ptr raised(E error)
{
    return std::make_exception_ptr(std::move(error));
}

const QString signInFallback = QStringLiteral("Vorqa World could not complete the secure sign-in.");
const QString serviceFallback = QStringLiteral("The secure service could not complete this request.");
const QString connection = QStringLiteral("The internet connection is unavailable. Check the connection and try again.");
// Differs from signInFallback by its last sentence, so a row also proves which branch produced the
// text.
const QString pluginTag = QStringLiteral("Vorqa World could not complete the secure sign-in. Please try again.");

// `name` appears only in failure output; `error` may be null, which stands for no error at all.
struct CleanRow {
    const char* name;
    std::exception_ptr error;
    QString expected;
};

TEST(CleanError, EveryRowAndEdgeCase)
{
    // Pairs of rows mark the borders between branches. Code "unavailable" keeps "The service is
    // down." as an AuthError but gives the connection text as a ServiceClientError. An empty
    // StateError yields an empty line, because cleanText has no fallback for text that is empty
    // once the prefix is gone.
    const std::vector<CleanRow> rows = {
        // Authentication errors, by code.
        {"auth network", raised(AuthError("network-request-failed", "x")),
         "The internet connection was interrupted while signing in."},
        {"auth keychain", raised(AuthError("keychain-error", "x")),
         "Vorqa World could not securely save this computer login. Close any other running copy of the app and "
         "reopen it."},
        {"auth invalid token", raised(AuthError("invalid-custom-token", "x")),
         "The secure connection code could not be verified. Generate a new QR code and try again."},
        {"auth token mismatch", raised(AuthError("custom-token-mismatch", "")),
         "The secure connection code could not be verified. Generate a new QR code and try again."},
        {"auth disabled", raised(AuthError("user-disabled", "x")),
         "This Vorqa World account is disabled. Contact support for help."},
        {"auth other, message trimmed", raised(AuthError("internal-error", "  Something broke.\n")), "Something broke."},
        {"auth other, blank message", raised(AuthError("internal-error", " \t ")), signInFallback},
        {"auth other, no message", raised(AuthError("operation-in-progress", "")), signInFallback},
        {"auth unavailable keeps its message", raised(AuthError("unavailable", "The service is down.")),
         "The service is down."},
        {"auth unavailable without message", raised(AuthError("unavailable", "")), signInFallback},
        {"auth code is case-sensitive", raised(AuthError("User-Disabled", "Own text")), "Own text"},
        // Other plug-ins' errors.
        {"service network", raised(ServiceClientError("firebase_core", "network-request-failed", "x")), connection},
        {"service unavailable", raised(ServiceClientError("firebase_functions", "unavailable", "x")), connection},
        {"service other, trimmed", raised(ServiceClientError("firebase_core", "no-app", " No app. ")), "No app."},
        {"service other, empty", raised(ServiceClientError("firebase_core", "no-app", "   ")), serviceFallback},
        // Any other error: its text form, cleaned.
        {"state error", raised(StateError("Connect this computer first.")), "Connect this computer first."},
        {"state error, empty message", raised(StateError("")), ""},
        {"StateError prefix, blanks", raised(std::runtime_error("StateError:   Message here ")), "Message here"},
        {"prefix without blank", raised(std::runtime_error("Bad state:x")), "x"},
        {"prefix removed once", raised(std::runtime_error("Bad state: Bad state: x")), "Bad state: x"},
        {"prefix only at the start", raised(std::runtime_error("Failed. Bad state: x")), "Failed. Bad state: x"},
        {"prefix is case-sensitive", raised(std::runtime_error("bad state: x")), "bad state: x"},
        {"prefix needs its colon", raised(std::runtime_error("Bad state x")), "Bad state x"},
        {"other error trimmed", raised(std::runtime_error("  spaced  ")), "spaced"},
        {"format error", raised(FormatError("Bad name")), "FormatException: Bad name"},
        {"revoked session", raised(DesktopSessionRevokedException()),
         "This computer was signed out. Scan a new QR code to reconnect."},
        {"plug-in tag", raised(std::runtime_error("[firebase_auth/internal-error] anything")), pluginTag},
        {"plug-in tag, any case, after prefix", raised(std::runtime_error("Bad state:  [FIREBASE_Storage/x]")), pluginTag},
        {"plug-in tag needs a name", raised(std::runtime_error("[firebase_] x")), "[firebase_] x"},
        {"plug-in tag needs its bracket", raised(std::runtime_error("[firebase_auth x")), "[firebase_auth x"},
        {"unicode blank after prefix", raised(std::runtime_error("Bad state:\u00a0x")), "x"},
        {"not an exception", std::make_exception_ptr(42), serviceFallback},
        {"no error at all", std::exception_ptr(), serviceFallback},
    };
    for (const CleanRow& row : rows) {
        // Adds the row's name to a failure; EXPECT_EQ then lets the remaining rows run.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(_cleanError(row.error), row.expected);
    }
}

TEST(CleanError, ServiceClientErrorTextForm)
{
    // No plug-in raises these yet; the text form is what the pool screens would show.
    const ServiceClientError error("firebase_functions", "not-found", "Nothing here.");
    // The text form is "[plug-in/code] message", the shape that the tag pattern in cleanText
    // recognises.
    EXPECT_EQ(error.toString(), "[firebase_functions/not-found] Nothing here.");
    EXPECT_EQ(error.plugin(), "firebase_functions");
    EXPECT_EQ(error.code(), "not-found");
    const AuthError auth("user-disabled", "Gone.");
    // Reading through the base class shows that an AuthError, built without a plug-in argument,
    // still reports "firebase_auth".
    const ServiceClientError& base = auth;
    EXPECT_EQ(base.toString(), "[firebase_auth/user-disabled] Gone.");
    EXPECT_EQ(base.plugin(), "firebase_auth");
    // _error strips only the state prefixes and keeps the tag.
    EXPECT_EQ(withoutStatePrefix(textForm(error)), "[firebase_functions/not-found] Nothing here.");
}

TEST(TextForm, OfAnyThrownValue)
{
    // The state prefix stays in the raw text form; removing it is left to withoutStatePrefix.
    EXPECT_EQ(textForm(std::make_exception_ptr(StateError("Locked."))), "Bad state: Locked.");
    EXPECT_EQ(textForm(std::make_exception_ptr(std::runtime_error("plain"))), "plain");
    // An int matches no std::exception handler and ends in the catch-all.
    EXPECT_EQ(textForm(std::make_exception_ptr(42)), "Unknown error");
}

TEST(FormatBytes, UnitFirstThenHalvesUp)
{
    // The rows sit on both sides of each unit limit and rounding step. 1,249 bytes are 1.249 and
    // give "1.2 KB", while 1,250 are exactly 1.25 and the half goes up to "1.3 KB". In the same
    // way 2,125,000,000 gives 2.125 and so "2.13 GB". The smallest qint64 stays in bytes, as it is
    // below 1,000 and is never divided or negated.
    const std::vector<std::pair<qint64, QString>> rows = {
        {0, "0 B"},
        {999, "999 B"},
        {-5, "-5 B"},
        {1'000, "1.0 KB"},
        {1'050, "1.1 KB"},
        {1'249, "1.2 KB"},
        {1'250, "1.3 KB"},
        {999'999, "1000.0 KB"},
        {1'000'000, "1.0 MB"},
        {999'999'999, "1000.0 MB"},
        {1'992'294'400, "1.99 GB"},
        {2'125'000'000, "2.13 GB"},
        {5'000'000'000'000, "5000.00 GB"},
        {std::numeric_limits<qint64>::min(), "-9223372036854775808 B"},
    };
    for (const auto& [bytes, expected] : rows) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(_formatBytes(bytes), expected);
    }
}

// Sets the process's time zone for the lifetime of the object and restores the earlier state at
// the end. Objects must be nested or follow one another, since each one restores what it found.
class TimeZone {
public:
    // The old state is read in the initialisers, before the body overwrites it. had_ is needed
    // because qgetenv() returns an empty array both for an unset variable and for an empty one.
    explicit TimeZone(const char* zone) : old_(qgetenv("TZ")), had_(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        // Makes the C library read TZ again; changing the variable alone need not affect zone data
        // already loaded.
        tzset();
    }
    ~TimeZone()
    {
        // A variable that was unset is removed again rather than set to an empty text, which would
        // be a different setting.
        if (had_) {
            qputenv("TZ", old_);
        } else {
            qunsetenv("TZ");
        }
        tzset();
    }

private:
    QByteArray old_;
    bool had_;
};

// Runs the label table in whatever time zone is current, so that callers can repeat it under
// different ones.
void expectDateLabels()
{
    // A text with an offset is dated in UTC: 01:00 at +02:00 on 5 March is 23:00 on 4 March, and
    // 23:15 at -01:00 is 00:15 on 6 March. A text without one keeps its written date, except that
    // 24:00 means midnight of the next day. Texts of the wrong shape and impossible dates, such as
    // 29 February 2023, must come back unchanged.
    const std::vector<std::pair<QString, QString>> rows = {
        {"2024-03-05", "5 Mar 2024"},
        {"2024-11-30T23:15:00", "30 Nov 2024"},
        {"2024-03-05T01:00:00+02:00", "4 Mar 2024"},
        {"+002024-03-05", "5 Mar 2024"},
        {"0987-01-02", "2 Jan 987"},
        {"20240305", "5 Mar 2024"},
        {"20240305T231500", "5 Mar 2024"},
        {"20240305T2315-0100", "6 Mar 2024"},
        {"2024-03-05T23:59:59,999999999", "5 Mar 2024"},
        {"2024-03-05T23:59:59.5Z", "5 Mar 2024"},
        {"2024-03-05 12", "5 Mar 2024"},
        {"2024-03-05T24:00", "6 Mar 2024"},
        {"2024-12-31T23:30:00 -01:00", "1 Jan 2025"},
        {"2024-03-01T00:30+01", "29 Feb 2024"},
        {"2024-03-05T00:00:00.000", "5 Mar 2024"},
        {"2024-03-05t10:00", "2024-03-05t10:00"},
        {"2024-03-05Z", "2024-03-05Z"},
        {"05/03/2024", "05/03/2024"},
        {"tomorrow", "tomorrow"},
        {"", ""},
        {"2024-13-01", "2024-13-01"},
        {"2024-00-10", "2024-00-10"},
        {"2024-04-31", "2024-04-31"},
        {"2023-02-29", "2023-02-29"},
        {"2024-02-29", "29 Feb 2024"},
        {"2024-03-05T10:00Z trailing", "2024-03-05T10:00Z trailing"},
        {"2024-03-05T10:00:00+2", "2024-03-05T10:00:00+2"},
    };
    for (const auto& [text, expected] : rows) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(_projectDateLabel(text), expected);
    }
}

TEST(ProjectDateLabel, ExamplesAndEdges)
{
    expectDateLabels();
}

TEST(ProjectDateLabel, SameInEveryTimeZone)
{
    // One zone is ahead of UTC and the other behind it, so a mistaken conversion to or from local
    // time would move some date in the table.
    for (const char* zone : {"Pacific/Auckland", "America/Los_Angeles"}) {
        SCOPED_TRACE(zone);
        // Must be a named local: a temporary would restore the old zone before the table runs. It
        // is destroyed at the end of each pass, so the second zone also starts from the original
        // setting.
        const TimeZone local(zone);
        expectDateLabels();
    }
}

TEST(ProjectDateLabel, ParsedDateForTheDetailsDialog)
{
    // QDate has no year 0, so astronomical year 0 is its year -1, and year -44 below becomes -45.
    EXPECT_EQ(parseProjectDate("2024-03-05T00:00:00.000"), QDate(2024, 3, 5));
    EXPECT_EQ(parseProjectDate("0987-01-02"), QDate(987, 1, 2));
    EXPECT_EQ(parseProjectDate("-000044-03-15"), QDate(-45, 3, 15)); // astronomical year -44 is 45 BC
    // The shape is right but the day does not exist, so the result is none rather than a date
    // moved into March.
    EXPECT_EQ(parseProjectDate("2024-02-30"), std::nullopt);
    EXPECT_EQ(parseProjectDate("05/03/2024"), std::nullopt);
}

TEST(FirstOrNull, EmptyAndFirstElement)
{
    EXPECT_EQ(firstOrNull(std::vector<int>{}), std::nullopt);
    // A first element of 0 must count as present; only an empty sequence gives none.
    EXPECT_EQ(firstOrNull(std::vector<int>{0, 7}), std::optional<int>(0));
    const QStringList names{QString(), QStringLiteral("b")};
    const auto first = firstOrNull(names);
    // ASSERT leaves the test here if there is no value, so the next line never dereferences an
    // empty optional.
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(first->isEmpty());
    EXPECT_EQ(firstOrNull(QStringList{}), std::nullopt);
}

TEST(LaunchUserDocument, RegisteredLauncherAndItsErrors)
{
    // Clears the launcher first, so the result does not depend on what an earlier test registered.
    ui::setUrlLauncher(nullptr);
    EXPECT_FALSE(test::runTask(_launchUserDocument(QUrl("https://example.com/help"))));

    auto fake = std::make_shared<test::FakeUrlLauncher>();
    // The answers are used in this order by the calls below: opened, not opened, then an exception
    // that must reach the caller through the task.
    fake->answer(true);
    fake->answer(false);
    fake->answer(test::FakeUrlLauncher::Throw{"no opener"});
    ui::setUrlLauncher(fake);
    EXPECT_TRUE(test::runTask(_launchUserDocument(QUrl("https://example.com/help"))));
    EXPECT_FALSE(test::runTask(_launchUserDocument(QUrl("mailto:help@example.com"))));
    EXPECT_THROW(test::runTask(_launchUserDocument(QUrl("https://example.com/terms"))), std::runtime_error);
    // Refused before the launcher is asked.
    EXPECT_FALSE(test::runTask(_launchUserDocument(QUrl("file:///etc/passwd"))));
    // The file address adds nothing to the count, which stays at the three addresses before it.
    EXPECT_EQ(fake->opened.size(), 3);
    // The registration is global, so the fake is removed before other tests run.
    ui::setUrlLauncher(nullptr);
}

} // namespace
} // namespace vorqa
