// The host's tray over a recording backend: the calls' arguments, a desktop without a tray,
// the desktop's own menu on a secondary press, and the events sent back to the app.
#include <memory>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/plugins/faketraybackend.h"
#include "tests/host/testregistry.h"
#include "tests/support/runtask.h"
#include "toolkit/channel/methodchannel.h"

namespace trayplugin_test {

using namespace corvalen::platform;
using namespace corvalen::testing;
using corvalen::toolkit::MethodCall;
using corvalen::toolkit::MethodChannel;
using corvalen::toolkit::MethodResponse;
using corvalen::toolkit::MethodResultPtr;

// Both directions run over m_registry's messenger: call() sends what the app would send, and what
// the plugin sends back lands in m_events. Each test gets a fresh fixture, so the backend starts
// with no menu, no tooltip and no events.
class TrayPluginFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        TrayPlugin::registerWith(m_registry, m_backend);
        // The channel object is a temporary, gone at the end of this statement; the handler stays
        // registered under the channel's name and receives the events of the whole test.
        MethodChannel(&m_registry.messenger(), QLatin1String(TrayPlugin::kEventChannelName))
            .setMethodCallHandler([this](const MethodCall &call, MethodResultPtr result) {
                // One event becomes one string: method, a space, then the id. A press carries no
                // id and so is recorded with a trailing space, "onTrayIconMouseDown ", while a
                // click on item 42 reads "onTrayMenuItemClick 42". Expected strings must keep that
                // space.
                m_events.append(call.method + QLatin1Char(' ') +
                                call.arguments.toMap().value(QStringLiteral("id")).toString());
                result->success();
            });
    }
    void TearDown() override
    {
        // The handler captures this, so it is taken off while m_events still exists.
        MethodChannel(&m_registry.messenger(), QLatin1String(TrayPlugin::kEventChannelName))
            .setMethodCallHandler({});
    }

    // Sends one call and waits for its answer. If the task ends without a value, the caller gets a
    // default MethodResponse, so the checks on it fail instead of the test crashing.
    MethodResponse call(const QString &method, const QVariant &arguments = {})
    {
        MethodChannel channel(&m_registry.messenger(), QLatin1String(TrayPlugin::kChannelName));
        return runTask(channel.invokeMethod(method, arguments)).value_or(MethodResponse{});
    }

    // Declared first and so destroyed last, after the backend and the recorded events.
    TestRegistry m_registry;
    // The pointer is kept here as well, so a test can read what the plugin handed on and play the
    // desktop's side through the same object.
    std::shared_ptr<FakeTrayBackend> m_backend = std::make_shared<FakeTrayBackend>();
    QStringList m_events;
};

// Builds one menu entry in the shape the channel expects. The texts go through QLatin1String, so
// non-ASCII UTF-8 literals would come out wrong.
QVariantMap item(int id, const char *type, const char *label, bool disabled = false)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("type"), QLatin1String(type)},
            {QStringLiteral("label"), QLatin1String(label)},
            {QStringLiteral("disabled"), disabled}};
}

TEST_F(TrayPluginFixture, KeepsTheMenuInTheAppsOrderWithItsIds)
{
    // The ids start at 7, away from the positions 0 to 2, so a plugin that mixed up index and id
    // would be caught at menu[0].
    const QVariantList items{item(7, "normal", "Status", true), item(8, "separator", ""),
                             item(9, "normal", "Quit")};
    ASSERT_TRUE(
        call(QStringLiteral("setContextMenu"), QVariantMap{{QStringLiteral("items"), items}})
            .isSuccess());
    // ASSERT and not EXPECT, because the lines below index into the list and a short one must end
    // the test here.
    ASSERT_EQ(m_backend->menu.size(), 3);
    EXPECT_EQ(m_backend->menu[0].id, 7);
    EXPECT_TRUE(m_backend->menu[0].disabled);
    EXPECT_TRUE(m_backend->menu[1].separator);
    EXPECT_EQ(m_backend->menu[2].label, QStringLiteral("Quit"));
    EXPECT_FALSE(m_backend->menu[2].disabled);
    ASSERT_TRUE(call(QStringLiteral("setToolTip"),
                     QVariantMap{{QStringLiteral("toolTip"), QStringLiteral("Corvalen ( x )")}})
                    .isSuccess());
    EXPECT_EQ(m_backend->toolTip, QStringLiteral("Corvalen ( x )"));
}

struct BadCallRow {
    const char *name;
    const char *method;
    QVariant arguments;
};

class TrayPluginBadCalls : public TrayPluginFixture,
                           public ::testing::WithParamInterface<BadCallRow> {};

// The tray is present in these rows, so the error code comes from the arguments alone. Menu and
// tooltip were empty before the call and must still be, so a list with one bad item may not be
// taken in part.
TEST_P(TrayPluginBadCalls, AnswerInvalidArgumentAndChangeNothing)
{
    const BadCallRow &row = GetParam();
    const MethodResponse response = call(QLatin1String(row.method), row.arguments);
    EXPECT_TRUE(response.isError());
    EXPECT_EQ(response.code, QStringLiteral("INVALID_ARGUMENT"));
    EXPECT_TRUE(m_backend->menu.isEmpty());
    EXPECT_TRUE(m_backend->toolTip.isEmpty());
}

// The names become part of the test names, so they must be unique and use only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, TrayPluginBadCalls,
    ::testing::Values(
        BadCallRow{"noItems", "setContextMenu", QVariantMap{}},
        BadCallRow{"itemWithoutId", "setContextMenu",
                   QVariantMap{{QStringLiteral("items"),
                                QVariantList{QVariantMap{
                                    {QStringLiteral("type"), QStringLiteral("normal")}}}}}},
        BadCallRow{"unknownType", "setContextMenu",
                   QVariantMap{{QStringLiteral("items"), QVariantList{item(1, "radio", "x")}}}},
        BadCallRow{"itemNotAMap", "setContextMenu",
                   QVariantMap{{QStringLiteral("items"), QVariantList{1}}}},
        BadCallRow{"toolTipNotText", "setToolTip", QVariantMap{{QStringLiteral("toolTip"), 3}}},
        BadCallRow{
            "iconMissing", "setIcon",
            QVariantMap{{QStringLiteral("iconPath"), QStringLiteral("/nonexistent/icon.png")}}},
        BadCallRow{"iconWithoutPath", "setIcon", QVariantMap{}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(TrayPluginFixture, ADesktopWithoutATrayAnswersEveryCallWithAnError)
{
    m_backend->trayAvailable = false;
    for (const char *method : {"setContextMenu", "setToolTip", "setIcon", "popUpContextMenu"}) {
        // An empty map earns INVALID_ARGUMENT from setContextMenu and setIcon when there is a
        // tray, as the rows noItems and iconWithoutPath show. Without a tray the code must be
        // TRAY_UNAVAILABLE, so the missing tray takes precedence over the bad arguments.
        const MethodResponse response = call(QLatin1String(method), QVariantMap{});
        EXPECT_TRUE(response.isError()) << method;
        EXPECT_EQ(response.code, QStringLiteral("TRAY_UNAVAILABLE")) << method;
    }
    // An unknown method is told apart from a known one even while there is no tray.
    EXPECT_TRUE(call(QStringLiteral("setBadge")).isNotImplemented());
}

// The desktop's panel starts after the app: what the app set while there was no tray shows
// as soon as the tray comes.
TEST_F(TrayPluginFixture, ATrayThatComesLaterGetsWhatWasSetBefore)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("app_icon.png"));
    // A real file is needed, since setIcon refuses a path that does not exist. The pixels are left
    // unset because only the path is compared.
    QImage(4, 4, QImage::Format_ARGB32).save(file);
    m_backend->trayAvailable = false;
    // Two menus are sent so that the check after arrive() can tell the last one, with three items,
    // from the first, with one.
    const QVariantList first{item(1, "normal", "Show")};
    const QVariantList last{item(1, "normal", "Show"), item(2, "separator", ""),
                            item(3, "normal", "Quit")};
    EXPECT_EQ(
        call(QStringLiteral("setContextMenu"), QVariantMap{{QStringLiteral("items"), first}}).code,
        QStringLiteral("TRAY_UNAVAILABLE"));
    EXPECT_EQ(
        call(QStringLiteral("setContextMenu"), QVariantMap{{QStringLiteral("items"), last}}).code,
        QStringLiteral("TRAY_UNAVAILABLE"));
    EXPECT_EQ(call(QStringLiteral("setToolTip"),
                   QVariantMap{{QStringLiteral("toolTip"), QStringLiteral("Corvalen ( Off )")}})
                  .code,
              QStringLiteral("TRAY_UNAVAILABLE"));
    EXPECT_EQ(call(QStringLiteral("setIcon"), QVariantMap{{QStringLiteral("iconPath"), file}}).code,
              QStringLiteral("TRAY_UNAVAILABLE"));
    EXPECT_TRUE(m_backend->menu.isEmpty()) << "nothing reaches a tray that is not there";
    EXPECT_TRUE(m_backend->icon.isEmpty());

    // The checks follow with no turn of the event loop between, so the plugin must hand on icon,
    // tooltip and menu from within arrive().
    m_backend->arrive();
    EXPECT_EQ(m_backend->icon, file);
    EXPECT_EQ(m_backend->toolTip, QStringLiteral("Corvalen ( Off )"));
    ASSERT_EQ(m_backend->menu.size(), 3) << "the last menu asked for";
    EXPECT_EQ(m_backend->menu[2].label, QStringLiteral("Quit"));
    EXPECT_EQ(m_backend->menu[2].id, 3);
}

TEST_F(TrayPluginFixture, AnIconFileIsHandedOn)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("app_icon.png"));
    QImage(4, 4, QImage::Format_ARGB32).save(file);
    EXPECT_TRUE(call(QStringLiteral("setIcon"), QVariantMap{{QStringLiteral("iconPath"), file}})
                    .isSuccess());
    EXPECT_EQ(m_backend->icon, file);
}

TEST_F(TrayPluginFixture, TheDesktopsOwnMenuIsNotPoppedASecondTime)
{
    // Asked for without a press: the menu opens at the pointer.
    ASSERT_TRUE(call(QStringLiteral("popUpContextMenu")).isSuccess());
    EXPECT_EQ(m_backend->popUps, 1);
    // The app's answer to a secondary press: the desktop has opened the menu already.
    m_backend->onSecondaryPress();
    // The press reaches the app through the messenger, so the test waits for it before it answers
    // with popUpContextMenu, as the app would.
    ASSERT_TRUE(waitUntil(
        [this]() { return m_events.contains(QStringLiteral("onTrayIconRightMouseDown ")); }));
    // This request is answered with success but opens nothing, so the count stays at 1. The press
    // excuses just one request: the next one opens the menu again and makes it 2.
    ASSERT_TRUE(call(QStringLiteral("popUpContextMenu")).isSuccess());
    EXPECT_EQ(m_backend->popUps, 1);
    ASSERT_TRUE(call(QStringLiteral("popUpContextMenu")).isSuccess());
    EXPECT_EQ(m_backend->popUps, 2);
}

TEST_F(TrayPluginFixture, PressesAndClicksReachTheAppAsCalls)
{
    m_backend->onPrimaryPress();
    // No menu was set here, so the id 42 must be passed on as it came, without a lookup among
    // known items.
    m_backend->onItemClicked(42);
    // Waits for both events; the comparison below then fails on a wrong order as well as on an
    // extra event.
    ASSERT_TRUE(waitUntil([this]() { return m_events.size() >= 2; }));
    EXPECT_EQ(m_events, (QStringList{QStringLiteral("onTrayIconMouseDown "),
                                     QStringLiteral("onTrayMenuItemClick 42")}));
}

} // namespace trayplugin_test
