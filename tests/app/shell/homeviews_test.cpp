/*
 * Drives the home page's widgets through a complete app environment and checks what they display
 * and where a click leads. A test builds a HomeEnv, changes state through the fake tunnel, a
 * model, the remote config or the filed ads, lets events run, and then reads the widget. The
 * tables feed one test body with rows whose label becomes the test name. Home timings, ads,
 * translations and remote config are reached through shared accessors, so what a test changes
 * there outlives its HomeEnv unless it is put back. Short timings have to be set before the
 * HomeEnv is built.
 */
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include "app/connection/connectiontimer.h"
#include "app/connection/nodelistpage.h"
#include "app/connection/nodeselector.h"
#include "app/connection/state/nodemodel.h"
#include "app/content/adview.h"
#include "app/content/sharepage.h"
#include "app/content/startpage.h"
#include "app/foundation/buildvalues.h"
#include "app/shell/routepages.h"
#include "tests/app/shell/homefixture.h"

namespace {

using namespace corvalen::app;
using namespace corvalen::testing;

struct ElapsedCase {
    const char *label;
    qint64 seconds;
    QString text;
};

class ConnectionTimerText : public ::testing::TestWithParam<ElapsedCase> {};

TEST_P(ConnectionTimerText, ShowsHoursMinutesSeconds)
{
    EXPECT_EQ(ConnectionTimer::elapsedText(std::chrono::seconds(GetParam().seconds)),
              GetParam().text);
}

// Hours are neither wrapped at a day nor cut to two digits: 360005 is 100 * 3600 + 5, hence
// 100:00:05. 86399 is one second short of 24 hours. A negative span is shown as zero, without a
// minus sign.
INSTANTIATE_TEST_SUITE_P(
    Table, ConnectionTimerText,
    ::testing::Values(ElapsedCase{"zero", 0, QStringLiteral("00:00:00")},
                      ElapsedCase{"minuteAndSecond", 61, QStringLiteral("00:01:01")},
                      ElapsedCase{"lastSecondOfDay", 86399, QStringLiteral("23:59:59")},
                      ElapsedCase{"pastHundredHours", 360005, QStringLiteral("100:00:05")},
                      ElapsedCase{"negativeIsZero", -5, QStringLiteral("00:00:00")}),
    [](const ::testing::TestParamInfo<ElapsedCase> &i) { return std::string(i.param.label); });

TEST(ConnectionTimerView, TicksOnlyWhileConnected)
{
    HomeEnv env;
    ConnectionTimer *timer = env.home()->findChild<ConnectionTimer *>();
    ASSERT_NE(timer, nullptr);
    EXPECT_FALSE(timer->ticking());
    EXPECT_EQ(timer->text(), QStringLiteral("00:00:00"));
    QElapsedTimer sinceUp; // started before the page's own clock
    sinceUp.start();
    env.setTunnel(true);
    EXPECT_TRUE(timer->ticking());
    // The first tick arrives through the event loop, so the text is polled. Reading it straight
    // after the tunnel comes up would still give the zero text.
    ASSERT_TRUE(waitUntil([timer]() { return timer->text() != QStringLiteral("00:00:00"); },
                          std::chrono::seconds(5)));
    // The whole seconds since the tunnel came up. A tick late on a loaded machine may pass
    // 00:00:01 by, never show more than has elapsed.
    QStringList possible;
    // Builds the accepted readings from the outer clock. With 2300 ms elapsed, 2300 / 1000 gives
    // 2, so 00:00:01 and 00:00:02 both pass. Zero is left out because the wait above has already
    // seen the text leave it.
    for (qint64 s = 1; s <= sinceUp.elapsed() / 1000; ++s)
        possible << ConnectionTimer::elapsedText(std::chrono::seconds(s));
    EXPECT_TRUE(possible.contains(timer->text())) << timer->text().toStdString();
    // Dropping the tunnel must both stop the ticking and clear the text, so that the next
    // connection does not begin from the old reading.
    env.setTunnel(false);
    EXPECT_FALSE(timer->ticking());
    EXPECT_EQ(timer->text(), QStringLiteral("00:00:00"));
}

TEST(HomeRefresh, WhileConnectedTheTimerReadsTheTunnelStatusAgain)
{
    // Set before the page exists, so that a refresh timer started on connecting uses 30 ms. The
    // inner block destroys the environment before the defaults come back.
    homeTimings().connectedRefresh = std::chrono::milliseconds(30);
    {
        HomeEnv env;
        env.setTunnel(true);
        // Counts the status requests the fake host has recorded so far, so the test compares a
        // growth and not an absolute number.
        const auto reads = [&env]() { return env.host.calls.count(QStringLiteral("get_status")); };
        const qsizetype before = reads();
        // Two further reads are asked for because a single one would not show that the timer
        // repeats.
        QTRY_VERIFY_WITH_TIMEOUT(reads() >= before + 2, 5000);
        env.setTunnel(false);
        EXPECT_FALSE(env.home()->refreshTimerActive());
    }
    homeTimings() = HomeTimings{};
}

// One selection and the texts expected for it. An empty region means that no selection is made at
// all, not that a node without a region is selected.
struct SelectorCase {
    const char *label;
    QString type;
    QString region;
    QString regionText; // empty: the "not_selected" text
    QString tierKey;    // empty: no tier
};

class NodeSelectorView : public ::testing::TestWithParam<SelectorCase> {};

TEST_P(NodeSelectorView, ShowsRegionAndTierAndOpensTheNodeList)
{
    const SelectorCase &c = GetParam();
    HomeEnv env;
    auto *nodes = env.ui->root->models()->lookup<NodeModel>();
    if (!c.region.isEmpty()) {
        NodeRecord node;
        node.type = c.type;
        node.name = QStringLiteral("node 1");
        // Setting the selection and announcing it are separate steps here. The selector is read
        // only after the listeners were told and the pending events have run.
        nodes->setNodeSelection(NodeSelection{c.type, c.region, node});
        nodes->notifyListeners();
    }
    processEvents();
    NodeSelector *selector = env.home()->nodeSelector();
    ASSERT_NE(selector, nullptr);
    EXPECT_EQ(selector->regionText(),
              c.regionText.isEmpty() ? translate(QStringLiteral("not_selected")) : c.regionText);
    EXPECT_EQ(selector->tierText(), c.tierKey.isEmpty() ? QString() : translate(c.tierKey));
    EXPECT_EQ(selector->width(), 230);

    QTest::mouseClick(selector, Qt::LeftButton);
    processEvents();
    EXPECT_EQ(env.ui->router().location(), QStringLiteral("/nodes"));
    auto *page = qobject_cast<NodeListPage *>(env.ui->topPage());
    ASSERT_NE(page, nullptr);
    // The selected node's type travels to the list page as a route argument. With nothing selected
    // the expected value is an empty string, which is also what a missing argument converts to.
    EXPECT_EQ(page->arguments().value(QStringLiteral("type")).toString(),
              c.region.isEmpty() ? QString() : c.type);
}

// The tier shown is not the type's own name: "vip" gives the node_svip text, "regular" gives
// node_vip, and the row with "free_signup" gives node_free. The region codes in these rows are
// expected to appear unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, NodeSelectorView,
    ::testing::Values(SelectorCase{"nothingSelected", {}, {}, {}, {}},
                      SelectorCase{"vipIsSvip", QStringLiteral("vip"), QStringLiteral("us_west"),
                                   QStringLiteral("us_west"), QStringLiteral("node_svip")},
                      SelectorCase{"regularIsVip", QStringLiteral("regular"), QStringLiteral("jp"),
                                   QStringLiteral("jp"), QStringLiteral("node_vip")},
                      SelectorCase{"otherIsFree", QStringLiteral("free_signup"),
                                   QStringLiteral("sg"), QStringLiteral("sg"),
                                   QStringLiteral("node_free")}),
    [](const ::testing::TestParamInfo<SelectorCase> &i) { return std::string(i.param.label); });

// Only "de" is added as a translation while the selected region is "DE_2". Getting "Germany"
// therefore needs the lookup to fall back from the full region to its country part and to
// disregard letter case.
TEST(NodeSelectorView, RegionNamesComeFromTheTranslationsOfTheRegionOrItsCountry)
{
    HomeEnv env;
    TranslationStore::shared().mergeAssetTranslations(QStringLiteral("en"), R"({"de": "Germany"})");
    auto *nodes = env.ui->root->models()->lookup<NodeModel>();
    nodes->setNodeSelection(
        NodeSelection{QStringLiteral("vip"), QStringLiteral("DE_2"), NodeRecord{}});
    nodes->notifyListeners();
    processEvents();
    EXPECT_EQ(env.home()->nodeSelector()->regionText(), QStringLiteral("Germany"));
}

TEST(HomeShare, TheButtonOpensShare)
{
    HomeEnv env;
    auto *share = env.home()->findChild<ShareCard *>();
    ASSERT_NE(share, nullptr);
    QTest::mouseClick(share, Qt::LeftButton);
    processEvents();
    EXPECT_EQ(env.ui->router().location(), QStringLiteral("/share"));
}

TEST(HomeShare, TheLabelFollowsALanguageSwitch)
{
    HomeEnv env;
    auto *share = env.home()->findChild<ShareCard *>();
    ASSERT_NE(share, nullptr);
    EXPECT_EQ(share->text(), QStringLiteral("Share"));
    // The label is polled after the switch, so it may change later than the call. Switching back
    // checks the other direction and leaves the shared store in the language the test started
    // with.
    TranslationStore::shared().setLanguage(kLanguageChinese);
    EXPECT_TRUE(waitUntil([&]() { return share->text() == QString::fromUtf8("分享"); }))
        << share->text().toStdString();
    TranslationStore::shared().setLanguage(kLanguageEnglish);
    EXPECT_TRUE(waitUntil([&]() { return share->text() == QStringLiteral("Share"); }));
}

struct HeaderCase {
    const char *label;
    QString search;   // null: not configured
    QString bookmark; // null: not configured
    bool searchShown;
    bool bookmarksShown;
};

class SecondBrandHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(SecondBrandHeader, FollowsItsSwitches)
{
    const HeaderCase &c = GetParam();
    nlohmann::ordered_json config;
    config["config"] = nlohmann::ordered_json::object();
    // A null string leaves the key out of the config altogether, which is how the "onByDefault"
    // row tests an absent switch. An empty but non-null string would be written as a value.
    if (!c.search.isNull())
        config["config"]["search_bar_status"] = c.search.toStdString();
    if (!c.bookmark.isNull())
        config["config"]["bookmark_section_status"] = c.bookmark.toStdString();
    HomeEnv env(QStringLiteral("ruvo"));
    RemoteConfig::shared().setRemoteConfig(config, QStringLiteral("en"));
    auto *header = qobject_cast<StartPageSections *>(env.home()->header());
    ASSERT_NE(header, nullptr);
    // The page and its header already exist when the config is installed, so the header is rebuilt
    // before its parts are read.
    header->rebuild();
    EXPECT_EQ(header->searchBar()->isVisible(), c.searchShown);
    EXPECT_EQ(header->bookmarks()->isVisible(), c.bookmarksShown);
    EXPECT_EQ(header->searchBar()->field()->placeholderText(),
              translate(QStringLiteral("web_search_label")));
}

// A missing switch counts as on. "1", "true" and "ON" show the section, "off" and "false" hide it,
// and each switch acts on its own section only.
INSTANTIATE_TEST_SUITE_P(
    Table, SecondBrandHeader,
    ::testing::Values(
        HeaderCase{"onByDefault", QString(), QString(), true, true},
        HeaderCase{"searchOff", QStringLiteral("off"), QString(), false, true},
        HeaderCase{"bookmarksOff", QStringLiteral("1"), QStringLiteral("false"), true, false},
        HeaderCase{"bothOn", QStringLiteral("true"), QStringLiteral("ON"), true, true}),
    [](const ::testing::TestParamInfo<HeaderCase> &i) { return std::string(i.param.label); });

// Ads and home timings are cleared on both sides of a test, so neither an earlier test's ads nor
// the 20 ms retry set here reach another one.
class HomeFooter : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetAdsForTesting();
        homeTimings().footerRetry = std::chrono::milliseconds(20);
    }
    void TearDown() override
    {
        resetAdsForTesting();
        homeTimings() = HomeTimings{};
    }
    // Files a single text ad for the home footer in the current language. The behavior decides its
    // place: the empty default ends up in the page's footer, "anchor" in the overlay at the bottom
    // edge.
    static void fileFooterAd(const char *title, const char *behavior = "")
    {
        fileAdRecords(currentLanguage(),
                      {{{"nid", "1"},
                        {"title", title},
                        {"field_type", "text"},
                        {"body", "<p>Body</p>"},
                        {"field_region", "home_footer"},
                        {"field_behavior", behavior},
                        {"field_target", "anonymous|guest|new|free|free_purchased"}}});
    }
};

TEST_F(HomeFooter, AShowingRegionWithoutAnAdIsAskedAgainUntilOneIsPicked)
{
    fileFooterAd("Fast servers");
    // Marks the region as taken before the page is built, so the page's first pick comes back
    // empty although an ad is on file.
    beginRegionShow(QStringLiteral("home_footer"));
    HomeEnv env;
    processEvents();
    EXPECT_EQ(env.home()->footer(), nullptr);
    // The retry is a short timer that each refresh arms again: on a loaded machine it may have
    // fired already, its refresh still to come. Seen pending once is what counts.
    bool retryPending = false;
    waitUntil([&]() { return retryPending = retryPending || env.home()->footerRetryPending(); },
              std::chrono::seconds(3));
    EXPECT_TRUE(retryPending);
    EXPECT_EQ(env.home()->footer(), nullptr);
    // Releasing the region is all the test does. The page has to find the ad through its own next
    // retry, without a push from outside.
    endRegionShow(QStringLiteral("home_footer"));
    QTRY_VERIFY_WITH_TIMEOUT(env.home()->footer() != nullptr, 5000);
    EXPECT_EQ(env.home()->currentFooter()->title(), QStringLiteral("Fast servers"));
    EXPECT_EQ(env.home()->anchoredFooter(), nullptr);
    // The region is marked as showing again, this time because the page picked the ad.
    EXPECT_TRUE(isRegionShowing(QStringLiteral("home_footer")));
}

TEST_F(HomeFooter, NoRegionShowingAndNoAdsMeansNoRetry)
{
    HomeEnv env;
    processEvents();
    EXPECT_FALSE(env.home()->footerRetryPending());
    EXPECT_EQ(env.home()->footer(), nullptr);
    EXPECT_EQ(regionRotation(QStringLiteral("home_footer")), 0);
}

TEST_F(HomeFooter, AnAnchoredAdLiesOverTheBottomEdgeAtMostNinetyHigh)
{
    fileFooterAd("Anchored", "anchor");
    HomeEnv env;
    processEvents();
    QWidget *anchored = env.home()->anchoredFooter();
    ASSERT_NE(anchored, nullptr);
    EXPECT_EQ(env.home()->footer(), nullptr);
    EXPECT_LE(anchored->height(), kAnchoredFooterMaxHeight);
    EXPECT_GT(anchored->height(), 0);
    // QRect::bottom() is y + height - 1, so an overlay flush with the edge of a page 800 high has
    // its bottom at 799, not 800.
    EXPECT_EQ(anchored->geometry().bottom(), env.home()->height() - 1);
}

} // namespace
