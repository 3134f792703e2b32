/*
 * Tables of cases pin down how version texts are parsed, compared and checked against a minimum
 * and a maximum. Parsing gives three numbers and turns a part it cannot read into 0, so comparison
 * still has an answer for malformed text. The range tests also need a version for the running app,
 * which they supply as a PackageInfo in the shared service locator. The build values are reset
 * after each change to the locator, so that appVersion() follows it.
 */
#include <memory>

#include <gtest/gtest.h>

#include "app/foundation/buildvalues.h"
#include "app/foundation/versiontests.h"
#include "platform/packageinfo/packageinfo.h"
#include "toolkit/locator/servicelocator.h"

namespace versiontests_test {

using namespace corvalen::app;

struct ParseCase {
    const char *label;
    QString text;
    int major, minor, revision;
};

class ParseVersion : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseVersion, ReadsThreeDecimalParts)
{
    const ParseCase &c = GetParam();
    const ParsedVersion v = parseVersion(c.text);
    EXPECT_EQ(v.major, c.major);
    EXPECT_EQ(v.minor, c.minor);
    EXPECT_EQ(v.revision, c.revision);
}

// Each part is judged alone: a missing, non-decimal or too large one becomes 0 and the others keep
// their value. "3.x.7" gives 3, 0, 7, and 99999999999, which does not fit a 32-bit int, gives 0
// while the 1 after it stays. Parts after the third are dropped, and "010" is decimal 10, not
// octal 8.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseVersion,
    ::testing::Values(ParseCase{"twoParts", QStringLiteral("2.1"), 2, 1, 0},
                      ParseCase{"blanksAround", QStringLiteral(" 2.0.9 "), 2, 0, 9},
                      ParseCase{"letters", QStringLiteral("a.b"), 0, 0, 0},
                      ParseCase{"fourParts", QStringLiteral("1.2.3.4"), 1, 2, 3},
                      ParseCase{"oneBadPart", QStringLiteral("3.x.7"), 3, 0, 7},
                      ParseCase{"leadingZeros", QStringLiteral("010.02"), 10, 2, 0},
                      ParseCase{"tooLarge", QStringLiteral("99999999999.1"), 0, 1, 0},
                      ParseCase{"empty", QString(), 0, 0, 0}),
    [](const ::testing::TestParamInfo<ParseCase> &i) { return std::string(i.param.label); });

struct NewerCase {
    const char *label;
    QString a, b;
    bool newer;
};

class VersionNewer : public ::testing::TestWithParam<NewerCase> {};

TEST_P(VersionNewer, ComparesMajorMinorRevision)
{
    EXPECT_EQ(isVersionNewer(GetParam().a, GetParam().b), GetParam().newer);
}

// Parts compare as numbers, not as text: 2.10 is newer than 2.9.9 because 10 > 9. Equal is not
// newer, and 2.1 counts as 2.1.0.
INSTANTIATE_TEST_SUITE_P(
    Table, VersionNewer,
    ::testing::Values(
        NewerCase{"major", QStringLiteral("3.0.0"), QStringLiteral("2.9.9"), true},
        NewerCase{"minor", QStringLiteral("2.10"), QStringLiteral("2.9.9"), true},
        NewerCase{"revision", QStringLiteral("2.1.2"), QStringLiteral("2.1.1"), true},
        NewerCase{"older", QStringLiteral("2.1.1"), QStringLiteral("2.1.2"), false},
        NewerCase{"equal", QStringLiteral("2.1.0"), QStringLiteral("2.1"), false},
        NewerCase{"fourthPartIgnored", QStringLiteral("2.1.0.9"), QStringLiteral("2.1.0"), false},
        NewerCase{"garbageIsZero", QStringLiteral("0.0.1"), QStringLiteral("x"), true}),
    [](const ::testing::TestParamInfo<NewerCase> &i) { return std::string(i.param.label); });

struct RangeCase {
    const char *label;
    // The maximum comes first, as in isOutsideVersionRange. Both have the same type, so swapped
    // bounds would still compile.
    QVariant max, min;
    bool outside;
};

// The app runs as 2.5.0 throughout.
class VersionRange : public ::testing::TestWithParam<RangeCase> {
protected:
    void SetUp() override
    {
        corvalen::toolkit::ServiceLocator::instance().reset();
        corvalen::toolkit::ServiceLocator::instance()
            .registerSingleton<corvalen::platform::PackageInfo>(
                std::make_shared<corvalen::platform::PackageInfo>(corvalen::platform::PackageInfo{
                    QStringLiteral("Corvalen"), QStringLiteral("com.corvalen.macos"),
                    QStringLiteral("2.5.0"), QStringLiteral("250")}));
        resetBuildValuesForTesting();
    }
    void TearDown() override
    {
        corvalen::toolkit::ServiceLocator::instance().reset();
        resetBuildValuesForTesting();
    }
};

TEST_P(VersionRange, OutsideBelowMinOrAboveMax)
{
    const RangeCase &c = GetParam();
    // Every expected result depends on this version, so a case stops here if the setup did not
    // take effect.
    ASSERT_EQ(appVersion(), QStringLiteral("2.5.0"));
    EXPECT_EQ(isOutsideVersionRange(c.max, c.min), c.outside);
    // Cases with two texts are also asked with plain QString arguments, and both ways must agree.
    // Numbers, lists and invalid variants have another type and skip this.
    if (c.max.typeId() == QMetaType::QString && c.min.typeId() == QMetaType::QString) {
        EXPECT_EQ(isOutsideVersionRange(c.max.toString(), c.min.toString()), c.outside);
    }
}

// An invalid QVariant. The null QString in the "noBounds" row differs from it, since a variant
// made from that still has the type QString.
const QVariant kNoBound;

// Both bounds are inclusive, and a shorter one is filled up with zeros, so a maximum of 2.5 still
// admits 2.5.0. A number works like its text: maximum 2 means 2.0.0, which leaves 2.5.0 outside.
// In "minWinsOverMax" the app is under the maximum 9.0 but below the minimum 3.0, and that alone
// puts it outside. A list is ignored; read as a minimum of 9 it would have given true.
INSTANTIATE_TEST_SUITE_P(
    Table, VersionRange,
    ::testing::Values(
        RangeCase{"noBounds", QString(), QString(), false},
        RangeCase{"missingBounds", kNoBound, kNoBound, false},
        RangeCase{"belowMin", QString(), QStringLiteral("2.6"), true},
        RangeCase{"atMin", QString(), QStringLiteral("2.5.0"), false},
        RangeCase{"aboveMax", QStringLiteral("2.4.9"), QString(), true},
        RangeCase{"atMax", QStringLiteral("2.5"), QString(), false},
        RangeCase{"inside", QStringLiteral("3.0"), QStringLiteral("2.0"), false},
        RangeCase{"minWinsOverMax", QStringLiteral("9.0"), QStringLiteral("3.0"), true},
        RangeCase{"numberMaxBelow", QVariant(2), kNoBound, true},
        RangeCase{"numberMaxAbove", QVariant(3), kNoBound, false},
        RangeCase{"decimalMinAbove", kNoBound, QVariant(2.6), true},
        RangeCase{"decimalMaxAbove", QVariant(2.6), kNoBound, false},
        RangeCase{"decimalMaxBelow", QVariant(2.4), kNoBound, true},
        RangeCase{"listIsNoBound", QVariant(QVariantList{1}), QVariant(QVariantList{9}), false}),
    [](const ::testing::TestParamInfo<RangeCase> &i) { return std::string(i.param.label); });

} // namespace versiontests_test
