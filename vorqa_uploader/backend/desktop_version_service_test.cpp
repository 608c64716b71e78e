/*
 * Checks the version comparison on plain values, and the policy request against a local HTTP
 * service. The fixture starts that service, script() sets the reply of the policy endpoint, and
 * the check() helper runs one whole exchange. A table of replies separates those that give a
 * policy from those that give none; a further test covers the failures that are thrown.
 */
#include "vorqa_uploader/backend/desktop_version_service.h"

#include <gtest/gtest.h>

#include "local_service/features.h"
#include "local_service/local_service.h"
#include "platform/errors.h"
#include "testsupport/run_task.h"

namespace vorqa {
namespace {

using namespace std::chrono_literals;
using local::Reply;

// One row for isOlder(): the installed version and build, the target ones, and the expected
// answer.
struct OlderCase {
    const char* name;
    const char* version;
    qint64 build;
    const char* target;
    qint64 targetBuild;
    bool older;
};

// GoogleTest finds this overload through the argument's namespace and prints the row's name in
// place of its raw bytes.
void PrintTo(const OlderCase& c, std::ostream* out)
{
    *out << c.name;
}

class IsOlder : public ::testing::TestWithParam<OlderCase> {};

TEST_P(IsOlder, Table)
{
    const auto& c = GetParam();
    EXPECT_EQ(DesktopVersionService::isOlder(QString::fromUtf8(c.version), c.build, QString::fromUtf8(c.target),
                                             c.targetBuild),
              c.older);
}

// In "builds_decide" and "smaller_build" the versions point the other way from the builds, so
// these rows fail if the versions are looked at first. "minimum_absent" uses the defaults that
// check() fills in for a missing minimum.
INSTANTIATE_TEST_SUITE_P(
    Cases, IsOlder,
    ::testing::Values(OlderCase{"builds_decide", "1.2.3", 10, "1.2.4", 9, false},
                      OlderCase{"equal_builds_versions_decide", "1.2.3", 5, "1.3.0", 5, true},
                      OlderCase{"no_build_missing_parts_are_zero", "1.2", 0, "1.2.0.1", 7, true},
                      OlderCase{"minimum_absent", "1.2.3", 4, "0.0.0", 0, false},
                      OlderCase{"same_version", "2.0.0", 3, "2.0.0", 3, false},
                      OlderCase{"newer_installed", "2.1.0", 0, "2.0.9", 0, false},
                      OlderCase{"smaller_build", "9.9.9", 3, "1.0.0", 4, true}));

TEST(VersionParts, DigitRunsAtMostFour)
{
    using Parts = std::array<qint64, 4>;
    // The letters only separate: 3 lands in the third slot and the fourth is padded with 0.
    EXPECT_EQ(DesktopVersionService::_parts("v2.0-beta3"), (Parts{2, 0, 3, 0}));
    EXPECT_EQ(DesktopVersionService::_parts("1.2.3.4.5"), (Parts{1, 2, 3, 4}));
    EXPECT_EQ(DesktopVersionService::_parts(""), (Parts{0, 0, 0, 0}));
    EXPECT_EQ(DesktopVersionService::_parts("99999999999999999999.1"), (Parts{0, 1, 0, 0}));
    // The first character is a digit to Unicode but not to ASCII, so it is skipped like a
    // separator and 1 takes the first slot.
    EXPECT_EQ(DesktopVersionService::_parts("\u0663.1"), (Parts{1, 0, 0, 0})) << "ASCII digits only";
}

TEST(VersionText, SplitsAtPlus)
{
    EXPECT_EQ(splitVersionText("1.4.0+27").version, "1.4.0");
    EXPECT_EQ(splitVersionText("1.4.0+27").build, "27");
    // Text after a second plus does not become part of the build.
    EXPECT_EQ(splitVersionText("1.4.0+27+meta").build, "27");
    // An empty build becomes 0 in the policy, so the versions then decide.
    EXPECT_EQ(splitVersionText("1.4.0").build, "");
}

class VersionPolicyService : public ::testing::Test {
protected:
    void SetUp() override
    {
        local::installFeatures(service_);
        service_.start();
    }

    // Builds a new service for each call, always as version 1.4.0 build 27, so that no limit or
    // client state carries over from one check to the next.
    std::optional<DesktopVersionPolicy> check(std::chrono::milliseconds limit = 5s)
    {
        DesktopVersionService versions(ServiceConfig::local(static_cast<quint16>(service_.port())),
                                       AppVersionText{"1.4.0", "27"});
        versions.timeout = limit;
        return test::runTask(versions.check());
    }

    local::LocalService service_;
};

TEST_F(VersionPolicyService, AsksForLinuxWithoutAuthorization)
{
    // Nothing is scripted here, so the local service's own reply has to give a policy that asks
    // for no update.
    auto policy = check();
    ASSERT_TRUE(policy.has_value());
    EXPECT_EQ(policy->currentVersion, "1.4.0");
    EXPECT_EQ(policy->currentBuild, 27);
    EXPECT_FALSE(policy->updateRequired());
    EXPECT_FALSE(policy->updateAvailable());

    const auto logged = service_.requestsTo("/getAppVersionPolicy");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_FALSE(logged[0].header("Authorization").has_value());
    EXPECT_EQ(logged[0].header("Content-Type").value_or(""), "application/json; charset=utf-8");
    // The body is compared as text, so the order of the keys and the build being sent as a string
    // are checked too.
    EXPECT_EQ(logged[0].body, R"({"data":{"platform":"linux","currentVersion":"1.4.0","currentBuild":"27"}})");
}

TEST_F(VersionPolicyService, PolicyFieldsAndDefaults)
{
    // The fraction of 30.9 is dropped. Build 27 against 30 then makes the update available without
    // a look at the versions.
    service_.script("getAppVersionPolicy",
                    Reply::result({{"enabled", true},
                                   {"latestVersion", "1.5.0"},
                                   {"latestBuild", 30.9},
                                   {"minimumVersion", 2},
                                   {"updateUrl", "HTTPS://example.com/get"},
                                   {"message", "  Please update.  "}}));
    auto policy = check();
    ASSERT_TRUE(policy.has_value());
    EXPECT_EQ(policy->latestBuild, 30);
    EXPECT_EQ(policy->minimumVersion, "2") << "a non-string value is written as its JSON text";
    EXPECT_EQ(policy->minimumBuild, 0);
    EXPECT_EQ(policy->updateUrl.scheme(), "https");
    EXPECT_EQ(policy->message, "Please update.");
    EXPECT_TRUE(policy->updateAvailable());
    EXPECT_TRUE(policy->updateRequired()) << "minimum build 0: the versions decide, 1.4.0 < 2";

    // Only the two fields a policy cannot do without are sent, so the others show their defaults.
    service_.script("getAppVersionPolicy", Reply::result({{"enabled", true}, {"updateUrl", "https://x.test/"}}));
    policy = check();
    ASSERT_TRUE(policy.has_value());
    EXPECT_EQ(policy->latestVersion, "1.4.0");
    EXPECT_EQ(policy->minimumVersion, "0.0.0");
    EXPECT_EQ(policy->message, "");
}

// The reply is a function, so it is built when its test runs and not while the table is set up.
struct ReplyCase {
    const char* name;
    std::function<Reply()> reply;
    bool policy;
};

void PrintTo(const ReplyCase& c, std::ostream* out)
{
    *out << c.name;
}

// Joins the fixture with the table, so each row runs against a freshly started service.
class VersionReplies : public VersionPolicyService, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(VersionReplies, PolicyOrNone)
{
    service_.script("getAppVersionPolicy", GetParam().reply());
    EXPECT_EQ(check().has_value(), GetParam().policy);
}

const Json enabled = {{"enabled", true}, {"updateUrl", "https://x.test/get"}};

// The "status_500" row has a good body, which shows that the status alone rules a reply out.
// "enabled_string" gives none because only a JSON true enables a policy, and "capital_https"
// passes because QUrl lower-cases the scheme.
INSTANTIATE_TEST_SUITE_P(
    Table, VersionReplies,
    ::testing::Values(
        ReplyCase{"https", [] { return Reply::result(enabled); }, true},
        ReplyCase{"http", [] { return Reply::result({{"enabled", true}, {"updateUrl", "http://x.test/"}}); }, false},
        ReplyCase{"capital_https",
                  [] { return Reply::result({{"enabled", true}, {"updateUrl", "HTTPS://x.test/"}}); }, true},
        ReplyCase{"no_url", [] { return Reply::result({{"enabled", true}}); }, false},
        ReplyCase{"enabled_string", [] { return Reply::result({{"enabled", "true"}, {"updateUrl", "https://x/"}}); },
                  false},
        ReplyCase{"result_null_uses_data",
                  [] { return Reply::raw(R"({"result":null,"data":{"enabled":true,"updateUrl":"https://x.test/"}})",
                                         200, "application/json"); },
                  true},
        ReplyCase{"data_form", [] { return Reply::data(enabled); }, true},
        ReplyCase{"result_not_object", [] { return Reply::result(Json::array({1})); }, false},
        ReplyCase{"body_not_object", [] { return Reply::raw("[1,2]", 200, "application/json"); }, false},
        ReplyCase{"status_500", [] { return Reply::result(enabled).withStatus(500); }, false},
        ReplyCase{"status_404", [] { return Reply::raw("missing", 404); }, false}));

TEST_F(VersionPolicyService, FailuresOfTheCheck)
{
    // Broken JSON in a 2xx reply is thrown, unlike valid JSON of the wrong shape, which gives no
    // policy.
    service_.script("getAppVersionPolicy", Reply::raw("{not json", 200, "application/json"));
    EXPECT_THROW(check(), FormatError);

    // A build sent as a string must be reported; read as 0 it would pass for an unknown build.
    service_.script("getAppVersionPolicy",
                    Reply::result({{"enabled", true}, {"updateUrl", "https://x/"}, {"latestBuild", "7"}}));
    try {
        check();
        FAIL() << "no TypeError";
    } catch (const TypeError& error) {
        EXPECT_NE(error.message().find("latestBuild"), std::string::npos);
        EXPECT_EQ(error.message().find("\"7\""), std::string::npos) << "names the key, never the value";
    }

    // The reply is held back beyond the 200 ms limit and let go only after the check has failed.
    auto hold = std::make_shared<local::ReplyHold>();
    service_.script("getAppVersionPolicy", Reply::result(enabled).heldBy(hold));
    EXPECT_THROW(check(200ms), TimeoutError);
    hold->release();
}

TEST_F(VersionPolicyService, ClosedServiceFailsItsRequests)
{
    DesktopVersionService versions(ServiceConfig::local(static_cast<quint16>(service_.port())));
    // Closing twice has to be harmless, and a check afterwards must fail rather than wait; the
    // type of the exception is left open.
    versions.close();
    versions.close();
    EXPECT_ANY_THROW(test::runTask(versions.check()));
}

} // namespace
} // namespace vorqa
