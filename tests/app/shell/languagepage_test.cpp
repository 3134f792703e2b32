// The language page and the switch it runs: texts, title, tray, the configuration held
// for the language, the requests that follow, the stored choice and the message.
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>

#include "app/content/state/configrefresh.h"
#include "app/content/state/localemodel.h"
#include "app/foundation/remoteconfig.h"
#include "app/shell/languagepage.h"
#include "app/shell/settingspage.h"
#include "app/shell/startup.h"
#include "app/shell/tray.h"
#include "app/ui/pagescaffold.h"
#include "tests/app/shell/settingsfixture.h"
#include "tests/support/drawn.h"
#include "toolkit/channel/methodchannel.h"
#include "toolkit/ui/navigator.h"

using namespace corvalen::app;
using namespace std::chrono_literals;

namespace corvalen::testing {
namespace languagepage_test {

class LanguagePageFixture : public SettingsPagesFixture {
protected:
    void SetUp() override
    {
        SettingsPagesFixture::SetUp();
        // Stands in for the platform's side of the window channel: it notes each title and answers
        // every call with success, so a caller waiting for a reply can go on.
        m_windowChannel.setMethodCallHandler(
            [this](const toolkit::MethodCall &call, toolkit::MethodResultPtr result) {
                if (call.method == QLatin1String("setTitle"))
                    m_titles << call.arguments.toMap().value(QStringLiteral("title")).toString();
                result->success(QVariant());
            });
        // The tray's menu as a refresh would build it now.
        auto trayTexts = m_trayTexts;
        // The hook holds its own share of the list, so it does not depend on the fixture being
        // alive. It builds the text at the moment of the refresh, which shows the language in
        // force just then.
        setTrayHooks({}, [trayTexts]() {
            trayTexts->append(trayStatusText(TranslationStore::shared(), {}, QString()));
        });
    }

    void TearDown() override
    {
        // The handler captures this fixture, so it is taken off before anything is torn down.
        m_windowChannel.setMethodCallHandler({});
        SettingsPagesFixture::TearDown();
    }

    // Opens the page, lets it settle and then empties the records, so a test sees only what its
    // own tap causes. A page that could not be opened gives null, which callers check first.
    LanguagePage *openPage()
    {
        auto *page = open<LanguagePage>(QStringLiteral("/languages"));
        if (page) {
            processEvents();
            m_seen->clear();
            m_titles.clear();
            m_trayTexts->clear();
        }
        return page;
    }

    // Rows are found by object name, such as "language_zh_hans". A missing row marks the test as
    // failed and gives null.
    SettingsListRow *rowOf(LanguagePage *page, const QString &code)
    {
        for (SettingsListRow *row : page->rows())
            if (row->objectName() == QStringLiteral("language_") + code)
                return row;
        ADD_FAILURE() << "no row for " << code.toStdString();
        return nullptr;
    }

    // An empty text means that no message is shown or that the page has no navigator.
    QString snackText(const QWidget *page) const
    {
        auto *navigator = toolkit::Navigator::of(page, true);
        return navigator ? navigator->snackBars()->currentText() : QString();
    }

    // Searches at any depth below the widget, so labels nested in rows and bars are included.
    static QStringList labelTexts(const QWidget *widget)
    {
        QStringList out;
        for (const QLabel *label : widget->findChildren<QLabel *>())
            out << label->text();
        return out;
    }

    // The configuration of `language` as the service sends it, held from a fetch, with the
    // English one in force afterwards.
    void fetchConfigurationOf(const QString &language)
    {
        // The refresh fetches for the current language, so the language is changed for the fetch
        // and put back before the page opens.
        setCurrentLanguage(language);
        ASSERT_TRUE(runTask(refreshRemoteConfig({}), 10s));
        setCurrentLanguage(QStringLiteral("en"));
        ASSERT_TRUE(RemoteConfig::shared().configByLanguage().contains(language));
        // The English configuration is cut down to one key that the service's does not have. After
        // a switch, the loss of "only_here" and the arrival of "config_update_interval" show which
        // configuration is in force.
        RemoteConfig::shared().setRemoteConfig(Json{{"config", {{"only_here", "en"}}}},
                                               QStringLiteral("en"));
    }

    toolkit::MethodChannel m_windowChannel{&m_messenger, QLatin1String(kWindowManagerChannel)};
    QStringList m_titles;
    std::shared_ptr<QStringList> m_trayTexts = std::make_shared<QStringList>();
};

using LanguageSwitch = LanguagePageFixture;

TEST_F(LanguageSwitch, TappingChineseSwitchesTheWholeApp)
{
    fetchConfigurationOf(QStringLiteral("zh_hans"));
    // Makes sure the key is absent under English, so its value after the tap can only come from
    // the configuration held for Chinese.
    ASSERT_FALSE(RemoteConfig::shared().contains(QStringLiteral("config_update_interval")));
    auto *page = openPage();
    ASSERT_NE(page, nullptr);
    saveScreenshot(&app().window, QStringLiteral("languages_corvalen"));

    QElapsedTimer clock;
    clock.start();
    // The click is delivered before the call returns, so the checks up to the first wait see just
    // what the tap itself did, without any event or reply in between.
    QTest::mouseClick(rowOf(page, QStringLiteral("zh_hans")), Qt::LeftButton);
    // Before any event is handled: nothing was asked of the service yet.
    EXPECT_TRUE(m_seen->empty());
    EXPECT_EQ(TranslationStore::shared().currentLanguage(), QStringLiteral("zh_hans"));
    EXPECT_EQ(currentLanguage(), QStringLiteral("zh_hans"));
    EXPECT_EQ(RemoteConfig::shared().value(QStringLiteral("config_update_interval")),
              QStringLiteral("15"))
        << "the configuration held for Chinese is in force";
    EXPECT_FALSE(RemoteConfig::shared().contains(QStringLiteral("only_here")));
    ASSERT_FALSE(m_trayTexts->isEmpty());
    EXPECT_EQ(m_trayTexts->last(), trayStatusText(TranslationStore::shared(), {}, QString()));
    // The check before this one follows the store's current language and would pass in any
    // language; naming the language here ties the tray's text to Chinese.
    EXPECT_EQ(m_trayTexts->last(), translate(QStringLiteral("tray_status_disconnected"),
                                             {.language = QStringLiteral("zh_hans")}));
    EXPECT_EQ(snackText(page), QStringLiteral("语言已设置为简体中文"));

    ASSERT_TRUE(waitUntil([&]() { return m_titles.contains(QStringLiteral("科瓦伦")); }, 3s))
        << m_titles.join(u',').toStdString();
    // The clock started before the tap, so the title has to arrive within 2 s although the wait
    // itself allows 3 s.
    EXPECT_LT(clock.elapsed(), 2000);
    ASSERT_TRUE(waitUntil(
        [&]() { return labelTexts(page).contains(translate(QStringLiteral("languages_title"))); }));
    // The wait compares the label with translate() only; this fixes the word itself, so an
    // untranslated key or an English text would fail.
    EXPECT_EQ(translate(QStringLiteral("languages_title")), QStringLiteral("语言"));
    saveScreenshot(&app().window, QStringLiteral("languages_switched_corvalen"));

    ASSERT_TRUE(
        waitUntil([&]() { return !seenAt(QStringLiteral("/api/v3/translations")).empty(); }, 5s));
    // Each request has to carry the new language. The records were emptied when the page opened,
    // so none from before the tap is among them.
    for (const SeenRequest &r : seenAt(QStringLiteral("/api/v3/translations")))
        EXPECT_EQ(r.lang, QStringLiteral("zh_hans"));
    ASSERT_TRUE(
        waitUntil([&]() { return !seenAt(QStringLiteral("/api/v3/node/region")).empty(); }, 5s));
    for (const SeenRequest &r : seenAt(QStringLiteral("/api/v3/node/region")))
        EXPECT_EQ(r.lang, QStringLiteral("zh_hans"));

    const auto events = eventsNamed(QStringLiteral("lang_code_switch"));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].parameters.value(QStringLiteral("type")),
              QVariant(QStringLiteral("zh_hans")));

    // The next start.
    ASSERT_TRUE(
        waitUntil([&]() { return m_store->getString(QStringLiteral("langCode")).has_value(); }));
    EXPECT_EQ(m_store->getString(QStringLiteral("langCode")), QStringLiteral("zh_hans"));
    // Drops the language held in memory and offers en_US as the system's, so Chinese can only come
    // back through the stored choice.
    TranslationStore::shared().resetForTesting();
    TranslationStore::shared().chooseInitialLanguage({}, QStringLiteral("en_US"));
    EXPECT_EQ(TranslationStore::shared().currentLanguage(), QStringLiteral("zh_hans"));
}

// The configuration already fetched for the new language is in force at the tap itself,
// even when its age makes a refresh due (which then fetches, rather than re-applying).
TEST_F(LanguageSwitch, TheHeldConfigurationAppliesAtOnceWhenARefreshIsDue)
{
    fetchConfigurationOf(QStringLiteral("zh_hans"));
    // Clears the mark that the Chinese configuration was fetched, which makes a refresh due while
    // the held copy stays available.
    m_client->markFetched(QStringLiteral("config"),
                          {.language = QStringLiteral("zh_hans"), .clear = true});
    auto *page = openPage();
    ASSERT_NE(page, nullptr);
    QTest::mouseClick(rowOf(page, QStringLiteral("zh_hans")), Qt::LeftButton);
    EXPECT_TRUE(m_seen->empty()) << "nothing fetched yet";
    EXPECT_EQ(RemoteConfig::shared().value(QStringLiteral("config_update_interval")),
              QStringLiteral("15"))
        << "the configuration held for Chinese is in force";
    EXPECT_FALSE(RemoteConfig::shared().contains(QStringLiteral("only_here")));
    // The held copy only bridges the gap; the fetch still has to follow once events are handled.
    ASSERT_TRUE(
        waitUntil([&]() { return !seenAt(QStringLiteral("/api/v3/configurations")).empty(); }, 5s))
        << "the due refresh fetches";
}

TEST_F(LanguageSwitch, TappingTheCurrentLanguageOnlyLogs)
{
    auto *page = openPage();
    ASSERT_NE(page, nullptr);
    // Earlier preference calls are dropped, so a "set:langCode" found below would belong to this
    // tap.
    m_preferences->calls.clear();
    QTest::mouseClick(rowOf(page, QStringLiteral("en")), Qt::LeftButton);
    // Several rounds let work queued by other queued work run too, before its absence is checked.
    for (int i = 0; i < 5; ++i)
        processEvents();
    EXPECT_EQ(TranslationStore::shared().currentLanguage(), QStringLiteral("en"));
    EXPECT_TRUE(snackText(page).isEmpty());
    EXPECT_TRUE(m_trayTexts->isEmpty());
    EXPECT_TRUE(m_titles.isEmpty());
    EXPECT_TRUE(m_seen->empty());
    EXPECT_FALSE(m_preferences->calls.contains(QStringLiteral("set:langCode")));
    // The tap is logged even though nothing is switched, with the current language as its type.
    const auto events = eventsNamed(QStringLiteral("lang_code_switch"));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].parameters.value(QStringLiteral("type")), QVariant(QStringLiteral("en")));
}

TEST_F(LanguageSwitch, AnUnknownCodeChangesNothing)
{
    auto *page = openPage();
    ASSERT_NE(page, nullptr);
    // Calls the switch directly instead of tapping a row, as the code is not one the app knows.
    switchLanguageAndLog(QStringLiteral("fr"), page);
    processEvents();
    EXPECT_EQ(TranslationStore::shared().currentLanguage(), QStringLiteral("en"));
    EXPECT_TRUE(snackText(page).isEmpty());
    EXPECT_TRUE(m_trayTexts->isEmpty());
}

// The label names the test and appKey picks the brand. The last field is the text colour of the
// row that is not current, with alpha first: opaque white for "corvalen", opaque black for "ruvo".
struct ColourRow {
    const char *label;
    const char *appKey;
    QRgb other;
};

class LanguageRowColours : public LanguagePageFixture,
                           public ::testing::WithParamInterface<ColourRow> {};

TEST_P(LanguageRowColours, TheCurrentInTheAccentEachInItsOwnLanguage)
{
    // The brand is set before the page opens, so the rows are built in its colours.
    brand(QString::fromLatin1(GetParam().appKey));
    auto *page = openPage();
    ASSERT_NE(page, nullptr);
    SettingsListRow *en = rowOf(page, QStringLiteral("en"));
    SettingsListRow *zh = rowOf(page, QStringLiteral("zh_hans"));
    ASSERT_TRUE(en && zh);
    EXPECT_EQ(en->titleLabel()->text(), QStringLiteral("English"));
    EXPECT_EQ(zh->titleLabel()->text(), QStringLiteral("简体中文"));
    // The current language in the accent's hue, drawn readable on its card; the other in
    // the text colour.
    const QColor current = en->titleLabel()->palette().color(QPalette::WindowText);
    // Only the hue is compared, as the accent may be made lighter or darker to stay readable. Hue
    // runs from 0 to 1, so 0.02 allows about 7 degrees of the colour circle.
    EXPECT_NEAR(current.hslHueF(), QColor::fromRgba(brandTheme()->accent()).hslHueF(), 0.02);
    EXPECT_EQ(zh->titleLabel()->palette().color(QPalette::WindowText),
              QColor::fromRgba(GetParam().other));
    saveScreenshot(&app().window,
                   QStringLiteral("languages_") + QString::fromLatin1(GetParam().appKey));
    processEvents();
    const QImage shot = app().window.grab().toImage();
    // Reads both labels from the drawn window, not from their palettes. The count of ink pixels
    // comes first, because a contrast means nothing where hardly any text was drawn.
    for (QLabel *label : {en->titleLabel(), zh->titleLabel()}) {
        const TextReading r = readLabel(shot, &app().window, label);
        EXPECT_GE(r.inkPixels, kMinInkPixels) << label->text().toStdString();
        EXPECT_GE(r.ratio(), 4.5) << label->text().toStdString() << ": "
                                  << r.ink.name().toStdString() << " on "
                                  << r.background.name().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Brands, LanguageRowColours,
                         ::testing::Values(ColourRow{"product", "corvalen", 0xFFFFFFFF},
                                           ColourRow{"second", "ruvo", 0xFF000000}),
                         [](const auto &info) { return std::string(info.param.label); });

} // namespace languagepage_test
} // namespace corvalen::testing
