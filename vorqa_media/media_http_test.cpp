/*
 * Runs a table of addresses through checkedMediaUri under the production and the local
 * configuration, with one expected answer for each. It needs no network, because the guard looks
 * only at the address. A refusal must carry the exact error text, and an accepted address must
 * come back equal to the one passed in.
 */
#include "vorqa_media/media_http.h"

#include <gtest/gtest.h>

#include "platform/errors.h"

namespace vorqa {
namespace {

struct UriCase {
    const char* uri;
    bool production; // allowed in the production configuration
    bool local;      // allowed in the local configuration
};

void PrintTo(const UriCase& c, std::ostream* out)
{
    *out << c.uri;
}

class MediaAllowList : public ::testing::TestWithParam<UriCase> {};

// An address that came back changed also gives false, and so fails a row that expects true.
// Exceptions other than FormatError are not caught and fail the test.
bool allowed(const char* uri, const ServiceConfig& config)
{
    try {
        return checkedMediaUri(QUrl(QString::fromUtf8(uri)), config) == QUrl(QString::fromUtf8(uri));
    } catch (const FormatError& error) {
        EXPECT_EQ(error.message(), "The media download address is not an approved secure storage provider.");
        return false;
    }
}

TEST_P(MediaAllowList, HostsSchemesAndPorts)
{
    EXPECT_EQ(allowed(GetParam().uri, ServiceConfig::production()), GetParam().production);
    // The port given here does not limit the loopback rows, which use 8123 or none and are still
    // admitted.
    EXPECT_EQ(allowed(GetParam().uri, ServiceConfig::local(8799)), GetParam().local);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MediaAllowList,
    ::testing::Values(
        UriCase{"https://mega.nz/file/abc", true, true},
        UriCase{"https://gfs270n123.userstorage.mega.co.nz/dl/xyz", true, true},
        UriCase{"https://MEGA.NZ/x", true, true},
        UriCase{"https://mega.nz:443/x", true, true},
        UriCase{"https://mega.nz:8443/x", false, false},
        UriCase{"http://mega.nz/x", false, false},
        UriCase{"https://user@mega.nz/x", false, false},
        UriCase{"https://user:pw@mega.nz/x", false, false},
        UriCase{"https://notmega.nz/x", false, false},
        UriCase{"https://mega.nz.evil.com/x", false, false},
        UriCase{"https://0123456789abcdef0123456789abcdef.r2.cloudflarestorage.com/b/k?sig=1", true, true},
        UriCase{"https://bucket.0123456789ABCDEF0123456789ABCDEF.R2.cloudflarestorage.com/k", true, true},
        UriCase{"https://a.b-c.0123456789abcdef0123456789abcdef.r2.cloudflarestorage.com/k", true, true},
        UriCase{"https://0123456789abcdef0123456789abcde.r2.cloudflarestorage.com/k", false, false},
        UriCase{"https://0123456789abcdef0123456789abcdef0.r2.cloudflarestorage.com/k", false, false},
        UriCase{"https://-x.0123456789abcdef0123456789abcdef.r2.cloudflarestorage.com/k", false, false},
        UriCase{"https://.0123456789abcdef0123456789abcdef.r2.cloudflarestorage.com/k", false, false},
        UriCase{"https://0123456789abcdef0123456789abcdeg.r2.cloudflarestorage.com/k", false, false},
        UriCase{"https://0123456789abcdef0123456789abcdef.r2.cloudflarestorage.com.evil.com/k", false, false},
        UriCase{"https://r2.cloudflarestorage.com/k", false, false},
        UriCase{"http://127.0.0.1:8123/storage/f?sig=1", false, true},
        UriCase{"http://127.0.0.1/storage/f", false, true},
        UriCase{"http://user@127.0.0.1:8123/storage/f", false, false},
        UriCase{"http://localhost:8123/storage/f", false, false},
        UriCase{"http://127.0.0.2:8123/storage/f", false, false},
        UriCase{"ftp://mega.nz/x", false, false},
        UriCase{"not a url", false, false}));

TEST(MediaAllowList, ReturnsTheAddressUnchanged)
{
    const QUrl uri(QStringLiteral("https://mega.nz/a%20b?x=1&y=%2F"));
    // Compares the encoded bytes, so a %2F turned into a plain slash in the query would be
    // noticed.
    EXPECT_EQ(checkedMediaUri(uri, ServiceConfig::production()).toEncoded(), uri.toEncoded());
}

} // namespace
} // namespace vorqa
