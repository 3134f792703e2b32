// The update check: what it offers for a configuration, the dialogs it shows, and the
// "isUpdating" guard on every path.
#include <QElapsedTimer>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app/foundation/buildvalues.h"
#include "app/foundation/remoteconfig.h"
#include "app/shell/homehooks.h"
#include "app/shell/updatecheck.h"
#include "app/shell/updatedownloadview.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/loadingpopup.h"
#include "tests/app/shell/launcherfixture.h"
#include "toolkit/async/pendingwork.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/navigatorobserver.h"
#include "toolkit/ui/styledbutton.h"

namespace updatecheck_test {

using namespace std::chrono_literals;
using namespace corvalen::app;
using namespace corvalen::testing;
using corvalen::toolkit::Route;

// Hands out the shared configuration's own map by reference, so an insert here changes what the
// next check reads, and the guard a check sets can be read back from it.
QVariantMap &updates()
{
    return RemoteConfig::shared().updateMap();
}

// A missing key also reads as false, because value() then gives an invalid QVariant. False alone
// therefore can't tell a released guard from one that was never taken, and OnEveryPath checks for
// the key as well.
bool isUpdating()
{
    return updates().value(QStringLiteral("isUpdating")).toBool();
}

// "update_all_channel" as the configuration apply leaves it; nullptr: absent.
void setUpdateAllChannel(const char *mode)
{
    // The "config" object is sent even when mode is null, just without the key, so "absent" and
    // "present but empty" stay two different inputs for the table.
    Json config = Json::object();
    if (mode)
        config["update_all_channel"] = mode;
    RemoteConfig::shared().setRemoteConfig(Json{{"config", config}}, QStringLiteral("en"));
}

// One case for evaluateUpdate: the app state and map that go in, then the offer that must come
// out.
struct OfferRow {
    const char *label;
    const char *channel;
    bool byChannel;
    bool manual;
    const char *allChannel; // nullptr: absent
    // Passed straight to evaluateUpdate. The table never writes to the shared update map.
    QVariantMap map;
    const char *language;
    bool offered;
    bool forced;
    // Compared on every row, also where nothing is offered: a map without a version expects "0",
    // and the same version as the app still expects "2.3.4".
    const char *target;
    const char *link; // checked when offered
};

// Builds a row's map in place. A key given twice would keep its last value, as insert() replaces.
QVariantMap updateMapOf(std::initializer_list<std::pair<const char *, QVariant>> entries)
{
    QVariantMap map;
    for (const auto &[key, value] : entries)
        map.insert(QLatin1String(key), value);
    return map;
}

// The app runs as 2.3.4 (ApiEnv).
class UpdateOfferTable : public ApiEnv, public ::testing::WithParamInterface<OfferRow> {};

TEST_P(UpdateOfferTable, ModeTargetAndLink)
{
    const OfferRow &row = GetParam();
    // Channel, language and mode are set before the call because evaluateUpdate gets only the map
    // and the options, so it has to find these three in the app's shared state.
    setAppChannel(QString::fromLatin1(row.channel));
    setCurrentLanguage(QString::fromLatin1(row.language));
    setUpdateAllChannel(row.allChannel);
    const UpdateOffer offer = evaluateUpdate(row.map, {row.byChannel, false, row.manual});
    EXPECT_EQ(offer.offered, row.offered);
    EXPECT_EQ(offer.forced, row.forced);
    EXPECT_EQ(offer.target, QString::fromLatin1(row.target));
    // Rows that offer nothing carry no link to compare, so link and message are looked at only for
    // an offer.
    if (row.offered) {
        EXPECT_EQ(offer.link, QString::fromLatin1(row.link));
        // The message must name the target version as well as carry the configured text. In a row
        // without a "message" entry the second check passes by itself, since every string contains
        // an empty one.
        EXPECT_TRUE(offer.message.contains(offer.target)) << offer.message.toStdString();
        EXPECT_TRUE(offer.message.contains(row.map.value(QStringLiteral("message")).toString()));
    }
}

// It has no query of its own, so the version is added as "?v=2.10.0". A link that already has a
// query needs "&v=" and gets its own row.
const QString kUrl = QStringLiteral("https://d.test/pkg");

// Versions compare part by part as numbers: "2.10.0" is above the app's 2.3.4 because 10 > 3,
// though as text it would sort below. A missing part counts as 0, so "2.3" is 2.3.0 and older than
// the app. An update is forced only if force_version is above the app: "2.4" forces, "2.3.4" does
// not. In mode "check" even a force_version of 9.0.0 leaves the offer unforced. The labels become
// test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, UpdateOfferTable,
    ::testing::Values(
        OfferRow{"productChannelOffersNewer", "corvalen", true, false, nullptr,
                 updateMapOf({{"version", QStringLiteral("2.10.0")},
                              {"url", kUrl},
                              {"message", QStringLiteral("Faster")}}),
                 "en", true, false, "2.10.0", "https://d.test/pkg?v=2.10.0"},
        OfferRow{"sameVersionOffersNothing", "corvalen", true, false, nullptr,
                 updateMapOf({{"version", QStringLiteral("2.3.4")}, {"url", kUrl}}), "en", false,
                 false, "2.3.4", ""},
        OfferRow{"missingPartsCountZero", "corvalen", true, false, nullptr,
                 updateMapOf({{"version", QStringLiteral("2.3")}, {"url", kUrl}}), "en", false,
                 false, "2.3", ""},
        OfferRow{"numberVersionIsItsText", "corvalen", true, false, nullptr,
                 updateMapOf({{"version", qint64(3)}, {"url", kUrl}}), "en", true, false, "3",
                 "https://d.test/pkg?v=3"},
        OfferRow{"noVersionMeansZero", "corvalen", true, true, nullptr,
                 updateMapOf({{"url", kUrl}}), "en", false, false, "0", ""},
        OfferRow{"forceVersionAboveAppForces", "corvalen", true, false, nullptr,
                 updateMapOf({{"version", QStringLiteral("3.0.0")},
                              {"force_version", QStringLiteral("2.4")},
                              {"url", kUrl}}),
                 "en", true, true, "3.0.0", "https://d.test/pkg?v=3.0.0"},
        OfferRow{"forceVersionEqualToAppDoesNot", "corvalen", true, false, nullptr,
                 updateMapOf({{"version", QStringLiteral("3.0.0")},
                              {"force_version", QStringLiteral("2.3.4")},
                              {"url", kUrl}}),
                 "en", true, false, "3.0.0", "https://d.test/pkg?v=3.0.0"},
        OfferRow{"manualTakesManualVersion", "corvalen", true, true, nullptr,
                 updateMapOf({{"version", QStringLiteral("2.0.0")},
                              {"manual_check_version", QStringLiteral("3.1.0")},
                              {"url", kUrl}}),
                 "en", true, false, "3.1.0", "https://d.test/pkg?v=3.1.0"},
        OfferRow{"automaticIgnoresManualVersion", "corvalen", true, false, nullptr,
                 updateMapOf({{"version", QStringLiteral("2.0.0")},
                              {"manual_check_version", QStringLiteral("3.1.0")},
                              {"url", kUrl}}),
                 "en", false, false, "2.0.0", ""},
        OfferRow{"emptyManualVersionFallsBack", "corvalen", true, true, nullptr,
                 updateMapOf({{"version", QStringLiteral("2.5.0")},
                              {"manual_check_version", QString()},
                              {"url", kUrl}}),
                 "en", true, false, "2.5.0", "https://d.test/pkg?v=2.5.0"},
        OfferRow{"otherChannelWithoutModeOffersNothing", "seo", true, false, nullptr,
                 updateMapOf({{"version", QStringLiteral("9.0.0")}, {"url", kUrl}}), "en", false,
                 false, "9.0.0", ""},
        OfferRow{"otherChannelEmptyModeOffersNothing", "seo", true, false, "",
                 updateMapOf({{"version", QStringLiteral("9.0.0")}, {"url", kUrl}}), "en", false,
                 false, "9.0.0", ""},
        OfferRow{"otherChannelNotByChannelForces", "seo", false, false, nullptr,
                 updateMapOf({{"version", QStringLiteral("9.0.0")},
                              {"force_version", QStringLiteral("9.0.0")},
                              {"url", kUrl}}),
                 "en", true, true, "9.0.0", "https://d.test/pkg?v=9.0.0"},
        OfferRow{"checkModeNeverForces", "seo", true, false, "check",
                 updateMapOf({{"version", QStringLiteral("9.0.0")},
                              {"force_version", QStringLiteral("9.0.0")},
                              {"url", kUrl}}),
                 "en", true, false, "9.0.0", "https://d.test/pkg?v=9.0.0"},
        OfferRow{"forceModeOnOtherChannel", "seo", true, false, "force",
                 updateMapOf({{"version", QStringLiteral("9.0.0")},
                              {"force_version", QStringLiteral("9.0.0")},
                              {"url", kUrl}}),
                 "en", true, true, "9.0.0", "https://d.test/pkg?v=9.0.0"},
        OfferRow{"unknownModeOffersNothing", "seo", true, false, "later",
                 updateMapOf({{"version", QStringLiteral("9.0.0")}, {"url", kUrl}}), "en", false,
                 false, "9.0.0", ""},
        OfferRow{"urlWithQueryGetsAmpersand", "corvalen", true, false, nullptr,
                 updateMapOf({{"version", QStringLiteral("3.1.0")},
                              {"url", QStringLiteral("https://d.test/p?a=1")}}),
                 "en", true, false, "3.1.0", "https://d.test/p?a=1&v=3.1.0"},
        OfferRow{"manifestTakesTheLanguage", "corvalen", true, false, nullptr,
                 updateMapOf({{"version", QStringLiteral("3.1.0")},
                              {"url", QStringLiteral("https://d.test/manifest/m.json")}}),
                 "zh_hans", true, false, "3.1.0", "https://d.test/manifest_zh_hans/m.json?v=3.1.0"},
        OfferRow{"manifestInEnglishUnchanged", "corvalen", true, false, nullptr,
                 updateMapOf({{"version", QStringLiteral("3.1.0")},
                              {"url", QStringLiteral("https://d.test/manifest/m.json")}}),
                 "en", true, false, "3.1.0", "https://d.test/manifest/m.json?v=3.1.0"},
        OfferRow{"otherLanguageWithoutManifest", "corvalen", true, false, nullptr,
                 updateMapOf({{"version", QStringLiteral("3.1.0")}, {"url", kUrl}}), "zh_hans",
                 true, false, "3.1.0", "https://d.test/pkg?v=3.1.0"}),
    [](const ::testing::TestParamInfo<OfferRow> &i) { return std::string(i.param.label); });

// Checks on an app root, with the host's URL launcher answered in process.
// The home start's own checks (notice, reset, automatic update check) stay out of the way.
inline void updateCheckNoStartupChecks(const QWidget *) {}

// Runs checkForUpdate against the fixture's app root with shortened waits. Tests fill the update
// map with offer(), run check(), then look at the navigator's routes and at the guard.
class UpdateCheckFixture : public LauncherFixture {
protected:
    void SetUp() override
    {
        LauncherFixture::SetUp();
        // Set before a test calls app(), so the home start finds the empty function and only the
        // test's own checks touch the guard and the routes.
        corvalen::app::setHomeStartupChecks(&updateCheckNoStartupChecks);
        // Keeps downloads below the test's own temporary folder, which QTemporaryDir deletes
        // together with the fixture.
        corvalen::platform::Settings::instance().setForTesting(
            "download_dir", m_downloads.filePath(QStringLiteral("d")).toStdString());
        // Copied before the lines below change them. TearDown puts the copy back, and one test
        // reads the normal delay from it.
        m_savedTimings = updateCheckTimings();
        // Five polls 20 ms apart: a check that finds no context gives up after about 100 ms, far
        // inside the 5 s that check() allows.
        updateCheckTimings().contextPoll = 20ms;
        updateCheckTimings().contextPolls = 5;
        updateCheckTimings().automaticDelay = 10ms;
        // Clears a timer override, so the download view starts with its normal one.
        setUpdateWebTimerForTesting(std::nullopt);
    }
    void TearDown() override
    {
        // updateCheckTimings() hands out shared state, so values left changed here would carry
        // over into the next test.
        updateCheckTimings() = m_savedTimings;
        corvalen::app::setHomeStartupChecks({});
        LauncherFixture::TearDown();
        // A forced check asks again when its dialog goes with the app, and would let its
        // hold go in the next test: it ends here.
        corvalen::toolkit::cancelPendingWork();
        // The cancel comes first and the wait second: cancelled tasks get up to 5 s to unwind
        // before the reset and the next test.
        runTask(corvalen::toolkit::whenNoPendingWork(5s));
        corvalen::toolkit::resetPendingWorkForTesting();
    }

    // Writes an offer into the live map. An empty forceVersion leaves a "force_version" entry as
    // it is instead of removing it, and "isUpdating" is not touched, so a guard set beforehand
    // survives the call.
    void offer(const QString &version, const QString &forceVersion = {})
    {
        updates().insert(QStringLiteral("version"), version);
        updates().insert(QStringLiteral("url"), QStringLiteral("https://d.test/pkg"));
        updates().insert(QStringLiteral("message"), QStringLiteral("Faster connections."));
        if (!forceVersion.isEmpty())
            updates().insert(QStringLiteral("force_version"), forceVersion);
    }

    // True means that the check's task ended within 5 s, not that an update was found. The dialog
    // may still be open at that point and hold the guard, which is what the tests go on to look
    // at.
    bool check(UpdateCheckOptions options, const QWidget *context = nullptr)
    {
        const bool done = runTask(checkForUpdate(options, context), 5s);
        // Lets events queued by the check run before the test looks at routes and widgets.
        processEvents();
        return done;
    }

    // Goes through app(), which the NoContext path stays away from because it needs a check
    // without a current context.
    corvalen::toolkit::Navigator *nav() { return app().root->rootNavigator(); }
    Route *topRoute() { return nav()->currentRoute(); }
    // Empty when the navigator has no route, so a comparison with a name fails instead of
    // following a null pointer.
    QString topName()
    {
        Route *r = topRoute();
        return r ? r->options().name : QString();
    }
    // Searches the whole stack, not just its top, so a popup left under a dialog is counted too.
    int routesNamed(const QString &name)
    {
        int n = 0;
        // The comparison adds 1 for a match and 0 otherwise.
        for (Route *r : nav()->routes())
            n += r->options().name == name;
        return n;
    }
    // Null when no alert box is there, so tests assert on it before they use it.
    AlertDialogBox *topBox() { return rootTop<AlertDialogBox>(); }

    QTemporaryDir m_downloads;
    UpdateCheckTimings m_savedTimings;
};

using UpdateCheck = UpdateCheckFixture;

TEST_F(UpdateCheck, TheHomeStartupCallShowsTheUpdateDialogWithoutAnyPopup)
{
    // 9.9.9 is above the app's 2.3.4 and no force_version is given, which makes an ordinary offer
    // that can be closed.
    offer(QStringLiteral("9.9.9"));
    app();
    // Notes route names in the order they are pushed. This also catches a popup that came and went
    // during the check, which a look at the stack afterwards would miss.
    struct Pushes final : corvalen::toolkit::NavigatorObserver {
        QStringList names;
        void didPush(Route *route, Route *) override { names << route->options().name; }
    } pushes;
    // Added after app(), so the list holds the check's own pushes and not the home route.
    nav()->addObserver(&pushes);
    ASSERT_TRUE(check({false, false, false}));
    nav()->removeObserver(&pushes);
    EXPECT_EQ(pushes.names, QStringList{QStringLiteral("updateDialog")})
        << "no loading popup on an automatic check";
    AlertDialogBox *box = topBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->options().title, translate(QStringLiteral("update_title")));
    // Version and configured message share the first paragraph. value(0) gives an empty string if
    // there is none, so the check fails cleanly.
    EXPECT_TRUE(box->paragraphTexts().value(0).contains(QStringLiteral("9.9.9")));
    EXPECT_TRUE(box->paragraphTexts().value(0).contains(QStringLiteral("Faster connections.")));
    EXPECT_EQ(static_cast<corvalen::toolkit::StyledButton *>(box->primaryButton())->text(),
              translate(QStringLiteral("update_button")));
    EXPECT_TRUE(isUpdating()) << "the open dialog holds the guard";
    EXPECT_TRUE(nav()->maybePop()) << "an unforced dialog goes with back";
    // Gives the work that follows the close a chance to run before the guard is read.
    processEvents();
    EXPECT_FALSE(isUpdating());
}

// An automatic check lets the screen settle before its dialog; one the user asked for
// answers at once.
TEST_F(UpdateCheck, OnlyAnAutomaticCheckPausesBeforeItsDialog)
{
    // The saved copy was taken before SetUp shortened the delay, so this is the value the app
    // itself uses.
    EXPECT_EQ(m_savedTimings.automaticDelay, 300ms);
    updateCheckTimings().automaticDelay = 400ms;
    offer(QStringLiteral("9.9.9"));
    app();
    QElapsedTimer clock;
    clock.start();
    // The pause is part of the check's task, so the time until it ends includes it: 400 ms less 5%
    // gives the 380 ms below.
    ASSERT_TRUE(check({false, false, false}));
    // A coarse timer (Qt's default) may fire up to 5% early.
    EXPECT_GE(clock.elapsed(), 380);
    ASSERT_NE(topBox(), nullptr);
    // The first dialog has to be closed and its guard released, or the second check would do
    // nothing and the timing below would prove nothing.
    EXPECT_TRUE(nav()->maybePop());
    processEvents();
    ASSERT_FALSE(isUpdating());

    // 4 s stays under the 5 s limit of check(). A manual check that wrongly paused would still
    // finish, and the elapsed time would show it rather than a timeout.
    updateCheckTimings().automaticDelay = 4s;
    clock.restart();
    ASSERT_TRUE(check({false, false, true}));
    EXPECT_LT(clock.elapsed(), 4000);
    EXPECT_EQ(routesNamed(QStringLiteral("updateDialog")), 1);
}

TEST_F(UpdateCheck, ASecondCheckWhileTheDialogIsOpenDoesNothing)
{
    offer(QStringLiteral("9.9.9"));
    app();
    ASSERT_TRUE(check({false, false, false}));
    // Taken with the dialog already open, so an equal depth afterwards means the second check
    // pushed nothing on top of it.
    const int depth = nav()->depth();
    // Asked for by the user this time: even that does not get past the guard.
    ASSERT_TRUE(check({false, false, true}));
    EXPECT_EQ(nav()->depth(), depth);
    EXPECT_EQ(routesNamed(QStringLiteral("updateDialog")), 1);
    EXPECT_EQ(routesNamed(QStringLiteral("loadingPopup")), 0);
}

TEST_F(UpdateCheck, AManualCheckWithoutUpdateShowsThePopupThenTheNoUpdateDialog)
{
    // The same version as the app, so there is nothing to offer.
    offer(QStringLiteral("2.3.4"));
    app();
    struct Pushes final : corvalen::toolkit::NavigatorObserver {
        QStringList names;
        void didPush(Route *route, Route *) override { names << route->options().name; }
    } pushes;
    nav()->addObserver(&pushes);
    // The first and last options are byChannel and manual, in the order the offer table passes
    // them. The app's channel needs no "update_all_channel" for this.
    ASSERT_TRUE(check({true, false, true}));
    nav()->removeObserver(&pushes);
    EXPECT_EQ(pushes.names,
              (QStringList{QStringLiteral("loadingPopup"), QStringLiteral("noUpdateDialog")}));
    // The popup can outlast the check's task, so the test waits for it to leave the stack before
    // it reads the dialog.
    ASSERT_TRUE(waitUntil([&]() { return routesNamed(QStringLiteral("loadingPopup")) == 0; }, 2s));
    AlertDialogBox *box = topBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->options().title, translate(QStringLiteral("no_update_title")));
    EXPECT_EQ(box->options().titleColor, QColor::fromRgba(0xFFFBC02D));
    // The dialog that reports no update holds the guard just as an offer does, until it is closed.
    EXPECT_TRUE(isUpdating());
    QTest::mouseClick(box->primaryButton(), Qt::LeftButton);
    // Waits because the release may follow the click only after more events.
    ASSERT_TRUE(waitUntil([]() { return !isUpdating(); }, 2s));
}

TEST_F(UpdateCheck, AnAutomaticCheckWithoutUpdateShowsNothing)
{
    // 2.0.0 is older than the app's 2.3.4, and nobody asked for the check, so it has nothing to
    // report.
    offer(QStringLiteral("2.0.0"));
    app();
    const int depth = nav()->depth();
    ASSERT_TRUE(check({false, false, false}));
    EXPECT_EQ(nav()->depth(), depth);
    // No dialog is open to hold the guard, so it is already free when the check's task ends.
    EXPECT_FALSE(isUpdating());
}

TEST_F(UpdateCheck, AForcedUpdateAsksAgainUntilTaken)
{
    // The repeat refreshes the configuration; with no service answering, the map stays.
    useHost(QStringLiteral("http://127.0.0.1:1"));
    // force_version 9.0.0 is above the app's 2.3.4, which makes the offer forced.
    offer(QStringLiteral("9.9.9"), QStringLiteral("9.0.0"));
    app();
    ASSERT_TRUE(check({false, false, false}));
    ASSERT_EQ(topName(), QStringLiteral("updateDialog"));
    // A QPointer turns null when its route is deleted. The later comparison then can't mistake a
    // new route at the same address for the old one.
    const QPointer<Route> first = topRoute();
    EXPECT_FALSE(nav()->maybePop()) << "back cannot put a forced update away";
    // The container covers more than the box: two pixels in from its corner is barrier, not
    // dialog.
    QTest::mouseClick(first->container(), Qt::LeftButton, {}, QPoint(2, 2));
    processEvents();
    EXPECT_EQ(topRoute(), first.data()) << "nor can the barrier";
    // Closed some other way without taking it: the check runs again and asks again.
    topBox()->closeRoute(QVariant());
    // The name alone would match the old dialog while it is closing, so the route must also be a
    // different one.
    ASSERT_TRUE(waitUntil(
        [&]() { return topName() == QStringLiteral("updateDialog") && topRoute() != first.data(); },
        3s));
    // The repeated check holds the guard for its own dialog.
    EXPECT_TRUE(isUpdating());
    EXPECT_EQ(routesNamed(QStringLiteral("updateDialog")), 1);
}

TEST_F(UpdateCheck, AcceptingOnAStoreBuildOpensTheLinkAndLogsTheUpdate)
{
    setAppChannel(QStringLiteral("macappstore"));
    // Makes sure the channel really counts as a store build. Otherwise accepting would take the
    // download path and the test would check the wrong thing.
    ASSERT_TRUE(isStoreBuild());
    offer(QStringLiteral("9.9.9"));
    app();
    // byChannel is false, so the offer does not hang on a mode for this channel.
    ASSERT_TRUE(check({false, false, false}));
    ASSERT_NE(topBox(), nullptr);
    QTest::mouseClick(topBox()->primaryButton(), Qt::LeftButton);
    // The link is opened after the click has returned, so the test waits for the launcher's
    // record.
    ASSERT_TRUE(waitUntil([&]() { return !launched().isEmpty(); }, 3s));
    EXPECT_EQ(launched(), QStringList{QStringLiteral("https://d.test/pkg?v=9.9.9")});
    // Accepting logs both events: the launch of the link and the update itself.
    EXPECT_EQ(eventsNamed(QStringLiteral("launch_url_update")).size(), 1u);
    EXPECT_EQ(eventsNamed(QStringLiteral("in_app_update")).size(), 1u);
    // On a store build the link takes the place of the download view.
    EXPECT_EQ(rootTop<UpdateDownloadView>(), nullptr);
    EXPECT_FALSE(isUpdating());
}

TEST_F(UpdateCheck, AcceptingElsewhereOpensTheDownloadWithoutHoldingTheGuard)
{
    // An address nothing answers: the view opens and fails without reaching anything.
    updates().insert(QStringLiteral("version"), QStringLiteral("9.9.9"));
    updates().insert(QStringLiteral("url"), QStringLiteral("http://127.0.0.1:1/pkg"));
    app();
    ASSERT_TRUE(check({false, false, false}));
    QTest::mouseClick(topBox()->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&]() { return rootTop<UpdateDownloadView>() != nullptr; }, 3s));
    // Unlike the two dialogs, the download view leaves the guard free while it is open.
    EXPECT_FALSE(isUpdating());
    EXPECT_EQ(eventsNamed(QStringLiteral("in_app_update")).size(), 1u);
    // The view gets the finished link with the version added, not the bare "url" entry.
    EXPECT_EQ(rootTop<UpdateDownloadView>()->link(),
              QStringLiteral("http://127.0.0.1:1/pkg?v=9.9.9"));
}

// Every way a check can end lets the guard go.
enum class EndPath {
    // No app root exists, so the check polls in vain and ends once its polls are used up.
    NoContext,
    // The caller passes a context that was never put on the navigator.
    UnmountedContext,
    // Pending work is cancelled while the check still waits for a context.
    Cancelled,
    // An automatic check that finds nothing newer and ends without a dialog.
    NoUpdate,
    // An offer, closed through the barrier without being accepted.
    DialogClosed,
    // The dialog of a manual check without an update, closed the same way.
    NoUpdateDialogClosed
};

struct EndRow {
    const char *label;
    EndPath path;
};

class UpdateGuardRelease : public UpdateCheckFixture,
                           public ::testing::WithParamInterface<EndRow> {};

TEST_P(UpdateGuardRelease, OnEveryPath)
{
    // 1.0.0 is older than the app's 2.3.4 and leads to "no update"; 9.9.9 leads to an offer.
    offer(GetParam().path == EndPath::NoUpdate || GetParam().path == EndPath::NoUpdateDialogClosed
              ? QStringLiteral("1.0.0")
              : QStringLiteral("9.9.9"));
    switch (GetParam().path) {
    case EndPath::NoContext:
        // Makes sure that nothing has set up an app root yet, or the check would find a context
        // and take another path.
        ASSERT_EQ(navigatorKey().currentContext(), nullptr);
        // Running out of polls is a normal end: the task completes and does not throw.
        ASSERT_TRUE(check({false, false, false}));
        break;
    case EndPath::UnmountedContext: {
        app();
        // Stays alive until the case's closing brace, so the pointer is valid for the whole check.
        corvalen::toolkit::Page loose;
        ASSERT_TRUE(check({false, false, true}, &loose));
        EXPECT_EQ(routesNamed(QStringLiteral("updateDialog")), 0);
        break;
    }
    case EndPath::Cancelled: {
        // Started without runTask, so the test gets control back while the check still waits. The
        // guard is already taken when the call returns.
        auto task = checkForUpdate({false, false, false});
        EXPECT_TRUE(isUpdating()) << "waiting for a context holds it";
        corvalen::toolkit::cancelPendingWork();
        // The cancelled wait ends the task with an exception, and the guard must be let go on that
        // way out too.
        EXPECT_THROW(runTask(std::move(task), 2s), corvalen::toolkit::BrokenPromise);
        break;
    }
    case EndPath::NoUpdate:
        app();
        ASSERT_TRUE(check({false, false, false}));
        break;
    case EndPath::DialogClosed:
    case EndPath::NoUpdateDialogClosed:
        app();
        ASSERT_TRUE(check({true, false, true}));
        // A manual check shows the loading popup first. Once that has gone, the click below lands
        // on the dialog's own route.
        ASSERT_TRUE(waitUntil([&]() { return topBox() && !rootTop<LoadingPopupView>(); }, 2s));
        EXPECT_TRUE(isUpdating());
        QTest::mouseClick(topRoute()->container(), Qt::LeftButton, {}, QPoint(2, 2));
        break;
    }
    EXPECT_TRUE(waitUntil([]() { return !isUpdating(); }, 2s));
    // The guard is released by writing false, not by removing the key. This also shows that the
    // check took the guard at all.
    EXPECT_TRUE(updates().contains(QStringLiteral("isUpdating")));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, UpdateGuardRelease,
    ::testing::Values(EndRow{"noContext", EndPath::NoContext},
                      EndRow{"unmountedContext", EndPath::UnmountedContext},
                      EndRow{"cancelledWait", EndPath::Cancelled},
                      EndRow{"noUpdate", EndPath::NoUpdate},
                      EndRow{"updateDialogClosed", EndPath::DialogClosed},
                      EndRow{"noUpdateDialogClosed", EndPath::NoUpdateDialogClosed}),
    [](const ::testing::TestParamInfo<EndRow> &i) { return std::string(i.param.label); });

TEST_F(UpdateCheck, ACheckAlreadyRunningIsLeftAlone)
{
    // Set by hand, as if another check were running. offer() leaves it alone.
    updates().insert(QStringLiteral("isUpdating"), true);
    offer(QStringLiteral("9.9.9"));
    app();
    const int depth = nav()->depth();
    ASSERT_TRUE(check({false, false, false}));
    EXPECT_EQ(nav()->depth(), depth);
    EXPECT_TRUE(isUpdating()) << "the other check's guard is not ours to release";
}

// Screenshots of both dialogs for both brands.
class UpdateDialogLook : public UpdateCheckFixture,
                         public ::testing::WithParamInterface<const char *> {};

TEST_P(UpdateDialogLook, BothDialogs)
{
    // Set before app() so that the root is built for the right brand.
    m_appKey = QString::fromLatin1(GetParam());
    app();
    offer(QStringLiteral("9.9.9"));
    ASSERT_TRUE(check({false, false, false}));
    ASSERT_NE(topBox(), nullptr);
    // The box must fit the window in both brands.
    EXPECT_LE(topBox()->width(), app().window.width());
    saveScreenshot(&app().window, QStringLiteral("update_dialog_%1").arg(m_appKey));
    // The first dialog must be gone and its guard free before the second check, which would
    // otherwise do nothing.
    ASSERT_TRUE(nav()->maybePop());
    ASSERT_TRUE(waitUntil([]() { return !isUpdating(); }, 2s));

    offer(QStringLiteral("1.0.0"));
    ASSERT_TRUE(check({true, false, true}));
    // Waits for the popup to go as well, so that it is not in the picture.
    ASSERT_TRUE(waitUntil(
        [&]() {
            return topName() == QStringLiteral("noUpdateDialog") &&
                   routesNamed(QStringLiteral("loadingPopup")) == 0;
        },
        2s));
    processEvents();
    saveScreenshot(&app().window, QStringLiteral("no_update_dialog_%1").arg(m_appKey));
}

// The brand is the test's parameter and its name suffix, and it goes into the screenshot file
// names through m_appKey.
INSTANTIATE_TEST_SUITE_P(Brands, UpdateDialogLook, ::testing::Values("corvalen", "ruvo"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                             return std::string(i.param);
                         });

} // namespace updatecheck_test
