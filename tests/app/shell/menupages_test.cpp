/*
 * Tests the menus described by the remote configuration: the menu page, the account, help and
 * contact pages, and the side bar. MenuEnv turns key and value pairs into a configuration, loads
 * the menus from it and opens pages by location. The tests then read texts, sizes, colours and
 * positions from the widgets, or click them and check where the router went. Configuration and
 * menus live outside the fixture, so MenuEnv resets the menus when it starts and when it ends. A
 * user needed by a page is set in the app's UserModel before that page is opened.
 */
#include <functional>

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include "app/account/state/usermodel.h"
#include "app/service/apiclient.h"
#include "app/shell/configuredmenus.h"
#include "app/shell/menupages.h"
#include "app/shell/menusection.h"
#include "app/shell/shellframe.h"
#include "app/shell/sidenavigation.h"
#include "app/ui/dialogheaders.h"
#include "app/ui/pagescaffold.h"
#include "tests/app/shell/homefixture.h"
#include "tests/support/userrecords.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/modelscope.h"
#include "toolkit/ui/theme.h"

namespace menupages_test {

using namespace corvalen::app;
using namespace corvalen::testing;

// The home fixture with the configured menus loaded from the given configuration values.
struct MenuEnv : HomeEnv {
    // The base builds the app first, then menus left by an earlier test are dropped, so a test
    // that never calls configure() does not inherit them.
    explicit MenuEnv(const QString &appKey = QStringLiteral("corvalen"))
        : HomeEnv(appKey)
    {
        configuredMenus().resetForTesting();
    }
    // Runs before the base is torn down, so the menus are cleared while the app still exists.
    ~MenuEnv() { configuredMenus().resetForTesting(); }

    // Wraps the values as {"config": {key: value}}. Every value is passed as a string, numbers and
    // lists included, so "1.5" stays text and a menu is JSON inside a string. The object holds
    // only the keys of this call; a test that needs two keys together must pass both at once.
    void configure(const QList<std::pair<const char *, QString>> &values)
    {
        nlohmann::ordered_json config;
        config["config"] = nlohmann::ordered_json::object();
        for (const auto &[key, value] : values)
            config["config"][key] = value.toStdString();
        // The configuration must be in place before the menus are loaded, because the loading step
        // reads it.
        RemoteConfig::shared().setRemoteConfig(config, QStringLiteral("en"));
        EXPECT_TRUE(runTask(loadConfiguredMenusForTesting()));
        processEvents();
    }

    // Goes to a location and returns the page on top, or null if it is not a P, so callers assert
    // it. The second round of events handles work that the first one queued, before the page is
    // read.
    template <typename P> P *open(const QString &location)
    {
        ui->router().go(location);
        processEvents();
        processEvents();
        return qobject_cast<P *>(ui->topPage());
    }

    UserModel *users() const { return ui->root->models()->lookup<UserModel>(); }
    QString location() const { return ui->router().location(); }
};

// The status of "ok" is what makes this user count as signed in; a record built without it, as in
// the account tests below, does not.
UserRecord signedInUser(const QString &name = QStringLiteral("alice"))
{
    return userRecord(QStringLiteral("u1"), name, QStringLiteral("tok"), {{"status", "ok"}});
}

// The trailing text of a tile: the label after its title, none when it has one label.
std::optional<QString> trailingOf(const MenuItemTile *tile)
{
    // Relies on Qt listing child labels in the order they were added, title first. The tile is
    // used unchecked, so a name that tileNamed() did not find must not be passed in here.
    const QList<QLabel *> labels = tile->findChildren<QLabel *>();
    if (labels.size() < 2)
        return std::nullopt;
    return labels[1]->text();
}

// Names are made of the menu and the route, such as account_menu_share. The result is null when no
// tile has the name, which the deletion test uses to show that an entry is absent.
MenuItemTile *tileNamed(const QList<MenuItemTile *> &tiles, const QString &name)
{
    for (MenuItemTile *t : tiles)
        if (t->objectName() == name)
            return t;
    return nullptr;
}

// ---- menu page ----

struct ActionCase {
    const char *label;
    bool signedIn;
    // One key serves three checks: it is the row's route, the translation key of its title and the
    // key its icon is found by.
    QString action;
};

class MenuRouteAction : public ::testing::TestWithParam<ActionCase> {};

// The last row depends on the session: it signs a user out or sends a visitor to the login page.
// Both cases must end signed out and away from the menu.
TEST_P(MenuRouteAction, EndsTheMenuAndLeavesTheMenuPageWhenTapped)
{
    const ActionCase &c = GetParam();
    MenuEnv env;
    // Signing out needs a host that has answered.
    auto api = std::make_shared<ApiClient>();
    api->hostState().hostReady = true;
    // Registered before the user is set and the page opened, so that code asking the locator from
    // then on gets this client with its ready host.
    corvalen::toolkit::ServiceLocator::instance().registerSingleton<ApiClient>(api);
    if (c.signedIn)
        env.users()->setUser(signedInUser());
    MenuPage *menu = env.open<MenuPage>(QStringLiteral("/menu"));
    ASSERT_NE(menu, nullptr);
    MenuListRow *action = menu->routeAction();
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->property("route").toString(), c.action);
    EXPECT_EQ(action->titleLabel()->text(), translate(c.action));
    EXPECT_EQ(action->iconView()->codePoint(), iconForRoute(c.action)->codePoint);
    // Under the divider, after every menu row.
    EXPECT_GT(action->mapTo(menu, QPoint()).y(), menu->divider()->mapTo(menu, QPoint()).y());
    ASSERT_FALSE(menu->rows().isEmpty());
    // Rows and divider may have different parents, so both are mapped to the page before their
    // heights are compared.
    EXPECT_LT(menu->rows().last()->mapTo(menu, QPoint()).y(),
              menu->divider()->mapTo(menu, QPoint()).y());

    QTest::mouseClick(action, Qt::LeftButton);
    // Leaving the menu need not happen within the click itself, so the location is polled for up
    // to five seconds.
    QTRY_VERIFY_WITH_TIMEOUT(env.location() != QStringLiteral("/menu"), 5000);
    processEvents();
    EXPECT_FALSE(isSignedIn(*env.users()));
    EXPECT_EQ(qobject_cast<MenuPage *>(env.ui->topPage()), nullptr);
    if (!c.signedIn) {
        // Replaced: the login page took the menu page's place.
        EXPECT_EQ(env.location(), QStringLiteral("/login"));
        // Going back tells replacing from pushing: had the login page been put on top of the menu,
        // this step would lead to /menu and not to the home page.
        env.ui->router().pop();
        processEvents();
        EXPECT_EQ(env.location(), QStringLiteral("/"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, MenuRouteAction,
    ::testing::Values(ActionCase{"signedInSignsOut", true, QStringLiteral("logout")},
                      ActionCase{"signedOutSignsIn", false, QStringLiteral("login")}),
    [](const ::testing::TestParamInfo<ActionCase> &i) { return std::string(i.param.label); });

struct ScaleCase {
    const char *label;
    // The text as it stands in the configuration; without a value the key is left out altogether.
    std::optional<QString> scale;
    int iconSize;
    int titleSize;
};

class MenuFontScale : public ::testing::TestWithParam<ScaleCase> {};

// Opens a menu with one plain entry and one with its own font size. The scale applies to icons and
// to default title sizes, also on the sign-in row, which does not come from the configuration.
TEST_P(MenuFontScale, ScalesIconsAndTitlesButNotAGivenFontSize)
{
    const ScaleCase &c = GetParam();
    MenuEnv env;
    QList<std::pair<const char *, QString>> values{
        {"menu_regions",
         QStringLiteral(R"([[{"route": "store"}, {"route": "about", "font_size": 12}]])")}};
    if (c.scale)
        values.append({"menu_font_scale", *c.scale});
    env.configure(values);
    MenuPage *menu = env.open<MenuPage>(QStringLiteral("/menu"));
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->rows().size(), 2);
    MenuListRow *store = menu->rows()[0];
    EXPECT_EQ(store->objectName(), QStringLiteral("menu_store"));
    EXPECT_EQ(store->iconView()->sizeHint(), QSize(c.iconSize, c.iconSize));
    EXPECT_EQ(store->titleLabel()->font().pixelSize(), c.titleSize);
    // The entry names no colour, so the brand's accent is used.
    EXPECT_EQ(store->iconView()->color(), QColor::fromRgba(brandTheme()->accent()));
    // A given size is final: at a scale of 1.5 this title stays at 12 and does not become 18,
    // while the icon beside it still grows to 36.
    EXPECT_EQ(menu->rows()[1]->titleLabel()->font().pixelSize(), 12);
    EXPECT_EQ(menu->rows()[1]->iconView()->sizeHint().width(), c.iconSize);
    EXPECT_EQ(menu->routeAction()->iconView()->sizeHint().width(), c.iconSize);
    EXPECT_EQ(menu->routeAction()->titleLabel()->font().pixelSize(), c.titleSize);
}

// The sizes at scale 1 are 24 for icons and 20 for titles, so 1.5 gives 36 and 30. A missing or
// unreadable scale counts as 1.
INSTANTIATE_TEST_SUITE_P(
    Table, MenuFontScale,
    ::testing::Values(ScaleCase{"oneAndAHalf", QStringLiteral("1.5"), 36, 30},
                      ScaleCase{"missingIsOne", std::nullopt, 24, 20},
                      ScaleCase{"notANumberIsOne", QStringLiteral("large"), 24, 20}),
    [](const ::testing::TestParamInfo<ScaleCase> &i) { return std::string(i.param.label); });

struct NumberCase {
    const char *label;
    std::optional<QString> text;
    // When set, a negative number is raised to zero; otherwise it is returned as it is.
    bool floorAtZero;
    double expected;
};

class MenuNumbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(MenuNumbers, ReadAConfigurationNumberWithItsFallback)
{
    const NumberCase &c = GetParam();
    MenuEnv env;
    nlohmann::ordered_json config;
    config["config"] = nlohmann::ordered_json::object();
    if (c.text)
        config["config"]["menu_region_margin"] = c.text->toStdString();
    // Only the configuration is set and no menus are loaded, since menuConfigNumber() reads its
    // value straight from there.
    RemoteConfig::shared().setRemoteConfig(config, QStringLiteral("en"));
    EXPECT_DOUBLE_EQ(menuConfigNumber(QStringLiteral("menu_region_margin"), 16, c.floorAtZero),
                     c.expected);
}

// The fallback of 16 stands in for a missing value and for text that is no number. It does not
// replace a negative one: "-3" becomes 0 with the floor and stays -3 without it.
INSTANTIATE_TEST_SUITE_P(
    Table, MenuNumbers,
    ::testing::Values(NumberCase{"given", QStringLiteral("2.5"), true, 2.5},
                      NumberCase{"missing", std::nullopt, true, 16},
                      NumberCase{"notANumber", QStringLiteral("wide"), true, 16},
                      NumberCase{"negativeIsZero", QStringLiteral("-3"), true, 0},
                      NumberCase{"negativeKept", QStringLiteral("-3"), false, -3}),
    [](const ::testing::TestParamInfo<NumberCase> &i) { return std::string(i.param.label); });

struct MarginCase {
    const char *label;
    std::optional<QString> margin;
    int gap;
};

class MenuRegionMargin : public ::testing::TestWithParam<MarginCase> {};

// Four sections are configured and the third holds only the menu's own route. Once it is dropped,
// 1 + 2 + 1 = 4 rows in three sections remain.
TEST_P(MenuRegionMargin, SeparatesNonEmptySections)
{
    const MarginCase &c = GetParam();
    MenuEnv env;
    QList<std::pair<const char *, QString>> values{
        {"menu_regions",
         QStringLiteral(R"([[{"route": "store"}], [{"route": "share"}, {"route": "refer"}],
                                           [{"route": "menu"}], [{"route": "about"}]])")}};
    if (c.margin)
        values.append({"menu_region_margin", *c.margin});
    env.configure(values);
    MenuPage *menu = env.open<MenuPage>(QStringLiteral("/menu"));
    ASSERT_NE(menu, nullptr);
    // The menu page's own entry is never shown, so its section is gone.
    ASSERT_EQ(menu->rows().size(), 4);
    const QList<QWidget *> gaps = menu->sectionGaps();
    // Gaps stand only between sections that have rows: three sections give two gaps. An empty
    // section that kept its gap would make it three.
    ASSERT_EQ(gaps.size(), 2);
    for (QWidget *gap : gaps)
        EXPECT_EQ(gap->height(), c.gap);
    // QRect::bottom() is the last row of pixels inside the rectangle, hence the extra 1 below. A
    // row from 0 with height 40 has its bottom at 39; if the next starts at 56, the gap is 56 - 39
    // - 1 = 16.
    const int storeBottom = menu->rows()[0]->geometry().bottom();
    EXPECT_EQ(menu->rows()[1]->geometry().top() - storeBottom - 1, c.gap);
}

INSTANTIATE_TEST_SUITE_P(Table, MenuRegionMargin,
                         ::testing::Values(MarginCase{"defaultSixteen", std::nullopt, 16},
                                           MarginCase{"zeroNoGap", QStringLiteral("0"), 0},
                                           MarginCase{"negativeIsZero", QStringLiteral("-8"), 0}),
                         [](const ::testing::TestParamInfo<MarginCase> &i) {
                             return std::string(i.param.label);
                         });

TEST(MenuPage, AnEmptyMenuShowsOnlyTheSignInEntryAndEntriesGoToTheirRoute)
{
    MenuEnv env;
    env.configure({{"menu_regions", QStringLiteral("[]")}});
    MenuPage *menu = env.open<MenuPage>(QStringLiteral("/menu"));
    ASSERT_NE(menu, nullptr);
    // A list that is given but empty really means no rows. With nothing configured, as in the
    // sign-out test above, the page does have rows.
    EXPECT_TRUE(menu->rows().isEmpty());
    EXPECT_EQ(menu->routeAction()->property("route").toString(), QStringLiteral("login"));

    // A configuration change rebuilds the open page.
    env.configure(
        {{"menu_regions", QStringLiteral(R"([[{"route": "faq", "color": "0xFFF44336"}]])")}});
    // The page object stays the same while its rows are made anew, so rows() has to be asked again
    // after a configuration change.
    ASSERT_EQ(menu->rows().size(), 1);
    // The entry's red, shaded until it reads on the product's navy, in icon and title alike.
    const QColor shown = menu->rows()[0]->iconView()->color();
    // Shading may change the lightness but not the hue. The hue runs from 0 to 1 around the
    // circle, so 0.02 allows about 7 degrees.
    EXPECT_NEAR(shown.hslHueF(), QColor::fromRgba(0xFFF44336).hslHueF(), 0.02);
    EXPECT_GE(corvalen::toolkit::contrastRatio(shown, QColor::fromRgba(0xFF122439)), 4.5);
    EXPECT_EQ(menu->rows()[0]->titleLabel()->palette().color(QPalette::WindowText), shown);
    QTest::mouseClick(menu->rows()[0], Qt::LeftButton);
    processEvents();
    processEvents();
    EXPECT_EQ(env.location(), QStringLiteral("/faq"));
    // Gone to: the stack is the home page and the target.
    EXPECT_EQ(env.ui->root->router()->shellNavigator()->depth(), 2);
}

// ---- account menu ----

struct AccountCase {
    const char *label;
    bool withUser;
    std::optional<int> devices;
    // The number of devices the plan allows. Zero means that there is no limit to show; without a
    // value the user has no plan access at all.
    std::optional<int> link;
    bool endTime;
    qint64 points;
    // Either a translation key or a finished date. The test passes both through translate(), so a
    // date, which is no key, has to come back unchanged.
    QString plans;
    QString share;
    // An empty text here still asks for a trailing label, one with nothing in it. That differs
    // from a tile without such a label, for which trailingOf() returns no value.
    QString unbind;
};

class AccountTrailing : public ::testing::TestWithParam<AccountCase> {};

// Sets up the user first and then opens the page, so the tiles are built from the finished record.
// Each trailing text comes from a different part of the record, except the fixed one on the
// "about" tile.
TEST_P(AccountTrailing, ShowsThePlanEndPointsAndDevices)
{
    const AccountCase &c = GetParam();
    MenuEnv env;
    env.configure(
        {{"account_menus",
          QStringLiteral(R"([[{"route": "myPlans"}, {"route": "share"}], [{"route": "unbind"},
                                       {"route": "about", "trailing": "v2"}, {"route": "setting"}]])")}});
    if (c.withUser) {
        // Not signed in: the page asks for no device list.
        UserRecord user =
            userRecord(QStringLiteral("u2"), QStringLiteral("bob"), QStringLiteral("t"));
        user.deviceCount = c.devices;
        if (c.link) {
            AccessRecord access;
            access.link = *c.link;
            user.planAccess = access;
        }
        // Half an hour before midnight, so a conversion to a time zone further ahead would show
        // the next day instead of 2027/03/04.
        if (c.endTime)
            user.endTime = QDateTime(QDate(2027, 3, 4), QTime(23, 30));
        user.point = c.points;
        env.users()->setUser(user);
    }
    auto *page = env.open<AccountMenuPage>(QStringLiteral("/accountMenu"));
    ASSERT_NE(page, nullptr);
    const QList<MenuItemTile *> tiles = page->tiles();
    ASSERT_EQ(tiles.size(), 5);
    // Rows name a translation key where the text is the translation's.
    EXPECT_EQ(trailingOf(tileNamed(tiles, QStringLiteral("account_menu_myPlans"))),
              translate(c.plans));
    EXPECT_EQ(trailingOf(tileNamed(tiles, QStringLiteral("account_menu_share"))), c.share);
    EXPECT_EQ(trailingOf(tileNamed(tiles, QStringLiteral("account_menu_unbind"))), c.unbind);
    EXPECT_EQ(trailingOf(tileNamed(tiles, QStringLiteral("account_menu_about"))),
              QStringLiteral("v2"));
    // This entry configures no trailing text and its route brings none of its own, so the tile has
    // a title label only.
    EXPECT_EQ(trailingOf(tileNamed(tiles, QStringLiteral("account_menu_setting"))), std::nullopt);
    EXPECT_EQ(page->findChildren<MenuSection *>().size(), 2);
}

// Devices are shown as count over limit: 2 of 3 gives "2/3". If the count is missing or the limit
// is 0, the text is empty, as it is for a guest. Points are shown as 0 for a guest, and a plan
// without an end date reads as not applicable.
INSTANTIATE_TEST_SUITE_P(
    Table, AccountTrailing,
    ::testing::Values(AccountCase{"guest", false, std::nullopt, std::nullopt, false, 0,
                                  QStringLiteral("not_applicable"), QStringLiteral("0"), QString()},
                      AccountCase{"twoOfThreeDevices", true, 2, 3, true, 120,
                                  QStringLiteral("2027/03/04"), QStringLiteral("120"),
                                  QStringLiteral("2/3")},
                      AccountCase{"planWithoutDeviceLimit", true, 2, 0, false, 5,
                                  QStringLiteral("not_applicable"), QStringLiteral("5"), QString()},
                      AccountCase{"noDeviceCount", true, std::nullopt, 3, true, 0,
                                  QStringLiteral("2027/03/04"), QStringLiteral("0"), QString()}),
    [](const ::testing::TestParamInfo<AccountCase> &i) { return std::string(i.param.label); });

struct GreetingCase {
    const char *label;
    std::optional<QString> name;
    // Left empty, it stands for the translated word for a visitor, which the test looks up itself.
    QString shown;
};

class AccountGreeting : public ::testing::TestWithParam<GreetingCase> {};

TEST_P(AccountGreeting, NamesTheUserOrTheVisitor)
{
    const GreetingCase &c = GetParam();
    MenuEnv env;
    if (c.name)
        env.users()->setUser(userRecord(QStringLiteral("u3"), *c.name, QStringLiteral("t")));
    auto *page = env.open<AccountMenuPage>(QStringLiteral("/accountMenu"));
    ASSERT_NE(page, nullptr);
    TranslateOptions o;
    o.params.insert(QStringLiteral("username"),
                    c.shown.isEmpty() ? translate(QStringLiteral("visitor")) : c.shown);
    EXPECT_EQ(page->greeting()->text(), translate(QStringLiteral("user_greeting"), o));
    // The check above fills the same translation on both sides and would pass even if the text had
    // no place for the name. This one makes sure that the name really appears.
    EXPECT_TRUE(page->greeting()->text().contains(
        c.shown.isEmpty() ? translate(QStringLiteral("visitor")) : c.shown));
    // The users in this table have no type set, so they get the same free badge as a visitor.
    EXPECT_TRUE(page->badge()->objectName().endsWith(QStringLiteral("_free")));
}

// "+86 138 0013 8000" loses the country code and the spaces and becomes 13800138000. "1 415 555
// 0100" loses only its spaces and keeps the leading 1.
INSTANTIATE_TEST_SUITE_P(
    Table, AccountGreeting,
    ::testing::Values(GreetingCase{"visitorWithoutUser", std::nullopt, QString()},
                      GreetingCase{"plainName", QStringLiteral("carol"), QStringLiteral("carol")},
                      GreetingCase{"phoneLosesCountryCode", QStringLiteral("+86 138 0013 8000"),
                                   QStringLiteral("13800138000")},
                      GreetingCase{"otherPhoneKeepsDigits", QStringLiteral("1 415 555 0100"),
                                   QStringLiteral("14155550100")}),
    [](const ::testing::TestParamInfo<GreetingCase> &i) { return std::string(i.param.label); });

class AccountDeletion : public ::testing::TestWithParam<bool> {};

TEST_P(AccountDeletion, TheDeletionEntryFollowsItsSwitch)
{
    const bool on = GetParam();
    MenuEnv env;
    // The deletion entry sits alone in its section, so that hiding it also leaves that section
    // empty.
    QList<std::pair<const char *, QString>> values{
        {"account_menus",
         QStringLiteral(
             R"([[{"route": "about"}], [{"route": "deleteAccount", "trailing": "Permanent"}]])")}};
    // The switch is itself a JSON object inside a string. In the off case the key is left out, so
    // this also checks that deletion is off unless the configuration turns it on.
    if (on)
        values.append(
            {"acc_deletion_status", QStringLiteral(R"({"status": "on", "macos": "all"})")});
    env.configure(values);
    auto *page = env.open<AccountMenuPage>(QStringLiteral("/accountMenu"));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->deletionSwitch(), on);
    MenuItemTile *deletion = tileNamed(page->tiles(), QStringLiteral("account_menu_deleteAccount"));
    EXPECT_EQ(deletion != nullptr, on);
    // The tile is null when the switch is off, and trailingOf() would use it unchecked.
    if (deletion) {
        EXPECT_EQ(trailingOf(deletion), QStringLiteral("Permanent"));
    }
    // A section left without entries draws no card.
    EXPECT_EQ(page->findChildren<MenuSection *>().size(), on ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(Table, AccountDeletion, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             return i.param ? "on" : "off";
                         });

// ---- help and contact ----

TEST(HelpMenuPage, TilesPushTheirRouteAboveTheHelpMenu)
{
    MenuEnv env;
    // The 5 is no section and the last list is empty. Both must be passed over without harm to the
    // first section, so exactly two tiles are expected.
    env.configure(
        {{"help_menus", QStringLiteral(R"([[{"route": "faq"}, {"route": "about"}], 5, []])")}});
    auto *page = env.open<HelpMenuPage>(QStringLiteral("/helpMenu"));
    ASSERT_NE(page, nullptr);
    const QList<MenuItemTile *> tiles = page->tiles();
    ASSERT_EQ(tiles.size(), 2);
    EXPECT_EQ(trailingOf(tiles[0]), std::nullopt);
    // Taken before the click: this menu pushes its target, so the depth grows by one and going
    // back returns here. The menu page differs, as its entries replace the stack above home.
    const int depth = env.ui->root->router()->shellNavigator()->depth();
    QTest::mouseClick(tileNamed(tiles, QStringLiteral("help_menu_faq")), Qt::LeftButton);
    processEvents();
    processEvents();
    EXPECT_EQ(env.location(), QStringLiteral("/faq"));
    EXPECT_EQ(env.ui->root->router()->shellNavigator()->depth(), depth + 1);
}

TEST(ContactMenu, FiveTilesInThreeColumnsKeepTheirColumns)
{
    MenuEnv env;
    // The contact menu is one flat list of entries, unlike the other menus, which are lists of
    // sections.
    env.configure({{"contact_menu_width", QStringLiteral("90")},
                   {"contact_menus", QStringLiteral(R"([{"route": "faq"}, {"route": "notice"},
                        {"route": "toursReset"}, {"route": "repairNetwork", "color": "0xFF2196F3"},
                        {"route": "backupDomain"}])")}});
    auto *page = env.open<ContactMenu>(QStringLiteral("/contact"));
    ASSERT_NE(page, nullptr);
    const QList<ContactTile *> tiles = page->tiles();
    ASSERT_EQ(tiles.size(), 5);
    // A configured width of 90 comes out as tiles 120 wide.
    for (ContactTile *t : tiles)
        EXPECT_EQ(t->width(), 120);
    const auto pos = [](const QWidget *w) { return w->geometry().topLeft(); };
    EXPECT_EQ(pos(tiles[0]).y(), pos(tiles[1]).y());
    EXPECT_EQ(pos(tiles[1]).y(), pos(tiles[2]).y());
    EXPECT_LT(pos(tiles[1]).x(), pos(tiles[2]).x());
    // The fourth tile starts a second row, and the last two tiles stand under the first and second
    // columns. A short row is thus filled from the left and not centred.
    EXPECT_GT(pos(tiles[3]).y(), pos(tiles[0]).y());
    EXPECT_EQ(pos(tiles[3]).x(), pos(tiles[0]).x());
    EXPECT_EQ(pos(tiles[4]).x(), pos(tiles[1]).x());
    // Rows lie the vertical padding apart, under the tallest tile of the row.
    const int rowBottom = std::max({tiles[0]->geometry().bottom(), tiles[1]->geometry().bottom(),
                                    tiles[2]->geometry().bottom()});
    // The tallest tile of the first row decides where the second row begins. The 1 is subtracted
    // because bottom() is the last pixel inside the tile.
    EXPECT_EQ(pos(tiles[3]).y() - rowBottom - 1, 30);
    // The accent and the entry's own blue, each as it is where it reads on the page (3:1 for
    // the outline and icon), else a shade of it that does.
    const QColor page_ = QColor::fromRgba(brandTheme()->panel());
    // The first tile has no colour of its own and takes the accent; the fourth names its blue.
    // Hues are in degrees here, so 2 leaves room only for rounding.
    for (const auto &[tile, named] : {std::pair{tiles[0], QColor::fromRgba(brandTheme()->accent())},
                                      std::pair{tiles[3], QColor::fromRgba(0xFF2196F3)}}) {
        EXPECT_NEAR(tile->color().hslHue(), named.hslHue(), 2);
        EXPECT_GE(corvalen::toolkit::contrastRatio(tile->color(), page_), 3.0);
        // A colour that already reaches 3:1 must be used untouched; shading is allowed only where
        // it is needed.
        if (corvalen::toolkit::contrastRatio(named, page_) >= 3.0) {
            EXPECT_EQ(tile->color(), named);
        }
    }
    EXPECT_EQ(tiles[0]->titleLabel()->font().weight(), QFont::Bold);
    EXPECT_EQ(tiles[0]->titleLabel()->font().pixelSize(), 16);

    // The click goes to the button inside the tile, which is what reacts, and not to the tile
    // around it.
    QTest::mouseClick(tiles[0]->button(), Qt::LeftButton);
    processEvents();
    processEvents();
    EXPECT_EQ(env.location(), QStringLiteral("/faq"));
}

// ---- navigation bar ----

struct LocationCase {
    const char *label;
    QString location;
    QStringList routes;
    // The position in the routes above, or -1 when no entry fits.
    int index;
};

class NavigationLocation : public ::testing::TestWithParam<LocationCase> {};

// The entries carry a route and an otherwise empty item, since only the route takes part in the
// match.
TEST_P(NavigationLocation, FindsTheEntryOfALocation)
{
    const LocationCase &c = GetParam();
    QList<NavigationEntry> entries;
    for (const QString &route : c.routes)
        entries << NavigationEntry{route, {}};
    EXPECT_EQ(navigationIndexForLocation(c.location, entries), c.index);
}

// Also the order of the bar that the side navigation test expects, so the indexes there can be
// read from this list: 1 is the store, 2 home, 3 help and 4 the account.
const QStringList kBarRoutes{QStringLiteral("topSites"), QStringLiteral("store"),
                             QStringLiteral("home"), QStringLiteral("helpMenu"),
                             QStringLiteral("accountMenu")};

// The part after "?" is ignored, so "/store?x=1" finds index 1. "/" stands for the home entry and
// gives -1 when there is none. Of two equal routes the first one counts, and an entry with no
// route must not match everything.
INSTANTIATE_TEST_SUITE_P(
    Table, NavigationLocation,
    ::testing::Values(
        LocationCase{"rootIsHome", QStringLiteral("/"), kBarRoutes, 2},
        LocationCase{"queryStillMatches", QStringLiteral("/store?x=1"), kBarRoutes, 1},
        LocationCase{"firstMatchWins",
                     QStringLiteral("/store"),
                     {QStringLiteral("store"), QStringLiteral("store")},
                     0},
        LocationCase{"noMatch", QStringLiteral("/faq"), kBarRoutes, -1},
        LocationCase{"rootWithoutHome", QStringLiteral("/"), {QStringLiteral("store")}, -1},
        LocationCase{"emptyRouteMatchesNothing", QStringLiteral("/faq"), {QString()}, -1}),
    [](const ::testing::TestParamInfo<LocationCase> &i) { return std::string(i.param.label); });

// Null both when there is no frame and when the frame has no side bar. The bar is looked up afresh
// on each call, so it can be used after the configuration has changed.
SideNavigation *sideBar(MenuEnv &env)
{
    auto *frame = env.ui->root->findChild<ShellFrame *>();
    return frame ? qobject_cast<SideNavigation *>(frame->sideNavigation()) : nullptr;
}

// Follows the mark on the bar through navigation, drawing and clicks. The selected index is held
// outside the widget, so the test compares it with the one the bar shows after each move.
TEST(SideNavigation, MarksTheLocationsEntryAndIgnoresATapOnIt)
{
    MenuEnv env(QStringLiteral("ruvo"));
    env.open<HomePage>(QStringLiteral("/"));
    SideNavigation *bar = sideBar(env);
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(bar->isVisible());
    ASSERT_EQ(bar->entries().size(), 5);
    QStringList routes;
    for (const NavigationEntry &e : bar->entries())
        routes << e.route;
    EXPECT_EQ(routes, kBarRoutes);
    EXPECT_EQ(bar->entries()[2].item.label, translate(titleKeyForRoute(QStringLiteral("home"))));
    EXPECT_EQ(bar->shownIndex(), 2);

    env.open<corvalen::toolkit::Page>(QStringLiteral("/store?x=1"));
    processEvents();
    EXPECT_EQ(selectedNavigationIndex(), 1);
    EXPECT_EQ(bar->shownIndex(), 1);
    // The selected cell is drawn in amber's hue, dark enough to read on the white bar
    // (4.5:1), the others grey.
    const QImage image = bar->grab().toImage();
    // Looks through a cell, edges included, and stops at the first pixel that matches. One pixel
    // is enough, because icon and text cover only part of the cell.
    const auto hasColour = [&image](const QRect &cell,
                                    const std::function<bool(const QColor &)> &matches) {
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            for (int x = cell.left(); x <= cell.right(); ++x)
                if (matches(image.pixelColor(x, y)))
                    return true;
        return false;
    };
    const int amberHue = QColor::fromRgb(0xF8B500).hslHue();
    // Hue alone would not do, as nearly grey pixels can have any hue; the saturation bound, on a
    // scale up to 255, rules them out. The contrast bound rejects plain amber, which reaches only
    // about 1.8:1 on white, so the colour must have been darkened.
    const auto readableAmber = [amberHue](const QColor &c) {
        return std::abs(c.hslHue() - amberHue) <= 2 && c.hslSaturation() > 128 &&
               corvalen::toolkit::contrastRatio(c, Qt::white) >= 4.5;
    };
    // An exact match works although edges are blended, because pixels fully covered by an icon or
    // letter have the pure colour.
    const auto grey = [](const QColor &c) { return c.rgb() == QColor::fromRgb(0x757575).rgb(); };
    EXPECT_TRUE(hasColour(bar->cellRect(1), readableAmber));
    EXPECT_FALSE(hasColour(bar->cellRect(0), readableAmber));
    EXPECT_TRUE(hasColour(bar->cellRect(0), grey));

    // The query is what proves that the tap did nothing: going to the store entry again would have
    // led to "/store" without it.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->cellRect(1).center());
    processEvents();
    EXPECT_EQ(env.location(), QStringLiteral("/store?x=1"));
    EXPECT_EQ(selectedNavigationIndex(), 1);

    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->cellRect(2).center());
    processEvents();
    processEvents();
    EXPECT_EQ(env.location(), QStringLiteral("/"));
    EXPECT_EQ(selectedNavigationIndex(), 2);

    // A page that an entry's menu lists marks that entry, however it was reached (Settings
    // from the home page); a location neither names nor lists leaves the mark.
    for (const auto &[location, index] : {std::pair{"/faq", 3}, std::pair{"/about?x=1", 4},
                                          std::pair{"/nodes", 4}, std::pair{"/setting", 4}}) {
        // The order of the locations matters. "/nodes" belongs to no entry and keeps the 4 set by
        // "/about" just before it, so moving it elsewhere would change the index to expect.
        env.open<corvalen::toolkit::Page>(QString::fromLatin1(location));
        EXPECT_EQ(selectedNavigationIndex(), index) << location;
        EXPECT_EQ(bar->shownIndex(), index) << location;
    }
}

TEST(SideNavigation, TheProductHasNoBarAndAnEmptyMenuHidesIt)
{
    {
        // The inner scope ends this environment before the next one is built, as both use the same
        // shared menus and configuration.
        MenuEnv env;
        env.open<HomePage>(QStringLiteral("/"));
        EXPECT_EQ(sideBar(env), nullptr);
    }
    MenuEnv env(QStringLiteral("ruvo"));
    env.open<HomePage>(QStringLiteral("/"));
    ASSERT_NE(sideBar(env), nullptr);
    env.configure({{"bottom_navbar_menus", QStringLiteral("[]")}});
    // An empty menu hides the bar but does not remove it, so a later configuration can fill it and
    // show it again, as the next step does.
    EXPECT_TRUE(sideBar(env)->entries().isEmpty());
    EXPECT_FALSE(sideBar(env)->isVisible());
    env.configure(
        {{"bottom_navbar_menus", QStringLiteral(R"([[{"route": "home"}, {"route": "faq"}]])")}});
    EXPECT_TRUE(sideBar(env)->isVisible());
    EXPECT_EQ(sideBar(env)->entries().size(), 2);
}

// ---- screenshots (for a person to look at) ----

class MenuScreens : public ::testing::TestWithParam<const char *> {};

// Gives the user a plan, devices, points and an end date, and turns account deletion on, so that
// the pictures show the optional texts and entries too.
TEST_P(MenuScreens, DrawEveryMenuPage)
{
    const QString brand = QString::fromLatin1(GetParam());
    MenuEnv env(brand);
    UserRecord user = signedInUser(QStringLiteral("+86 138 0013 8000"));
    user.deviceCount = 2;
    AccessRecord access;
    access.link = 3;
    user.planAccess = access;
    user.type = QStringLiteral("vip");
    user.point = 120;
    user.endTime = QDateTime(QDate(2027, 3, 4), QTime(12, 0));
    env.users()->setUser(user);
    env.configure({{"acc_deletion_status", QStringLiteral(R"({"status": "on", "macos": "all"})")}});
    for (const char *route : {"menu", "accountMenu", "helpMenu", "contact"}) {
        auto *page = env.open<corvalen::toolkit::Page>(QLatin1Char('/') + QLatin1String(route));
        ASSERT_NE(page, nullptr) << route;
        // The images are resolved in the background; without the wait, a screenshot could be taken
        // while their places are still blank.
        for (FutureAssetImage *image : page->findChildren<FutureAssetImage *>())
            QTRY_VERIFY_WITH_TIMEOUT(image->resolved(), 5000);
        processEvents();
        // This proves only that the page can be drawn. How it looks is left to the saved picture,
        // named after route and brand, such as menupages_contact_ruvo.
        EXPECT_FALSE(page->grab().isNull());
        saveScreenshot(&env.ui->window,
                       QStringLiteral("menupages_%1_%2").arg(QLatin1String(route), brand));
    }
}

INSTANTIATE_TEST_SUITE_P(Brands, MenuScreens, ::testing::Values("corvalen", "ruvo"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                             return std::string(i.param);
                         });

} // namespace menupages_test
