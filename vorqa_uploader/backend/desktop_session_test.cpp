#include "vorqa_uploader/backend/desktop_session.h"

#include <gtest/gtest.h>

#include "platform/errors.h"

namespace vorqa {
namespace {

TEST(DesktopSessionValues, ConnectionUriFormEncodesTheCode)
{
    DesktopSession session{"s", "v", QStringLiteral("AB2C 9*x+y/\u00e9"), {}};
    EXPECT_EQ(session.connectionUri().toString(QUrl::FullyEncoded),
              "vorqaworld://desktop-connect?code=AB2C+9*x%2By%2F%C3%A9");
    const DesktopSession plain{"s", "v", "K7QZ2M9A", {}};
    EXPECT_EQ(plain.connectionUri().toString(), "vorqaworld://desktop-connect?code=K7QZ2M9A");
    EXPECT_EQ(formEncodeQueryValue("-._~"), "-._%7E");
}

TEST(DesktopSessionValues, AccountDefaultsLabelsAndTypeErrors)
{
    auto account = DesktopAccount::fromJson(Json::parse(R"({"uid":"u1","displayName":"   ","email":"  a@b.test ",
        "photoVersion":3.9,"hasCustomPhoto":true,"nameManagedByAdmin":null})"));
    EXPECT_EQ(account.uid, "u1");
    EXPECT_EQ(account.photoVersion, 3);
    EXPECT_TRUE(account.hasCustomPhoto);
    EXPECT_FALSE(account.nameManagedByAdmin);
    EXPECT_EQ(account.label(), "a@b.test");
    EXPECT_EQ(account.identifier(), "a@b.test");

    auto bare = DesktopAccount::fromJson(Json::parse(R"({"uid":"u2"})"));
    EXPECT_EQ(bare.label(), "Vorqa World account");
    EXPECT_EQ(bare.identifier(), "Account ID: u2");
    EXPECT_EQ(DesktopAccount::fromJson(Json::parse(R"({"uid":"u","displayName":" Ann "})")).label(), "Ann");

    for (const char* reply : {R"({})", R"({"uid":7})", R"({"uid":"u","email":5})", R"({"uid":"u","photoUrl":1})",
                              R"({"uid":"u","photoVersion":"3"})"}) {
        EXPECT_THROW(DesktopAccount::fromJson(Json::parse(reply)), TypeError) << reply;
    }
}

struct ClaimsCase {
    const char* name;
    QString token;
    bool decoded;
};

void PrintTo(const ClaimsCase& c, std::ostream* out)
{
    *out << c.name;
}

QString part(const QByteArray& json, QByteArray::Base64Options options)
{
    return QString::fromLatin1(json.toBase64(options));
}

class TokenClaims : public ::testing::TestWithParam<ClaimsCase> {};

TEST_P(TokenClaims, DecodeOrNone)
{
    const auto claims = desktopTokenClaims(GetParam().token);
    EXPECT_EQ(claims.has_value(), GetParam().decoded);
    if (claims) EXPECT_TRUE(isTrue(*claims, "desktopUploader"));
}

// A payload whose base64 forms differ between the alphabets ("?>" gives "/" and "+" signs).
const QByteArray payload = R"({"desktopUploader":true,"n":"??>>"})";

INSTANTIATE_TEST_SUITE_P(
    Table, TokenClaims,
    ::testing::Values(
        ClaimsCase{"url_alphabet_no_padding",
                   "h." + part(payload, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals) + ".sig", true},
        ClaimsCase{"standard_alphabet_padded", "h." + part(payload, QByteArray::Base64Encoding) + ".sig", true},
        ClaimsCase{"two_parts", "h." + part(payload, QByteArray::Base64UrlEncoding), false},
        ClaimsCase{"four_parts", "h." + part(payload, QByteArray::Base64UrlEncoding) + ".s.x", false},
        ClaimsCase{"not_base64", "h.***.sig", false},
        ClaimsCase{"bad_utf8", "h." + part(QByteArray("{\"a\":\"\xff\"}"), QByteArray::Base64UrlEncoding) + ".s", false},
        ClaimsCase{"not_an_object", "h." + part("[1]", QByteArray::Base64UrlEncoding) + ".s", false},
        ClaimsCase{"length_mod_4_is_1", "h.abcde.s", false}));

TEST(TokenClaimsNone, NoTokenGivesNone)
{
    EXPECT_FALSE(desktopTokenClaims(std::nullopt).has_value());
}

} // namespace
} // namespace vorqa
