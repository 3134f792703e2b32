// The settings page: its rows, the routing line's key and colour, and how it follows the
// tunnel service and the configuration.
#include <QLabel>
#include <QTest>

#include "app/connection/routingmodepage.h"
#include "app/foundation/remoteconfig.h"
#include "app/shell/settingspage.h"
#include "tests/app/shell/settingsfixture.h"
#include "toolkit/ui/theme.h"

using namespace corvalen::app;

namespace corvalen::testing {
namespace settingspage_test {

// Reads the colour the palette asks for, not what is on screen; inkPixels() covers the drawing. A
// null label gives an invalid colour, which equals none of the expected ones.
QColor textColorOf(const QLabel *label)
{
    return label ? label->palette().color(QPalette::WindowText) : QColor();
}

// Pixels of `label` drawn exactly in `color` (text cores are; the page shows through
// elsewhere).
int inkPixels(QLabel *label, const QColor &color)
{
    const QImage image = label->grab().toImage();
    int n = 0;
    // grab() may leave any alpha in a pixel, whereas rgb() has it at 0xFF, so the alpha bits are
    // filled in before comparing. Each match adds one.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += (image.pixel(x, y) | 0xFF000000) == color.rgb();
    return n;
}

// Keeps the page's row order, so comparing the list also checks the order.
QStringList rowNames(const SettingsPage *page)
{
    QStringList out;
    for (SettingsListRow *row : page->rows())
        out << row->objectName();
    return out;
}

// Replaces the whole remote configuration. A null value leaves the key out, which is a different
// case from an empty string.
void setHidden(const char *value)
{
    Json config = Json::object();
    if (value)
        config["country_setting_hidden"] = value;
    RemoteConfig::shared().setRemoteConfig(Json{{"config", config}}, QStringLiteral("en"));
}

// ---- the country row and the configuration ----

struct HiddenRow {
    const char *label;
    const char *value; // nullptr: absent
    bool countryShown;
};

class SettingsHiddenCountry : public SettingsPagesFixture,
                              public ::testing::WithParamInterface<HiddenRow> {};

TEST_P(SettingsHiddenCountry, TheSwitchValueDecidesTheCountryRow)
{
    // Set before the page is opened, so the rows are read as the page first builds them.
    setHidden(GetParam().value);
    auto *page = open<SettingsPage>(QStringLiteral("/setting"));
    ASSERT_NE(page, nullptr);
    // The country row, when shown, stands between language and devices. The full list is compared,
    // so a missing, extra or misplaced row fails.
    QStringList expected{QStringLiteral("setting_routing"), QStringLiteral("setting_language")};
    if (GetParam().countryShown)
        expected << QStringLiteral("setting_country");
    expected << QStringLiteral("setting_devices");
    EXPECT_EQ(rowNames(page), expected);
}

// "on", "1" and "true", the last also in capitals, hide the row. The other values tried here leave
// it shown, "yes" and the empty string included, as does a missing key.
INSTANTIATE_TEST_SUITE_P(
    Values, SettingsHiddenCountry,
    ::testing::Values(HiddenRow{"on", "on", false}, HiddenRow{"one", "1", false},
                      HiddenRow{"true", "true", false}, HiddenRow{"upperTrue", "TRUE", false},
                      HiddenRow{"off", "off", true}, HiddenRow{"zero", "0", true},
                      HiddenRow{"yes", "yes", true}, HiddenRow{"empty", "", true},
                      HiddenRow{"absent", nullptr, true}),
    [](const auto &info) { return std::string(info.param.label); });

// ---- the routing line ----

struct RoutingRow {
    // Used as the test's name, so it has to be unique and free of blanks and punctuation.
    const char *label;
    const char *appKey;
    bool helper;
    bool global;
    bool proxy;
    // When set, a split mode is shown under its general key; when not, the key names the filter in
    // use.
    bool modeDefault;
    const char *key;
    // The mode's colour before it is adapted to the card, so the label may show another shade of
    // it.
    QRgb color;
};

class SettingsRoutingLine : public SettingsPagesFixture,
                            public ::testing::WithParamInterface<RoutingRow> {};

TEST_P(SettingsRoutingLine, KeyAndColourFollowTheMode)
{
    const RoutingRow &row = GetParam();
    brand(QString::fromLatin1(row.appKey));
    setHelperModeForTesting(row.helper);
    splitModeFlags().modeDefault = row.modeDefault;
    m_vpn->setGlobalMode(row.global);
    m_vpn->setProxyPreferred(row.proxy);
    // Each split row uses the same filter, so modeDefault alone separates "split_proxy_mode" from
    // "split_proxy_domain_included_mode". Global mode has no filter.
    m_vpn->setSplitModeFilter(row.global ? QString() : QStringLiteral("domain_included"));
    auto *page = open<SettingsPage>(QStringLiteral("/setting"));
    ASSERT_NE(page, nullptr);
    SettingsListRow *routing = page->row(QStringLiteral("setting_routing"));
    ASSERT_NE(routing, nullptr);
    ASSERT_NE(routing->subtitleLabel(), nullptr);
    // First the key computed from the service, then the text on the label: a failure in only the
    // second points at the page and not at the choice of key.
    EXPECT_EQ(routingSubtitle(*m_vpn).key, QString::fromLatin1(row.key));
    EXPECT_EQ(routing->subtitleLabel()->text(), translate(QString::fromLatin1(row.key)));
    // Guards the line before it: if translate() handed back the key itself, both sides there would
    // be equal without any text existing.
    EXPECT_NE(routing->subtitleLabel()->text(), QString::fromLatin1(row.key))
        << "the key has a text";
    // The mode's colour on the brand's card (white, or the product's navy): as it is where it
    // reads there (4.5:1), else a shade of the same hue that does.
    const QColor named = QColor::fromRgba(row.color);
    const QColor card = QColor::fromRgba(
        QLatin1String(row.appKey) == QLatin1String("ruvo") ? 0xFFFFFFFF : 0xFF1F3044);
    const QColor shown = textColorOf(routing->subtitleLabel());
    // Two degrees of room, because a lighter or darker shade is rounded to whole colour channels
    // and its hue shifts a little.
    EXPECT_NEAR(shown.hslHue(), named.hslHue(), 2);
    EXPECT_GE(corvalen::toolkit::contrastRatio(shown, card), 4.5);
    // The exact colour is required only where it already reads. By the WCAG formula the green
    // 0xFF0EBA6C has about 5.3:1 on the navy card and stays, while 0xFFF8B500 has about 1.8:1 on
    // white and has to be darkened.
    if (corvalen::toolkit::contrastRatio(named, card) >= 4.5) {
        EXPECT_EQ(shown, named);
    }
    EXPECT_GT(inkPixels(routing->subtitleLabel(), shown), 5) << "drawn in that colour";
}

// In each row helper and proxy are equal: both true give a "proxy" key, both false a "net_ext"
// key. Global against split chooses the rest of the key, and the brand changes only the colour.
INSTANTIATE_TEST_SUITE_P(
    Modes, SettingsRoutingLine,
    ::testing::Values(RoutingRow{"productGlobalProxy", "corvalen", true, true, true, false,
                                 "global_proxy_mode", 0xFFF76525},
                      RoutingRow{"secondGlobalProxy", "ruvo", true, true, true, false,
                                 "global_proxy_mode", 0xFFF8B500},
                      RoutingRow{"productSplitDefault", "corvalen", true, false, true, true,
                                 "split_proxy_mode", 0xFF0EBA6C},
                      RoutingRow{"secondSplitDefault", "ruvo", true, false, true, true,
                                 "split_proxy_mode", 0xFFEB363A},
                      RoutingRow{"packetTunnelSplitDefault", "corvalen", false, false, false, true,
                                 "split_net_ext_mode", 0xFF0EBA6C},
                      RoutingRow{"splitNotDefaultIsTheModeKey", "corvalen", true, false, true,
                                 false, "split_proxy_domain_included_mode", 0xFF0EBA6C},
                      RoutingRow{"packetTunnelGlobal", "ruvo", false, true, false, false,
                                 "global_net_ext_mode", 0xFFF8B500}),
    [](const auto &info) { return std::string(info.param.label); });

using SettingsPageFlow = SettingsPagesFixture;

TEST_F(SettingsPageFlow, AModeChangeWhileOpenUpdatesTextAndColour)
{
    splitModeFlags().modeDefault = true;
    m_vpn->setProxyPreferred(true);
    m_vpn->setGlobalMode(false);
    m_vpn->setSplitModeFilter(QStringLiteral("domain_included"));
    auto *page = open<SettingsPage>(QStringLiteral("/setting"));
    ASSERT_NE(page, nullptr);
    // Looks the label up on each call, so the test does not hold a pointer to a row that the page
    // might rebuild.
    auto subtitle = [&]() { return page->row(QStringLiteral("setting_routing"))->subtitleLabel(); };
    ASSERT_EQ(subtitle()->text(), translate(QStringLiteral("split_proxy_mode")));

    m_vpn->setGlobalMode(true);
    m_vpn->setSplitModeFilter(QString());
    // Emitted by the test once both settings are in place, so a refresh that it sets off sees
    // global mode together with the cleared filter.
    Q_EMIT m_vpn->changed();
    ASSERT_TRUE(waitUntil(
        [&]() { return subtitle()->text() == translate(QStringLiteral("global_proxy_mode")); }));
    // The product's orange, a little lighter: on the navy card it is 4.4:1.
    const QColor shown = textColorOf(subtitle());
    EXPECT_NEAR(shown.hslHue(), QColor::fromRgba(0xFFF76525).hslHue(), 2);
    EXPECT_GE(corvalen::toolkit::contrastRatio(shown, QColor::fromRgba(0xFF1F3044)), 4.5);
}

TEST_F(SettingsPageFlow, BackFromTheRoutingPageShowsTheModeChosenThere)
{
    m_vpn->setGlobalMode(true);
    m_vpn->setProxyPreferred(true);
    auto *page = open<SettingsPage>(QStringLiteral("/setting"));
    ASSERT_NE(page, nullptr);
    QTest::mouseClick(page->row(QStringLiteral("setting_routing")), Qt::LeftButton);
    ASSERT_TRUE(
        waitUntil([&]() { return qobject_cast<RoutingModePage *>(app().topPage()) != nullptr; }));
    auto *routing = qobject_cast<RoutingModePage *>(app().topPage());
    // Chooses the mode through the page's handler, not by a click. The value has no "_mode" at its
    // end; the settings line's key further down is the same text with it added.
    routing->onRoutingModeSelected(QStringLiteral("split_proxy_domain_included"));
    processEvents();
    // The explanation popup, then the page itself.
    auto *navigator = toolkit::Navigator::of(routing, true);
    // Popups lie above the page and would take the pop meant for it, so they go first. The loop
    // ends at the first route that is not a popup, or when there is none.
    while (navigator->currentRoute() && navigator->currentRoute()->isPopup())
        navigator->pop();
    ASSERT_TRUE(toolkit::Navigator::of(routing)->maybePop());
    // Compares pointers: the settings page must be the one opened earlier, kept beneath the
    // routing page. Its line therefore has to update in place, not by being built anew.
    ASSERT_TRUE(waitUntil([&]() { return app().topPage() == page; }));
    ASSERT_TRUE(waitUntil([&]() {
        return page->row(QStringLiteral("setting_routing"))->subtitleLabel()->text() ==
               translate(QStringLiteral("split_proxy_domain_included_mode"));
    }));
    EXPECT_EQ(textColorOf(page->row(QStringLiteral("setting_routing"))->subtitleLabel()),
              QColor::fromRgba(0xFF0EBA6C));
}

TEST_F(SettingsPageFlow, TheLanguageAndCountryLinesNameTheCurrentOnes)
{
    // Called for its effect alone, so that the app exists before its language and country are set.
    app();
    TranslationStore::shared().loadAssetTranslations(QStringLiteral("zh_hans"));
    TranslationStore::shared().setLanguage(QStringLiteral("zh_hans"));
    countryState().setAutomatic(false);
    countryState().setCountry(QStringLiteral("FR"));
    auto *page = open<SettingsPage>(QStringLiteral("/setting"));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->row(QStringLiteral("setting_language"))->subtitleLabel()->text(),
              QStringLiteral("简体中文"));
    EXPECT_EQ(page->row(QStringLiteral("setting_country"))->subtitleLabel()->text(),
              QStringLiteral("法国"));
    // White at 179 of 255, about 70 % opaque. Comparing QColors includes the alpha, so plain white
    // would fail.
    QColor dim(Qt::white);
    dim.setAlpha(179);
    EXPECT_EQ(textColorOf(page->row(QStringLiteral("setting_language"))->subtitleLabel()), dim);
}

TEST_F(SettingsPageFlow, EachRowOpensItsPage)
{
    struct Hop {
        const char *row;
        const char *pageName;
    };
    for (const Hop hop : {Hop{"setting_language", "languages"}, Hop{"setting_country", "country"},
                          Hop{"setting_devices", "devices_page"}}) {
        // Each round opens the settings again, because the click of the round before left another
        // page on top.
        auto *page = open<SettingsPage>(QStringLiteral("/setting"));
        ASSERT_NE(page, nullptr);
        QTest::mouseClick(page->row(QString::fromLatin1(hop.row)), Qt::LeftButton);
        EXPECT_TRUE(waitUntil(
            [&]() {
                // There may be no top page at the moment of asking, so the pointer is tested
                // first; the failure message does the same.
                return app().topPage() &&
                       app().topPage()->objectName() == QLatin1String(hop.pageName);
            },
            std::chrono::seconds(3)))
            << hop.row << " opened "
            << (app().topPage() ? app().topPage()->objectName().toStdString() : "nothing");
    }
}

class SettingsScreens : public SettingsPagesFixture,
                        public ::testing::WithParamInterface<const char *> {};

// Fails only if the page does not open; the picture is for looking at. The brand is in its name so
// that one does not overwrite the other.
TEST_P(SettingsScreens, Screenshot)
{
    brand(QString::fromLatin1(GetParam()));
    auto *page = open<SettingsPage>(QStringLiteral("/setting"));
    ASSERT_NE(page, nullptr);
    saveScreenshot(&app().window, QStringLiteral("settings_") + QString::fromLatin1(GetParam()));
}

// No name function is given, so GoogleTest numbers these tests 0 and 1 in the order of the brands.
INSTANTIATE_TEST_SUITE_P(Brands, SettingsScreens, ::testing::Values("corvalen", "ruvo"));

} // namespace settingspage_test
} // namespace corvalen::testing
