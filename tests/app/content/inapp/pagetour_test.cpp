/*
 * Runs page tours end to end: a test serves "tour" records, starts the app, loads the tours and
 * then drives the overlay with real clicks and keys. Requests come from a page opening or from a
 * direct showPageTour call, and the overlay appears later through the event loop, so its arrival
 * is waited for rather than asserted at once. Tours already seen are kept under the store key
 * "tours" as a JSON object of page name to record ids, which later requests consult. Records have
 * to be served before the load, and the app key set before the app is started.
 */
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "app/content/state/adselection.h"
#include "app/foundation/buildvalues.h"
#include "app/service/apiclient.h"
#include "app/shell/homepage.h"
#include "app/ui/confirmdialog.h"
#include "app/ui/gotoroute.h"
#include "app/ui/touroverlay.h"
#include "tests/app/content/tours/toursfixture.h"
#include "toolkit/ui/styledbutton.h"

namespace pagetour_test {

using namespace corvalen::app;
using namespace corvalen::testing;

// Given as the target of every record built here, so that the audience is not what decides whether
// a tour shows.
const char *const kEveryone = "anonymous|guest|free";

// Builds one served record. Medias and pages are lists separated by "|", and field_extra_config is
// JSON held as text inside the JSON record, not a nested object. The colour is pasted into that
// text unescaped, so it must be plain, as in "0xFF112233", which the overlay reports as the number
// 0xFF112233.
Json tourRecord(const char *nid, const QString &medias, const char *pages, const char *color)
{
    return Json{{"nid", nid},
                {"title", "Tour"},
                {"field_medias", medias.toStdString()},
                {"field_app_page", pages},
                {"field_target", kEveryone},
                {"field_extra_config",
                 std::string(R"({"backgroundColor":")") + color + R"(","backgroundOpacity":0.5})"}};
}

// Shared helpers for the tests below. The parameterised suites derive from it, so they work on the
// same served records and the same store.
class PageTours : public ContentFixture {
protected:
    // Two home records: pictures a and b, then c.
    void serveHomeTours()
    {
        const QString a = servePicture(QStringLiteral("tour/a.png"), Qt::red);
        const QString b = servePicture(QStringLiteral("tour/b.png"), Qt::green);
        const QString c = servePicture(QStringLiteral("tour/c.png"), Qt::blue);
        // The first record lists a, b, a and ends with a separator. The repeated picture and the
        // empty last part give no step, so it yields two steps and the second record one: three in
        // all on home. The second record also names nodes, which lets a test check that being seen
        // counts per page.
        serve("tour", "en",
              Json::array(
                  {tourRecord("11",
                              a + QLatin1Char('|') + b + QLatin1Char('|') + a + QLatin1Char('|'),
                              "home", "0xFF112233"),
                   tourRecord("12", c, "home|nodes", "0xFF445566")}));
    }

    TourOverlay *overlay() { return currentTourOverlay(); }

    // False covers both a task that ended without a value and one that reported false, as a
    // repeated load does when nothing is due yet.
    bool load() { return runTask(loadPageTours(QStringLiteral("en"))).value_or(false); }

    // Gives a null Json when the key is absent, which differs from any expected object, so a
    // missing write shows up as a failed comparison.
    Json storedTours()
    {
        const std::optional<QString> text = m_store->getString(QStringLiteral("tours"));
        return text ? Json::parse(text->toStdString()) : Json();
    }
};

TEST_F(PageTours, HomeOpenedBeforeTheReplyShowsThreeStepsAndFinishingMarksBothSeen)
{
    // Here the page asks first and the tours come second, so the load itself has to wake the
    // waiting request.
    serveHomeTours();
    app();
    ASSERT_TRUE(pageTourCalls().contains(QStringLiteral("home")));
    processEvents();
    EXPECT_EQ(overlay(), nullptr); // nothing loaded yet: the home page waits

    ASSERT_TRUE(load());
    ASSERT_TRUE(waitUntil([&] { return overlay() != nullptr; }));
    TourOverlay *tour = overlay();
    EXPECT_TRUE(tourShowing());
    ASSERT_EQ(tour->stepCount(), 3);
    EXPECT_EQ(tour->stepColor(), 0xFF112233u);
    EXPECT_FALSE(tour->previousButton()->isVisible());
    EXPECT_EQ(tour->nextButton()->text(), QStringLiteral("Next"));

    QTest::mouseClick(tour->nextButton(), Qt::LeftButton);
    EXPECT_EQ(tour->currentStep(), 1);
    EXPECT_EQ(tour->stepColor(), 0xFF112233u); // b comes from the first record
    EXPECT_TRUE(tour->previousButton()->isVisible());
    QTest::mouseClick(tour->nextButton(), Qt::LeftButton);
    // The third step comes from the second record, so the colour changes in the middle of one
    // overlay.
    EXPECT_EQ(tour->stepColor(), 0xFF445566u);
    EXPECT_EQ(tour->nextButton()->text(), QStringLiteral("Got it"));
    // Reaching the last step stores nothing yet; the ids are written when the tour is finished.
    EXPECT_TRUE(m_store->getString(QStringLiteral("tours")) == std::nullopt);

    QTest::mouseClick(tour->nextButton(), Qt::LeftButton);
    // Waits for both effects, as the overlay going away does not prove that the store has been
    // written.
    ASSERT_TRUE(waitUntil(
        [&] { return overlay() == nullptr && m_store->containsKey(QStringLiteral("tours")); }));
    EXPECT_FALSE(tourShowing());
    EXPECT_EQ(storedTours(), (Json{{"home", Json::array({"11", "12"})}}));
    EXPECT_TRUE(toursForPage(QStringLiteral("home")).isEmpty());
    // Record 12 is also meant for nodes. It was marked seen under home alone, so it is still due
    // there.
    EXPECT_EQ(toursForPage(QStringLiteral("nodes")).size(), 1);
}

// The first launch: tours arrive during the start-up, and the home page opens after them
// through the router. Its tour is weighed once the navigation has settled.
TEST_F(PageTours, AHomeOpenedAfterToursArrivedShowsItsTourOnce)
{
    serveHomeTours();
    // Empties the record of calls so that the count of one at the end covers this launch only.
    clearPageTourCallsForTesting();
    m_app = std::make_unique<AppRootFixture>(m_appKey, false);
    ASSERT_TRUE(load());
    // The load has finished while the app is still at its start-up route, which is what puts the
    // tours ahead of the home page.
    EXPECT_EQ(m_app->router().location(), QStringLiteral("/init"));
    startupDone().complete();
    m_app->router().go(QStringLiteral("/"));
    ASSERT_TRUE(waitUntil([&] { return overlay() != nullptr; }));
    EXPECT_EQ(m_app->router().location(), QStringLiteral("/"));
    EXPECT_EQ(overlay()->stepCount(), 3);
    EXPECT_EQ(pageTourCalls().count(QStringLiteral("home")), 1);
    EXPECT_EQ(m_app->root->rootNavigator()->overlays().size(), 1);
}

struct SeenMergeCase {
    // Becomes part of the test name, so it must be unique within its table and hold only
    // characters that are valid there.
    const char *label;
    const char *stored; // the "tours" text before the tour, or null
    const char *after;  // as JSON
};

class SeenToursMerge : public PageTours, public ::testing::WithParamInterface<SeenMergeCase> {};

// Marking a tour seen adds its ids to what the page's list held, keeps other pages' lists
// and repeats no id.
TEST_P(SeenToursMerge, KeepsWhatWasStoredAndAddsTheTourOnce)
{
    const SeenMergeCase &c = GetParam();
    // The text has to be in the store before the tour is asked for. A null leaves the key absent,
    // which is a different case from unreadable text.
    if (c.stored) {
        ASSERT_TRUE(
            runTask(m_store->setString(QStringLiteral("tours"), QString::fromLatin1(c.stored)))
                .value_or(false));
    }
    serveHomeTours();
    app();
    ASSERT_TRUE(load());
    ASSERT_TRUE(waitUntil([&] { return overlay() != nullptr; }));
    // Clicks through to the end without assuming a step count: three clicks when nothing was seen,
    // fewer when a record was already seen and is left out. The limit of five keeps an overlay
    // that will not close from looping for ever.
    for (int i = 0; i < 5 && overlay(); ++i) {
        QPointer<TourOverlay> tour = overlay();
        QTest::mouseClick(tour->nextButton(), Qt::LeftButton);
        processEvents();
    }
    // An overlay that is hidden but not yet deleted counts as closed here.
    ASSERT_TRUE(
        waitUntil([&] { return (!overlay() || !overlay()->isVisible()) && !tourShowing(); }));
    processEvents();
    EXPECT_EQ(storedTours(), Json::parse(c.after));
}

// The stored 9 is a number, not a string, and must come back unchanged. In the third row 12 is
// seen under nodes, yet it is still shown and added under home. Text that is not JSON counts as
// nothing seen and is replaced.
INSTANTIATE_TEST_SUITE_P(
    Table, SeenToursMerge,
    ::testing::Values(SeenMergeCase{"nothingStored", nullptr, R"({"home": ["11", "12"]})"},
                      SeenMergeCase{"otherPagesKept", R"({"store": [9]})",
                                    R"({"store": [9], "home": ["11", "12"]})"},
                      SeenMergeCase{"earlierEntriesFirst", R"({"home": ["5"], "nodes": ["12"]})",
                                    R"({"home": ["5", "11", "12"], "nodes": ["12"]})"},
                      SeenMergeCase{"seenOneNotRepeated", R"({"home": ["5", "11"]})",
                                    R"({"home": ["5", "11", "12"]})"},
                      SeenMergeCase{"unreadableStored", "not json", R"({"home": ["11", "12"]})"}),
    [](const ::testing::TestParamInfo<SeenMergeCase> &i) { return std::string(i.param.label); });

TEST_F(PageTours, NoTourStartsWhileAnAdPopupIsOpen)
{
    serveHomeTours();
    app();
    // Raises the count of open popups. The matching -1 below must follow, or the later request
    // would be held back as well.
    addOpenAdPopup(1);
    ASSERT_TRUE(load());
    // Runs the event loop twice, so that work queued by the first pass also gets its turn before
    // the absence of an overlay is asserted.
    processEvents();
    processEvents();
    EXPECT_EQ(overlay(), nullptr);
    EXPECT_FALSE(tourShowing());
    addOpenAdPopup(-1);

    // The next opening of the page asks again.
    showPageTour(app().topPage(), QStringLiteral("home"));
    ASSERT_TRUE(waitUntil([&] { return overlay() != nullptr; }));
}

TEST_F(PageTours, SkipMarksSeenAndTheResetShowsTheTourAgain)
{
    serveHomeTours();
    app();
    ASSERT_TRUE(load());
    ASSERT_TRUE(waitUntil([&] { return overlay() != nullptr; }));
    // Escape on the skip button leaves at the first step, yet the ids of both records are stored,
    // including the one whose picture was never reached.
    QTest::keyClick(overlay()->skipButton(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil(
        [&] { return overlay() == nullptr && m_store->containsKey(QStringLiteral("tours")); }));
    EXPECT_EQ(storedTours()["home"], Json::array({"11", "12"}));

    showPageTour(app().topPage(), QStringLiteral("home"));
    processEvents();
    processEvents();
    EXPECT_EQ(overlay(), nullptr); // seen

    // The reset is a route that opens a confirmation; the stored key goes only after the confirm
    // button is clicked.
    goToRoute(app().topPage(), QStringLiteral("toursReset"));
    ConfirmDialog *dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        auto *route = app().root->rootNavigator()->currentRoute();
        // The current route may still be another page while the dialog opens, so the cast gives
        // null and the wait goes on.
        dialog = route ? qobject_cast<ConfirmDialog *>(route->page()) : nullptr;
        return dialog != nullptr;
    }));
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !m_store->containsKey(QStringLiteral("tours")); }));
    // The next opening of home asks again, and the tour is back.
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<HomePage *>(app().topPage()) != nullptr; }));
    // The request names the page on top, so the dialog has to be gone and home back on top before
    // this call.
    showPageTour(app().topPage(), QStringLiteral("home"));
    ASSERT_TRUE(waitUntil([&] { return overlay() != nullptr; }));
    EXPECT_EQ(overlay()->stepCount(), 3);
}

TEST_F(PageTours, APageClosedWhileWaitingIsLeftAloneWhenToursArrive)
{
    serve("tour", "en",
          Json::array({tourRecord("21", QStringLiteral("/tour/s.png"), "about", "0xFF000000")}));
    app();
    app().router().go(QStringLiteral("/about"));
    processEvents();
    corvalen::toolkit::Page *first = app().topPage();
    ASSERT_NE(first, nullptr);
    // The request waits for this page object, not for the route name. Opening the same route again
    // makes a new page that does not inherit it.
    showPageTour(first, QStringLiteral("about"));
    // The page closes and the same route opens again without asking.
    app().router().go(QStringLiteral("/"));
    processEvents();
    app().router().go(QStringLiteral("/about"));
    processEvents();
    ASSERT_NE(app().topPage(), first);

    ASSERT_TRUE(load());
    processEvents();
    processEvents();
    EXPECT_EQ(overlay(), nullptr);
    EXPECT_FALSE(tourShowing());

    // Asked by the page on screen, it shows.
    showPageTour(app().topPage(), QStringLiteral("about"));
    ASSERT_TRUE(waitUntil([&] { return overlay() != nullptr; }));
}

TEST_F(PageTours, AnotherPagesRequestIsDroppedWhileATourShows)
{
    serveHomeTours();
    app();
    ASSERT_TRUE(load());
    ASSERT_TRUE(waitUntil([&] { return overlay() != nullptr; }));
    TourOverlay *shown = overlay();
    showPageTour(app().topPage(), QStringLiteral("home"));
    processEvents();
    processEvents();
    // The same pointer shows that the running tour was not replaced, and the single overlay that
    // no second one was stacked on it.
    EXPECT_EQ(overlay(), shown);
    EXPECT_EQ(app().root->rootNavigator()->overlays().size(), 1);
}

TEST_F(PageTours, LoadingAnotherLanguageAlsoLoadsTheCurrentOne)
{
    serveHomeTours();
    serve("tour", "zh_hans",
          Json::array({tourRecord("31", QStringLiteral("/tour/z.png"), "home", "0xFF000000")}));
    // Only zh_hans is asked for, but the en records are fetched in the same task. The result is
    // kept by language and then by page, and both en records list home, hence two.
    EXPECT_TRUE(runTask(loadPageTours(QStringLiteral("zh_hans"))).value_or(false));
    EXPECT_TRUE(toursLoaded());
    EXPECT_EQ(
        toursByLanguage().value(QStringLiteral("zh_hans")).value(QStringLiteral("home")).size(), 1);
    EXPECT_EQ(toursByLanguage().value(QStringLiteral("en")).value(QStringLiteral("home")).size(),
              2);
    // Both fetched within the age: not due again.
    EXPECT_FALSE(load());
}

// Tours are filtered for the app key at their load: after a live brand switch the previous
// brand's are none of this brand's, until the next load brings this brand's.
TEST_F(PageTours, ABrandSwitchLeavesThePreviousBrandsToursUnshownUntilTheNextLoad)
{
    // Two records for the same page that differ in field_apps. Under the key corvalen the load
    // keeps 31 and drops 32.
    Json corvalen = tourRecord("31", servePicture(QStringLiteral("tour/corvalen.png"), Qt::green),
                               "home", "0xFF112233");
    corvalen["field_apps"] = "corvalen";
    Json ruvo = tourRecord("32", servePicture(QStringLiteral("tour/ruvo.png"), Qt::yellow), "home",
                           "0xFF445566");
    ruvo["field_apps"] = "ruvo";
    serve("tour", "en", Json::array({corvalen, ruvo}));
    ASSERT_TRUE(load());
    // Reads the list afresh at each call, so the same check can be repeated after a key change or
    // a load.
    const auto nids = [] {
        QStringList out;
        for (const Json &record : toursForPage(QStringLiteral("home")))
            out << QString::fromStdString(record.value("nid", std::string()));
        return out;
    };
    EXPECT_EQ(nids(), QStringList{QStringLiteral("31")});

    setAppKey(QStringLiteral("ruvo"));
    EXPECT_TRUE(nids().isEmpty());
    EXPECT_FALSE(pageHasTour(QStringLiteral("home")));

    // A load this soon after the first would count as not due; clearing the throttles lets it
    // fetch again.
    if (auto api = ApiClient::shared())
        api->clearFetchThrottles();
    ASSERT_TRUE(load());
    EXPECT_EQ(nids(), QStringList{QStringLiteral("32")});
    setAppKey(QStringLiteral("corvalen"));
    // The second load replaced the first result, so going back to the earlier key does not bring
    // record 31 back.
    EXPECT_TRUE(nids().isEmpty());
}

struct NextPageCase {
    const char *label;
    const char *nextPage;
    // Whether a record for the setting page is served beside the home one.
    bool settingHasTour;
    const char *lastButton;
    // Whether finishing the home tour should leave the app at /setting.
    bool navigates;
};

class PageTourNextPage : public PageTours, public ::testing::WithParamInterface<NextPageCase> {};

TEST_P(PageTourNextPage, FinishingGoesOnOnlyToAnotherPageWithATour)
{
    const NextPageCase &c = GetParam();
    Json home = tourRecord("51", QStringLiteral("/tour/h.png"), "home", "0xFF000000");
    home["field_next_step_page"] = c.nextPage;
    // The label carries markup, while the button is expected to show the bare text "See settings".
    home["field_next_step_label"] = "<i>See settings</i>";
    Json records = Json::array({home});
    if (c.settingHasTour)
        records.push_back(tourRecord("52", QStringLiteral("/tour/s.png"), "setting", "0xFF000000"));
    serve("tour", "en", records);
    app();
    ASSERT_TRUE(load());
    ASSERT_TRUE(waitUntil([&] { return overlay() != nullptr; }));
    // The record has one picture, so its first step is also its last and already carries the final
    // label. The next page's label is used only when finishing will really go there; otherwise it
    // is "Got it".
    EXPECT_EQ(overlay()->nextButton()->text(), QString::fromUtf8(c.lastButton));
    QPointer<TourOverlay> homeTour = overlay();
    QTest::mouseClick(overlay()->nextButton(), Qt::LeftButton);
    // Waits for this very overlay to be destroyed. Waiting for no overlay at all could miss it,
    // since the next page may put up its own.
    ASSERT_TRUE(waitUntil([&] { return homeTour.isNull(); }));
    processEvents();
    EXPECT_EQ(app().router().location() == QStringLiteral("/setting"), c.navigates)
        << app().router().location().toStdString();
    // The page gone on to shows its own tour, once the navigation has settled.
    if (c.navigates)
        EXPECT_TRUE(waitUntil([&] { return overlay() != nullptr; }));
    else
        EXPECT_EQ(overlay(), nullptr);
}

// The last row serves a setting tour, but its next page is home itself, so there is no other page
// to go on to.
INSTANTIATE_TEST_SUITE_P(
    Table, PageTourNextPage,
    ::testing::Values(NextPageCase{"otherPageWithTour", "setting", true, "See settings", true},
                      NextPageCase{"otherPageWithoutTour", "setting", false, "Got it", false},
                      NextPageCase{"samePage", "home", true, "Got it", false}),
    [](const ::testing::TestParamInfo<NextPageCase> &i) { return std::string(i.param.label); });

struct TourScreenshotCase {
    const char *label;
    const char *appKey;
};

class PageTourScreens : public PageTours,
                        public ::testing::WithParamInterface<TourScreenshotCase> {};

TEST_P(PageTourScreens, AStepOverTheHomePage)
{
    // Must be set before app() is first called, since the app is built with this key.
    m_appKey = QString::fromLatin1(GetParam().appKey);
    QImage picture(360, 300, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so it is cleared before painting; the transparent parts
    // let the page show through.
    picture.fill(Qt::transparent);
    {
        // The block ends the painter before the image is saved.
        QPainter p(&picture);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Qt::white, 4));
        p.drawRoundedRect(QRect(20, 20, 320, 120), 16, 16);
        QFont f;
        f.setPixelSize(22);
        p.setFont(f);
        p.drawText(QRect(20, 160, 320, 120), Qt::AlignCenter | Qt::TextWordWrap,
                   QStringLiteral("Tap to connect"));
    }
    const QString path = m_folder.path() + QStringLiteral("/pictures/tour/shot.png");
    // QImage::save does not create directories, so the folder has to exist first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    picture.save(path);
    Json record = tourRecord("41", QStringLiteral("/tour/shot.png|/tour/shot.png|/tour/a.png"),
                             "home", "0xFF000000");
    // Replaces the text that tourRecord built, so no colour or opacity is given and the defaults
    // apply. The top inset is text and the others are numbers; both forms have to be read.
    record["field_extra_config"] =
        R"({"fit":"none","contentPosition":{"top":"150","left":30,"right":30,"bottom":250}})";
    serve("tour", "en", Json::array({record}));
    app();
    ASSERT_TRUE(load());
    // The overlay can exist before its picture has arrived, and the screenshot needs both.
    ASSERT_TRUE(waitUntil([&] { return overlay() != nullptr && overlay()->hasPicture(); }));
    // The box comes from the insets, not from the picture, which is 300 high. With an area of 420
    // by 720, the width is 420 - 30 - 30 = 360 and the height 720 - 150 - 250 = 320.
    EXPECT_EQ(overlay()->pictureBox(), QRect(30, 150, 360, 320));
    processEvents();
    // Outside the picture the page shows through black at 0.8.
    const QPoint spot(5, 600);
    // The spot lies left of the box, which starts at x 30, and below it, as it ends at y 470.
    // Grabbing the same pixel with the overlay hidden gives the undimmed colour to compare with.
    const QColor dimmed = app().window.grab().toImage().pixelColor(spot);
    overlay()->hide();
    const QColor page = app().window.grab().toImage().pixelColor(spot);
    overlay()->show();
    // Black at 0.8 leaves 0.2 of each channel: a page value of 200 should come out near 40. The
    // margin of 3 allows for rounding in the blend.
    EXPECT_NEAR(dimmed.red(), page.red() * 0.2, 3);
    EXPECT_NEAR(dimmed.green(), page.green() * 0.2, 3);
    EXPECT_NEAR(dimmed.blue(), page.blue() * 0.2, 3);
    saveContentScreenshot(&app().window, QStringLiteral("tour_step_") + m_appKey);
}

INSTANTIATE_TEST_SUITE_P(Brands, PageTourScreens,
                         ::testing::Values(TourScreenshotCase{"product", "corvalen"},
                                           TourScreenshotCase{"secondBrand", "ruvo"}),
                         [](const ::testing::TestParamInfo<TourScreenshotCase> &i) {
                             return std::string(i.param.label);
                         });

} // namespace pagetour_test
