// Ad views on the home screen of the app root: popups in overlay entries of the root
// navigator (countdowns, closing, auto-dismiss, the picture cache), banners that end their
// show and have the host pick again, taps, and the events they log.
#include <QBuffer>
#include <QElapsedTimer>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "app/content/adpopup.h"
#include "app/content/adview.h"
#include "app/content/state/configrefresh.h"
#include "app/content/state/imageloader.h"
#include "app/content/state/localemodel.h"
#include "app/foundation/analyticsservice.h"
#include "app/foundation/buildvalues.h"
#include "app/shell/routes.h"
#include "platform/analytics/fakeanalyticsrecorder.h"
#include "tests/app/shell/homefixture.h"
#include "toolkit/ui/modelscope.h"
#include "toolkit/ui/navigator.h"

using namespace corvalen::app;
using namespace corvalen::testing;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace adview_test {

// The audience names five user types, so the record reaches the fixture's user under each of them.
// No field_frequency is set, which counts as weight 1. display and autoDismiss are in units of
// adTimings().second, not real seconds.
Json textAd(const char *title, const char *region, int display, int autoDismiss = 0)
{
    return Json{{"nid", title},
                {"title", title},
                {"field_type", "text"},
                {"body", "<p>Faster servers in <b>12</b> countries.</p>"},
                {"field_region", region},
                {"field_target", "anonymous|guest|new|free|free_purchased"},
                {"field_display_time", display},
                {"field_auto_dismiss_time", autoDismiss}};
}

// The home screen of the app root with analytics recorded and short ad seconds.
class AdScreen : public ::testing::Test {
protected:
    // Tests may change these timings again before start() builds the screen. With a second of 40
    // ms, a display time of 5 lasts about 200 ms.
    void SetUp() override
    {
        resetAdsForTesting();
        NetworkImageLoader::shared().clear();
        adTimings().second = 40ms;
        adTimings().tapGuard = 300ms;
    }
    // The environment goes first and takes the screen with its ad views along, so that views still
    // open end their shows before the counters and timings are reset. The timings are global,
    // hence the default-constructed value at the end.
    void TearDown() override
    {
        env.reset();
        resetAdsForTesting();
        NetworkImageLoader::shared().clear();
        adTimings() = AdTimings{};
    }
    void start(const QString &appKey = QStringLiteral("corvalen"),
               const Json &config = Json::object())
    {
        env = std::make_unique<HomeEnv>(appKey);
        recorder = std::make_shared<corvalen::platform::FakeAnalyticsRecorder>();
        corvalen::toolkit::ServiceLocator::instance().registerSingleton<AnalyticsService>(
            std::make_shared<AnalyticsService>(recorder));
        // An empty config skips the refresh altogether. The ASSERT leaves start() but not the
        // calling test, which goes on after the failure is recorded.
        if (!config.empty()) {
            ASSERT_TRUE(runTask(applyRemoteConfig(Json{{"config", config}}, QStringLiteral("en"))));
        }
        processEvents();
    }
    corvalen::toolkit::Navigator *navigator() const { return navigatorKey().navigator(); }
    // Takes the last overlay entry. Null means that there is no entry or that the last one holds
    // some other widget, so tests also use it to check that no popup is shown.
    AdPopup *popup() const
    {
        const auto entries = navigator()->overlays();
        return entries.isEmpty() ? nullptr : qobject_cast<AdPopup *>(entries.last()->widget());
    }
    std::vector<QVariantMap> events(const char *name) const
    {
        std::vector<QVariantMap> out;
        for (const auto &e : recorder->events)
            if (e.name == QLatin1String(name))
                out.push_back(e.parameters);
        return out;
    }
    // Runs the task to its end. That includes waits for a picture, but not the life of the popup:
    // the call returns while the popup is still open.
    void show(const char *action) { runTask(showActionContentTask(QString::fromLatin1(action))); }

    std::unique_ptr<HomeEnv> env;
    std::shared_ptr<corvalen::platform::FakeAnalyticsRecorder> recorder;
};

} // namespace adview_test

using namespace adview_test;

TEST_F(AdScreen, APopupCountsDownFiveToOneAndRefusesToCloseBefore)
{
    start();
    fileAdRecords(currentLanguage(), {textAd("Five", "connect", 5)});
    const int depth = navigator()->depth();
    show("connect");
    AdPopup *shown = popup();
    ASSERT_NE(shown, nullptr);
    AdView *view = shown->view();
    EXPECT_EQ(navigator()->depth(), depth) << "an overlay entry, not a route";
    EXPECT_EQ(openAdPopupCount(), 1);
    EXPECT_TRUE(isRegionShowing(QStringLiteral("connect")));
    EXPECT_TRUE(view->closeButton()->hasFocus());

    // A text is stored when it differs from the last one, so a repeated signal with the same text
    // would not disturb the sequence compared below.
    QStringList texts{view->closeText()};
    QObject::connect(view, &AdView::closeControlChanged, view, [&texts, view]() {
        if (texts.last() != view->closeText())
            texts.append(view->closeText());
    });
    // Three ways to close are tried during the display time: the Go Back key, the close button and
    // a direct dismiss(). The popup has to withstand all three, and a refused attempt must not log
    // an ad_dismiss event.
    QTest::keyClick(view->closeButton(), Qt::Key_Escape);
    view->closeButton()->click();
    view->dismiss();
    EXPECT_EQ(popup(), shown) << "no way closes it during the display time";
    ASSERT_TRUE(waitUntil([view]() { return view->displayUnitsLeft() == 0; }));
    EXPECT_EQ(texts, (QStringList{QStringLiteral("5"), QStringLiteral("4"), QStringLiteral("3"),
                                  QStringLiteral("2"), QStringLiteral("1"), QStringLiteral("×")}));
    EXPECT_TRUE(events("ad_dismiss").empty());

    // Then the Go Back key closes it.
    QPointer<AdView> guard(view);
    QTest::keyClick(view->closeButton(), Qt::Key_Escape);
    EXPECT_EQ(popup(), nullptr);
    // The overlay entry is gone at once, but the view may be deleted later. The wait lets that
    // finish before the popup and show counts are read.
    ASSERT_TRUE(waitUntil([&guard]() { return guard.isNull(); }));
    EXPECT_EQ(navigator()->depth(), depth);
    EXPECT_EQ(openAdPopupCount(), 0);
    EXPECT_EQ(activeRegionShows(QStringLiteral("connect")), 0);
    EXPECT_EQ(regionRotation(QStringLiteral("connect")), 1);
    ASSERT_EQ(events("ad_dismiss").size(), 1u);
    // duration carries the auto-dismiss units left. This ad has none, so it is 0 however long the
    // popup was open.
    EXPECT_EQ(events("ad_dismiss")[0].value(QStringLiteral("duration")), QVariant(0));
    ASSERT_EQ(events("ad_display").size(), 1u);
    EXPECT_EQ(events("ad_display")[0],
              (QVariantMap{{QStringLiteral("region"), QStringLiteral("connect")},
                           {QStringLiteral("title"), QStringLiteral("Five")}}));
}

struct DismissCase {
    const char *name;
    int closeAfterUnits; // 0: wait for it to close itself
    // Auto-dismiss units left at closing: 3 - 1 = 2 when the user closes after one unit, 0 when
    // the countdown runs out.
    int duration;
};

class AdAutoDismiss : public AdScreen, public ::testing::WithParamInterface<DismissCase> {};

TEST_P(AdAutoDismiss, ClosesItselfOrLogsTheSecondsLeft)
{
    // A longer unit than the fixture's leaves time to see the countdown at 2 and close before it
    // drops to 1.
    adTimings().second = 150ms;
    start();
    fileAdRecords(currentLanguage(), {textAd("Auto", "wakeup", 0, 3)});
    QElapsedTimer clock;
    clock.start();
    show("wakeup");
    AdPopup *shown = popup();
    ASSERT_NE(shown, nullptr);
    AdView *view = shown->view();
    EXPECT_TRUE(view->closeText().endsWith(QStringLiteral("×"))) << "closable at once";
    EXPECT_TRUE(view->closeText().contains(QStringLiteral("3")));
    if (GetParam().closeAfterUnits > 0) {
        ASSERT_TRUE(waitUntil([view]() { return view->autoDismissLeft() == 2; }));
        view->dismiss();
    }
    ASSERT_TRUE(waitUntil([this]() { return popup() == nullptr; }));
    if (GetParam().closeAfterUnits == 0) {
        // Three units are nominally 450 ms. The bound of 405 ms allows timers to fire up to ten
        // per cent early. The clock started before the show, so it spans the whole countdown.
        EXPECT_GE(clock.elapsed(), 3 * 135);
    }
    ASSERT_EQ(events("ad_dismiss").size(), 1u);
    EXPECT_EQ(events("ad_dismiss")[0].value(QStringLiteral("duration")),
              QVariant(GetParam().duration));
    EXPECT_EQ(events("ad_dismiss")[0].value(QStringLiteral("title")),
              QVariant(QStringLiteral("Auto")));
    ASSERT_TRUE(waitUntil([]() { return openAdPopupCount() == 0; }));
    EXPECT_EQ(activeRegionShows(QStringLiteral("wakeup")), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, AdAutoDismiss,
                         ::testing::Values(DismissCase{"byItself", 0, 0},
                                           DismissCase{"byTheUserAfterOne", 1, 2}),
                         [](const auto &info) { return std::string(info.param.name); });

struct AttemptsCase {
    const char *name;
    const char *attempts; // nullptr: not configured
    // Expected waits between attempts, one fewer than the attempts and not below 0: the default of
    // 4 gives 3, while 1 and 0 both ask once and do not wait.
    int waits;
};

class AdCacheWait : public AdScreen, public ::testing::WithParamInterface<AttemptsCase> {};

TEST_P(AdCacheWait, APictureNeverCachedShowsNothingAndMovesNothing)
{
    adTimings().second = 500ms;
    Json config = Json::object();
    if (GetParam().attempts)
        config["ads_cache_attempts"] = GetParam().attempts;
    start(QStringLiteral("corvalen"), config);
    Json ad = textAd("Pic", "launch", 0);
    ad["field_type"] = "image";
    // Nothing listens there: the picture never arrives.
    ad["field_remote_media"] = "http://127.0.0.1:9/never.png";
    fileAdRecords(currentLanguage(), {ad});
    QElapsedTimer clock;
    clock.start();
    show("launch");
    const qint64 elapsed = clock.elapsed();
    // Coarse timers may fire a little early; a loaded machine makes them late.
    EXPECT_GE(elapsed, GetParam().waits * 450);
    // With 3 waits the window is 1350 to 1950 ms, so a fourth wait, ending near 2000 ms, would
    // fail. With no wait the limit is 450 ms, below a single wait of 500.
    EXPECT_LT(elapsed, GetParam().waits * 500 + 450) << "one wait more than asked for";
    EXPECT_EQ(popup(), nullptr);
    EXPECT_EQ(openAdPopupCount(), 0);
    EXPECT_EQ(regionRotation(QStringLiteral("launch")), 0);
    EXPECT_EQ(activeRegionShows(QStringLiteral("launch")), 0);
    EXPECT_TRUE(events("ad_display").empty());
}

INSTANTIATE_TEST_SUITE_P(Table, AdCacheWait,
                         ::testing::Values(AttemptsCase{"oneAttemptNoWait", "1", 0},
                                           AttemptsCase{"zeroAsksOnce", "0", 0},
                                           AttemptsCase{"defaultFourThreeWaits", nullptr, 3}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AdScreen, AnAdNetworkRecordNeverShowsAndASecondTriggerWhileShownShowsNone)
{
    start();
    Json admob = textAd("Network", "signup", 0);
    admob["field_type"] = "admob";
    fileAdRecords(currentLanguage(), {admob, textAd("Once", "login", 0)});
    show("signup");
    EXPECT_EQ(popup(), nullptr);
    show("login");
    // The first popup keeps the region showing, so the second trigger gets no pick: one overlay,
    // and a rotation of 1 instead of 2.
    show("login");
    EXPECT_EQ(navigator()->overlays().size(), 1);
    EXPECT_EQ(regionRotation(QStringLiteral("login")), 1);
}

TEST_F(AdScreen, TapsCountAfterTheGuardAndOpenOnlyALink)
{
    adTimings().tapGuard = 200ms;
    start();
    fileAdRecords(currentLanguage(), {textAd("Plain", "redeem_point", 0)});
    show("redeem_point");
    AdView *view = popup()->view();
    view->onAdTap();
    EXPECT_TRUE(events("ad_click_custom").empty()) << "too soon after it appeared";
    // 250 ms is longer than the 200 ms guard. The first tap called the handler directly; the next
    // goes in as a mouse event, which covers the view's event handling as well.
    QTest::qWait(250);
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(view->width() / 2, view->height() - 4));
    ASSERT_EQ(events("ad_click_custom").size(), 1u);
    EXPECT_EQ(events("ad_click_custom")[0].value(QStringLiteral("region")),
              QVariant(QStringLiteral("redeem_point")));
    EXPECT_TRUE(events("launch_url_ad").empty());
}

TEST_F(AdScreen, ABannerStaysItsUnitsTimesTheMultiplierThenTheHostPicksAgain)
{
    // The expected stay is 3 units times 10 times 10 ms, which is 300 ms. The lower bound of 270
    // leaves room for early timers, and the upper one is loose for slow machines.
    adTimings().second = 10ms;
    start(QStringLiteral("corvalen"), Json{{"ads_banner_time_multiplier", "10"}});
    fileAdRecords(currentLanguage(),
                  {textAd("A", "top_sites_header", 3), textAd("B", "top_sites_header", 3)});
    QElapsedTimer clock;
    qint64 finishedAt = -1;
    auto pick = pickAdForRegion(QStringLiteral("top_sites_header"));
    ASSERT_TRUE(pick);
    QWidget host;
    // Declared apart from its construction because the callback captures it by reference and calls
    // setPick on it. The callback must not run before the constructor has returned and the pointer
    // is set.
    AdView *banner = nullptr;
    banner = new AdView(
        *pick,
        [&]() {
            finishedAt = clock.elapsed();
            // This pick succeeds because the banner's show has already ended when the callback
            // runs; with the show still open, the region would give nothing.
            if (auto next = pickAdForRegion(QStringLiteral("top_sites_header")))
                banner->setPick(*next);
        },
        &host);
    clock.start();
    EXPECT_TRUE(isRegionShowing(QStringLiteral("top_sites_header")));
    EXPECT_FALSE(pickAdForRegion(QStringLiteral("top_sites_header")));
    ASSERT_TRUE(waitUntil([&finishedAt]() { return finishedAt >= 0; }));
    EXPECT_GE(finishedAt, 270);
    EXPECT_LT(finishedAt, 3000);
    EXPECT_EQ(banner->pick().title(), QStringLiteral("B"));
    EXPECT_EQ(regionRotation(QStringLiteral("top_sites_header")), 2);
    EXPECT_EQ(activeRegionShows(QStringLiteral("top_sites_header")), 1);
    // The same content while the timer runs changes nothing.
    banner->setPick(banner->pick());
    EXPECT_EQ(regionRotation(QStringLiteral("top_sites_header")), 2);
    // A, B, A in one view: each title is logged once.
    banner->setPick(AdPick{QStringLiteral("top_sites_header"),
                           adsForRegion(QStringLiteral("top_sites_header"))[0]});
    EXPECT_EQ(events("ad_display").size(), 2u);
    delete banner;
    EXPECT_EQ(activeRegionShows(QStringLiteral("top_sites_header")), 0);
    EXPECT_EQ(openAdPopupCount(), 0);
}

struct MultiplierCase {
    const char *name;
    const char *value;
    int multiplier;
};

class AdBannerMultiplier : public AdScreen, public ::testing::WithParamInterface<MultiplierCase> {};

TEST_P(AdBannerMultiplier, IsAWholeNumberOfAtLeastOne)
{
    Json config = Json::object();
    if (GetParam().value)
        config["ads_banner_time_multiplier"] = GetParam().value;
    // start() does not apply an empty config. This key keeps it non-empty, so the missing case
    // also goes through applyRemoteConfig.
    config["config_probe"] = "1";
    start(QStringLiteral("corvalen"), config);
    EXPECT_EQ(adBannerTimeMultiplier(), GetParam().multiplier);
}

// Whole numbers below 1 are raised to 1, but a value that is not a whole number falls back to the
// default 60. So "0" gives 1 while "2.5" gives 60.
INSTANTIATE_TEST_SUITE_P(Table, AdBannerMultiplier,
                         ::testing::Values(MultiplierCase{"missing", nullptr, 60},
                                           MultiplierCase{"zero", "0", 1},
                                           MultiplierCase{"negative", "-4", 1},
                                           MultiplierCase{"ten", "10", 10},
                                           MultiplierCase{"notWhole", "2.5", 60}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AdScreen, AnImageAdWithoutPictureBecomesATextAdForGood)
{
    start();
    Json ad = textAd("Bare", "home_footer", 1);
    ad["field_type"] = "image_media";
    fileAdRecords(currentLanguage(), {ad});
    env->home()->markNeedsRefresh();
    processEvents();
    ASSERT_NE(env->home()->footer(), nullptr);
    // The change is made in the filed record itself, not just in the view, so later picks of the
    // region get a text ad too.
    EXPECT_EQ(adsForRegion(QStringLiteral("home_footer"))[0]->at("field_type"), "text");
    EXPECT_NE(env->home()->footer()->findChild<QWidget *>(QStringLiteral("ad_text")), nullptr);
}

namespace adview_test {

// The background 0x0EBA6C is the colour the cover case looks for near the top of the window. The
// text sits in the middle of the picture, away from the sampled point.
QByteArray adPicturePng()
{
    QImage image(600, 400, QImage::Format_RGB32);
    image.fill(QColor(0x0E, 0xBA, 0x6C));
    QPainter p(&image);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPixelSize(64);
    f.setBold(true);
    p.setFont(f);
    p.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("Go Premium"));
    p.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

struct ScreenCase {
    const char *name;
    const char *appKey;
    const char *behavior;
    AdPopupMode mode;
    QRgb topMiddle; // what lies above the picture's middle; 0: not checked
};

class AdScreens : public AdScreen, public ::testing::WithParamInterface<ScreenCase> {};

} // namespace adview_test

TEST_P(AdScreens, PopupsAndTheBannerOfBothBrands)
{
    const QByteArray png = adPicturePng();
    QHttpServer server;
    server.route(QStringLiteral("/pic.png"), [&png](const QHttpServerRequest &) {
        return QHttpServerResponse(QByteArray("image/png"), png);
    });
    const quint16 port = server.listen(QHostAddress::LocalHost, 0);
    ASSERT_NE(port, 0);
    const QString picture = QStringLiteral("http://127.0.0.1:%1/pic.png").arg(port);
    // The picture is cached before start(), so the popup finds it at the first attempt and does
    // not wait. A task that yields no value counts as a failure.
    ASSERT_TRUE(runTask(NetworkImageLoader::shared().precache(QUrl(picture))).value_or(false));

    start(QString::fromLatin1(GetParam().appKey));
    Json popupAd = textAd("Premium", "connect", 3);
    popupAd["field_type"] = "image";
    popupAd["field_remote_media"] = picture.toStdString();
    popupAd["field_behavior"] = GetParam().behavior;
    fileAdRecords(currentLanguage(), {popupAd, textAd("Footer", "home_footer", 3)});
    env->home()->markNeedsRefresh();
    processEvents();
    ASSERT_NE(env->home()->footer(), nullptr);
    saveScreenshot(&env->ui->window,
                   QStringLiteral("ad_banner_") + QLatin1String(GetParam().appKey));

    show("connect");
    AdPopup *shown = popup();
    ASSERT_NE(shown, nullptr);
    processEvents();
    EXPECT_EQ(shown->view()->popupMode(), GetParam().mode);
    const QRect box = shown->adBox();
    const QRect window = navigator()->rect();
    if (GetParam().mode == AdPopupMode::FullScreen) {
        EXPECT_EQ(box, window);
    } else {
        // QRect::right() is left + width - 1, hence 41 and 25 for margins of 40 and 24 pixels: in
        // a window 420 wide the right edge may reach 379, leaving pixels 380 to 419 free.
        EXPECT_GE(box.left(), 40);
        EXPECT_LE(box.right(), window.width() - 41);
        EXPECT_GE(box.top(), 24);
        EXPECT_LE(box.bottom(), window.height() - 25);
        EXPECT_EQ(box.center().x(), window.center().x());
    }
    const QImage grab = env->ui->window.grab().toImage();
    if (GetParam().topMiddle != 0) {
        EXPECT_EQ(grab.pixelColor(grab.width() / 2, 60), QColor::fromRgb(GetParam().topMiddle));
    }
    saveScreenshot(&env->ui->window, QStringLiteral("ad_popup_") + QLatin1String(GetParam().name) +
                                         QLatin1Char('_') + QLatin1String(GetParam().appKey));
}

// The sampled colours tell the two picture fits apart: fitted whole, the picture leaves black
// above it, while cover fills that area with its green. Opaque black is 0xFF000000, not 0, so it
// does not clash with the value for "not checked". The brand is part of the test name because
// names such as boxed appear twice.
INSTANTIATE_TEST_SUITE_P(
    Table, AdScreens,
    ::testing::Values(
        ScreenCase{"boxed", "corvalen", "", AdPopupMode::Boxed, 0},
        ScreenCase{"boxed", "ruvo", "", AdPopupMode::Boxed, 0},
        ScreenCase{"fullscreen", "corvalen", "dialog_fullscreen", AdPopupMode::FullScreen,
                   0xFF000000},
        ScreenCase{"fullscreen", "ruvo", "dialog_fullscreen", AdPopupMode::FullScreen, 0xFF000000},
        ScreenCase{"fullscreenCover", "corvalen", "dialog_fullscreen|cover",
                   AdPopupMode::FullScreen, 0xFF0EBA6C},
        ScreenCase{"floating", "corvalen", "dialog_float|cover", AdPopupMode::Floating, 0},
        ScreenCase{"floating", "ruvo", "dialog_float", AdPopupMode::Floating, 0}),
    [](const auto &info) { return std::string(info.param.name) + "_" + info.param.appKey; });

TEST_F(AdScreen, ABannerEndsItsShowWhenTheLanguageChanges)
{
    start();
    fileAdRecords(currentLanguage(), {textAd("Footer", "home_footer", 3)});
    env->home()->markNeedsRefresh();
    processEvents();
    ASSERT_NE(env->home()->footer(), nullptr);
    EXPECT_EQ(activeRegionShows(QStringLiteral("home_footer")), 1);
    const QString before = currentLanguage();
    // The new language is set before the listeners are told, so that the host already picks from
    // it when it is asked again.
    setCurrentLanguage(QStringLiteral("zh_hans"));
    env->ui->root->models()->lookup<LocaleModel>()->notifyListeners();
    // No ads in the new language: the host, asked again, shows none.
    ASSERT_TRUE(waitUntil([this]() { return env->home()->footer() == nullptr; }));
    EXPECT_EQ(activeRegionShows(QStringLiteral("home_footer")), 0);
    EXPECT_EQ(regionRotation(QStringLiteral("home_footer")), 1);
    // The language is global and the fixture does not reset it, so the test puts it back.
    setCurrentLanguage(before);
}

TEST_F(AdScreen, TheBadgeFollowsALanguageSwitchBothWays)
{
    start();
    fileAdRecords(currentLanguage(), {textAd("Premium", "connect", 3)});
    show("connect");
    AdPopup *shown = popup();
    ASSERT_NE(shown, nullptr);
    processEvents();
    // QPointer turns null if the label is deleted, so the loop can tell whether the same badge
    // lived through each switch.
    QPointer<QLabel> tag = shown->findChild<QLabel *>(QStringLiteral("ad_tag"));
    ASSERT_NE(tag, nullptr);
    auto *locale = env->ui->root->models()->lookup<LocaleModel>();
    const QString english = tag->text();
    for (const QString &language : {QStringLiteral("zh_hans"), QStringLiteral("en")}) {
        SCOPED_TRACE(language.toStdString());
        // The stored language and the current one are both changed before the listeners are told,
        // so the badge reads the new language when it updates its text.
        locale->store().setLanguage(language);
        setCurrentLanguage(language);
        locale->notifyListeners();
        processEvents();
        ASSERT_TRUE(tag);
        EXPECT_EQ(tag->text(), translate(QStringLiteral("ad_label")));
        // Drawn whole at its new width, in the corner it keeps.
        EXPECT_GE(tag->width(), tag->sizeHint().width());
        EXPECT_TRUE(shown->rect().contains(QRect(tag->mapTo(shown, QPoint(0, 0)), tag->size())));
    }
    EXPECT_EQ(tag->text(), english);
    // Checks that the two translations differ; were they the same, the loop would pass even with a
    // badge that did not follow.
    EXPECT_NE(translate(QStringLiteral("ad_label"), {.language = QStringLiteral("zh_hans")}),
              english);
}
