/*
 * Checks how an asset pattern with source, theme and language placeholders becomes the path of an
 * existing file, and that the delivered files are there and load. Most tests swap the file check
 * for a probe that answers from a set and records each path it is asked for, so they can compare
 * the order of the search as well as its result. The last tests use the source tree instead,
 * through the assets_root setting. Probe, cache, build values, theme and settings are shared by
 * the process, so tests clear what they depend on and put back what they change.
 */
#include <QImage>

#include <gtest/gtest.h>

#include "app/foundation/assets.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/buildvalues.h"
#include "platform/settings/settings.h"
#include "tests/support/buildpaths.h"
#include "tests/support/runtask.h"
#include "toolkit/locator/servicelocator.h"

using namespace corvalen::app;
using corvalen::testing::runTask;
using corvalen::testing::waitUntil;

namespace {

// Replaces the file check with a set of paths that count as existing and a log of the paths asked
// for. A test fills m_existing before it resolves anything, because answers are cached, the
// negative ones too.
class AssetsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With no store or package registered, the build values fall back to their defaults unless
        // a test sets them.
        corvalen::toolkit::ServiceLocator::instance().reset();
        resetBuildValuesForTesting();
        clearAssetCacheForTesting();
        setAssetProbeForTesting([this](const QString &path) {
            // Logged before the answer is known, so misses appear in the list along with the hit
            // that ends the search.
            m_tried << path;
            return m_existing.contains(path);
        });
    }
    void TearDown() override
    {
        // The probe captures this fixture, so it must be gone before the object is. An empty
        // function brings back the check against real files, which the tests without this fixture
        // rely on.
        setAssetProbeForTesting({});
        clearAssetCacheForTesting();
        resetBuildValuesForTesting();
    }
    QSet<QString> m_existing;
    QStringList m_tried;
};

// One search: the inputs, the paths that exist and what must come out. Where existing names two
// candidates, the earlier one in the chain has to win; an expected value of nullopt means the
// whole chain was tried without a hit.
struct ResolveRow {
    const char *name;
    QString path;
    QString theme;
    QString source;
    QString language;
    QStringList existing;
    std::optional<QString> expected;
    QStringList tried; // every candidate tried, in order
};

class ResolveAsset : public AssetsTest, public ::testing::WithParamInterface<ResolveRow> {};

TEST_P(ResolveAsset, TriesFallbacksInOrder)
{
    const ResolveRow &row = GetParam();
    m_existing = QSet<QString>(row.existing.begin(), row.existing.end());
    // The star unwraps what runTask returns; the path inside is itself optional, so a failed
    // search compares equal to nullopt.
    EXPECT_EQ(*runTask(resolveAssetPath(row.path, row.theme, row.source, row.language)),
              row.expected);
    EXPECT_EQ(m_tried, row.tried);

    // The answer, found or not, is cached under the filled-in path: nothing is tried again.
    m_tried.clear();
    // Emptied so that a second search could not find the file again: the same answer can then come
    // only from the cache.
    m_existing.clear();
    EXPECT_EQ(*runTask(resolveAssetPath(row.path, row.theme, row.source, row.language)),
              row.expected);
    EXPECT_TRUE(m_tried.isEmpty());
}

// The language placeholder brings its own underscore, so the pattern has none: "logo{{lang}}.png"
// becomes "logo_en.png" for "en" and "logo.png" without a language.
const QString kLogo = QStringLiteral("assets/images/alias/{{source}}/logo{{lang}}.png");
// The search order when the source is the product itself. In the source's folder come the file
// with its language, the file without it and icon.png; then the folder's name as a file, and last
// the bare file name directly under assets/images, with and without the language. The rows below
// pick entries by index, so a change of order here changes their meaning.
const QStringList kLogoChainProduct = {QStringLiteral("assets/images/alias/corvalen/logo_en.png"),
                                       QStringLiteral("assets/images/alias/corvalen/logo.png"),
                                       QStringLiteral("assets/images/alias/corvalen/icon.png"),
                                       QStringLiteral("assets/images/alias/corvalen.png"),
                                       QStringLiteral("assets/images/logo_en.png"),
                                       QStringLiteral("assets/images/logo.png")};
// The order for a source of two names joined by a bar. The joined text is first tried as one
// literal name, then each part, then the product, with four candidates apiece: 0 to 3 for "a|b", 4
// to 7 for "a", 8 to 11 for "b" and 12 to 15 for the product. The two bare file names close the
// list at 16 and 17, after all the sources.
const QStringList kLogoChainTwoSources = {
    QStringLiteral("assets/images/alias/a|b/logo_zh.png"),
    QStringLiteral("assets/images/alias/a|b/logo.png"),
    QStringLiteral("assets/images/alias/a|b/icon.png"),
    QStringLiteral("assets/images/alias/a|b.png"),
    QStringLiteral("assets/images/alias/a/logo_zh.png"),
    QStringLiteral("assets/images/alias/a/logo.png"),
    QStringLiteral("assets/images/alias/a/icon.png"),
    QStringLiteral("assets/images/alias/a.png"),
    QStringLiteral("assets/images/alias/b/logo_zh.png"),
    QStringLiteral("assets/images/alias/b/logo.png"),
    QStringLiteral("assets/images/alias/b/icon.png"),
    QStringLiteral("assets/images/alias/b.png"),
    QStringLiteral("assets/images/alias/corvalen/logo_zh.png"),
    QStringLiteral("assets/images/alias/corvalen/logo.png"),
    QStringLiteral("assets/images/alias/corvalen/icon.png"),
    QStringLiteral("assets/images/alias/corvalen.png"),
    QStringLiteral("assets/images/logo_zh.png"),
    QStringLiteral("assets/images/logo.png")};

// The search stops at its first hit, so a hit at index k means k + 1 paths tried.
// TwoSourcesSecondName finds index 8 and therefore expects the first 9.
QStringList firstOf(const QStringList &chain, int n)
{
    return chain.mid(0, n);
}

// The single-source rows move the hit down the chain one step at a time until nothing is left.
// RepeatedSourceNamesOnce has "x|corvalen|x": the joined text, "x" and the product give three
// candidates each, since the pattern has no language, and the bare name makes ten; neither the
// second "x" nor the product is tried again. The two theme rows have no source placeholder, so the
// icon and folder-name steps drop out, and the theme stays in the file name even for the bare
// candidates, as in "ruvo_bg.png".
INSTANTIATE_TEST_SUITE_P(
    Rows, ResolveAsset,
    ::testing::Values(ResolveRow{"ExactMatch",
                                 kLogo,
                                 QStringLiteral("corvalen"),
                                 QStringLiteral("corvalen"),
                                 QStringLiteral("en"),
                                 {kLogoChainProduct[0]},
                                 kLogoChainProduct[0],
                                 firstOf(kLogoChainProduct, 1)},
                      ResolveRow{"LanguageRemoved",
                                 kLogo,
                                 QStringLiteral("corvalen"),
                                 QStringLiteral("corvalen"),
                                 QStringLiteral("en"),
                                 {kLogoChainProduct[1], kLogoChainProduct[5]},
                                 kLogoChainProduct[1],
                                 firstOf(kLogoChainProduct, 2)},
                      ResolveRow{"SourceIcon",
                                 kLogo,
                                 QStringLiteral("corvalen"),
                                 QStringLiteral("corvalen"),
                                 QStringLiteral("en"),
                                 {kLogoChainProduct[2], kLogoChainProduct[3]},
                                 kLogoChainProduct[2],
                                 firstOf(kLogoChainProduct, 3)},
                      ResolveRow{"SourceFile",
                                 kLogo,
                                 QStringLiteral("corvalen"),
                                 QStringLiteral("corvalen"),
                                 QStringLiteral("en"),
                                 {kLogoChainProduct[3]},
                                 kLogoChainProduct[3],
                                 firstOf(kLogoChainProduct, 4)},
                      ResolveRow{"BareFileName",
                                 kLogo,
                                 QStringLiteral("corvalen"),
                                 QStringLiteral("corvalen"),
                                 QStringLiteral("en"),
                                 {kLogoChainProduct[4]},
                                 kLogoChainProduct[4],
                                 firstOf(kLogoChainProduct, 5)},
                      ResolveRow{"BareFileNameWithoutLanguage",
                                 kLogo,
                                 QStringLiteral("corvalen"),
                                 QStringLiteral("corvalen"),
                                 QStringLiteral("en"),
                                 {kLogoChainProduct[5]},
                                 kLogoChainProduct[5],
                                 kLogoChainProduct},
                      ResolveRow{"NothingFound",
                                 kLogo,
                                 QStringLiteral("corvalen"),
                                 QStringLiteral("corvalen"),
                                 QStringLiteral("en"),
                                 {},
                                 std::nullopt,
                                 kLogoChainProduct},
                      ResolveRow{"TwoSourcesFirstName",
                                 kLogo,
                                 QStringLiteral("corvalen"),
                                 QStringLiteral("a|b"),
                                 QStringLiteral("zh"),
                                 {kLogoChainTwoSources[5], kLogoChainTwoSources[8]},
                                 kLogoChainTwoSources[5],
                                 firstOf(kLogoChainTwoSources, 6)},
                      ResolveRow{"TwoSourcesSecondName",
                                 kLogo,
                                 QStringLiteral("corvalen"),
                                 QStringLiteral("a|b"),
                                 QStringLiteral("zh"),
                                 {kLogoChainTwoSources[8], kLogoChainTwoSources[12]},
                                 kLogoChainTwoSources[8],
                                 firstOf(kLogoChainTwoSources, 9)},
                      ResolveRow{"TwoSourcesThenProduct",
                                 kLogo,
                                 QStringLiteral("corvalen"),
                                 QStringLiteral("a|b"),
                                 QStringLiteral("zh"),
                                 {kLogoChainTwoSources[13]},
                                 kLogoChainTwoSources[13],
                                 firstOf(kLogoChainTwoSources, 14)},
                      ResolveRow{"TwoSourcesNothing",
                                 kLogo,
                                 QStringLiteral("corvalen"),
                                 QStringLiteral("a|b"),
                                 QStringLiteral("zh"),
                                 {},
                                 std::nullopt,
                                 kLogoChainTwoSources},
                      ResolveRow{"RepeatedSourceNamesOnce",
                                 QStringLiteral("assets/images/alias/{{source}}/flag.png"),
                                 QStringLiteral("corvalen"),
                                 QStringLiteral("x|corvalen|x"),
                                 QStringLiteral("en"),
                                 {},
                                 std::nullopt,
                                 {QStringLiteral("assets/images/alias/x|corvalen|x/flag.png"),
                                  QStringLiteral("assets/images/alias/x|corvalen|x/icon.png"),
                                  QStringLiteral("assets/images/alias/x|corvalen|x.png"),
                                  QStringLiteral("assets/images/alias/x/flag.png"),
                                  QStringLiteral("assets/images/alias/x/icon.png"),
                                  QStringLiteral("assets/images/alias/x.png"),
                                  QStringLiteral("assets/images/alias/corvalen/flag.png"),
                                  QStringLiteral("assets/images/alias/corvalen/icon.png"),
                                  QStringLiteral("assets/images/alias/corvalen.png"),
                                  QStringLiteral("assets/images/flag.png")}},
                      ResolveRow{"ThemeWithoutSourceOrLanguage",
                                 QStringLiteral("assets/images/themes/{{theme}}/vip_badge.png"),
                                 QStringLiteral("ruvo"),
                                 QStringLiteral("corvalen"),
                                 QStringLiteral("en"),
                                 {QStringLiteral("assets/images/vip_badge.png")},
                                 QStringLiteral("assets/images/vip_badge.png"),
                                 {QStringLiteral("assets/images/themes/ruvo/vip_badge.png"),
                                  QStringLiteral("assets/images/vip_badge.png")}},
                      ResolveRow{"ThemedFileNameKeepsTheme",
                                 QStringLiteral("assets/images/x/{{theme}}_bg{{lang}}.png"),
                                 QStringLiteral("ruvo"),
                                 QStringLiteral("corvalen"),
                                 QStringLiteral("en"),
                                 {},
                                 std::nullopt,
                                 {QStringLiteral("assets/images/x/ruvo_bg_en.png"),
                                  QStringLiteral("assets/images/x/ruvo_bg.png"),
                                  QStringLiteral("assets/images/ruvo_bg_en.png"),
                                  QStringLiteral("assets/images/ruvo_bg.png")}}),
    [](const auto &info) { return std::string(info.param.name); });

// Filling is plain text replacement and asks the probe nothing. The first case shows the
// underscore that comes with the language, "l{{lang}}" giving "l_en".
TEST_F(AssetsTest, PlaceholdersAreFilledInOrder)
{
    EXPECT_EQ(fillAssetPlaceholders(QStringLiteral("a/{{source}}/{{theme}}/l{{lang}}.png"),
                                    QStringLiteral("ruvo"), QStringLiteral("s"),
                                    QStringLiteral("en")),
              QStringLiteral("a/s/ruvo/l_en.png"));
    // Without a language both placeholders vanish together with their underscores, which is how
    // the candidates without a language get their names.
    EXPECT_EQ(fillAssetPlaceholders(QStringLiteral("l{{lang}}{{lang}}.png"), QString(), QString(),
                                    std::nullopt),
              QStringLiteral("l.png"));
    // Source first, theme last: a theme placeholder brought in by the source is filled too.
    EXPECT_EQ(fillAssetPlaceholders(QStringLiteral("{{source}}"), QStringLiteral("t"),
                                    QStringLiteral("{{theme}}"), QStringLiteral("en")),
              QStringLiteral("t"));
}

// resolveAsset takes only the pattern and gets the other three inputs from the build values and
// the brand theme. Each of them is set to something other than its default here, so a value that
// was not picked up would lead to a different path.
TEST_F(AssetsTest, DefaultsAreThemeSourceAndLanguageInForce)
{
    setAppKey(QStringLiteral("ruvo"));
    // The theme is chosen when it is reset and not when the key changes, so the reset must follow
    // setAppKey for "ruvo" to fill the theme placeholder.
    resetBrandTheme();
    setAppSource(QStringLiteral("partner"));
    setCurrentLanguage(QStringLiteral("ja"));
    m_existing = {QStringLiteral("assets/images/alias/partner/ruvo_ja.png")};
    EXPECT_EQ(*runTask(resolveAsset(
                  QStringLiteral("assets/images/alias/{{source}}/{{theme}}{{lang}}.png"))),
              QStringLiteral("assets/images/alias/partner/ruvo_ja.png"));
    // TearDown does not call resetBrandTheme, so the product's theme is put back here for the
    // tests that follow.
    setAppKey(QStringLiteral("corvalen"));
    resetBrandTheme();
}

// The icon is the answer of last resort and is not looked up: it comes back here although the
// probe does not list it as existing.
TEST_F(AssetsTest, OrIconGivesTheIconForNothingFound)
{
    setAppKey(QStringLiteral("corvalen"));
    resetBrandTheme();
    EXPECT_EQ(*runTask(resolveAssetOrIcon(QStringLiteral("assets/images/none{{lang}}.png"))),
              QString::fromLatin1(kIconAsset));
    // Uses a path not asked for before, because the miss above is now cached and would hide a file
    // added later under the same name.
    m_existing = {QStringLiteral("assets/images/some.png")};
    EXPECT_EQ(*runTask(resolveAssetOrIcon(QStringLiteral("assets/images/some.png"))),
              QStringLiteral("assets/images/some.png"));
}

// resolveAssetCached is the form for callers that cannot wait. It returns at once, with the icon
// until the search it started has an answer, so a caller has to ask again to get the real path.
TEST_F(AssetsTest, CachedGivesIconFirstThenTheResolvedPath)
{
    setAppKey(QStringLiteral("corvalen"));
    resetBrandTheme();
    m_existing = {QStringLiteral("assets/images/alias/corvalen/flag.png")};
    const QString path = QStringLiteral("assets/images/alias/{{source}}/flag.png");
    EXPECT_EQ(resolveAssetCached(path), QString::fromLatin1(kIconAsset));
    // Each poll is another call with the same pattern; the log checked below shows that all of
    // them together caused a single probe.
    ASSERT_TRUE(
        waitUntil([&]() { return resolveAssetCached(path) != QString::fromLatin1(kIconAsset); }));
    EXPECT_EQ(resolveAssetCached(path), QStringLiteral("assets/images/alias/corvalen/flag.png"));
    EXPECT_EQ(m_tried, QStringList{QStringLiteral("assets/images/alias/corvalen/flag.png")});

    // A negative answer is cached too and gives the icon without trying again.
    const QString none = QStringLiteral("assets/images/none.png");
    resolveAssetCached(none);
    // The icon stands both for "not known yet" and for "not found", so the return value cannot
    // show when the search has run. The wait watches the probe's log instead.
    ASSERT_TRUE(waitUntil([&]() { return m_tried.contains(none); }));
    m_tried.clear();
    EXPECT_EQ(resolveAssetCached(none), QString::fromLatin1(kIconAsset));
    EXPECT_TRUE(m_tried.isEmpty());
}

// A country code, the set of codes to be shown with the brand's own flag, and a switch that shows
// that flag whatever the code is.
struct FlagRow {
    const char *name;
    QString country;
    QSet<QString> aliasCodes;
    bool masking;
    QString expected;
};

class FlagAsset : public AssetsTest, public ::testing::WithParamInterface<FlagRow> {};

// flagAssetPath returns a string directly and needs the brand's flag already resolved. If that
// were still pending, the alias rows could get the icon instead of the flag.
TEST_P(FlagAsset, NormalisedCodeOrAliasFlag)
{
    setAppKey(QStringLiteral("corvalen"));
    resetBrandTheme();
    // Only the brand's flag exists for the probe, yet the country rows still expect their paths: a
    // country flag is named without checking that the file is there.
    m_existing = {QStringLiteral("assets/images/alias/corvalen/flag.png")};
    // Resolve the alias flag first, so the cached form answers at once.
    runTask(resolveAsset(QStringLiteral("assets/images/alias/{{source}}/flag.png")));
    EXPECT_EQ(flagAssetPath(GetParam().country, GetParam().aliasCodes, GetParam().masking),
              GetParam().expected);
}

// The alias pattern with its source filled by the default "corvalen"; it must match the path the
// test puts into m_existing.
const QString kAliasFlag = QStringLiteral("assets/images/alias/corvalen/flag.png");

// The code is normalised before it is compared with the alias set: lower case, cut at the
// underscore, and "tw" turned into "cn". So "XX_1" matches "xx", and "tw" matches a set that holds
// only "cn". An empty code is not an error and gives the file name ".png".
INSTANTIATE_TEST_SUITE_P(
    Rows, FlagAsset,
    ::testing::Values(
        FlagRow{
            "Plain", QStringLiteral("JP"), {}, false, QStringLiteral("assets/images/flag/jp.png")},
        FlagRow{"TaiwanAsChina",
                QStringLiteral("TW"),
                {},
                false,
                QStringLiteral("assets/images/flag/cn.png")},
        FlagRow{"SuffixDropped",
                QStringLiteral("us_west"),
                {},
                false,
                QStringLiteral("assets/images/flag/us.png")},
        FlagRow{"Empty", QString(), {}, false, QStringLiteral("assets/images/flag/.png")},
        FlagRow{"AliasCode", QStringLiteral("XX_1"), {QStringLiteral("xx")}, false, kAliasFlag},
        FlagRow{"TaiwanAliasedAsChina",
                QStringLiteral("tw"),
                {QStringLiteral("cn")},
                false,
                kAliasFlag},
        FlagRow{"MaskingOn", QStringLiteral("jp"), {}, true, kAliasFlag}),
    [](const auto &info) { return std::string(info.param.name); });

// The delivered assets: what the resolution relies on exists for both brands and loads.
class DeliveredAssets : public ::testing::TestWithParam<const char *> {};

// Goes through assetFile, the same step from asset path to file that the app uses, with the source
// tree as root. A file that is present but cannot be decoded fails too, because QImage is then
// null.
TEST_P(DeliveredAssets, ExistAndLoad)
{
    setAssetProbeForTesting({});
    corvalen::platform::Settings::instance().setForTesting(
        "assets_root", corvalen::testing::sourceDir().toStdString());
    const QString file = assetFile(QString::fromLatin1(GetParam()));
    ASSERT_FALSE(file.isEmpty()) << GetParam();
    QImage image(file);
    EXPECT_FALSE(image.isNull()) << GetParam();
    // Settings is a singleton, so an override left in place would also reach later tests.
    corvalen::platform::Settings::instance().clearForTesting();
}

// The second brand has no background here, in line with its theme, which names none. Its logo is
// listed without an English variant, and the last test in this file depends on that fallback.
INSTANTIATE_TEST_SUITE_P(
    Layout, DeliveredAssets,
    ::testing::Values(
        "assets/images/icon.png", "assets/images/logo.png",
        "assets/images/themes/corvalen/background.jpg",
        "assets/images/themes/corvalen/vip_badge.png", "assets/images/themes/ruvo/vip_badge.png",
        "assets/images/alias/corvalen/logo.png", "assets/images/alias/corvalen/logo_en.png",
        "assets/images/alias/corvalen/flag.png", "assets/images/alias/corvalen/icon.png",
        "assets/images/alias/ruvo/logo.png", "assets/images/alias/ruvo/flag.png",
        "assets/images/alias/ruvo/icon.png", "assets/images/alias/ruvo.png",
        "assets/images/flag/cn.png", "assets/images/flag/us.png", "assets/images/flag/jp.png"),
    [](const auto &info) {
        std::string name = info.param;
        // GoogleTest accepts only letters, digits and underscores in these names and requires them
        // to be unique. "assets/images/logo.png" becomes "assets_images_logo_png"; two paths that
        // differ only in punctuation would clash. The cast is needed because isalnum is undefined
        // for negative char values.
        for (char &c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

// Three forms are turned down: a path that begins with assets/ but steps out through "..", an
// absolute path, and a relative path outside assets/. The refusal is an empty string, which
// callers have to check for before opening anything.
TEST(DeliveredAssetFiles, PathsCannotClimbOut)
{
    EXPECT_EQ(assetFile(QStringLiteral("assets/../CMakeLists.txt")), QString());
    EXPECT_EQ(assetFile(QStringLiteral("/etc/passwd")), QString());
    EXPECT_EQ(assetFile(QStringLiteral("CMakeLists.txt")), QString());
}

// Sets no probe of its own, so the search looks at the files under assets_root. The English logo
// of the second brand does not exist, so the second candidate, without the language, is the
// answer.
TEST(DeliveredAssetFiles, RealProbeResolvesTheSecondBrandsLogo)
{
    // Answers are cached by filled path alone, whichever probe gave them, so one left over from a
    // fake probe would be returned here.
    clearAssetCacheForTesting();
    corvalen::platform::Settings::instance().setForTesting(
        "assets_root", corvalen::testing::sourceDir().toStdString());
    EXPECT_EQ(*runTask(resolveAssetPath(
                  QStringLiteral("assets/images/alias/{{source}}/logo{{lang}}.png"),
                  QStringLiteral("ruvo"), QStringLiteral("ruvo"), QStringLiteral("en"))),
              QStringLiteral("assets/images/alias/ruvo/logo.png"));
    // Theme and source differ on purpose: the folder under themes must follow the theme, "ruvo",
    // and not the source.
    EXPECT_EQ(*runTask(resolveAssetPath(
                  QStringLiteral("assets/images/themes/{{theme}}/vip_badge.png"),
                  QStringLiteral("ruvo"), QStringLiteral("corvalen"), QStringLiteral("en"))),
              QStringLiteral("assets/images/themes/ruvo/vip_badge.png"));
    corvalen::platform::Settings::instance().clearForTesting();
    // Drops the answers taken from real files, so that they cannot stand in for a later search
    // with another root or probe.
    clearAssetCacheForTesting();
}

} // namespace
