/*
 * Exercises the tray's menu, icon, tooltip and quit against a fake desktop, and its text rules on
 * their own. The text tests call the label functions directly with a private translation store.
 * The others build a TrayEnv, change the tunnel, window or language, trigger the tray through a
 * task or a host event, and read the calls that FakeDesktop recorded. Tasks are waited for with
 * runTask; events are not, so their effects are polled for with waitUntil. The app messenger, the
 * log folder and the shared translation store outlive a single test, so a test that changes them
 * puts them back.
 */
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/connection/state/nodemodel.h"
#include "app/foundation/applog.h"
#include "app/shell/registry.h"
#include "app/shell/startup.h"
#include "app/shell/tray.h"
#include "tests/app/shell/homefixture.h"
#include "toolkit/ui/modelscope.h"

namespace tray_test {

using namespace corvalen::app;
using corvalen::testing::HomeEnv;
using corvalen::testing::processEvents;
using corvalen::testing::runTask;
using corvalen::testing::waitUntil;
namespace toolkit = corvalen::toolkit;

// One recorded call. Arguments that are not a map end up as an empty map.
struct Call {
    QString channel;
    QString method;
    QVariantMap arguments;
};

// The host's ends of the tray and window-manager channels: every call recorded, answered
// like a desktop with a tray, unless the method is in `failing`.
class FakeDesktop {
public:
    explicit FakeDesktop(toolkit::LocalBinaryMessenger &messenger)
        : m_tray(&messenger, QLatin1String(kTrayChannel))
        , m_window(&messenger, QLatin1String(kWindowManagerChannel))
        , m_messenger(messenger)
    {
        // Both handlers capture this, so the object has to stay at its address for as long as they
        // are bound.
        m_tray.setMethodCallHandler(
            [this](const toolkit::MethodCall &call, toolkit::MethodResultPtr result) {
                answer(QLatin1String(kTrayChannel), call, std::move(result));
            });
        m_window.setMethodCallHandler(
            [this](const toolkit::MethodCall &call, toolkit::MethodResultPtr result) {
                answer(QLatin1String(kWindowManagerChannel), call, std::move(result));
            });
    }
    ~FakeDesktop()
    {
        // An empty handler unbinds the channel. The messenger outlives this object, and a later
        // call would otherwise run a lambda over a destroyed desktop.
        m_tray.setMethodCallHandler({});
        m_window.setMethodCallHandler({});
    }

    // Returns copies in order of arrival, failed calls included, because answer() records a call
    // before it decides the outcome.
    QList<Call> of(const char *method) const
    {
        QList<Call> out;
        for (const Call &c : calls)
            if (c.method == QLatin1String(method))
                out.append(c);
        return out;
    }
    QVariantList lastMenu() const
    {
        // With no menu sent yet the index is -1, for which value() yields a default Call, so the
        // result is an empty list and not an out-of-range access.
        return of("setContextMenu")
            .value(of("setContextMenu").size() - 1)
            .arguments.value(QStringLiteral("items"))
            .toList();
    }
    // Flattens the latest menu for a single comparison, with "-" for a separator: the first menu
    // reads Show, Hide, -, Quit.
    QStringList lastLabels() const
    {
        QStringList labels;
        for (const QVariant &item : lastMenu()) {
            const QVariantMap m = item.toMap();
            labels << (m.value(QStringLiteral("type")) == QStringLiteral("separator")
                           ? QStringLiteral("-")
                           : m.value(QStringLiteral("label")).toString());
        }
        return labels;
    }
    // The first match in the latest menu wins, and -1 means that the label is not there.
    int idOf(const QString &label) const
    {
        for (const QVariant &item : lastMenu())
            if (item.toMap().value(QStringLiteral("label")) == label)
                return item.toMap().value(QStringLiteral("id")).toInt();
        return -1;
    }
    // An event from the host's tray, as the plugin sends it.
    void sendEvent(const QString &method, const QVariant &arguments = {})
    {
        // The event is encoded as a method call and its reply is ignored, so a test has to wait
        // separately for what the tray does in response.
        const QByteArray message = toolkit::StandardCodec::encodeMethodCall({method, arguments});
        m_messenger.send(QLatin1String(kTrayEventsChannel), message, [](const QByteArray &) {});
    }

    QList<Call> calls;
    // Looked up at each call, so a test can let the setup succeed and make a method fail
    // afterwards.
    QSet<QString> failing;
    bool visible = true;
    // Runs once the call is recorded but before it is answered, which lets a test look at other
    // state at exactly that moment.
    std::function<void(const QString &method)> onCall;

private:
    void answer(const QString &channel, const toolkit::MethodCall &call,
                toolkit::MethodResultPtr result)
    {
        calls.append({channel, call.method, call.arguments.toMap()});
        if (onCall)
            onCall(call.method);
        // Leaving here means that a failed show or hide does not change the visible flag.
        if (failing.contains(call.method)) {
            result->error(QStringLiteral("TRAY_UNAVAILABLE"),
                          QStringLiteral("the desktop has no system tray"));
            return;
        }
        // The branches for show and hide change the flag before they answer, so an isVisible sent
        // after that answer already sees the new state.
        if (call.method == QLatin1String("isVisible"))
            result->success(visible);
        else if (call.method == QLatin1String("show"))
            visible = true, result->success();
        else if (call.method == QLatin1String("hide"))
            visible = false, result->success();
        else
            result->success();
    }

    toolkit::MethodChannel m_tray;
    toolkit::MethodChannel m_window;
    // Held by reference, so the messenger must outlive the desktop; TrayEnv ensures this by its
    // member order.
    toolkit::LocalBinaryMessenger &m_messenger;
};

// The app root over the fake tunnel host and desktop, the tray set up, the log in a
// folder of the test's own.
struct TrayEnv {
    // Has to come before desktop, which is built on its messenger and unbinds from it when
    // destroyed.
    HomeEnv env;
    FakeDesktop desktop{env.messenger};
    QTemporaryDir logDir;
    // Stays at -1 until the tray asks to exit, which tells "never asked" apart from an exit with
    // 0.
    int exitCode = -1;

    explicit TrayEnv(bool developmentLog = true)
    {
        // The folder is set before the loggers are created so that logs.txt lands in logDir, and
        // the messenger is set before initTray, whose calls go out through it.
        setAppSupportDir(logDir.path());
        resetAppLoggersForTesting();
        createAppLoggers(developmentLog);
        setAppMessenger(&env.messenger);
        // Stands in for ending the process, which would take the whole test run down with it.
        tray::setTrayExitForTesting([this](int code) { exitCode = code; });
        runTask(initTray(nullptr));
        processEvents();
    }
    ~TrayEnv()
    {
        // The tray is reset while the messenger is still set, and the loggers before the folder is
        // forgotten. The members, logDir among them, are destroyed only after this body.
        tray::resetTrayForTesting();
        setAppMessenger(nullptr);
        resetAppLoggersForTesting();
        setAppSupportDir(std::nullopt);
    }
    QString log() const
    {
        // The file is read afresh on each call. If it cannot be opened the result is empty, so a
        // check for a logged line fails and does not pass by accident.
        QFile file(logDir.filePath(QStringLiteral("logs.txt")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // Goes through env.ui, so it must not be called once a test has reset that.
    NodeModel *nodes() const { return env.ui->root->models()->lookup<NodeModel>(); }
    // A refresh, waited for.
    void refresh() { runTask(tray::refreshTrayMenu()); }
};

// A translation store of the test's own with exactly these English texts.
struct OwnTexts {
    TranslationStore store;
    explicit OwnTexts(const QVariantMap &texts)
    {
        // The texts go in as JSON under English only, and into this store alone, so the shared
        // store keeps its own texts.
        QJsonObject json = QJsonObject::fromVariantMap(texts);
        store.mergeAssetTranslations(kLanguageEnglish, QJsonDocument(json).toJson());
    }
};

const QString kConnected = QStringLiteral("tray_status_connected");
const QString kValidating = QStringLiteral("tray_status_validating");
const QString kUnverified = QStringLiteral("tray_status_internet_unverified");

struct StatusRow {
    const char *name;
    QStringList translated; // of the three connected keys, each as "<key> {{region}}"
    TrayTunnelState state;
    QString expected;
};

class TrayStatusKeys : public ::testing::TestWithParam<StatusRow> {};

TEST_P(TrayStatusKeys, TakeTheFirstTranslatedKeyOfTheStatesChain)
{
    const StatusRow &row = GetParam();
    QVariantMap texts{{QStringLiteral("tray_status_disconnected"), QStringLiteral("off")}};
    // Each text is its own key followed by the region, so the result reveals which key was picked:
    // "tray_status_validating R" can only come from the validating key.
    for (const QString &key : row.translated)
        texts.insert(key, QString(key + QStringLiteral(" {{region}}")));
    OwnTexts own(texts);
    EXPECT_EQ(trayStatusText(own.store, row.state, QStringLiteral("R")), row.expected);
}

// The rows below tell these apart by the last two values: a third value of 1 counts as verified
// even with a fourth of 2, while 0 with a fourth of 1 is checking and -1 with 0 is unchecked.
constexpr TrayTunnelState kVerified{true, true, 1, 0};
constexpr TrayTunnelState kChecking{true, true, 0, 1};
constexpr TrayTunnelState kUnchecked{true, true, -1, 0};

// Checking tries validating, then unverified, then connected; unchecked starts at unverified and
// passes over validating even when it is translated. With no text at all the bare key of the
// connected status comes back, without a region.
INSTANTIATE_TEST_SUITE_P(
    Chains, TrayStatusKeys,
    ::testing::Values(
        StatusRow{"disconnected",
                  {kConnected, kValidating, kUnverified},
                  {false, false, 0, 0},
                  QStringLiteral("off")},
        StatusRow{"verified",
                  {kConnected, kValidating, kUnverified},
                  kVerified,
                  kConnected + QStringLiteral(" R")},
        StatusRow{"verifiedIgnoresTheOthers",
                  {kConnected},
                  {true, true, 1, 2},
                  kConnected + QStringLiteral(" R")},
        StatusRow{"checkingValidating",
                  {kConnected, kValidating, kUnverified},
                  kChecking,
                  kValidating + QStringLiteral(" R")},
        StatusRow{"checkingUnverified",
                  {kConnected, kUnverified},
                  kChecking,
                  kUnverified + QStringLiteral(" R")},
        StatusRow{"checkingConnected", {kConnected}, kChecking, kConnected + QStringLiteral(" R")},
        StatusRow{"uncheckedSkipsValidating",
                  {kConnected, kValidating},
                  kUnchecked,
                  kConnected + QStringLiteral(" R")},
        StatusRow{"uncheckedUnverified",
                  {kConnected, kValidating, kUnverified},
                  kUnchecked,
                  kUnverified + QStringLiteral(" R")},
        StatusRow{"nothingTranslated", {}, kChecking, kConnected}),
    [](const auto &info) { return std::string(info.param.name); });

// One selection with the names that the server and the translations offer for it. A region of
// nullopt means that nothing is selected, which gives an empty text even when server names exist.
struct RegionRow {
    const char *name;
    std::optional<QString> region;
    QHash<QString, QString> serverNames; // of the current language
    QVariantMap translated;
    QString expected;
};

class TrayRegionText : public ::testing::TestWithParam<RegionRow> {};

// The order is server name of the code, server name of the prefix, translation of the code,
// translation of the prefix, then the code itself. So for "us_west" the server's "USA" for "us"
// beats the more exact translation "t-us_west".
TEST_P(TrayRegionText, PrefersServerNamesThenTranslationsOfTheCodeThenOfItsPrefix)
{
    const RegionRow &row = GetParam();
    OwnTexts own(row.translated);
    TranslationMaps names;
    // The names are filed under English, which these rows rely on being the current language.
    names.insert(kLanguageEnglish, row.serverNames);
    // Names of another language are never used.
    names.insert(kLanguageChinese, {{QStringLiteral("us_west"), QStringLiteral("zh")},
                                    {QStringLiteral("us"), QStringLiteral("zh")}});
    EXPECT_EQ(trayRegionText(row.region, own.store, names), row.expected);
}

// In translationOfThePrefix the code is "US_west" and the only key is "us", so the match needs
// both the cut at the underscore and the change to lower case.
INSTANTIATE_TEST_SUITE_P(
    Chains, TrayRegionText,
    ::testing::Values(
        RegionRow{"noSelection",
                  std::nullopt,
                  {{QStringLiteral("us"), QStringLiteral("USA")}},
                  {},
                  QString()},
        RegionRow{"serverNameOfTheCode",
                  QStringLiteral("us_west"),
                  {{QStringLiteral("us_west"), QStringLiteral("US West")},
                   {QStringLiteral("us"), QStringLiteral("USA")}},
                  {{QStringLiteral("us_west"), QStringLiteral("t-us_west")}},
                  QStringLiteral("US West")},
        RegionRow{"serverNameOfThePrefix",
                  QStringLiteral("us_west"),
                  {{QStringLiteral("us"), QStringLiteral("USA")}},
                  {{QStringLiteral("us_west"), QStringLiteral("t-us_west")}},
                  QStringLiteral("USA")},
        RegionRow{"translationOfTheCode",
                  QStringLiteral("us_west"),
                  {},
                  {{QStringLiteral("us_west"), QStringLiteral("t-us_west")},
                   {QStringLiteral("us"), QStringLiteral("t-us")}},
                  QStringLiteral("t-us_west")},
        RegionRow{"translationOfThePrefix",
                  QStringLiteral("US_west"),
                  {},
                  {{QStringLiteral("us"), QStringLiteral("t-us")}},
                  QStringLiteral("t-us")},
        RegionRow{"theCodeItself", QStringLiteral("us_west"), {}, {}, QStringLiteral("us_west")}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(TrayToolTip, UsesItsTranslationWhenThereIsOneElseNameAndStatusInParentheses)
{
    OwnTexts plain({});
    EXPECT_EQ(trayToolTipText(plain.store, QStringLiteral("S")), QStringLiteral("Corvalen ( S )"));
    // Both placeholders are filled, so the translation alone decides the layout and the
    // parentheses of the fallback disappear.
    OwnTexts own(
        {{QStringLiteral("tray_tooltip"), QStringLiteral("{{app_name}}: {{connection_status}}")}});
    EXPECT_EQ(trayToolTipText(own.store, QStringLiteral("S")), QStringLiteral("Corvalen: S"));
}

TEST(TrayMenu, StartsWithShowHideSeparatorQuitAndGainsTheStatusLineAtItsFirstRefresh)
{
    TrayEnv t;
    ASSERT_FALSE(t.desktop.of("setContextMenu").isEmpty());
    EXPECT_EQ(t.desktop.lastLabels(), (QStringList{QStringLiteral("Show"), QStringLiteral("Hide"),
                                                   QStringLiteral("-"), QStringLiteral("Quit")}));
    // Taken before the refresh so that they can be compared afterwards: an id that changed would
    // make a click on an already open menu hit nothing or the wrong item.
    const int showId = t.desktop.idOf(QStringLiteral("Show"));
    const int quitId = t.desktop.idOf(QStringLiteral("Quit"));

    t.refresh();
    EXPECT_EQ(
        t.desktop.lastLabels(),
        (QStringList{QStringLiteral("Not connected"), QStringLiteral("-"), QStringLiteral("Show"),
                     QStringLiteral("Hide"), QStringLiteral("-"), QStringLiteral("Quit")}));
    // Six items: status, separator, Show, Hide, separator, Quit. The separator at 1 and 4 is one
    // item used twice, hence five distinct ids below.
    const QVariantList items = t.desktop.lastMenu();
    // The status line is disabled, the one separator appears twice, the items keep their ids.
    EXPECT_TRUE(items.at(0).toMap().value(QStringLiteral("disabled")).toBool());
    EXPECT_EQ(items.at(1).toMap().value(QStringLiteral("id")),
              items.at(4).toMap().value(QStringLiteral("id")));
    EXPECT_EQ(t.desktop.idOf(QStringLiteral("Show")), showId);
    EXPECT_EQ(t.desktop.idOf(QStringLiteral("Quit")), quitId);
    QSet<int> ids;
    for (const QVariant &item : items)
        ids.insert(item.toMap().value(QStringLiteral("id")).toInt());
    EXPECT_EQ(ids.size(), 5);
    EXPECT_EQ(
        t.desktop.of("setToolTip").last().arguments.value(QStringLiteral("toolTip")).toString(),
        QStringLiteral("Corvalen ( Not connected )"));
}

TEST(TrayMenu, ARefreshWithoutAScreenTreeDoesNothing)
{
    TrayEnv t;
    // Removes the screen tree while the tray stays set up. The call count is taken afterwards, so
    // calls made during the removal do not matter.
    t.env.ui.reset();
    const qsizetype before = t.desktop.calls.size();
    t.refresh();
    // Gives queued work a chance to run, so that a late call would still be counted.
    processEvents();
    EXPECT_EQ(t.desktop.calls.size(), before);
}

TEST(TrayMenu, AHiddenWindowHasNoHideAndShowBringsItBack)
{
    TrayEnv t;
    // Only the fake's flag changes, without any event, so the tray learns of it when the refresh
    // asks.
    t.desktop.visible = false;
    t.refresh();
    EXPECT_FALSE(t.desktop.lastLabels().contains(QStringLiteral("Hide")));
    // Counting the menus lets the wait below end on a new menu; the one already sent would satisfy
    // a plain check for presence.
    const int before = t.desktop.of("setContextMenu").size();

    t.desktop.sendEvent(QStringLiteral("onTrayIconMouseDown"));
    ASSERT_TRUE(
        waitUntil([&t, before]() { return t.desktop.of("setContextMenu").size() > before; }));
    EXPECT_EQ(t.desktop.of("show").size(), 1);
    // The fake's show handler has set visible again, and the menu sent after it therefore offers
    // Hide once more.
    EXPECT_TRUE(t.desktop.lastLabels().contains(QStringLiteral("Hide")));

    t.desktop.sendEvent(
        QStringLiteral("onTrayMenuItemClick"),
        QVariantMap{{QStringLiteral("id"), t.desktop.idOf(QStringLiteral("Hide"))}});
    // Here the content is awaited and not the count, since the menu before the click did contain
    // Hide.
    ASSERT_TRUE(
        waitUntil([&t]() { return !t.desktop.lastLabels().contains(QStringLiteral("Hide")); }));
    EXPECT_EQ(t.desktop.of("hide").size(), 1);
}

TEST(TrayMenu, ClicksOfUnknownIdsAndOfTheStatusLineDoNothingAndASecondaryPressPopsTheMenu)
{
    TrayEnv t;
    t.refresh();
    // The status line is found by position, because its label depends on the tunnel state.
    const int statusId = t.desktop.lastMenu().at(0).toMap().value(QStringLiteral("id")).toInt();
    const qsizetype before = t.desktop.calls.size();
    t.desktop.sendEvent(QStringLiteral("onTrayMenuItemClick"),
                        QVariantMap{{QStringLiteral("id"), 999999}});
    t.desktop.sendEvent(QStringLiteral("onTrayMenuItemClick"),
                        QVariantMap{{QStringLiteral("id"), statusId}});
    // Sent last on purpose: once its popup call has arrived, the two clicks before it have had
    // their turn as well.
    t.desktop.sendEvent(QStringLiteral("onTrayIconRightMouseDown"));
    ASSERT_TRUE(waitUntil([&t]() { return !t.desktop.of("popUpContextMenu").isEmpty(); }));
    processEvents();
    // The one extra call is the popup itself, so neither click caused a call to the desktop.
    EXPECT_EQ(t.desktop.calls.size(), before + 1);
}

TEST(TrayMenu, NewTextsRelabelTheMenu)
{
    TrayEnv t;
    t.refresh();
    // No refresh is asked for here; the language change alone has to bring a new menu, which is
    // why the result is polled for.
    TranslationStore::shared().setLanguage(kLanguageChinese);
    EXPECT_TRUE(
        waitUntil([&t]() { return t.desktop.lastLabels().contains(QString::fromUtf8("显示")); }));
    EXPECT_EQ(
        t.desktop.lastLabels(),
        (QStringList{QString::fromUtf8("未连接"), QStringLiteral("-"), QString::fromUtf8("显示"),
                     QString::fromUtf8("隐藏"), QStringLiteral("-"), QString::fromUtf8("退出")}));
    // The store is shared by the whole process, and other tests compare English labels.
    TranslationStore::shared().setLanguage(kLanguageEnglish);
}

// A tunnel state and the icon file it should lead to. Only the row with up set and internet at 1
// expects the check mark; 0 and -1 both keep the plain icon.
struct IconRow {
    const char *name;
    bool up;
    int internet;
    const char *file;
};

class TrayIcon : public ::testing::TestWithParam<IconRow> {};

TEST_P(TrayIcon, HasTheCheckOnlyWhenUpAndVerified)
{
    const IconRow &row = GetParam();
    TrayEnv t;
    t.env.setTunnel(row.up);
    t.env.vpn->setInternetState(row.internet);
    // Called directly so that the new state is certainly applied before the last setIcon call is
    // read.
    runTask(tray::updateTrayIcon());
    const QString path =
        t.desktop.of("setIcon").last().arguments.value(QStringLiteral("iconPath")).toString();
    // Only the end of the path is compared, because the folders before it depend on where the
    // build lies.
    EXPECT_TRUE(path.endsWith(QStringLiteral("/alias/corvalen/") + QLatin1String(row.file)))
        << path.toStdString();
    // The desktop loads the icon by path, so a right name without a file on disk would still show
    // nothing.
    EXPECT_TRUE(QFile::exists(path));
    // On macOS a template image is drawn as a mask without its own colours, so the flag has to be
    // false for a coloured icon.
    EXPECT_EQ(t.desktop.of("setIcon").last().arguments.value(QStringLiteral("isTemplate")),
              QVariant(false));
}

INSTANTIATE_TEST_SUITE_P(States, TrayIcon,
                         ::testing::Values(IconRow{"down", false, 0, "app_icon.png"},
                                           IconRow{"upUnverified", true, 0, "app_icon.png"},
                                           IconRow{"upFailed", true, -1, "app_icon.png"},
                                           IconRow{"upVerified", true, 1, "app_icon_check.png"}),
                         [](const auto &info) { return std::string(info.param.name); });

// Follows the region from the node selection into the menu and the tooltip.
TEST(TrayStatus, ConnectedNamesTheSelectedRegionAndEmptyWithoutOne)
{
    TrayEnv t;
    t.env.setTunnel(true);
    t.env.vpn->setInternetState(1);
    t.refresh();
    // Nothing is selected yet, so the region is empty and the text ends with the colon and a
    // space.
    EXPECT_EQ(t.desktop.lastLabels().value(0), QStringLiteral("Connected: "));
    NodeSelection selection;
    selection.type = QStringLiteral("vip");
    // Neither "zz_2" nor its prefix "zz" has a name, so the lookup falls through to the code
    // itself.
    selection.region = QStringLiteral("zz_2");
    t.nodes()->setNodeSelection(selection);
    t.refresh();
    EXPECT_EQ(t.desktop.lastLabels().value(0), QStringLiteral("Connected: zz_2"));
    EXPECT_EQ(
        t.desktop.of("setToolTip").last().arguments.value(QStringLiteral("toolTip")).toString(),
        QStringLiteral("Corvalen ( Connected: zz_2 )"));
}

TEST(TrayErrors, ADesktopWithoutATrayIsLoggedAndNothingThrows)
{
    TrayEnv t;
    // Set after TrayEnv has finished, so the tray was created normally and only the later calls
    // fail.
    t.desktop.failing = {QStringLiteral("setContextMenu"), QStringLiteral("setIcon")};
    t.refresh();
    runTask(tray::updateTrayIcon());
    // The logged line names the channel, the method and the error code, so each failing method can
    // be told apart.
    EXPECT_TRUE(t.log().contains(
        QStringLiteral("Tray error: corvalen/tray setContextMenu: TRAY_UNAVAILABLE")));
    EXPECT_TRUE(
        t.log().contains(QStringLiteral("Tray error: corvalen/tray setIcon: TRAY_UNAVAILABLE")));
}

TEST(TrayQuit, StopsTheTunnelBeforeDestroyingTheWindow)
{
    TrayEnv t;
    t.env.setTunnel(true);
    // Drops what the setup recorded, so the checks below see only the calls made by quitting.
    t.desktop.calls.clear();
    t.env.host.calls.clear();
    // Empty until destroy arrives, so a destroy that never came cannot be mistaken for one that
    // came with the tunnel down.
    std::optional<bool> upAtDestroy;
    t.desktop.onCall = [&t, &upAtDestroy](const QString &method) {
        // Reads the host's own state at the moment of destroy; checking after quitFromTray() would
        // show that the tunnel is down but not that it went down first.
        if (method == QLatin1String("destroy"))
            upAtDestroy = t.env.host.up;
    };
    runTask(tray::quitFromTray());
    ASSERT_EQ(t.desktop.of("destroy").size(), 1);
    EXPECT_EQ(upAtDestroy, std::optional<bool>(false));
    EXPECT_TRUE(t.env.host.calls.contains(QStringLiteral("off")));
    EXPECT_FALSE(t.env.vpn->isTunnelUp());
    // When destroy succeeds the exit hook is not used; it is reached in the failure rows below.
    EXPECT_EQ(t.exitCode, -1);
}

// One way for quitting to go wrong. The logged text is the part after "Tray error: ".
struct QuitFailureRow {
    const char *name;
    bool stopFails;
    bool destroyFails;
    const char *logged;
};

class TrayQuitFailure : public ::testing::TestWithParam<QuitFailureRow> {};

TEST_P(TrayQuitFailure, StillEndsWithZeroAndLeavesTheErrorInTheProductionLog)
{
    const QuitFailureRow &row = GetParam();
    // Release logging: the debug log keeps nothing.
    TrayEnv t(false);
    t.env.setTunnel(true);
    // A tunnel that answers "off" and stays up.
    toolkit::MethodChannel vpnChannel(&t.env.messenger, QLatin1String(kVpnChannelName));
    // Binding a handler under the VPN channel's name puts it in place of the fake host's. It
    // accepts "off" but keeps reporting true for get_status, so the service sees a tunnel that
    // never goes down. The 1 ms interval keeps the repeated status checks short.
    if (row.stopFails) {
        t.env.vpn->setPollIntervalForTesting(std::chrono::milliseconds(1));
        vpnChannel.setMethodCallHandler(
            [](const toolkit::MethodCall &call, toolkit::MethodResultPtr result) {
                result->success(call.method == QLatin1String("get_status") ? QVariant(true)
                                                                           : QVariant());
            });
    }
    if (row.destroyFails)
        t.desktop.failing = {QStringLiteral("destroy")};
    runTask(tray::quitFromTray());
    // The process ends with 0 whichever step failed. In the stop row destroy is not set to fail,
    // so a failed stop alone is enough to reach the exit hook.
    EXPECT_EQ(t.exitCode, 0);
    EXPECT_TRUE(t.log().contains(QStringLiteral("Tray error: ") + QLatin1String(row.logged)))
        << t.log().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Failures, TrayQuitFailure,
    ::testing::Values(QuitFailureRow{"destroy", false, true,
                                     "corvalen/window_manager destroy: TRAY_UNAVAILABLE"},
                      QuitFailureRow{"stop", true, false, "the tunnel is still up"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace tray_test
