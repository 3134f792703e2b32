// The guest trial on the real home page against the demo service, a scripted tunnel and
// the node farm: the trial dialog from the account button and the request it sends, the
// refusals and what they leave behind, the trial taken from the connect button, and the
// guest dialogs as they look in both brands.
#include <QAbstractButton>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTemporaryDir>

#include "app/account/state/deviceidentity.h"
#include "app/account/state/usermodel.h"
#include "app/connection/connecttoggle.h"
#include "app/connection/regionselection.h"
#include "app/connection/state/nodemodel.h"
#include "app/connection/state/vpnservice.h"
#include "app/content/state/contenthooks.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/localization.h"
#include "app/foundation/remoteconfig.h"
#include "app/shell/guestmode.h"
#include "app/shell/homehooks.h"
#include "app/shell/homepage.h"
#include "app/ui/alertdialogbox.h"
#include "platform/settings/settings.h"
#include "tests/app/connection/connection_env.h"
#include "tests/app/shell/shellfixture.h"
#include "toolkit/ui/navigator.h"
#include "tools/demo-service/demoservice.h"
#include "tools/demo-service/nodes.h"
#include "tools/demo-service/users.h"
#include "tools/node-farm/demofarm.h"

using namespace corvalen::app;
using namespace corvalen::testing;
using namespace std::chrono_literals;
namespace demo = corvalen::demo;

namespace guestmode_test {

// The guest path the tests look up in the demo service's request log. One entry means the trial
// was asked for exactly once, and an empty list that a dialog came up without any request.
const QString kGuestPath = QStringLiteral("/api/v3/guest/get");

// The demo's home tour and its guest ad would lie over the dialogs these tests look at.
QCoro::Task<void> guestNoTours(QString, std::optional<std::chrono::milliseconds>)
{
    // The co_return makes this body a coroutine whose task ends with nothing loaded. An empty body
    // would run off the end of a function that must return a task.
    co_return;
}

// Ends with false without using either argument, so the timeout passed in never delays a test.
QCoro::Task<bool> guestNoAds(QString, std::optional<std::chrono::milliseconds>)
{
    co_return false;
}

// What a test varies before the app starts; the defaults describe a service that grants the trial
// to a device that has not had it. guestReply becomes the demo's --guest option, where another
// text than "on" comes back as the refusal's reason. repeat goes into the remote config, and used
// into the device's own store.
struct GuestSetup {
    const char *guestReply = "on";
    const char *repeat = "off";
    bool used = false;
};

// Each test calls startWith first, since it builds the demo service, the node farm and the app
// window that the helpers reach through m_demo and ui. A test then taps, waits for a dialog by
// name, presses a button in it, and compares what the app shows with the demo's request log and
// with the calls the scripted tunnel recorded in host.
class GuestFixture : public ConnectionEnv {
protected:
    // Builds from the outside in: config file, service, farm, device values and stored flag, and
    // the app root last, so the app finds all of them in place when it starts. It returns void
    // because gtest's ASSERT macros leave the enclosing function with a plain return.
    void startWith(const GuestSetup &setup, const QString &appKey = QStringLiteral("corvalen"))
    {
        ASSERT_TRUE(m_dir.isValid());
        const QString config = m_dir.filePath(QStringLiteral("config.json"));
        QSaveFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The trial is always switched on here; the test of a switched-off trial changes the
        // remote config later, with the app already running.
        file.write(
            QJsonDocument(QJsonObject{{QStringLiteral("guest_mode_status"), QStringLiteral("on")},
                                      {QStringLiteral("guest_mode_repeat_status"),
                                       QLatin1String(setup.repeat)}})
                .toJson());
        // QSaveFile puts the file in place only on commit, which also fails after an earlier write
        // error, so this check covers the write above as well.
        ASSERT_TRUE(file.commit());
        // The arguments are separate list entries, so a reason with spaces, such as "--guest=over
        // limit guest", needs no quoting.
        m_demo = std::make_unique<demo::DemoService>(
            QStringList{QStringLiteral("--config"), config,
                        QStringLiteral("--guest=") + QLatin1String(setup.guestReply)});
        // Port 0 asks for any free port, so the host can be set only after listening has begun.
        ASSERT_NE(m_demo->listen(0), 0);
        useHost(m_demo->baseUrl());

        // The demo's farm ports, or later ones while another demo set-up holds those.
        bool farmUp = false;
        // Tries up to twenty port ranges 100 apart, starting 50 above the demo's base: shift 0
        // gives base + 50, shift 3 gives base + 350, and the last try base + 1950. The first range
        // that starts ends the loop.
        for (int shift = 0; shift < 20 && !farmUp; ++shift) {
            const auto base = quint16(corvalen::nodefarm::kDemoFarmBasePort + 100 * shift + 50);
            farmUp = m_farm.start(corvalen::nodefarm::demoFarmPlan(base));
            // The service has to be told the base that the farm really got; with another one its
            // node list would point at ports the farm does not serve.
            if (farmUp)
                demo::DemoNodes::of(*m_demo).farmBasePort = base;
        }
        ASSERT_TRUE(farmUp);
        corvalen::platform::Settings::instance().setForTesting("node_probe_ca_file",
                                                               m_farm.caFile().toStdString());
        // These timings are one shared object, changed in place to keep the tests short. TearDown
        // puts the defaults back for the tests that follow.
        regionSelectionTimings().tick = 50ms;
        regionSelectionTimings().countdown = 2;

        // The capitals in these values let a test tell lower-casing from plain copying: "Apple"
        // has to reach the service as "apple".
        DeviceIdentity device;
        device.deviceName = QStringLiteral("Ann's MacBook");
        device.deviceBrand = QStringLiteral("Apple");
        device.deviceModel = QStringLiteral("MacBookPro18,3");
        setDeviceIdentityForTesting(device);
        // What the scripted tunnel reports for the guest request. These have capitals too, but are
        // expected to arrive unchanged, unlike the device values.
        host->tunnelProperties = {
            {QString::fromLatin1(kGuestSecurityVersionKey), QStringLiteral("SV-2")},
            {QString::fromLatin1(kGuestSignKey), QStringLiteral("Sign-ABC")}};
        // Written before the app root exists, so the app meets a used trial from its start. A
        // write that gives no result counts as a failure too.
        if (setup.used) {
            ASSERT_TRUE(runTask(m_store->setBool(QStringLiteral("guest"), true)).value_or(false));
        }

        // The loaders have to be replaced before the next line builds the app, or the home page
        // could start the real ones.
        setContentLoaders({.loadAds = &guestNoAds, .loadTours = &guestNoTours});
        ui = std::make_unique<AppRootFixture>(appKey);
        // Waits until the user model is ready, so that a tap on the account button does not race
        // with its loading.
        runTask(users()->whenReady());
        processEvents();
        m_home = qobject_cast<HomePage *>(ui->topPage());
        ASSERT_NE(m_home, nullptr);
    }

    void TearDown() override
    {
        // The window goes first, while the service its pages and models may still call is running.
        // Then the process-wide overrides are undone, and the base class cleans up last. Left to
        // the destructor, ui and m_demo would outlive the base class's TearDown.
        ui.reset();
        setContentLoaders({});
        regionSelectionTimings() = {};
        setDeviceIdentityForTesting({});
        m_demo.reset();
        ConnectionEnv::TearDown();
    }

    UserModel *users() const { return ui->root->models()->lookup<UserModel>(); }
    NodeModel *nodes() const { return ui->root->models()->lookup<NodeModel>(); }
    demo::DemoAccounts &accounts() { return demo::DemoAccounts::of(*m_demo); }

    // Gives null both for an empty navigator and for a top page of another type, so it can be
    // polled while pages change and can also show that no dialog is open.
    AlertDialogBox *topDialog() const
    {
        auto *route = ui->root->rootNavigator()->currentRoute();
        return route ? qobject_cast<AlertDialogBox *>(route->page()) : nullptr;
    }

    // Waits for the dialog named `name` on top of the root navigator.
    AlertDialogBox *waitForDialog(const char *name)
    {
        // Waiting for the name, not just for a dialog, keeps the one that was just pressed from
        // being taken for its successor. After ten seconds the result is null, which callers have
        // to check.
        if (!waitUntil(
                [&] { return topDialog() && topDialog()->objectName() == QLatin1String(name); },
                10s))
            return nullptr;
        processEvents();
        // Looked up again because the events handled just before may have changed the top page.
        return topDialog();
    }

    // Finds the button by object name at any depth in the dialog. A disabled button ignores
    // click(), so a test notices it only when the next dialog fails to appear.
    void press(AlertDialogBox *dialog, const char *buttonName)
    {
        auto *button = dialog->findChild<QAbstractButton *>(QLatin1String(buttonName));
        ASSERT_NE(button, nullptr) << buttonName;
        button->click();
    }

    // A missing entry reads as not used, which is the state of a fresh device.
    bool guestUsed() const { return m_store->getBool(QStringLiteral("guest")).value_or(false); }

    // The app key at the end of the name keeps one brand's picture from replacing the other's.
    void shoot(const QString &name)
    {
        saveScreenshot(&ui->window, name + QLatin1Char('_') + appKey());
    }

    // Declared first and so destroyed last: the directory with config.json outlives the service
    // that was started from it.
    QTemporaryDir m_dir;
    std::unique_ptr<demo::DemoService> m_demo;
    corvalen::nodefarm::NodeFarm m_farm;
    std::unique_ptr<AppRootFixture> ui;
    // Borrowed from the window in ui, and not valid after TearDown has reset it.
    HomePage *m_home = nullptr;
};

class GuestFromAccountButton : public GuestFixture,
                               public ::testing::WithParamInterface<const char *> {};

// Follows a granted trial from the tap to the stored state: two dialogs, one request with the
// expected values, then a user record of type guest and the used flag.
TEST_P(GuestFromAccountButton, TakesTheTrialWithTheDevicesValuesAndTheTunnelsSign)
{
    startWith({}, QString::fromLatin1(GetParam()));
    runAccountIconTap(m_home);
    AlertDialogBox *trial = waitForDialog("guest_trial_dialog");
    ASSERT_NE(trial, nullptr);
    // Passes when there is no primary button as well as when there is a hidden one.
    EXPECT_EQ(trial->primaryButton() ? trial->primaryButton()->isVisible() : false, false)
        << "no default button";
    shoot(QStringLiteral("guest_trial"));
    press(trial, "guest_trial");

    AlertDialogBox *success = waitForDialog("guest_success_dialog");
    ASSERT_NE(success, nullptr);
    EXPECT_EQ(success->options().title, translate(QStringLiteral("guest_mode_success_title")));
    shoot(QStringLiteral("guest_success"));

    // Read only after the success dialog, when the request has been answered. The exact size also
    // rules out a second request from the same press.
    const auto requests = accounts().requestsTo(kGuestPath);
    ASSERT_EQ(requests.size(), 1);
    const QJsonObject &sent = requests[0];
    EXPECT_EQ(sent.value(QStringLiteral("device_name")).toString(),
              QStringLiteral("ann's macbook"));
    EXPECT_EQ(sent.value(QStringLiteral("device_brand")).toString(), QStringLiteral("apple"));
    EXPECT_EQ(sent.value(QStringLiteral("device_model")).toString(),
              QStringLiteral("macbookpro18,3"));
    EXPECT_EQ(sent.value(QStringLiteral("device_os_version")).toString(), osVersion().toLower());
    EXPECT_EQ(sent.value(QStringLiteral("sign")).toString(), QStringLiteral("Sign-ABC"))
        << "unchanged";
    EXPECT_EQ(sent.value(QStringLiteral("security_version")).toString(), QStringLiteral("SV-2"));

    // A guest has a user record and yet does not count as signed in; code that checks only for a
    // record would mix up the two.
    ASSERT_TRUE(users()->user().has_value());
    EXPECT_EQ(userTypeOf(*users()), QStringLiteral("guest"));
    EXPECT_FALSE(isSignedIn(*users()));
    EXPECT_TRUE(guestUsed());
    EXPECT_EQ(host->count(QStringLiteral("on")), 0) << "the account button does not connect";
}

// The key doubles as the test's name, which gtest limits to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Brands, GuestFromAccountButton, ::testing::Values("corvalen", "ruvo"),
                         [](const auto &info) { return std::string(info.param); });

// reason is used three times: as the service's reply, as the type in the logged event, and as the
// dialog's text when messageKey is null.
struct RefusalRow {
    const char *name;
    const char *reason;
    const char *messageKey; // none: the reason itself
    // Whether the refusal sets the stored flag. This is separate from the message: "over limit
    // guest" and "invalid client ip" show the same text, but only the first uses the trial up.
    bool marksUsed;
};

class GuestRefused : public GuestFixture, public ::testing::WithParamInterface<RefusalRow> {};

TEST_P(GuestRefused, ShowsTheFailedDialogAndMarksTheTrialOnlyWhenOverTheLimit)
{
    const RefusalRow &row = GetParam();
    GuestSetup setup;
    setup.guestReply = row.reason;
    startWith(setup);
    runAccountIconTap(m_home);
    AlertDialogBox *trial = waitForDialog("guest_trial_dialog");
    ASSERT_NE(trial, nullptr);
    press(trial, "guest_trial");
    AlertDialogBox *failed = waitForDialog("guest_failed_dialog");
    ASSERT_NE(failed, nullptr);
    // "record not found" is expected as the translation of guest_mode_off_msg, while "busy now"
    // has no key and must appear word for word.
    const QString expected =
        row.messageKey ? translate(QLatin1String(row.messageKey)) : QLatin1String(row.reason);
    EXPECT_EQ(failed->options().message, expected);
    EXPECT_EQ(guestUsed(), row.marksUsed);
    EXPECT_FALSE(users()->user().has_value()) << "a refusal installs no record";
    const auto logged = eventsNamed(QStringLiteral("guest_mode"));
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].parameters.value(QStringLiteral("type")).toString(),
              QLatin1String(row.reason));
    // Only the OverLimit row marks the trial as used, so the picture is taken once instead of
    // being overwritten by each row.
    if (row.marksUsed)
        shoot(QStringLiteral("guest_failed"));

    // Dismissed, the next prompt offers the trial again unless it was used up.
    ui->root->rootNavigator()->pop();
    processEvents();
    runAccountIconTap(m_home);
    // The second prompt shows the flag's effect in the app itself, not just its value in the
    // store.
    EXPECT_NE(waitForDialog(row.marksUsed ? "account_required_dialog" : "guest_trial_dialog"),
              nullptr);
}

INSTANTIATE_TEST_SUITE_P(Rows, GuestRefused,
                         ::testing::Values(RefusalRow{"OverLimit", "over limit guest",
                                                      "guest_mode_limit_reached", true},
                                           RefusalRow{"InvalidClientIp", "invalid client ip",
                                                      "guest_mode_limit_reached", false},
                                           RefusalRow{"ServiceSideDown", "record not found",
                                                      "guest_mode_off_msg", false},
                                           RefusalRow{"AnythingElse", "busy now", nullptr, false}),
                         [](const auto &info) { return std::string(info.param.name); });

struct PromptRow {
    const char *name;
    bool used;
    const char *repeat;
    const char *dialog;
};

class GuestPrompt : public GuestFixture, public ::testing::WithParamInterface<PromptRow> {};

// Only the prompt is opened and nothing is pressed, so the empty request log shows that offering
// the trial does not yet take it.
TEST_P(GuestPrompt, OffersTheTrialOnlyWhileItMayBeTaken)
{
    const PromptRow &row = GetParam();
    GuestSetup setup;
    setup.used = row.used;
    setup.repeat = row.repeat;
    startWith(setup);
    runAccountIconTap(m_home);
    EXPECT_NE(waitForDialog(row.dialog), nullptr);
    EXPECT_TRUE(accounts().requestsTo(kGuestPath).isEmpty());
}

// The last two rows differ only in the repeat setting: with the trial used, "off" leads to the
// account dialog and "on" offers the trial again.
INSTANTIATE_TEST_SUITE_P(
    Rows, GuestPrompt,
    ::testing::Values(PromptRow{"NeverUsed", false, "off", "guest_trial_dialog"},
                      PromptRow{"UsedRepeatOff", true, "off", "account_required_dialog"},
                      PromptRow{"UsedRepeatOn", true, "on", "guest_trial_dialog"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(GuestFixture, FromTheConnectButtonTheTrialConnectsToTheFirstFreeRegion)
{
    startWith({});
    // Without a debounce the single tap below takes effect at once.
    m_home->toggle()->setDebounce(0ms);
    // The task is kept, not run to its end, because the tap has to get past the trial dialog,
    // which the test answers itself. It is finished below, after the press.
    auto tapping = m_home->toggle()->onConnectTap(m_home);
    AlertDialogBox *trial = waitForDialog("guest_trial_dialog");
    ASSERT_NE(trial, nullptr);
    press(trial, "guest_trial");
    ASSERT_TRUE(runTask(std::move(tapping), 20s));
    ASSERT_TRUE(waitUntil([&] { return host->count(QStringLiteral("on")) == 1; }, 15s))
        << host->methods().join(QLatin1Char(' ')).toStdString();
    // The tunnel can be up while the toggle is still busy; the checks below need both to have
    // settled.
    ASSERT_TRUE(waitUntil([&] { return vpn->isTunnelUp() && !m_home->toggle()->toggling(); }, 10s));

    const QStringList methods = host->tunnelMethods();
    const qsizetype on = methods.indexOf(QStringLiteral("on"));
    // lastIndexOf searches backwards from "on", so a result of 0 or more means the call came
    // before it. For set_token, set_hive, on the search starts at 2 and finds 0 and 1; a token set
    // only after "on" would give -1.
    EXPECT_GE(methods.lastIndexOf(QStringLiteral("set_token"), on), 0);
    EXPECT_GE(methods.lastIndexOf(QStringLiteral("set_hive"), on), 0);
    EXPECT_EQ(host->last(QStringLiteral("set_token"))->arguments.value(QStringLiteral("token")),
              QStringLiteral("demo-guest-token-30001"));

    // The node list was fetched for the guest, and the choice is a node of the first free
    // region the service listed.
    bool guestList = false;
    // Path and token have to match in the same request, since a node list fetched without the
    // guest's token does not count.
    for (const QJsonObject &seen : demo::DemoNodes::of(*m_demo).requests)
        guestList = guestList || (seen.value(QStringLiteral("path")).toString() ==
                                      QLatin1String("/api/v3/node/get") &&
                                  seen.value(QStringLiteral("token")).toString() ==
                                      QLatin1String("demo-guest-token-30001"));
    EXPECT_TRUE(guestList);
    ASSERT_TRUE(nodes()->nodeSelection().has_value());
    EXPECT_EQ(nodes()->nodeSelection()->type, QStringLiteral("free"));
    // Works out the expected region from the raw list in the order it came, passing over disabled
    // nodes. If the first free node is disabled, the region of the next enabled one is expected.
    QString firstFree;
    for (const auto &raw : nodes()->rawNodes()) {
        const NodeRecord node = nodeFromJson(raw);
        if (node.type == QLatin1String("free") && !node.disable) {
            firstFree = node.region.value_or(QString());
            break;
        }
    }
    EXPECT_EQ(nodes()->nodeSelection()->region, firstFree);
    // The test does not fix which node of the region is chosen, only that the tunnel got the host
    // of one of its enabled nodes.
    QStringList regionHosts;
    for (const NodeRecord &node :
         nodes()->enabledNodes().value(QStringLiteral("free")).value(firstFree))
        regionHosts << node.host.value_or(QString());
    EXPECT_TRUE(regionHosts.contains(
        host->last(QStringLiteral("set_hive"))->arguments.value(QStringLiteral("hive")).toString()))
        << regionHosts.join(QLatin1Char(',')).toStdString();

    // Comparing names instead of pointers makes a failure print which dialog was left open.
    EXPECT_EQ(topDialog() ? topDialog()->objectName() : QString(), QString())
        << "no success dialog";
}

class GuestStatus : public GuestFixture, public ::testing::WithParamInterface<const char *> {};

// The guest is placed straight into the model, not obtained through a trial, which is why the
// request log can still be expected to be empty at the end.
TEST_P(GuestStatus, AGuestWithTimeLeftSeesItsStatusAndASwitchedOffTrialItsDialog)
{
    startWith({}, QString::fromLatin1(GetParam()));
    UserRecord guest;
    guest.uid = QStringLiteral("30001");
    guest.token = QStringLiteral("guest-token");
    // An end one day ahead, with some flow set as well, makes this a guest whose time has not run
    // out.
    guest.endTime = QDateTime::currentDateTime().addDays(1);
    guest.flow = 1e9;
    users()->setUser(guest);
    runAccountIconTap(m_home);
    AlertDialogBox *status = waitForDialog("guest_status_dialog");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->options().title, translate(QStringLiteral("guest_status_title")));
    shoot(QStringLiteral("guest_status"));
    ui->root->rootNavigator()->pop();
    processEvents();

    // Switched off meanwhile, taking the trial shows the off dialog and asks nothing.
    RemoteConfig::shared().setRemoteConfig(Json{{"config", {{"guest_mode_status", "off"}}}},
                                           QStringLiteral("en"));
    // Held while the dialog is open and run to its end after the pop, so the task is finished
    // before TearDown takes the window away.
    auto starting = startGuestMode(m_home, false);
    AlertDialogBox *off = waitForDialog("guest_off_dialog");
    ASSERT_NE(off, nullptr);
    EXPECT_EQ(off->options().title, translate(QStringLiteral("guest_mode_off_title")));
    shoot(QStringLiteral("guest_off"));
    ui->root->rootNavigator()->pop();
    ASSERT_TRUE(runTask(std::move(starting)));
    EXPECT_TRUE(accounts().requestsTo(kGuestPath).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Brands, GuestStatus, ::testing::Values("corvalen", "ruvo"),
                         [](const auto &info) { return std::string(info.param); });

// Runs without the app, so it loads the English texts into the shared translation store itself and
// resets the store before and after, leaving nothing behind for other tests.
TEST(GuestFailureMessage, MapsTheServersReasons)
{
    corvalen::app::TranslationStore::shared().resetForTesting();
    corvalen::app::TranslationStore::shared().loadAssetTranslations(QStringLiteral("en"));
    const QString off = translate(QStringLiteral("guest_mode_off_msg"));
    const QString limit = translate(QStringLiteral("guest_mode_limit_reached"));
    // Three reasons share each message, and the last row shows that an unknown reason comes back
    // unchanged.
    const std::pair<const char *, QString> rows[] = {
        {"not connect redis", off},
        {"not found pid", off},
        {"record not found", off},
        {"invalid client ip", limit},
        {"invalid request", limit},
        {"over limit guest", limit},
        {"something new", QStringLiteral("something new")},
    };
    for (const auto &[reason, message] : rows)
        EXPECT_EQ(guestFailureMessage(QLatin1String(reason)), message) << reason;
    // If both texts were equal, the rows above could not tell the two groups apart.
    EXPECT_NE(off, limit);
    corvalen::app::TranslationStore::shared().resetForTesting();
}

} // namespace guestmode_test
