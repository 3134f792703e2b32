// The country page: automatic detection and its refusal while connected, the picker in the
// bottom sheet with its search, and the country name inserted into messages.
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>

#include "app/foundation/countrynames.h"
#include "app/shell/countrypage.h"
#include "app/shell/settingspage.h"
#include "app/ui/alertdialogbox.h"
#include "tests/app/shell/settingsfixture.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/theme.h"

using namespace corvalen::app;
using namespace std::chrono_literals;

namespace corvalen::testing {
namespace countrypage_test {

// Drives the country page and its picker sheet with simulated mouse and keyboard input, then
// compares three places that must agree: the shared countryState(), the stored "countryCode" value
// and the labels on screen. The fixtures are layered: the base one sends country detection to the
// demo service, and a derived one replaces that address with a service of its own. A test that
// needs the picker calls chooseManually before opening the page, because the country row cannot be
// tapped while the choice is automatic. The message tests need neither window nor state and check
// the split of a text into spans.
class CountryPageFixture : public SettingsPagesFixture {
protected:
    void SetUp() override
    {
        SettingsPagesFixture::SetUp();
        platform::Settings::instance().setForTesting(
            "ip_info_service", QString(m_demo.baseUrl() + QStringLiteral("/ipinfo")).toStdString());
    }

    // The raw value also tells how the country came about: "DE_auto" after a detection of DE,
    // "FR_DE" after France was picked while DE was the detected country.
    std::optional<QString> storedCountry() const
    {
        return m_store->getString(QStringLiteral("countryCode"));
    }

    // Returns null when the sheet has not appeared within 3 seconds. The wait is an EXPECT because
    // an ASSERT can only be used in a function returning void, so callers must check the pointer
    // before using it.
    CountryPickerSheet *openPicker(CountryPage *page)
    {
        QTest::mouseClick(page->countryRow(), Qt::LeftButton);
        EXPECT_TRUE(waitUntil([&]() { return rootTop<CountryPickerSheet>() != nullptr; }, 3s));
        return rootTop<CountryPickerSheet>();
    }

    // Both calls are needed: setCountry alone leaves the automatic mode on, which
    // TurningAutomaticOffKeepsTheCountryInUse relies on.
    void chooseManually(const QString &code)
    {
        countryState().setAutomatic(false);
        countryState().setCountry(code);
        processEvents();
    }
};

// The demo answers "US" unless told otherwise; this suite's service answers "DE".
class CountryDetection : public CountryPageFixture {
protected:
    // The address is set after the base set-up, which writes the same setting for the demo
    // service; in the other order detection would ask the wrong one. Port 0 lets the system choose
    // a free port, so the address is read only once listening has succeeded.
    void SetUp() override
    {
        CountryPageFixture::SetUp();
        ASSERT_NE(m_germany.listen(0), 0);
        platform::Settings::instance().setForTesting(
            "ip_info_service",
            QString(m_germany.baseUrl() + QStringLiteral("/ipinfo")).toStdString());
    }
    // Held by the fixture so that it can answer for the whole length of a test.
    demo::DemoService m_germany{{QStringLiteral("--country=DE")}};
};

struct FreshRow {
    const char *label;
    const char *language;
    // UTF-8 text, read with fromUtf8; the label and the language are plain ASCII.
    const char *germany;
};

// The parameter comes through WithParamInterface, since the fixture already is a gtest Test and
// TestWithParam would add a second one.
class CountryFresh : public CountryDetection, public ::testing::WithParamInterface<FreshRow> {};

TEST_P(CountryFresh, StartsAutomaticNotApplicableThenShowsTheDetectedCountry)
{
    app();
    TranslationStore::shared().loadAssetTranslations(QString::fromLatin1(GetParam().language));
    // The language is set before the page opens, so the page is built with the strings of this
    // row.
    TranslationStore::shared().setLanguage(QString::fromLatin1(GetParam().language));
    auto *page = open<CountryPage>(QStringLiteral("/country"));
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->automaticSwitch()->isChecked());
    EXPECT_EQ(page->automaticSwitch()->trackColor(), QColor::fromRgba(brandTheme()->accent()));
    // Nothing has been detected yet at this point, so the row has no country to name.
    EXPECT_EQ(page->countryRow()->subtitleLabel()->text(),
              translate(QStringLiteral("not_applicable")));
    EXPECT_FALSE(page->countryRow()->tappable());
    EXPECT_EQ(page->countryRow()->arrow(), nullptr);
    // The click goes to a row that must ignore it; one round of events gives a wrongly opened
    // sheet the chance to show up.
    QTest::mouseClick(page->countryRow(), Qt::LeftButton);
    processEvents();
    EXPECT_EQ(rootTop<CountryPickerSheet>(), nullptr) << "no picker while automatic";

    // Detection is started by hand here, with a limit of 5 seconds. The label gets its own wait
    // because it may follow the state later.
    runTask(countryState().detectCountry(5s));
    ASSERT_TRUE(waitUntil(
        [&]() {
            return page->countryRow()->subtitleLabel()->text() ==
                   QString::fromUtf8(GetParam().germany);
        },
        5s))
        << page->countryRow()->subtitleLabel()->text().toStdString();
    EXPECT_EQ(storedCountry(), QStringLiteral("DE_auto"));
}

INSTANTIATE_TEST_SUITE_P(Languages, CountryFresh,
                         ::testing::Values(FreshRow{"english", "en", "Germany"},
                                           FreshRow{"chinese", "zh_hans", "德国"}),
                         [](const auto &info) { return std::string(info.param.label); });

TEST_F(CountryDetection, SwitchingOnWithTheTunnelDownDetectsAtOnce)
{
    // FR differs from the service's answer, so the DE expected below can only come from a new
    // detection.
    chooseManually(QStringLiteral("FR"));
    auto *page = open<CountryPage>(QStringLiteral("/country"));
    ASSERT_NE(page, nullptr);
    ASSERT_FALSE(page->automaticSwitch()->isChecked());
    EXPECT_EQ(page->automaticSwitch()->trackColor(), QColor::fromRgba(0xFF9E9E9E));
    QTest::mouseClick(page->automaticSwitch(), Qt::LeftButton);
    // The test makes no call to detectCountry: the click on the switch alone has to start it.
    ASSERT_TRUE(
        waitUntil([&]() { return countryState().chosenCode() == QLatin1String("DE"); }, 5s));
    EXPECT_TRUE(countryState().isAutomatic());
    ASSERT_TRUE(waitUntil(
        [&]() { return page->countryRow()->subtitleLabel()->text() == QLatin1String("Germany"); }));
    EXPECT_EQ(storedCountry(), QStringLiteral("DE_auto"));
}

using CountryPageFlow = CountryPageFixture;

TEST_F(CountryPageFlow, SwitchingOnWhileConnectedIsRefused)
{
    chooseManually(QStringLiteral("FR"));
    // The value is compared with itself after the refusal, so the test does not depend on how a
    // manual FR is written.
    const auto before = storedCountry();
    m_vpn->setTunneled(true);
    auto *page = open<CountryPage>(QStringLiteral("/country"));
    ASSERT_NE(page, nullptr);
    // Counted after the page has opened, so requests made while opening it do not blur the
    // comparison at the end.
    const std::size_t requests = m_seen->size();
    QTest::mouseClick(page->automaticSwitch(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&]() { return rootTop<AlertDialogBox>() != nullptr; }, 3s));
    AlertDialogBox *box = rootTop<AlertDialogBox>();
    EXPECT_EQ(box->options().title, translate(QStringLiteral("country_fetch_failed")));
    EXPECT_EQ(box->options().titleColor, QColor::fromRgba(0xFFFBC02D));
    // value(0) gives an empty text when the dialog has no paragraph, so the check fails instead of
    // reading past the end of the list.
    EXPECT_EQ(box->paragraphTexts().value(0), translate(QStringLiteral("country_vpn_connected")));
    auto *icon = box->findChild<toolkit::IconView *>(QStringLiteral("country_warning_icon"));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->codePoint(), char32_t(0xE33C));
    // Yellow 700, shaded until it stands out from the dialog's white.
    EXPECT_NEAR(icon->color().hslHueF(), QColor::fromRgba(0xFFFBC02D).hslHueF(), 0.02);
    // The shading may change the lightness but hardly the hue: hslHueF runs from 0 to 1, so the
    // 0.02 allowed above is about 7 degrees of the colour circle.
    EXPECT_GE(corvalen::toolkit::contrastRatio(icon->color(), Qt::white), 3.0);
    EXPECT_EQ(icon->sizeHint(), QSize(60, 60));
    saveScreenshot(&app().window, QStringLiteral("country_refused_corvalen"));
    processEvents();
    // The click must leave no trace: the switch is off again, the mode is still manual and the
    // stored value is the old one.
    EXPECT_FALSE(page->automaticSwitch()->isChecked());
    EXPECT_FALSE(countryState().isAutomatic());
    EXPECT_EQ(storedCountry(), before);
    EXPECT_EQ(m_seen->size(), requests) << "no detection through the tunnel";
}

TEST_F(CountryPageFlow, PickingACountryStoresItAndTheSettingsPageShowsIt)
{
    chooseManually(QStringLiteral("US"));
    // The detected country becomes the second half of the stored value, which is why the pick
    // below gives "FR_DE" and not "FR_US".
    countryState().setDetectedCountry(QStringLiteral("DE"));
    auto client = ApiClient::shared();
    ASSERT_TRUE(client);
    // Marks the list as just fetched. Without this it could be due for other reasons, and the
    // check after the pick would prove nothing.
    client->markFetched(QStringLiteral("node_list"), {});
    const FetchDueOptions due{};
    ASSERT_FALSE(client->isFetchDue(QStringLiteral("node_list"), due));
    auto *page = open<CountryPage>(QStringLiteral("/country"));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->countryRow()->tappable());
    ASSERT_NE(page->countryRow()->arrow(), nullptr);
    CountryPickerSheet *sheet = openPicker(page);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(app().root->rootNavigator()->currentRoute()->kind(), toolkit::RouteKind::BottomSheet);
    // Black names on the white sheet.
    const QImage list = sheet->list()->viewport()->grab().toImage();
    int white = 0;
    int black = 0;
    for (int y = 0; y < list.height(); ++y)
        for (int x = 0; x < list.width(); ++x) {
            // Forcing the alpha byte to 255 makes the comparison depend on the colour alone.
            const QRgb px = list.pixel(x, y) | 0xFF000000;
            white += px == 0xFFFFFFFF;
            black += px == 0xFF000000;
        }
    EXPECT_GT(white, list.width() * list.height() / 2);
    // Smoothed letter edges are grey and count for neither colour, so only the solid core of the
    // letters adds up here. A low bound is enough to tell black text from a tinted one.
    EXPECT_GT(black, 50);
    EXPECT_EQ(sheet->searchField()->font().pixelSize(), 18);
    QListWidgetItem *france = nullptr;
    for (int i = 0; i < sheet->list()->count(); ++i)
        if (sheet->list()->item(i)->data(Qt::UserRole).toString() == QLatin1String("FR"))
            france = sheet->list()->item(i);
    ASSERT_NE(france, nullptr);
    // visualItemRect is in viewport coordinates, and a row scrolled out of sight has its centre
    // outside the viewport, where the click would miss it.
    sheet->list()->scrollToItem(france);
    QTest::mouseClick(sheet->list()->viewport(), Qt::LeftButton, {},
                      sheet->list()->visualItemRect(france).center());
    ASSERT_TRUE(waitUntil([&]() { return storedCountry() == QStringLiteral("FR_DE"); }, 3s));
    EXPECT_EQ(rootTop<CountryPickerSheet>(), nullptr);
    EXPECT_TRUE(client->isFetchDue(QStringLiteral("node_list"), due))
        << "the nodes of the new country are due";
    ASSERT_TRUE(waitUntil(
        [&]() { return page->countryRow()->subtitleLabel()->text() == QLatin1String("France"); }));

    // Opened only after the pick, so this shows that a newly built settings page reads the chosen
    // country.
    auto *settings = open<SettingsPage>(QStringLiteral("/setting"));
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->row(QStringLiteral("setting_country"))->subtitleLabel()->text(),
              QStringLiteral("France"));
}

TEST_F(CountryPageFlow, PickingTheCurrentCountryStoresNothingAndReloadsNoNodes)
{
    chooseManually(QStringLiteral("FR"));
    auto client = ApiClient::shared();
    ASSERT_TRUE(client);
    client->markFetched(QStringLiteral("node_list"), {});
    const FetchDueOptions due{};
    ASSERT_FALSE(client->isFetchDue(QStringLiteral("node_list"), due));
    auto *page = open<CountryPage>(QStringLiteral("/country"));
    ASSERT_NE(page, nullptr);
    // Cleared after chooseManually and the opening of the page, so a recorded write can only come
    // from the pick.
    m_preferences->calls.clear();
    CountryPickerSheet *sheet = openPicker(page);
    ASSERT_NE(sheet, nullptr);
    sheet->choose(QStringLiteral("FR"));
    // The sheet closes even though nothing changed; a picker that ignored the current country
    // would stay open.
    ASSERT_TRUE(waitUntil([&]() { return rootTop<CountryPickerSheet>() == nullptr; }));
    processEvents();
    EXPECT_FALSE(m_preferences->calls.contains(QStringLiteral("set:countryCode")))
        << m_preferences->calls.join(u',').toStdString();
    EXPECT_FALSE(client->isFetchDue(QStringLiteral("node_list"), due))
        << "the node list stays fresh";
}

TEST_F(CountryPageFlow, TurningAutomaticOffKeepsTheCountryInUse)
{
    // Sets a country while the mode stays automatic, so there is one in use to keep.
    countryState().setCountry(QStringLiteral("DE"));
    ASSERT_TRUE(countryState().isAutomatic());
    auto *page = open<CountryPage>(QStringLiteral("/country"));
    ASSERT_NE(page, nullptr);
    QTest::mouseClick(page->automaticSwitch(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&]() { return page->countryRow()->tappable(); }));
    EXPECT_FALSE(countryState().isAutomatic());
    EXPECT_EQ(countryState().chosenCode(), QStringLiteral("DE"));
    EXPECT_EQ(page->countryRow()->subtitleLabel()->text(), QStringLiteral("Germany"));
}

struct SearchRow {
    const char *label;
    const char *language;
    const char *query;
    // A sample of codes that must be in the result, not the whole result; mustHide is a sample in
    // the same way.
    std::vector<const char *> mustShow;
    std::vector<const char *> mustHide;
};

class CountrySearch : public CountryPageFixture, public ::testing::WithParamInterface<SearchRow> {};

TEST_P(CountrySearch, TheFieldFiltersTheList)
{
    const SearchRow &row = GetParam();
    app();
    TranslationStore::shared().loadAssetTranslations(QString::fromLatin1(row.language));
    TranslationStore::shared().setLanguage(QString::fromLatin1(row.language));
    chooseManually(QStringLiteral("US"));
    auto *page = open<CountryPage>(QStringLiteral("/country"));
    ASSERT_NE(page, nullptr);
    CountryPickerSheet *sheet = openPicker(page);
    ASSERT_NE(sheet, nullptr);
    // The unfiltered count is the measure for both later checks: the query must make the list
    // shorter, and clearing the field must bring it back to this size.
    const int all = sheet->visibleCodes().size();
    EXPECT_GT(all, 240);
    const QString query = QString::fromUtf8(row.query);
    // QTest::keyClicks turns each character into Latin-1 first, which would lose a character such
    // as 国, so other text takes a different way in.
    bool ascii = true;
    for (const QChar c : query)
        ascii = ascii && c.unicode() < 128;
    if (ascii) {
        QTest::keyClicks(sheet->searchField(), query);
    } else {
        // Chinese arrives committed by the input method.
        QInputMethodEvent commit;
        commit.setCommitString(query);
        QCoreApplication::sendEvent(sheet->searchField(), &commit);
    }
    // Makes sure the text really arrived, so that a wrong list below is the filter's doing.
    ASSERT_EQ(sheet->searchField()->text(), query);
    const QStringList shown = sheet->visibleCodes();
    EXPECT_LT(shown.size(), all);
    for (const char *code : row.mustShow)
        EXPECT_TRUE(shown.contains(QLatin1String(code))) << code;
    for (const char *code : row.mustHide)
        EXPECT_FALSE(shown.contains(QLatin1String(code))) << code;
    if (QString::fromLatin1(row.language) == QLatin1String("zh_hans"))
        saveScreenshot(&app().window, QStringLiteral("country_search_zh_hans"));
    sheet->searchField()->clear();
    EXPECT_EQ(sheet->visibleCodes().size(), all);
}

// "land" is found inside Finland, Ireland, Netherlands and Iceland, so a match need not be at the
// start, and "GERM" finds Germany whatever the case. 国 is part of 德国, 法国 and 美国 but not of 日本 or
// 意大利, so the search runs over the names in the current language.
INSTANTIATE_TEST_SUITE_P(
    Queries, CountrySearch,
    ::testing::Values(
        SearchRow{"englishPart", "en", "land", {"FI", "IE", "NL", "IS"}, {"DE", "FR", "US"}},
        SearchRow{"englishAnyCase", "en", "GERM", {"DE"}, {"FR"}},
        SearchRow{"chinese", "zh_hans", "国", {"DE", "FR", "US"}, {"JP", "IT"}},
        SearchRow{"chineseWhole", "zh_hans", "法国", {"FR"}, {"DE"}}),
    [](const auto &info) { return std::string(info.param.label); });

// ---- the country name in messages ----

struct InsertRow {
    const char *label;
    const char *message;
    // The flag of a span is true for the inserted name and false for the text around it.
    std::vector<CountryTextSpan> spans;
};

class CountryInsert : public ::testing::TestWithParam<InsertRow> {};

TEST_P(CountryInsert, SplitsAtEveryPlaceholder)
{
    const InsertRow &row = GetParam();
    const QList<CountryTextSpan> spans =
        insertCountryName(QString::fromUtf8(row.message), QStringLiteral("France"));
    EXPECT_EQ(std::vector<CountryTextSpan>(spans.begin(), spans.end()), row.spans);
}

// In "two" the message starts and ends with a placeholder and gives three spans, not five: no
// empty text spans are made at the ends. A single pair of braces is no placeholder and stays in
// the text.
INSTANTIATE_TEST_SUITE_P(
    Messages, CountryInsert,
    ::testing::Values(
        InsertRow{"none", "Nodes for you", {{QStringLiteral("Nodes for you"), false}}},
        InsertRow{"one",
                  "Nodes for {{country}} only",
                  {{QStringLiteral("Nodes for "), false},
                   {QStringLiteral("France"), true},
                   {QStringLiteral(" only"), false}}},
        InsertRow{"two",
                  "{{country}} and {{country}}",
                  {{QStringLiteral("France"), true},
                   {QStringLiteral(" and "), false},
                   {QStringLiteral("France"), true}}},
        InsertRow{"singleBraces", "{country}", {{QStringLiteral("{country}"), false}}}),
    [](const auto &info) { return std::string(info.param.label); });

// Message and name are escaped piece by piece before the bold markup goes round the name; escaping
// the finished string would turn the span tags into visible text.
TEST(CountryInsertHtml, TheNameIsBoldAndTheTextEscaped)
{
    const QString html = countrySpansHtml(
        insertCountryName(QStringLiteral("<b>{{country}}</b>"), QStringLiteral("A&B")));
    EXPECT_EQ(html,
              QStringLiteral("&lt;b&gt;<span style=\"font-weight:700\">A&amp;B</span>&lt;/b&gt;"));
}

class CountryScreens : public CountryPageFixture,
                       public ::testing::WithParamInterface<const char *> {};

TEST_P(CountryScreens, Screenshot)
{
    brand(QString::fromLatin1(GetParam()));
    // A manual country makes the row tappable, which the second picture needs to get the picker
    // open.
    chooseManually(QStringLiteral("DE"));
    auto *page = open<CountryPage>(QStringLiteral("/country"));
    ASSERT_NE(page, nullptr);
    saveScreenshot(&app().window, QStringLiteral("country_") + QString::fromLatin1(GetParam()));
    CountryPickerSheet *sheet = openPicker(page);
    ASSERT_NE(sheet, nullptr);
    saveScreenshot(&app().window,
                   QStringLiteral("country_picker_") + QString::fromLatin1(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Brands, CountryScreens, ::testing::Values("corvalen", "ruvo"));

} // namespace countrypage_test
} // namespace corvalen::testing
