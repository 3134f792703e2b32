// The phone input: dial codes and their countries, the value it reports while digits are
// typed and countries chosen, the country picker's rows and search, and grabs of both
// brands under test-artefacts/account.
#include <QDir>
#include <QImageReader>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/account/phoneinput.h"
#include "app/account/phonepicker.h"
#include "app/account/state/phonevalue.h"
#include "app/foundation/assets.h"
#include "app/foundation/countrynames.h"
#include "app/foundation/localization.h"
#include "app/foundation/remoteconfig.h"
#include "app/shell/countrypage.h"
#include "app/ui/pagescaffold.h"
#include "tests/app/account/accountfixture.h"
#include "tests/support/buildpaths.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/page.h"

using namespace corvalen::app;
using namespace std::chrono_literals;

namespace corvalen::testing {
namespace phoneinput_test {

const QString kCn = QStringLiteral("CN");
const QString kUs = QStringLiteral("US");
const QString kGb = QStringLiteral("GB");
const QString kCa = QStringLiteral("CA");
const QString kFr = QStringLiteral("FR");

// A value with a country but no number. The number and dial code are nullopt rather than empty
// strings, which is also the form fromVariant is expected to give for empty parts.
PhoneValue countryOnly(const QString &iso)
{
    return PhoneValue{std::nullopt, std::nullopt, iso};
}

// Saves a picture of the widget as <name>.png. It has to return void because ASSERT_FALSE returns
// from the function it stands in. A null image therefore ends this helper and marks the test
// failed, but the caller still carries on.
void keepGrab(QWidget *widget, const QString &name)
{
    const QString dir = corvalen::testing::artefactsDir(QStringLiteral("account"));
    // QImage::save creates no folders, so the target path is made first. mkpath also succeeds when
    // the folder already exists.
    QDir().mkpath(dir);
    const QImage image = widget->grab().toImage();
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png")));
}

// A page holding one phone input, as the account pages place it.
class PhoneHostPage final : public toolkit::Page {
public:
    // Builds the input inside a padded column and hands that column to the scaffold as the page's
    // body. The country list is passed on unchanged, so its order is the order the picker is
    // expected to offer.
    explicit PhoneHostPage(QStringList countries)
    {
        auto *column = new QWidget;
        auto *layout = new QVBoxLayout(column);
        layout->setContentsMargins(24, 24, 24, 24);
        input = new PhoneInput(std::move(countries), column);
        layout->addWidget(input);
        // The stretch takes the spare height, so the input stays at the top at its own height
        // instead of being spread over the page.
        layout->addStretch(1);
        PageScaffoldOptions options;
        options.title = QString();
        PageScaffold::fill(this, column, options);
    }
    // Not an owning pointer: the widget is a child of the column and is deleted with it.
    PhoneInput *input = nullptr;
};

// A bare window with a navigator whose first route holds the input.
struct PhoneWindow {
    toolkit::Navigator nav;
    // Points at the page pushed onto nav, so it must not be used once that route is gone.
    PhoneHostPage *page = nullptr;

    // The size is set before the window is shown, and the events are run at the end so that the
    // page is laid out before a test clicks at positions inside it.
    explicit PhoneWindow(QStringList countries)
    {
        nav.resize(420, 720);
        page = new PhoneHostPage(std::move(countries));
        nav.pushRoute(page);
        nav.show();
        processEvents();
    }
    PhoneInput *input() const { return page->input; }
    // Looks the sheet up afresh on each call. The result is null when there is no route or when
    // the top page is of another type, so tests can poll it both for the picker opening and for it
    // having closed.
    CountryPickerSheet *picker() const
    {
        auto *route = nav.currentRoute();
        return route ? qobject_cast<CountryPickerSheet *>(route->page()) : nullptr;
    }
    // Clicks the dial code button and waits up to three seconds for the sheet. EXPECT_TRUE records
    // a timeout without stopping, so the result can be null and callers have to check it before
    // use.
    CountryPickerSheet *openPicker()
    {
        QTest::mouseClick(input()->dialCodeButton(), Qt::LeftButton);
        EXPECT_TRUE(waitUntil([this]() { return picker() != nullptr; }, 3s));
        return picker();
    }
};

// The average colour of an image, each pixel weighted by its opacity.
QColor meanColor(const QImage &source)
{
    // ARGB32 keeps colours that are not premultiplied by alpha, so the weighting in the loop is
    // applied just once.
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    // Sums of colour times opacity, and of opacity alone. For example, an opaque pixel with red
    // 255 and a pixel with red 0 and alpha 51 give r = 255 and weight = 1.2, so the mean red is
    // 212. A fully transparent pixel adds nothing, whatever colour it holds.
    double r = 0, g = 0, b = 0, weight = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            const double a = qAlpha(p) / 255.0;
            r += qRed(p) * a;
            g += qGreen(p) * a;
            b += qBlue(p) * a;
            weight += a;
        }
    // An empty or fully transparent image has no weight to divide by, so an invalid colour is
    // returned instead.
    if (weight == 0)
        return QColor();
    return QColor(int(r / weight), int(g / weight), int(b / weight));
}

// Loads the language's strings before switching to it. The store is shared by the whole process,
// so a suite that calls this should reset the store in its TearDown, or the language carries over
// into later tests.
void useLanguage(const QString &language)
{
    TranslationStore::shared().loadAssetTranslations(language);
    TranslationStore::shared().setLanguage(language);
}

} // namespace phoneinput_test

using namespace phoneinput_test;

// ---- dial codes ----

struct DialRow {
    // Becomes the last part of the test's name. GoogleTest accepts only ASCII letters, digits and
    // underscores there, and the names within one table must differ.
    const char *name;
    const char *iso;
    const char *dial;      // dialCodeForCountry(iso)
    const char *dialQuery; // asked of firstCountryForDialCode
    // Empty when the query is expected to match no country.
    const char *firstCountry;
};

class PhoneDialCodes : public ::testing::TestWithParam<DialRow> {};

// Each row makes two separate lookups and is not a round trip. Canada's row goes from CA to +1,
// but asking for +1 gives US.
TEST_P(PhoneDialCodes, MatchTheNumberingPlan)
{
    const DialRow &r = GetParam();
    EXPECT_EQ(dialCodeForCountry(QString::fromLatin1(r.iso)), QString::fromLatin1(r.dial));
    EXPECT_EQ(firstCountryForDialCode(QString::fromLatin1(r.dialQuery)),
              QString::fromLatin1(r.firstCountry));
}

// Both lookups answer an unknown input with an empty string. Lower-case country codes and dial
// codes without the plus are understood, while "+8a" is refused as a whole and not read as far as
// its first digit.
INSTANTIATE_TEST_SUITE_P(Table, PhoneDialCodes,
                         ::testing::Values(DialRow{"China", "CN", "+86", "+86", "CN"},
                                           DialRow{"UnitedStates", "US", "+1", "+1", "US"},
                                           DialRow{"Britain", "GB", "+44", "+44", "GB"},
                                           // +1 is shared; its first country is the United States.
                                           DialRow{"CanadaSharesPlusOne", "CA", "+1", "+1", "US"},
                                           DialRow{"LowerCaseAndNoPlus", "gb", "+44", "44", "GB"},
                                           DialRow{"UnknownCountryAndCode", "QQ", "", "+999", ""},
                                           // A code of no country (international freephone).
                                           DialRow{"NonGeographic", "", "", "+800", ""},
                                           DialRow{"NotDigits", "C1", "", "+8a", ""}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- configured countries ----

struct CountriesRow {
    const char *name;
    // A null pointer and an empty string are different cases: without the key the list falls back
    // to CN, while a key with an empty value gives an empty list.
    const char *value; // null: the key is absent
    QStringList expected;
};

class PhoneCountriesConfig : public ::testing::TestWithParam<CountriesRow> {
protected:
    // The configuration is a process-wide singleton, so a list left behind would change the
    // countries seen by later tests.
    void TearDown() override { RemoteConfig::shared().resetForTesting(); }
};

TEST_P(PhoneCountriesConfig, ReadsTheConfiguredList)
{
    const CountriesRow &r = GetParam();
    // Reset here as well as in TearDown, since suites with other fixtures also set this shared
    // configuration and may have run first.
    RemoteConfig::shared().resetForTesting();
    Json config = Json::object();
    // Assigned only for a non-null value, so that the row "Absent" really has no such key.
    if (r.value)
        config["phone_countries"] = r.value;
    RemoteConfig::shared().setRemoteConfig(Json{{"config", config}}, QStringLiteral("en"));
    EXPECT_EQ(phoneCountries(), r.expected);
}

// In the junk row, " jp " is trimmed and upper-cased to JP, "x" is too short, "J1" contains a
// digit, the empty part is skipped, the second JP is a repeat, and "gb" becomes GB. What is left
// is JP, GB in the order of first appearance.
INSTANTIATE_TEST_SUITE_P(
    Table, PhoneCountriesConfig,
    ::testing::Values(
        CountriesRow{"Absent", nullptr, {QStringLiteral("CN")}},
        CountriesRow{"LowerCaseInOrder", "us|ca", {QStringLiteral("US"), QStringLiteral("CA")}},
        CountriesRow{"JunkAndRepeatsDropped",
                     " jp |x|J1||JP|gb",
                     {QStringLiteral("JP"), QStringLiteral("GB")}},
        CountriesRow{"Empty", "", {}}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- the value's route form ----

struct RouteFormRow {
    const char *name;
    QVariantMap map;
    // nullopt means that fromVariant must refuse the map as a whole.
    std::optional<PhoneValue> expected;
};

class PhoneValueRouteForm : public ::testing::TestWithParam<RouteFormRow> {};

// Reads the map and, where a value is expected, writes that value out and reads it again.
TEST_P(PhoneValueRouteForm, ReadsOnlyWellFormedValues)
{
    const RouteFormRow &r = GetParam();
    EXPECT_EQ(PhoneValue::fromVariant(r.map), r.expected);
    if (r.expected) {
        // The round trip starts from the expected value and not from the row's map, because
        // reading normalises: "cn" becomes "CN", and empty parts become absent ones.
        EXPECT_EQ(PhoneValue::fromVariant(r.expected->toVariantMap()), r.expected) << "round trip";
    }
}

// One bad part rejects the whole value instead of being dropped from it. "+12345" fails with its
// five digits although the country beside it is fine, and a number held as an integer fails
// although QVariant could turn it into text. The country is the one part that must be present.
INSTANTIATE_TEST_SUITE_P(
    Table, PhoneValueRouteForm,
    ::testing::Values(RouteFormRow{"Whole",
                                   {{QStringLiteral("phone"), QStringLiteral("+8613800138000")},
                                    {QStringLiteral("dialCode"), QStringLiteral("+86")},
                                    {QStringLiteral("isoCode"), QStringLiteral("cn")}},
                                   PhoneValue{QStringLiteral("+8613800138000"),
                                              QStringLiteral("+86"), QStringLiteral("CN")}},
                      RouteFormRow{"CountryOnly",
                                   {{QStringLiteral("isoCode"), QStringLiteral("US")}},
                                   countryOnly(QStringLiteral("US"))},
                      RouteFormRow{"EmptyPartsAreAbsent",
                                   {{QStringLiteral("phone"), QString()},
                                    {QStringLiteral("dialCode"), QStringLiteral("")},
                                    {QStringLiteral("isoCode"), QStringLiteral("GB")}},
                                   countryOnly(QStringLiteral("GB"))},
                      RouteFormRow{"NoCountryKey",
                                   {{QStringLiteral("phone"), QStringLiteral("+8613800138000")}},
                                   std::nullopt},
                      RouteFormRow{"NumberWithoutPlus",
                                   {{QStringLiteral("phone"), QStringLiteral("8613800138000")},
                                    {QStringLiteral("isoCode"), QStringLiteral("CN")}},
                                   std::nullopt},
                      RouteFormRow{"NumberWithLetters",
                                   {{QStringLiteral("phone"), QStringLiteral("+86abc")},
                                    {QStringLiteral("isoCode"), QStringLiteral("CN")}},
                                   std::nullopt},
                      RouteFormRow{"DialCodeTooLong",
                                   {{QStringLiteral("dialCode"), QStringLiteral("+12345")},
                                    {QStringLiteral("isoCode"), QStringLiteral("CN")}},
                                   std::nullopt},
                      RouteFormRow{"CountryNotTwoLetters",
                                   {{QStringLiteral("isoCode"), QStringLiteral("C1")}},
                                   std::nullopt},
                      RouteFormRow{"NumberNotText",
                                   {{QStringLiteral("phone"), 8613800138000LL},
                                    {QStringLiteral("isoCode"), QStringLiteral("CN")}},
                                   std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PhoneValueRouteFormOther, IsNoneForAnythingButAMap)
{
    EXPECT_EQ(PhoneValue::fromVariant(QStringLiteral("+8613800138000")), std::nullopt);
    EXPECT_EQ(PhoneValue::fromVariant(QVariant()), std::nullopt);
    // The country key is written even when it is empty, while an absent number or dial code leaves
    // its key out.
    EXPECT_EQ(PhoneValue().toVariantMap(), (QVariantMap{{QStringLiteral("isoCode"), QString()}}));
}

// ---- typing and choosing ----

class PhoneInputTyping : public ::testing::Test {
protected:
    // Fixes the language, so the tests do not depend on what an earlier suite left in the shared
    // store.
    void SetUp() override { useLanguage(kLanguageEnglish); }
    void TearDown() override { TranslationStore::shared().resetForTesting(); }
};

// Types a number with separators and checks the first report, the last one and the text left in
// the field. The reported number has the separators removed, while the field keeps them.
TEST_F(PhoneInputTyping, EachDigitReportsDialCodeAndDigitsUnformatted)
{
    PhoneWindow w({kCn, kUs, kGb});
    w.input()->setValue(countryOnly(kCn));
    EXPECT_EQ(w.input()->dialCodeButton()->text(), QStringLiteral("+86"));
    // Attached after setValue, so the count below covers the typing alone.
    QSignalSpy reports(w.input(), &PhoneInput::valueReported);
    QTest::keyClicks(w.input()->digitsEdit(), QStringLiteral("138 0013-8000"));
    // One report per key taken: eleven digits, one space and one hyphen. The separators report
    // too, although they leave the number as it was.
    ASSERT_EQ(reports.size(), 13);
    const auto first = reports.first().first().value<PhoneValue>();
    // The first key gives "+86" followed by "1". The extra parentheses keep the commas inside the
    // braces from splitting the macro's arguments.
    EXPECT_EQ(first, (PhoneValue{QStringLiteral("+861"), QStringLiteral("+86"), kCn}));
    const PhoneValue last = reports.last().first().value<PhoneValue>();
    EXPECT_EQ(last, (PhoneValue{QStringLiteral("+8613800138000"), QStringLiteral("+86"), kCn}));
    EXPECT_EQ(w.input()->value(), last);
    EXPECT_EQ(w.input()->digitsEdit()->text(), QStringLiteral("138 0013-8000"))
        << "never reformatted";

    // Erasing every digit leaves a value with no number.
    w.input()->digitsEdit()->selectAll();
    QTest::keyClick(w.input()->digitsEdit(), Qt::Key_Backspace);
    // With no digits left the number is absent and not a bare "+86", while the dial code and the
    // country stay.
    EXPECT_EQ(reports.last().first().value<PhoneValue>(),
              (PhoneValue{std::nullopt, QStringLiteral("+86"), kCn}));
}

// The letter is dropped on its own: the digit typed after it is still accepted, so "1a2" leaves
// "12" and the number "+8612".
TEST_F(PhoneInputTyping, LettersAreNotTaken)
{
    PhoneWindow w({kCn});
    w.input()->setValue(countryOnly(kCn));
    QTest::keyClicks(w.input()->digitsEdit(), QStringLiteral("1a2"));
    EXPECT_EQ(w.input()->digitsEdit()->text(), QStringLiteral("12"));
    EXPECT_EQ(w.input()->value().number, QStringLiteral("+8612"));
}

struct InternationalRow {
    const char *name;
    QStringList countries;
    // ISO code of the country chosen before the typing begins.
    const char *start;
    // Also the text the field is expected to show afterwards, since typing does not reformat it.
    const char *typed;
    PhoneValue expected;
};

// Takes the language set-up from PhoneInputTyping and adds just the parameter interface.
// TestWithParam would bring in a second ::testing::Test base, which GoogleTest does not allow for.
class PhoneInputInternational : public PhoneInputTyping,
                                public ::testing::WithParamInterface<InternationalRow> {};

// With CN chosen, typing "+447911123456" must give that number as it stands, not one with "+86"
// put in front, and must move the dial code to +44 and the country to GB.
TEST_P(PhoneInputInternational, ALeadingPlusTakesTheNumbersOwnDialCode)
{
    const InternationalRow &r = GetParam();
    PhoneWindow w(r.countries);
    w.input()->setValue(countryOnly(QString::fromLatin1(r.start)));
    QTest::keyClicks(w.input()->digitsEdit(), QString::fromLatin1(r.typed));
    EXPECT_EQ(w.input()->value(), r.expected);
    // The plus and the dial code stay in the field here, unlike after setValue, which shows the
    // national digits alone.
    EXPECT_EQ(w.input()->digitsEdit()->text(), QString::fromLatin1(r.typed));
    EXPECT_EQ(w.input()->dialCodeButton()->text(), r.expected.dialCode.value_or(QString()));
}

// A shared code is settled by the offered list: firstCountryForDialCode gives US for +1, yet with
// CN, CA, US on offer the choice is CA. In the "+999" row the number is kept while dialCode stays
// +86, so code that reads a value must not assume the number begins with its dial code.
INSTANTIATE_TEST_SUITE_P(
    Table, PhoneInputInternational,
    ::testing::Values(
        InternationalRow{"OtherCountry",
                         {kCn, kGb},
                         "CN",
                         "+447911123456",
                         PhoneValue{QStringLiteral("+447911123456"), QStringLiteral("+44"), kGb}},
        // +1 is Canada's too: the chosen country stays.
        InternationalRow{"SharedCodeKeepsTheCountry",
                         {kCa, kUs},
                         "CA",
                         "+14165550100",
                         PhoneValue{QStringLiteral("+14165550100"), QStringLiteral("+1"), kCa}},
        // Of the countries sharing it, the first one offered.
        InternationalRow{"SharedCodeFirstOffered",
                         {kCn, kCa, kUs},
                         "CN",
                         "+14165550100",
                         PhoneValue{QStringLiteral("+14165550100"), QStringLiteral("+1"), kCa}},
        InternationalRow{"UnknownCodeKeepsTheCountry",
                         {kCn},
                         "CN",
                         "+999",
                         PhoneValue{QStringLiteral("+999"), QStringLiteral("+86"), kCn}}),
    [](const auto &info) { return std::string(info.param.name); });

// Setting "+447911123456" with dial code "+44" puts "7911123456" in the field, and value() still
// returns the full number. Since nothing is reported, an owner can write a value back without
// setting off its own handler.
TEST_F(PhoneInputTyping, SetValueShowsTheNationalDigitsAndReportsNothing)
{
    PhoneWindow w({kCn, kGb});
    QSignalSpy reports(w.input(), &PhoneInput::valueReported);
    const PhoneValue value{QStringLiteral("+447911123456"), QStringLiteral("+44"), kGb};
    w.input()->setValue(value);
    EXPECT_EQ(w.input()->digitsEdit()->text(), QStringLiteral("7911123456"));
    EXPECT_EQ(w.input()->dialCodeButton()->text(), QStringLiteral("+44"));
    EXPECT_EQ(w.input()->value(), value);
    EXPECT_TRUE(reports.isEmpty());
}

TEST_F(PhoneInputTyping, PickerChangesTheCountryAndKeepsTheDigits)
{
    PhoneWindow w({kCn, kUs, kGb});
    w.input()->setValue(countryOnly(kCn));
    QTest::keyClicks(w.input()->digitsEdit(), QStringLiteral("7911 123456"));
    // Created after the typing, so the single report expected below can come only from the choice
    // in the picker.
    QSignalSpy reports(w.input(), &PhoneInput::valueReported);
    CountryPickerSheet *picker = w.openPicker();
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->visibleCodes(), (QStringList{kCn, kUs, kGb}));
    picker->choose(kGb);
    // The choice is waited for, because it need not have reached the input by the time choose()
    // returns.
    ASSERT_TRUE(waitUntil([&]() { return !reports.isEmpty(); }, 3s));
    ASSERT_EQ(reports.size(), 1);
    // The digits typed under +86 are kept, and the number is put together again with the new code:
    // "7911 123456" becomes "+447911123456".
    const PhoneValue chosen{QStringLiteral("+447911123456"), QStringLiteral("+44"), kGb};
    EXPECT_EQ(reports.first().first().value<PhoneValue>(), chosen);
    EXPECT_EQ(w.input()->value(), chosen);
    EXPECT_EQ(w.input()->digitsEdit()->text(), QStringLiteral("7911 123456"));
    EXPECT_EQ(w.input()->dialCodeButton()->text(), QStringLiteral("+44"));
    EXPECT_TRUE(waitUntil([&]() { return w.picker() == nullptr; }, 3s));

    // Dismissed: nothing changes.
    reports.clear();
    ASSERT_NE(w.openPicker(), nullptr);
    // Leaves the sheet without choosing a row.
    w.nav.pop();
    EXPECT_TRUE(waitUntil([&]() { return w.picker() == nullptr; }, 3s));
    // Runs what is still pending, so that a late report would show up before the check that there
    // is none.
    processEvents();
    EXPECT_TRUE(reports.isEmpty());
    EXPECT_EQ(w.input()->value(), chosen);
}

// The events are run before the check, so a picker that did open would be found. A null result
// straight after the click would prove little.
TEST_F(PhoneInputTyping, DisabledInputOpensNoPicker)
{
    PhoneWindow w({kCn, kUs});
    w.input()->setValue(countryOnly(kUs));
    w.input()->setEnabled(false);
    QTest::mouseClick(w.input()->dialCodeButton(), Qt::LeftButton);
    processEvents();
    EXPECT_EQ(w.picker(), nullptr);
}

// No number has been typed, so the action runs on Enter even for an empty field.
TEST_F(PhoneInputTyping, EnterRunsTheSubmitAction)
{
    PhoneWindow w({kCn});
    int submitted = 0;
    w.input()->setSubmitAction([&submitted]() { ++submitted; });
    QTest::keyClick(w.input()->digitsEdit(), Qt::Key_Return);
    EXPECT_EQ(submitted, 1);
}

// ---- the picker's rows and search ----

struct SearchRow {
    const char *name;
    // Used both for the translation store and for the country names in the picker.
    const char *language;
    const char *query;
    QStringList expected;
};

class PhonePickerSearch : public ::testing::TestWithParam<SearchRow> {
protected:
    void TearDown() override { TranslationStore::shared().resetForTesting(); }
};

// Checks the full list first, then the filtered one, then the full list again. The offered order
// is not alphabetical, so a picker that sorted its rows would fail.
TEST_P(PhonePickerSearch, MatchesNameInTheLanguageCodeAndDialCode)
{
    const SearchRow &r = GetParam();
    const QString language = QString::fromLatin1(r.language);
    // Set before the picker is made, as the placeholder is compared with translate() in this
    // language.
    useLanguage(language);
    const QStringList offered{kUs, kCn, kGb, kFr, kCa};
    // The sheet has no parent here, so the test owns it.
    std::unique_ptr<CountryPickerSheet> picker(createPhonePicker(offered, language));
    EXPECT_EQ(picker->searchField()->placeholderText(),
              translate(QStringLiteral("country_dial_code_search")));
    // Guards the check before it: if the key had no translation and came back as it is, both sides
    // would be equal and prove nothing.
    EXPECT_NE(picker->searchField()->placeholderText(), QStringLiteral("country_dial_code_search"));
    // An ASSERT, because the loop below uses the list's row numbers as indexes into offered.
    ASSERT_EQ(picker->visibleCodes(), offered) << "only the given countries, in their order";
    for (int i = 0; i < picker->list()->count(); ++i)
        EXPECT_EQ(picker->list()->item(i)->text(), countryNameOf(offered.at(i), language));

    // Read as UTF-8 because some queries are Chinese. The other fields are plain ASCII, for which
    // fromLatin1 is enough.
    picker->searchField()->setText(QString::fromUtf8(r.query));
    EXPECT_EQ(picker->visibleCodes(), r.expected);
    picker->searchField()->clear();
    EXPECT_EQ(picker->visibleCodes(), offered) << "an empty search shows every row again";
}

// Names match on any part and without regard to case, so "king" finds the United Kingdom. "8"
// finds +86, and "1" finds both countries with +1 in the offered order. Under Chinese, "国" leaves
// out Canada, whose name lacks that character. "France" finds nothing there because names are
// searched in the current language, while the ISO code "fr" still matches.
INSTANTIATE_TEST_SUITE_P(
    Table, PhonePickerSearch,
    ::testing::Values(
        SearchRow{"EnglishName", "en", "king", {QStringLiteral("GB")}},
        SearchRow{"IsoCode", "en", "gb", {QStringLiteral("GB")}},
        SearchRow{"DialCodeWithPlus", "en", "+44", {QStringLiteral("GB")}},
        SearchRow{"DialCodeShared", "en", "1", {QStringLiteral("US"), QStringLiteral("CA")}},
        SearchRow{"DialCodeStart", "en", "8", {QStringLiteral("CN")}},
        SearchRow{"ChineseName", "zh_hans", "中国", {QStringLiteral("CN")}},
        SearchRow{"ChineseNamePart",
                  "zh_hans",
                  "国",
                  {QStringLiteral("US"), QStringLiteral("CN"), QStringLiteral("GB"),
                   QStringLiteral("FR")}},
        SearchRow{"EnglishNameUnderChinese", "zh_hans", "France", {}},
        SearchRow{"IsoCodeUnderChinese", "zh_hans", "fr", {QStringLiteral("FR")}}),
    [](const auto &info) { return std::string(info.param.name); });

// An empty list means no restriction here and not an empty picker. The size check rules out a pass
// with two empty lists.
TEST(PhonePickerAll, NoCountriesGivenOffersEveryCountry)
{
    std::unique_ptr<CountryPickerSheet> picker(createPhonePicker({}, kLanguageEnglish));
    QStringList all;
    for (const CountryName &c : countryNames(kLanguageEnglish))
        all << c.code;
    ASSERT_GT(all.size(), 200);
    EXPECT_EQ(picker->visibleCodes(), all);
}

TEST(PhonePickerFlags, AreTheCountrysOwnAndTheBrandsAliasFlagOtherwise)
{
    resetPhoneFlagsForTesting();
    const QPixmap cn = phoneFlagPixmap(kCn, QSize(28, 21));
    const QPixmap gb = phoneFlagPixmap(kGb, QSize(28, 21));
    ASSERT_FALSE(cn.isNull());
    ASSERT_FALSE(gb.isNull());
    // Compared in logical units, since on a high-density screen the pixmap may hold more pixels
    // than 28 by 21.
    EXPECT_EQ(cn.deviceIndependentSize().toSize(), QSize(28, 21));
    EXPECT_NE(cn.toImage(), gb.toImage());
    // China's flag is mostly red.
    const QImage cnImage = cn.toImage();
    // Three quarters across and down lies in the plain red field, away from the stars at the upper
    // left. At 28 by 21 pixels that is the point (21, 15), and taking it from the image's own size
    // makes it hold at other densities.
    const QColor lowerRight = cnImage.pixelColor(cnImage.width() * 3 / 4, cnImage.height() * 3 / 4);
    EXPECT_GT(lowerRight.red(), 180);
    EXPECT_LT(lowerRight.green(), 80);

    // A code the flag set lacks gets the brand's alias flag, once its path is resolved.
    const auto alias =
        runTask(resolveAssetPath(QStringLiteral("assets/images/alias/{{source}}/flag.png")));
    // There are two optionals, one inside the other: the task's result and the path within it.
    // Both must be filled before **alias may be read.
    ASSERT_TRUE(alias && *alias) << "the brand has an alias flag";
    QImageReader reader(assetFile(**alias));
    const QImage aliasImage = reader.read();
    ASSERT_FALSE(aliasImage.isNull());
    const QPixmap unknown = phoneFlagPixmap(QStringLiteral("QQ"), QSize(28, 21));
    ASSERT_FALSE(unknown.isNull());
    // Mean colours are compared instead of pixels, because the pixmap is drawn at 28 by 21 and
    // need not match the file pixel for pixel.
    const QColor shown = meanColor(unknown.toImage());
    const QColor expected = meanColor(aliasImage);
    EXPECT_LE(std::abs(shown.red() - expected.red()), 24);
    EXPECT_LE(std::abs(shown.green() - expected.green()), 24);
    EXPECT_LE(std::abs(shown.blue() - expected.blue()), 24);
    const QColor china = meanColor(cnImage);
    // Gives the comparison above its meaning: if the alias flag were close to China's in its mean
    // colour, showing China's flag for an unknown code could pass as well.
    EXPECT_GT(std::abs(expected.red() - china.red()) + std::abs(expected.green() - china.green()) +
                  std::abs(expected.blue() - china.blue()),
              60)
        << "the alias flag, not a country's";
}

// ---- grabs of both brands ----

struct ScreenRow {
    // The app key handed to openApp, and also a part of the file names.
    const char *brand;
    const char *language;
};

class PhoneInputScreens : public AccountFixture, public ::testing::WithParamInterface<ScreenRow> {};

TEST_P(PhoneInputScreens, FieldAndOpenPicker)
{
    const ScreenRow &r = GetParam();
    const QString language = QString::fromLatin1(r.language);
    // Keeps the runs from overwriting each other's files. The last row, for example, writes
    // phone_field_ruvo_zh_hans.png and phone_picker_ruvo_zh_hans.png.
    const QString suffix = QString::fromLatin1(r.brand) + QLatin1Char('_') + language;
    openApp(QString::fromLatin1(r.brand));
    useLanguage(language);
    toolkit::Navigator *nav = ui->root->rootNavigator();
    auto *page =
        new PhoneHostPage({kCn, kUs, kGb, QStringLiteral("HK"), QStringLiteral("JP"), kCa, kFr});
    nav->pushRoute(page);
    processEvents();
    page->input->setValue(countryOnly(kCn));
    QTest::keyClicks(page->input->digitsEdit(), QStringLiteral("13800138000"));
    processEvents();
    keepGrab(&ui->window, QStringLiteral("phone_field_") + suffix);

    QTest::mouseClick(page->input->dialCodeButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil(
        [&]() {
            auto *route = nav->currentRoute();
            return route && qobject_cast<CountryPickerSheet *>(route->page());
        },
        3s));
    // The wait above has just seen a picker on the current route, so neither the route nor the
    // cast result is null here.
    auto *picker = qobject_cast<CountryPickerSheet *>(nav->currentRoute()->page());
    processEvents();
    // CN is first in the list given to the page, so it must be the first row in either language.
    EXPECT_EQ(picker->list()->item(0)->text(), countryNameOf(kCn, language));
    keepGrab(&ui->window, QStringLiteral("phone_picker_") + suffix);
    nav->pop();
    processEvents();
}

// The test name joins brand and language. Either one alone occurs twice in the table, and
// GoogleTest refuses repeated names.
INSTANTIATE_TEST_SUITE_P(Brands, PhoneInputScreens,
                         ::testing::Values(ScreenRow{"corvalen", "en"},
                                           ScreenRow{"corvalen", "zh_hans"},
                                           ScreenRow{"ruvo", "en"}, ScreenRow{"ruvo", "zh_hans"}),
                         [](const auto &info) {
                             return std::string(info.param.brand) + "_" +
                                    std::string(info.param.language);
                         });

} // namespace corvalen::testing
