// Feature switches: single values, switch objects by channel, bundle id, platform and version.
#include "app/foundation/featureswitch.h"
#include "tests/app/service/api_env.h"

using namespace corvalen::app;
using namespace corvalen::testing;

namespace {

// The value is a QVariant because its type counts as well as its content: an integer 1 is on,
// while a real 1.0 is off.
struct SwitchValueCase {
    const char *name;
    QVariant value;
    bool on;
};

class SwitchValue : public ::testing::TestWithParam<SwitchValueCase> {};

TEST_P(SwitchValue, IsOnOnlyForTrueOneAndOn)
{
    EXPECT_EQ(isSwitchOn(GetParam().value), GetParam().on);
}

// Text is matched without regard to case ("ON", "True") but isn't trimmed, so " on" is off. Text
// "1" is on and "1.0" is off, just as with the numbers. An empty QVariant is off.
INSTANTIATE_TEST_SUITE_P(
    Values, SwitchValue,
    ::testing::Values(
        SwitchValueCase{"BoolTrue", true, true}, SwitchValueCase{"BoolFalse", false, false},
        SwitchValueCase{"NumberOne", 1, true}, SwitchValueCase{"NumberTwo", 2, false},
        SwitchValueCase{"UpperOn", QStringLiteral("ON"), true},
        SwitchValueCase{"TrueText", QStringLiteral("True"), true},
        SwitchValueCase{"Yes", QStringLiteral("yes"), false},
        SwitchValueCase{"LeadingBlank", QStringLiteral(" on"), false},
        SwitchValueCase{"None", QVariant(), false}, SwitchValueCase{"RealOne", 1.0, false},
        SwitchValueCase{"RealOneAndAHalf", 1.5, false}, SwitchValueCase{"FloatOne", 1.0f, false},
        SwitchValueCase{"RealZero", 0.0, false}, SwitchValueCase{"LongLongOne", qlonglong(1), true},
        SwitchValueCase{"TextOnePointZero", QStringLiteral("1.0"), false},
        SwitchValueCase{"TextOne", QStringLiteral("1"), true}),
    [](const auto &info) { return std::string(info.param.name); });

// The same rules for JSON values. The two parsed ones show that the way a number is written
// decides: "1" becomes an integer and is on, "1.0" becomes a real number and is off.
TEST(SwitchValueJson, MatchesTheVariantRules)
{
    EXPECT_TRUE(isSwitchOn(nlohmann::ordered_json(true)));
    EXPECT_TRUE(isSwitchOn(nlohmann::ordered_json(1)));
    EXPECT_TRUE(isSwitchOn(nlohmann::ordered_json("On")));
    EXPECT_FALSE(isSwitchOn(nlohmann::ordered_json()));
    EXPECT_FALSE(isSwitchOn(nlohmann::ordered_json("off")));
    EXPECT_FALSE(isSwitchOn(nlohmann::ordered_json(1.0)));
    EXPECT_TRUE(isSwitchOn(nlohmann::ordered_json::parse("1")));
    EXPECT_FALSE(isSwitchOn(nlohmann::ordered_json::parse("1.0")));
}

struct VersionCase {
    const char *name;
    QString a;
    QString b;
    int sign;
};

class CompareVersions : public ::testing::TestWithParam<VersionCase> {};

TEST_P(CompareVersions, ComparePieceByPiece)
{
    const int c = compareVersions(GetParam().a, GetParam().b);
    // Brings any positive result to 1 and any negative one to -1, so the test relies on the sign
    // and not on the size: a result of 5 gives 1 - 0 = 1.
    EXPECT_EQ((c > 0) - (c < 0), GetParam().sign);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, CompareVersions,
    ::testing::Values(VersionCase{"MissingPieceIsZero", QStringLiteral("1.2"),
                                  QStringLiteral("1.2.0"), 0},
                      VersionCase{"TenAfterNine", QStringLiteral("1.10"), QStringLiteral("1.9"), 1},
                      VersionCase{"Lower", QStringLiteral("2.3.3"), QStringLiteral("2.3.4"), -1},
                      VersionCase{"Longer", QStringLiteral("2.3.4.1"), QStringLiteral("2.3.4"), 1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CompareVersionsErrors, ANonNumericPieceThrows)
{
    EXPECT_THROW(compareVersions(QStringLiteral("2.x"), QStringLiteral("2.1")),
                 std::invalid_argument);
}

struct SwitchCase {
    const char *name;
    const char *object;  // the configuration value
    const char *version; // the app's version
    bool on;
};

class SwitchFor : public ApiEnv, public ::testing::WithParamInterface<SwitchCase> {
protected:
    // Registers the package with the given version first and resets the build values after it, so
    // that what is worked out from then on finds the new version. The device id is set again after
    // the reset.
    void useVersion(const char *version)
    {
        corvalen::toolkit::ServiceLocator::instance()
            .registerSingleton<corvalen::platform::PackageInfo>(
                std::make_shared<corvalen::platform::PackageInfo>(corvalen::platform::PackageInfo{
                    QStringLiteral("Corvalen"), QString::fromLatin1(kTestBundleId),
                    QString::fromLatin1(version), QStringLiteral("1")}));
        resetBuildValuesForTesting();
        setDeviceId(QString::fromLatin1(kTestDeviceId));
    }
};

// The version has to be in place before the lookup, which compares the object's conditions with
// it. The object is stored as text, so rows that aren't valid JSON can be tried too.
TEST_P(SwitchFor, DecidesByTargetAndVersion)
{
    useVersion(GetParam().version);
    RemoteConfig::shared().setRemoteConfig(
        Json{{"config", {{"app_review_switch", GetParam().object}}}}, QStringLiteral("en"));
    EXPECT_EQ(isSwitchOnFor(QStringLiteral("app_review_switch")), GetParam().on);
}

// In ">2.3|1.0.0" either part may match: 2.3.4 is above 2.3, 1.0.0 is an exact match, and 2.0 is
// neither, so it is off. A key with "::" joins a channel or platform with a bundle id. In the last
// two rows the channel comes first: comparing "2.x" with "2.0" leaves the switch off even though
// "macos" says "all", whereas "all" on the channel turns it on before the bad version matters.
INSTANTIATE_TEST_SUITE_P(
    Objects, SwitchFor,
    ::testing::Values(
        SwitchCase{"PlatformAll", R"({"status":"on","macos":"all"})", "2.3.4", true},
        SwitchCase{"ChannelAboveOrExact", R"({"status":"1","corvalen":">2.3|1.0.0"})", "2.3.4",
                   true},
        SwitchCase{"ChannelExactOld", R"({"status":"1","corvalen":">2.3|1.0.0"})", "1.0.0", true},
        SwitchCase{"ChannelBetween", R"({"status":"1","corvalen":">2.3|1.0.0"})", "2.0", false},
        SwitchCase{"BelowVersion", R"({"status":"on","com.corvalen.macos":"<3"})", "2.3.4", true},
        SwitchCase{"ChannelAndBundle", R"({"status":"on","corvalen::com.corvalen.macos":"ALL"})",
                   "2.3.4", true},
        SwitchCase{"PlatformAndBundle", R"({"status":"on","macos::com.corvalen.macos":"2.3.4"})",
                   "2.3.4", true},
        SwitchCase{"OtherChannelOnly", R"({"status":"on","seo":"all"})", "2.3.4", false},
        SwitchCase{"BlankAfterSign", R"({"status":"on","corvalen":"> 2.0"})", "2.3.4", false},
        SwitchCase{"StatusOff", R"({"status":"off","macos":"all"})", "2.3.4", false},
        SwitchCase{"NoStatus", R"({"macos":"all"})", "2.3.4", false},
        SwitchCase{"NotAnObject", R"(["on"])", "2.3.4", false},
        SwitchCase{"NotJson", R"({status)", "2.3.4", false},
        SwitchCase{"BadVersionBeforeAll", R"({"status":"on","corvalen":"2.0","macos":"all"})",
                   "2.x", false},
        SwitchCase{"AllBeforeBadVersion", R"({"status":"on","corvalen":"all","macos":"2.0"})",
                   "2.x", true}),
    [](const auto &info) { return std::string(info.param.name); });

// A key that the configuration doesn't hold gives off, not an error, so callers can ask for a
// switch without checking that it exists.
TEST_F(ApiEnv, AMissingKeyIsOff)
{
    EXPECT_FALSE(isSwitchOnFor(QStringLiteral("no_such_switch")));
}

} // namespace
