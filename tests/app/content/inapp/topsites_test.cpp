/*
 * Drives the top sites page, its grid and its tiles through a fake content service and checks what
 * the user sees, what is stored and what is logged. Served records are grouped into a promoted
 * list and one list per category, which the page shows as tabs: a grid of tiles for the first,
 * cards for the others. Clicks then end in a launched link, a stored setting or a logged event,
 * read back through the fixture's launcher, store and event list. Loading, logging and closing are
 * awaited by polling or by signal, so checks on their results come after a wait.
 */
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "app/content/topsites.h"
#include "app/foundation/brandtheme.h"
#include "app/ui/apptheme.h"
#include "app/ui/htmlview.h"
#include "tests/app/content/tours/toursfixture.h"
#include "toolkit/async/spawn.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/styledbutton.h"

namespace topsites_test {

using namespace corvalen::app;
using namespace corvalen::testing;

// Builds a record in the service's form: several links or categories go into one string split at
// "|", and the promote flag is text. The title doubles as the nid, so two sites with one title
// share both.
Json site(const char *title, const char *links, const char *promote, const char *categories)
{
    return Json{{"nid", title},         {"title", title},     {"body", "<p>About it</p>"},
                {"field_links", links}, {"promote", promote}, {"field_category", categories}};
}

class TopSites : public ContentFixture {
protected:
    // Must run before the page asks for its content. NoSitesShowTheEmptyTextWithRefresh calls it
    // late on purpose, to change the answer between two requests.
    void serveSites()
    {
        // An entry of another app never shows.
        Json other = site("Other", "https://o.example", "on", "A");
        // The record is promoted and in category A, so if the app filter failed it would turn up
        // in both of those lists.
        other["field_apps"] = "someoneelse";
        // "A | B |" must give just A and B: the spaces are trimmed and the empty part after the
        // last bar makes no category. The first link of the first Wiki equals the only link of the
        // second, which makes them duplicates.
        serve("top-sites", "en",
              Json::array({site("Wiki", "https://wiki.example/start|https://other.example", "TRUE",
                                "A | B |"),
                           site("Wiki", "https://wiki.example/start", "1", "B"),
                           site("News", "https://news.example", "off", "B"), other}));
    }

    // The page pushed over home, the way the connect flow opens it, or from the route table.
    TopSitesPage *open(bool onConnect)
    {
        app();
        auto *page = new TopSitesPage(onConnect);
        // The push is started, not awaited, so the page may not be in the tree yet when this line
        // returns. The wait below covers that gap. It uses EXPECT because gtest's ASSERT macros
        // only work in functions that return void.
        corvalen::toolkit::spawn(app().root->rootNavigator()->push(page));
        EXPECT_TRUE(waitUntil([&] { return page->mounted(); }));
        return page;
    }

    // Keeps order and duplicates, so comparing the result checks both. Each entry needs a string
    // title.
    static QStringList titles(const QList<Json> &entries)
    {
        QStringList out;
        for (const Json &e : entries)
            out << QString::fromStdString(e["title"].get<std::string>());
        return out;
    }
};

TEST_F(TopSites, FilesPromotedSitesAsFeaturedThenTheirTrimmedCategories)
{
    serveSites();
    TopSitesPage *page = open(false);
    // Three tabs mean the content has arrived and been grouped: featured, A and B.
    ASSERT_TRUE(waitUntil([&] { return page->categoryTabs().size() == 3; }));
    processEvents();
    const TopSiteCategories sites = topSitesByLanguage().value(QStringLiteral("en"));
    EXPECT_EQ(sites.order,
              (QStringList{QStringLiteral("featured"), QStringLiteral("A"), QStringLiteral("B")}));
    // The second Wiki has the same title and (first) link: featured keeps one, B both.
    EXPECT_EQ(titles(sites.lists[QStringLiteral("featured")]), QStringList{QStringLiteral("Wiki")});
    // Duplicates are dropped in featured only. B keeps both Wikis and then News, in the order
    // served, and News is missing from featured because its flag is "off".
    EXPECT_EQ(
        titles(sites.lists[QStringLiteral("B")]),
        (QStringList{QStringLiteral("Wiki"), QStringLiteral("Wiki"), QStringLiteral("News")}));
    EXPECT_EQ(titles(sites.lists[QStringLiteral("A")]), QStringList{QStringLiteral("Wiki")});

    ASSERT_EQ(page->categoryTabs().size(), 3);
    EXPECT_EQ(page->categoryTabs()[0]->text(), QStringLiteral("Featured"));
    EXPECT_EQ(page->categoryTabs()[1]->text(), QStringLiteral("A"));
    ASSERT_NE(page->grid(), nullptr);
    EXPECT_EQ(page->grid()->tiles().size(), 1);
    EXPECT_FALSE(page->stayOpenBox()->isVisible());
    EXPECT_FALSE(page->countdownRunning());

    // Tab 2 is B, the third entry of the order checked above, so its three entries become three
    // cards. The grid belongs to featured alone: grid() is null here, and callers have to test it
    // before use.
    QTest::mouseClick(page->categoryTabs()[2], Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return page->cards().size() == 3; }));
    EXPECT_EQ(page->selectedCategory(), QStringLiteral("B"));
    EXPECT_EQ(page->grid(), nullptr);
}

TEST_F(TopSites, ATileTapOpensTheFirstLinkAndLogsItWithTheTitle)
{
    serveSites();
    TopSitesPage *page = open(false);
    // grid() stays null until the featured list is shown, so it is tested before its tiles are
    // read.
    ASSERT_TRUE(waitUntil([&] { return page->grid() && !page->grid()->tiles().isEmpty(); }));
    TopSiteGridTile *tile = page->grid()->tiles().first();
    QTest::mouseClick(tile, Qt::LeftButton);
    // Waits for both the log entry and the launch, so the test does not depend on which comes
    // first.
    ASSERT_TRUE(waitUntil([&] {
        return !eventsNamed(QStringLiteral("launch_url_top_site")).empty() &&
               !m_launcher->launched.isEmpty();
    }));
    ASSERT_EQ(m_launcher->launched.size(), 1);
    EXPECT_EQ(m_launcher->launched.first(), QUrl(QStringLiteral("https://wiki.example/start")));
    const QVariantMap params =
        eventsNamed(QStringLiteral("launch_url_top_site")).front().parameters;
    EXPECT_EQ(params.value(QStringLiteral("url")), QStringLiteral("https://wiki.example/start"));
    EXPECT_EQ(params.value(QStringLiteral("title")), QStringLiteral("Wiki"));
}

TEST_F(TopSites, OpenedOnConnectClosesAfterTheCountdownUnlessKeptOpen)
{
    using namespace std::chrono_literals;
    constexpr auto tick = 50ms;
    // Set before the page opens, so that its countdown runs at this pace: 31 ticks of 50 ms take
    // 1.55 s.
    setTopSitesTickForTesting(tick);
    serveSites();
    QElapsedTimer clock;
    clock.start();
    TopSitesPage *page = open(true);
    // Closing may delete the page, which turns the QPointer null. Once the countdown can run out,
    // the page is reached only through it.
    QPointer<TopSitesPage> guard(page);
    EXPECT_TRUE(page->countdownRunning());
    EXPECT_TRUE(page->stayOpenBox()->isVisible());
    EXPECT_EQ(page->secondsLeft(), kTopSitesCountdownSeconds);

    // Ticking "stay_open" stops the countdown; the page stays past its time.
    QTest::mouseClick(page->stayOpenBox(), Qt::LeftButton);
    EXPECT_TRUE(page->stayOpen());
    EXPECT_FALSE(page->countdownRunning());
    EXPECT_EQ(m_store->getBool(QStringLiteral("sitesStayOpen")), true);
    QSignalSpy gone(page, &corvalen::toolkit::Page::removedFromTree);
    // 50 ms times 40 is 2 s, longer than the 1.55 s of a full countdown, so a timer still running
    // would have closed the page by then.
    EXPECT_FALSE(gone.wait(int(tick.count()) * (kTopSitesCountdownSeconds + 10)));
    ASSERT_TRUE(guard);

    // Unticking starts again from the top, shows the seconds and closes on the tick after 0.
    QTest::mouseClick(page->stayOpenBox(), Qt::LeftButton);
    clock.restart();
    EXPECT_EQ(page->secondsLeft(), kTopSitesCountdownSeconds);
    EXPECT_TRUE(waitUntil([&] {
        return guard && guard->countdownLabel()->text() == QStringLiteral("Closes in 29s");
    }));
    // The page can leave the tree before it is deleted, so either state counts as closed.
    ASSERT_TRUE(waitUntil([&] { return !guard || !guard->mounted(); }));
    // 50 ms times 31 ticks is 1550 ms, of which 95 percent, 1472 ms, must have passed. The slack
    // allows for timers that fire slightly early and for the clock starting just after the click.
    EXPECT_GE(clock.elapsed(), qint64(tick.count()) * (kTopSitesCountdownSeconds + 1) * 95 / 100);
    // One event for ticking the box and one for unticking it.
    EXPECT_EQ(eventsNamed(QStringLiteral("sites_stay_open")).size(), 2u);
}

// Counted in ticks, not time: 30 ticks count 30 down to 0, and only the 31st closes the
// page, after 0 has been shown for a whole tick.
TEST_F(TopSites, OpenedOnConnectShowsEverySecondDownToZeroAndClosesOnTheTickAfter)
{
    using namespace std::chrono_literals;
    setTopSitesTickForTesting(40ms);
    serveSites();
    TopSitesPage *page = open(true);
    QPointer<TopSitesPage> guard(page);
    QTimer *timer = nullptr;
    // Picks the countdown out of the page's timers by its state and interval, so the 40 here has
    // to match the tick set above.
    for (QTimer *t : page->findChildren<QTimer *>())
        if (t->isActive() && t->interval() == 40)
            timer = t;
    ASSERT_NE(timer, nullptr);
    std::vector<int> seen; // seconds left after each tick while the page is up
    int ticks = 0;
    // Qt calls slots in the order they were connected, so this one runs after the page's own and
    // reads the count already lowered: the first value is 29. On the closing tick the page is no
    // longer mounted, so that tick is counted but adds no value.
    QObject::connect(timer, &QTimer::timeout, page, [&]() {
        ++ticks;
        if (guard && guard->mounted())
            seen.push_back(guard->secondsLeft());
    });
    QSignalSpy gone(page, &corvalen::toolkit::Page::removedFromTree);
    // The 31 ticks need about 1.24 s. The 10 s is only an upper limit, as the wait ends with the
    // signal.
    ASSERT_TRUE(gone.wait(10000));
    std::vector<int> expected;
    for (int left = kTopSitesCountdownSeconds - 1; left >= 0; --left)
        expected.push_back(left);
    EXPECT_EQ(seen, expected) << "every second from 29 down to 0 is shown";
    EXPECT_EQ(ticks, kTopSitesCountdownSeconds + 1) << "the page closes on the 31st tick";
    // The messages above spell out 29 and the 31st tick, which hold only for a count of 30.
    EXPECT_EQ(kTopSitesCountdownSeconds, 30);
}

TEST_F(TopSites, TheShowOnConnectBoxStoresTheOppositeAndTheLabelToggles)
{
    serveSites();
    TopSitesPage *page = open(false);
    EXPECT_TRUE(page->showOnConnect());
    processEvents();
    // The box asks not to show the page, so it is unchecked while showOnConnect() is true, and
    // checking it stores false.
    EXPECT_FALSE(page->showOnConnectBox()->isChecked());
    QTest::mouseClick(page->showOnConnectBox(), Qt::LeftButton);
    EXPECT_FALSE(page->showOnConnect());
    EXPECT_EQ(m_store->getBool(QStringLiteral("showSitesOnConnect")), false);
    // Starts from any label so the pointer is set. If the search finds no match, the assertion
    // below fails and prints the text that was there instead.
    auto *label = page->findChildren<QLabel *>().first();
    for (QLabel *l : page->findChildren<QLabel *>())
        if (l->text() == QStringLiteral("Don't show after connecting"))
            label = l;
    ASSERT_EQ(label->text(), QStringLiteral("Don't show after connecting"));
    QTest::mouseClick(label, Qt::LeftButton);
    EXPECT_TRUE(page->showOnConnect());
    EXPECT_EQ(m_store->getBool(QStringLiteral("showSitesOnConnect")), true);
    const auto events = eventsNamed(QStringLiteral("show_sites_on_connect"));
    ASSERT_EQ(events.size(), 2u);
    // The event carries the stored setting, not the state of the box: the first click checked the
    // box and logged false.
    EXPECT_EQ(events[0].parameters.value(QStringLiteral("value")), false);
}

TEST_F(TopSites, NoSitesShowTheEmptyTextWithRefresh)
{
    serve("top-sites", "en", Json::array());
    TopSitesPage *page = open(false);
    ASSERT_TRUE(waitUntil([&] { return page->emptyView()->isVisible(); }));
    EXPECT_FALSE(page->refreshButton()->text().isEmpty());
    // Changes only what the service answers. The page gets the new sites through the refresh click
    // below.
    serveSites();
    QTest::mouseClick(page->refreshButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return page->categoryTabs().size() == 3; }));
    EXPECT_FALSE(page->emptyView()->isVisible());
}

struct GridCase {
    const char *label;
    int width;
    int perLine;
    double tileWidth;
};

class TopSitesGridWidths : public ::testing::TestWithParam<GridCase> {};

TEST_P(TopSitesGridWidths, FitTilesPerLine)
{
    const GridCase &c = GetParam();
    EXPECT_EQ(topSiteTilesPerLine(c.width), c.perLine);
    // The width is a fraction and must not be rounded to whole pixels, hence the tiny tolerance.
    EXPECT_NEAR(topSiteTileWidth(c.width), c.tileWidth, 1e-9);

    QList<Json> entries;
    // One entry more than fits on a line, so that the last one has to wrap.
    for (int i = 0; i < c.perLine + 1; ++i)
        entries << Json{{"title", "T"}};
    TopSitesGrid grid(entries);
    grid.resize(c.width, grid.heightForWidth(c.width));
    grid.show();
    processEvents();
    // QRect::right() is left + width - 1, so 1 is added below to get the true edge. The tolerance
    // of 1 takes up the rounding of fractional tile widths to whole pixels.
    const QList<TopSiteGridTile *> tiles = grid.tiles();
    // The last tile of the first line ends at the right edge; one more starts a new line.
    EXPECT_NEAR(tiles[c.perLine - 1]->geometry().right() + 1, c.width, 1.0);
    EXPECT_EQ(tiles[c.perLine]->geometry().left(), 0);
    // Lines are 16 px apart, twice the gap between tiles within a line.
    EXPECT_EQ(tiles[c.perLine]->geometry().top(), tiles[0]->geometry().height() + 16);
}

// The widths follow from gaps of 8 px: 300 less 4 gaps is 268, and a fifth of that is 53.6; 400
// less 6 gaps is 352, shared by 7. At 200 there are still five tiles, only narrower.
INSTANTIATE_TEST_SUITE_P(Table, TopSitesGridWidths,
                         ::testing::Values(GridCase{"w300", 300, 5, 53.6},
                                           GridCase{"w200", 200, 5, 33.6},
                                           GridCase{"w400", 400, 7, (400.0 - 48) / 7}),
                         [](const ::testing::TestParamInfo<GridCase> &i) {
                             return std::string(i.param.label);
                         });

// A title one word wider than its tile ("OpenStreetMap" at 53 px): painted centred
// and cut, it lost letters at both edges; elided, it keeps its start and a margin.
TEST_F(TopSites, AGridTitleWiderThanItsTileIsElidedNotCut)
{
    app();
    TopSiteGridTile tile(Json{{"title", "OpenStreetMap"}});
    tile.resize(53, tile.heightForWidth(53));
    const QImage shot = tile.grab().toImage();
    // Whatever the theme paints behind it, the caption's ink stands apart from the corner.
    const QColor background = shot.pixelColor(0, 0);
    auto inkInColumn = [&](int x) {
        for (int y = 45; y < shot.height(); ++y) { // under the 40 px logo
            const QColor c = shot.pixelColor(x, y);
            // The differences of the three channels are added up, and a sum of 60 or less is taken
            // as background, so faint smoothing at the edge of a letter does not count as ink.
            if (std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                    std::abs(c.blue() - background.blue()) >
                60)
                return true;
        }
        return false;
    };
    EXPECT_FALSE(inkInColumn(0)) << "cut at the left";
    EXPECT_FALSE(inkInColumn(shot.width() - 1)) << "cut at the right";
    // The full title stays available in the tooltip when the caption is shortened.
    EXPECT_EQ(tile.toolTip(), QStringLiteral("OpenStreetMap"));
}

struct TopSitesShotCase {
    const char *label;
    const char *appKey;
};

// Takes the parameter through WithParamInterface because TopSites already brings in gtest's Test
// class; TestWithParam would add it a second time.
class TopSitesScreens : public TopSites, public ::testing::WithParamInterface<TopSitesShotCase> {};

TEST_P(TopSitesScreens, FeaturedAndACategory)
{
    // Set before open() calls app(), so that the app comes up as the brand under test.
    m_appKey = QString::fromLatin1(GetParam().appKey);
    const QColor colors[] = {QColor(0xE5, 0x39, 0x35), QColor(0x1E, 0x88, 0xE5),
                             QColor(0x43, 0xA0, 0x47), QColor(0xFB, 0x8C, 0x00),
                             QColor(0x8E, 0x24, 0xAA), QColor(0x00, 0x89, 0x7B)};
    const char *names[] = {"Wikipedia", "News", "Maps", "Mail", "Videos", "Weather"};
    Json records = Json::array();
    for (int i = 0; i < 6; ++i) {
        const QString logo =
            servePicture(QStringLiteral("logos/%1.png").arg(i), colors[i], QSize(64, 64));
        // Even entries go to Tools and odd ones to Reading, three each, and Tools comes first
        // because record 0 names it. All six share one link, but their titles differ, so none is
        // dropped from featured as a duplicate.
        Json r = site(names[i], "https://site.example", "on", i % 2 ? "Reading" : "Tools");
        r["field_logo"] = logo.toStdString();
        r["body"] = "<p>A short line about this site.</p>";
        records.push_back(r);
    }
    serve("top-sites", "en", records);
    TopSitesPage *page = open(true);
    // Waits until no logo is still loading, or the screenshot could catch tiles half filled.
    ASSERT_TRUE(waitUntil([&] {
        if (!page->grid())
            return false;
        const QList<TopSiteGridTile *> tiles = page->grid()->tiles();
        return tiles.size() == 6 &&
               std::none_of(tiles.begin(), tiles.end(),
                            [](const TopSiteGridTile *t) { return t->logoLoading(); });
    }));
    processEvents();
    EXPECT_TRUE(page->grid()->tiles().first()->hasLogo());
    saveContentScreenshot(&app().window, QStringLiteral("top_sites_featured_") + m_appKey);
    // Tab 1 is Tools, with Wikipedia, Maps and Videos as its three cards.
    QTest::mouseClick(page->categoryTabs()[1], Qt::LeftButton);
    ASSERT_TRUE(waitUntil(
        [&] { return page->cards().size() == 3 && !page->cards().last()->logoLoading(); }));
    processEvents();
    saveContentScreenshot(&app().window, QStringLiteral("top_sites_category_") + m_appKey);
    // The card's description is drawn at 10 px: as wide as the same words drawn at 10 px in
    // its colour on its background.
    auto *body = page->cards().last()->findChild<HtmlView *>();
    ASSERT_NE(body, nullptr);
    const QRect area(body->mapTo(&app().window, QPoint(0, 0)), body->size());
    const QImage drawn = app().window.grab(area).toImage().convertToFormat(QImage::Format_RGB32);
    // The text starts at the left, so the top right corner shows plain background.
    const QColor background = drawn.pixelColor(drawn.width() - 1, 0);
    QColor ink = brandTheme()->isSecondBrand() ? QColor(Qt::black) : QColor(Qt::white);
    ink.setAlphaF(0.75);
    QFont font;
    font.setFamilies(appFontFamilies());
    font.setPixelSize(10);
    QImage reference(drawn.size(), QImage::Format_RGB32);
    reference.fill(background);
    QPainter painter(&reference);
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(reference.rect(), Qt::AlignLeft | Qt::AlignTop,
                     QStringLiteral("A short line about this site."));
    painter.end();
    // Measures from the leftmost to the rightmost column that differs clearly from the background.
    // With no ink at all the result is negative: an image 200 wide gives -200.
    auto inkWidth = [background](const QImage &image) {
        int left = image.width(), right = -1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (qAbs(c.red() - background.red()) + qAbs(c.green() - background.green()) +
                        qAbs(c.blue() - background.blue()) >
                    150)
                    left = std::min(left, x), right = std::max(right, x);
            }
        return right - left + 1;
    };
    // A font one pixel larger or smaller would change the line's width by about a tenth, far more
    // than the 2 columns allowed here.
    EXPECT_NEAR(inkWidth(drawn), inkWidth(reference), 2);
}

// Both brands are run because the expected ink differs: black for the second brand, white for the
// other.
INSTANTIATE_TEST_SUITE_P(Brands, TopSitesScreens,
                         ::testing::Values(TopSitesShotCase{"product", "corvalen"},
                                           TopSitesShotCase{"secondBrand", "ruvo"}),
                         [](const ::testing::TestParamInfo<TopSitesShotCase> &i) {
                             return std::string(i.param.label);
                         });

} // namespace topsites_test
