/*
 * Checks a page tour from its data to its keys. Tables drive the functions that turn a step's JSON
 * config into a background colour, edge positions and a picture rectangle; further tests normalise
 * raw tour records and file the demo service's records by language and page. The last fixture
 * shows a real overlay and walks its focus with key presses. The app key and toursByLanguage() are
 * global, so the test that changes them restores them at its end.
 */
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include "app/foundation/buildvalues.h"
#include "app/ui/pagetour.h"
#include "app/ui/touroverlay.h"
#include "tests/support/buildpaths.h"
#include "tests/support/runtask.h"
#include "toolkit/ui/styledbutton.h"

namespace touroverlay_test {

using namespace corvalen::app;
using Json = nlohmann::ordered_json;

struct ColorCase {
    const char *label;
    Json config;
    QRgb expected;
};

class TourColors : public ::testing::TestWithParam<ColorCase> {};

TEST_P(TourColors, ReadTheBackgroundColour)
{
    EXPECT_EQ(tourBackgroundColor(GetParam().config), GetParam().expected);
}

// Numbers and texts name the same 32-bit ARGB value: 4280391411 is 0xFF2196F3, and the signed text
// -16777216 has the bits of 0xFF000000. Spaces around a text are ignored. A missing or refused
// value gives opaque black. The labels become test names, so they must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, TourColors,
    ::testing::Values(
        ColorCase{"absent", Json::object(), 0xFF000000},
        ColorCase{"hexText", Json{{"backgroundColor", " 0xFF2196F3 "}}, 0xFF2196F3},
        ColorCase{"decimalNumber", Json{{"backgroundColor", 4280391411LL}}, 0xFF2196F3},
        ColorCase{"signedDecimalText", Json{{"backgroundColor", "-16777216"}}, 0xFF000000},
        ColorCase{"hashIsRefused", Json{{"backgroundColor", "#FF2196F3"}}, 0xFF000000},
        ColorCase{"garbage", Json{{"backgroundColor", "blue"}}, 0xFF000000}),
    [](const ::testing::TestParamInfo<ColorCase> &i) { return std::string(i.param.label); });

// An edge without a value is absent, which is not the same as an edge at 0. With bottomFirst, a
// box that names no vertical edge gets bottom 0 instead of top 0.
struct EdgesCase {
    const char *label;
    Json config;
    bool bottomFirst;
    std::optional<qreal> top, bottom, left, right;
    Qt::Alignment skipAlign;
};

class TourPositions : public ::testing::TestWithParam<EdgesCase> {};

TEST_P(TourPositions, ReplaceTheDefaultBoxWhole)
{
    const EdgesCase &c = GetParam();
    // The default is top 0 and right 0. As soon as the config names an edge, the whole default
    // goes: a box with only left has no right edge any more.
    const TourEdges fallback{0, std::nullopt, std::nullopt, 0, std::nullopt};
    const TourEdges e = tourEdges(c.config, "skipPosition", fallback, c.bottomFirst);
    EXPECT_EQ(e.top, c.top);
    EXPECT_EQ(e.bottom, c.bottom);
    EXPECT_EQ(e.left, c.left);
    EXPECT_EQ(e.right, c.right);
    // The alignment needs the raw object besides the parsed edges, since it depends on "align" and
    // on whether the edges were numbers or texts. The contains check is required because
    // operator[] on a const Json must not be given a missing key.
    const Json raw = c.config.contains("skipPosition") ? c.config["skipPosition"] : Json::object();
    EXPECT_EQ(tourSkipAlignment(e, raw), c.skipAlign);
}

// For example, {"left": "12.5"} parses to left 12.5, and top becomes 0 because no vertical edge
// was named. In {"top": "x", "right": 8} the top cannot be parsed, counts as absent and is filled
// with 0 in the same way. Left 30 and right 10 align right as numbers but left as texts, and an
// explicit "align" goes before both.
INSTANTIATE_TEST_SUITE_P(
    Table, TourPositions,
    ::testing::Values(
        EdgesCase{"defaultTopRight", Json::object(), false, 0, std::nullopt, std::nullopt, 0,
                  Qt::AlignRight},
        EdgesCase{"emptyObjectKeepsDefault", Json{{"skipPosition", Json::object()}}, false, 0,
                  std::nullopt, std::nullopt, 0, Qt::AlignRight},
        EdgesCase{"leftOnlyGetsTopZero", Json{{"skipPosition", {{"left", "12.5"}}}}, false, 0,
                  std::nullopt, 12.5, std::nullopt, Qt::AlignLeft},
        EdgesCase{"controlsGetBottomZero", Json{{"skipPosition", {{"left", 4}}}}, true,
                  std::nullopt, 0, 4, std::nullopt, Qt::AlignLeft},
        EdgesCase{"unparsableEdgeIsAbsent", Json{{"skipPosition", {{"top", "x"}, {"right", 8}}}},
                  false, 0, std::nullopt, std::nullopt, 8, Qt::AlignRight},
        EdgesCase{"largerLeftNumberAlignsRight",
                  Json{{"skipPosition", {{"bottom", 3}, {"left", 30}, {"right", 10}}}}, false,
                  std::nullopt, 3, 30, 10, Qt::AlignRight},
        EdgesCase{"bothAsTextsAlignLeft", Json{{"skipPosition", {{"left", "30"}, {"right", "10"}}}},
                  false, 0, std::nullopt, 30, 10, Qt::AlignLeft},
        EdgesCase{"alignWins", Json{{"skipPosition", {{"right", 5}, {"align", "center"}}}}, false,
                  0, std::nullopt, std::nullopt, 5, Qt::AlignHCenter}),
    [](const ::testing::TestParamInfo<EdgesCase> &i) { return std::string(i.param.label); });

// A null fit stands for a config without the "fit" key.
struct FitCase {
    const char *label;
    const char *fit;
    bool largeScreen;
    QRectF expected; // a 200 x 100 picture in a 100 x 100 box at 0,0
};

class TourFits : public ::testing::TestWithParam<FitCase> {};

TEST_P(TourFits, PlaceThePicture)
{
    const FitCase &c = GetParam();
    // A null pointer cannot be made into a JSON string, so that case passes an empty object.
    const Json config = c.fit ? Json{{"fit", c.fit}} : Json::object();
    EXPECT_EQ(
        tourPictureRect(QSizeF(200, 100), QRectF(0, 0, 100, 100), tourFit(config, c.largeScreen)),
        c.expected);
}

// Contain scales by the smaller ratio, min(100/200, 100/100) = 0.5, giving 100 x 50 centred at y =
// (100 - 50) / 2 = 25. Cover takes the larger ratio, 1, so the picture keeps 200 x 100 and starts
// at x = (100 - 200) / 2 = -50. The box is exactly as high as the picture, so fitHeight and none
// give the same rectangle as cover. "Contain" with a capital is unknown and falls back to cover; a
// large screen contains even when the config says cover.
INSTANTIATE_TEST_SUITE_P(
    Table, TourFits,
    ::testing::Values(FitCase{"defaultCover", nullptr, false, QRectF(-50, 0, 200, 100)},
                      FitCase{"contain", "contain", false, QRectF(0, 25, 100, 50)},
                      FitCase{"fill", "fill", false, QRectF(0, 0, 100, 100)},
                      FitCase{"fitHeight", "fitHeight", false, QRectF(-50, 0, 200, 100)},
                      FitCase{"none", "none", false, QRectF(-50, 0, 200, 100)},
                      FitCase{"scaleDown", "scaleDown", false, QRectF(0, 25, 100, 50)},
                      FitCase{"caseMatters", "Contain", false, QRectF(-50, 0, 200, 100)},
                      FitCase{"largeScreenContains", "cover", true, QRectF(0, 25, 100, 50)}),
    [](const ::testing::TestParamInfo<FitCase> &i) { return std::string(i.param.label); });

TEST(TourRecords, NormaliseMediasPagesAndConfig)
{
    const Json raw{{"nid", 7},
                   {"field_medias",
                    "https://x.example/a.png|https://x.example/a.png||https://x.example/b.png|"},
                   {"field_app_page", "home||Store"},
                   {"field_target", "free|"},
                   {"field_next_step_label", "<b>Go &amp; see</b>"},
                   {"field_extra_config", "[1]"}};
    const std::optional<Json> tour = normaliseTourRecord(raw);
    ASSERT_TRUE(tour);
    // The list is split at "|"; empty parts and the repeated address are dropped, and the order is
    // kept.
    EXPECT_EQ((*tour)["field_medias"],
              Json::array({"https://x.example/a.png", "https://x.example/b.png"}));
    EXPECT_EQ((*tour)["field_app_page"], Json::array({"home", "Store"}));
    EXPECT_EQ((*tour)["field_target"], Json::array({"free"}));
    EXPECT_EQ((*tour)["field_next_step_label"], "Go & see");
    // "[1]" is valid JSON but not an object, so it becomes an empty one.
    EXPECT_EQ((*tour)["field_extra_config"], Json::object());
    EXPECT_EQ((*tour)["nid"], 7);

    // A record without an id is refused whether the id is empty or absent, even though its page is
    // valid.
    EXPECT_FALSE(normaliseTourRecord(Json{{"nid", ""}, {"field_app_page", "home"}}));
    EXPECT_FALSE(normaliseTourRecord(Json{{"field_app_page", "home"}}));
}

TEST(DemoTours, FileTheHomeStepsOfBothLanguagesForEachBrand)
{
    for (const char *brand : {"corvalen", "ruvo"}) {
        // Set before filing: both brands read the same files, so the key is what selects the
        // brand's records.
        setAppKey(QString::fromLatin1(brand));
        for (const char *language : {"en", "zh_hans"}) {
            QFile file(corvalen::testing::sourceDir() +
                       QStringLiteral("/tools/demo-service/webcontents/tour.%1.json")
                           .arg(QLatin1String(language)));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << language;
            const Json records = Json::parse(file.readAll().toStdString());
            fileTourRecords(QString::fromLatin1(language),
                            std::vector<Json>(records.begin(), records.end()));
            const auto home = toursByLanguage()
                                  .value(QString::fromLatin1(language))
                                  .value(QStringLiteral("home"));
            // For the second brand the count must still be 2, so no steps of the first may remain
            // in the list. Stopping here also protects the indexing below.
            ASSERT_EQ(home.size(), 2) << brand << " " << language;
            EXPECT_EQ(home[0]["field_medias"].size(), 2u);
            for (const auto &record : home)
                for (const auto &media : record["field_medias"])
                    EXPECT_NE(media.get<std::string>().find(std::string("/tour/") + brand + "/" +
                                                            language + "/"),
                              std::string::npos)
                        << "each brand's own pictures, in the language";
        }
        // Done inside the loop, while this brand's records are the ones filed; the next round
        // files the other brand's.
        if (QLatin1String(brand) == QLatin1String("corvalen")) {
            const auto home =
                toursByLanguage().value(QStringLiteral("en")).value(QStringLiteral("home"));
            EXPECT_EQ(tourBackgroundColor(home[1]["field_extra_config"]), 0xFF0B2239u);
        }
    }
    // Both values outlive the test, so they are put back for whatever runs later in the same
    // process.
    setAppKey(QStringLiteral("corvalen"));
    toursByLanguage().clear();
}

class TourOverlayKeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        TourOverlayOptions o;
        // Two steps are the least that give both a first step without a previous button and a last
        // step that shows the next page's label.
        o.steps = {TourStep{}, TourStep{}};
        o.hasNextPage = true;
        o.nextStepLabel = QStringLiteral("To the store");
        overlay = std::make_unique<TourOverlay>(std::move(o));
        overlay->resize(420, 720);
        overlay->show();
        overlay->activateWindow();
        // A widget reports hasFocus() only in the active window, so the focus checks depend on
        // this wait.
        ASSERT_TRUE(QTest::qWaitForWindowActive(overlay.get()));
        overlay->skipButton()->setFocus();
        corvalen::testing::processEvents();
    }
    std::unique_ptr<TourOverlay> overlay;
};

TEST_F(TourOverlayKeys, MoveFocusAsTheTableSaysAndTheBackKeySkips)
{
    TourOverlay &t = *overlay;
    ASSERT_TRUE(t.skipButton()->hasFocus());
    QTest::keyClick(t.skipButton(), Qt::Key_Down);
    EXPECT_TRUE(t.nextButton()->hasFocus());
    // No previous button on the first step: the left key moves nothing.
    QTest::keyClick(t.nextButton(), Qt::Key_Left);
    // Unchanged focus is the expected result here.
    EXPECT_TRUE(t.nextButton()->hasFocus());
    t.next();
    ASSERT_EQ(t.currentStep(), 1);
    EXPECT_EQ(t.nextButton()->text(), QStringLiteral("To the store"));
    // Focus is set again so that the key checks do not depend on where the step change left it.
    t.nextButton()->setFocus();
    QTest::keyClick(t.nextButton(), Qt::Key_Left);
    EXPECT_TRUE(t.previousButton()->hasFocus());
    QTest::keyClick(t.previousButton(), Qt::Key_Right);
    EXPECT_TRUE(t.nextButton()->hasFocus());
    QTest::keyClick(t.nextButton(), Qt::Key_Up);
    EXPECT_TRUE(t.skipButton()->hasFocus());

    int skipped = 0;
    int finished = 0;
    // Connected before the key press, so that both counters see everything the overlay emits at
    // its end.
    QObject::connect(&t, &TourOverlay::skipped, &t, [&] { ++skipped; });
    QObject::connect(&t, &TourOverlay::finished, &t, [&] { ++finished; });
    // Escape is the back key. It arrives on the last step, where next() would otherwise complete
    // the tour, so a finished count of 0 shows that the skip has already ended it.
    QTest::keyClick(t.skipButton(), Qt::Key_Escape);
    t.next(); // after the end nothing more is told
    EXPECT_EQ(skipped, 1);
    EXPECT_EQ(finished, 0);
}

} // namespace touroverlay_test
