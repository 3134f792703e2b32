// Translations: asset files, remote texts, placeholders, missing keys, the language choice.
#include <QFile>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QSignalSpy>

#include "app/account/state/usermodel.h"
#include "app/foundation/assets.h"
#include "app/service/translationfetch.h"
#include "tests/app/service/api_env.h"
#include "tests/support/userrecords.h"

using namespace corvalen::app;
using namespace corvalen::testing;

namespace {

// Follows a translated text from the JSON language files through the shared TranslationStore to
// lookup and placeholder filling, and then covers the choice of a starting language and texts
// fetched from a local HTTP server. This helper reads a language file without the store, so it can
// check the files themselves and supply expected texts to later tests. The other fixtures build on
// L10nTest and work on the one store that TranslationStore::shared() returns. Order matters in
// them: a language's file must be loaded before its texts are found, and the server must be
// listening before a fetch starts.
Json readAssetFile(const QString &language)
{
    QFile file(assetsRoot() + QStringLiteral("/lib/l10n/") + language + QStringLiteral(".json"));
    // An unreadable file gives a null value, which the is_object() checks in the first test turn
    // into a failure.
    if (!file.open(QIODevice::ReadOnly))
        return Json();
    // With exceptions switched off, malformed JSON comes back as a discarded value, which is not
    // an object either.
    return Json::parse(file.readAll().toStdString(), nullptr, false);
}

// Compares the key sets in both directions, because one loop alone would miss keys that only the
// other file has.
TEST(L10nFiles, BothLanguagesHoldTheSameKeysIncludingEveryErrorCode)
{
    const Json en = readAssetFile(QStringLiteral("en"));
    const Json zh = readAssetFile(QStringLiteral("zh_hans"));
    // Stops here when a file is missing or malformed, since the loops below would have no keys to
    // compare and would report nothing.
    ASSERT_TRUE(en.is_object());
    ASSERT_TRUE(zh.is_object());
    for (auto it = en.begin(); it != en.end(); ++it) {
        EXPECT_TRUE(zh.contains(it.key())) << it.key();
        // get<std::string>() throws for anything but a string, so a nested object or a number in
        // the file fails the test as well.
        EXPECT_FALSE(it->get<std::string>().empty()) << it.key();
    }
    for (auto it = zh.begin(); it != zh.end(); ++it)
        EXPECT_TRUE(en.contains(it.key())) << it.key();
    // Looking in the English file is enough, as the loops above already require the other file to
    // have the same keys.
    for (const char *key : {"error_7400", "error_7408", "error_9408", "error_9502", "error_9500",
                            "error_6000", "error_6001", "error_6002", "error_6003", "error_6004",
                            "error_6005", "error_6006", "error_6007", "error_503",
                            "error_503_with_code", "unexpected_error", "app_name_corvalen"}) {
        EXPECT_TRUE(en.contains(key)) << key;
    }
    // Equal texts would mean that the Chinese file carries the English wording for this key.
    EXPECT_NE(en["error_9500"], zh["error_9500"]);
}

class L10nTest : public ApiEnv {
protected:
    TranslationStore &store() { return TranslationStore::shared(); }
};

// The params are variants, so a row can pass a number or a null value as well as text.
struct PlaceholderCase {
    const char *name;
    QString text;
    QVariantMap params;
    QString expected;
};

// Uses WithParamInterface because the ApiEnv side already brings the GoogleTest base class;
// TestWithParam would add it a second time.
class L10nPlaceholders : public L10nTest, public ::testing::WithParamInterface<PlaceholderCase> {};

// fillPlaceholders is handed no user, so the name, uid and token in the rows can only come from
// the user set here. The model stays in scope across the call for that reason.
TEST_P(L10nPlaceholders, AreFilledFromTheAppAndTheParams)
{
    UserModel users;
    users.setUser(corvalen::testing::userRecord(QStringLiteral("42"), QStringLiteral("Ann"),
                                                QStringLiteral("tk")));
    EXPECT_EQ(fillPlaceholders(GetParam().text, GetParam().params), GetParam().expected);
}

// Params go before the app's own values: with app set to "x", "{{app}} {{code}}" becomes "x 7". A
// name that is unknown or has a null param keeps its braces, so the gap stays visible in the text.
// "{{lang}}-{{lang}}" has to be read as two placeholders; a greedy match would run from the first
// braces to the last and find a single unknown name.
INSTANTIATE_TEST_SUITE_P(
    Texts, L10nPlaceholders,
    ::testing::Values(
        PlaceholderCase{"AppValues",
                        QStringLiteral("{{app}}/{{platform}}/{{version}}/{{device}}/{{source}}"),
                        {},
                        QStringLiteral("corvalen/macos/2.3.4/device-0001/corvalen")},
        PlaceholderCase{"UserValues",
                        QStringLiteral("{{name}}:{{uid}}:{{token}}"),
                        {},
                        QStringLiteral("Ann:42:tk")},
        PlaceholderCase{"ParamsWin",
                        QStringLiteral("{{app}} {{code}}"),
                        {{QStringLiteral("app"), QStringLiteral("x")}, {QStringLiteral("code"), 7}},
                        QStringLiteral("x 7")},
        PlaceholderCase{
            "UnknownStays", QStringLiteral("a {{nope}} b"), {}, QStringLiteral("a {{nope}} b")},
        PlaceholderCase{"NullParamStays",
                        QStringLiteral("{{v}}"),
                        {{QStringLiteral("v"), QVariant()}},
                        QStringLiteral("{{v}}")},
        PlaceholderCase{
            "TripleBracesStay", QStringLiteral("{{{app}}}"), {}, QStringLiteral("{{{app}}}")},
        PlaceholderCase{
            "ShortestMatch", QStringLiteral("{{lang}}-{{lang}}"), {}, QStringLiteral("en-en")},
        PlaceholderCase{"NoPlaceholder", QStringLiteral("plain"), {}, QStringLiteral("plain")}),
    [](const auto &info) { return std::string(info.param.name); });

// Asks isNull() directly, because comparing with QString() would also accept an empty text.
TEST_F(L10nTest, ANullTextStaysNull)
{
    EXPECT_TRUE(fillPlaceholders(QString()).isNull());
    EXPECT_TRUE(translate(QString()).isNull());
}

// A missing key gives back the key itself, or the default if there is one. The default is returned
// as it stands, with {{app}} unfilled; only a text that was found gets its placeholders replaced.
TEST_F(L10nTest, MissingKeysGiveTheKeyOrTheDefaultUnfilled)
{
    EXPECT_EQ(translate(QStringLiteral("no_such_key")), QStringLiteral("no_such_key"));
    EXPECT_EQ(
        translate(QStringLiteral("no_such_key"), {.defaultText = QStringLiteral("Hi {{app}}")}),
        QStringLiteral("Hi {{app}}"));
    // The outer key is the language and the inner key the text's key. Passing this map as data
    // makes the same key count as found, so the default "x" is ignored and {{app}} becomes
    // "corvalen".
    TranslationMaps maps{
        {QStringLiteral("en"), {{QStringLiteral("no_such_key"), QStringLiteral("Hi {{app}}")}}}};
    EXPECT_EQ(translate(QStringLiteral("no_such_key"),
                        {.defaultText = QStringLiteral("x"), .data = &maps}),
              QStringLiteral("Hi corvalen"));
}

// The expected texts are read from the files, so a change of wording there does not break this
// test.
TEST_F(L10nTest, TheAssetTextsAreLoaded)
{
    EXPECT_EQ(translate(QStringLiteral("error_9500")),
              QString::fromStdString(readAssetFile(QStringLiteral("en"))["error_9500"]));
    // Naming a language in the call selects it but does not load it, so the key comes back until
    // the next step loads the file. This holds only while no earlier load of zh_hans is left in
    // the store.
    EXPECT_EQ(translate(QStringLiteral("error_9500"), {.language = QStringLiteral("zh_hans")}),
              QStringLiteral("error_9500"))
        << "the Chinese file is loaded only when chosen";
    ASSERT_TRUE(store().loadAssetTranslations(QStringLiteral("zh_hans")));
    EXPECT_EQ(translate(QStringLiteral("error_9500"), {.language = QStringLiteral("zh_hans")}),
              QString::fromStdString(readAssetFile(QStringLiteral("zh_hans"))["error_9500"]));
}

struct FirstCase {
    const char *name;
    QStringList keys;
    // Absent and present differ here: without a default the last key is returned, with one the
    // default is.
    std::optional<QString> defaultText;
    QString expected;
};

class L10nFirst : public L10nTest, public ::testing::WithParamInterface<FirstCase> {};

// All rows pass code = 42, though only a text with that placeholder shows it, as in the error_7400
// row that ends in "(42)".
TEST_P(L10nFirst, TakesTheFirstKeyWithAText)
{
    EXPECT_EQ(translateFirst(GetParam().keys,
                             {.defaultText = GetParam().defaultText,
                              .params = {{QStringLiteral("code"), QStringLiteral("42")}}}),
              GetParam().expected);
}

// Some expected texts are copied from the English file, so changing the app name or the error_7400
// wording there means changing it here too. The empty list has no last key to fall back on and
// gives an empty text.
INSTANTIATE_TEST_SUITE_P(
    Keys, L10nFirst,
    ::testing::Values(
        FirstCase{"FirstPresent",
                  {QStringLiteral("missing"), QStringLiteral("app_name_corvalen")},
                  std::nullopt,
                  QStringLiteral("Corvalen")},
        FirstCase{
            "FilledPlaceholders",
            {QStringLiteral("error_7400")},
            std::nullopt,
            QStringLiteral(
                "Could not reach the service. Check your network connection and try again. (42)")},
        FirstCase{"NoneGivesTheLastKey",
                  {QStringLiteral("a_missing"), QStringLiteral("b_missing")},
                  std::nullopt,
                  QStringLiteral("b_missing")},
        FirstCase{"NoneGivesTheDefault",
                  {QStringLiteral("a_missing")},
                  QStringLiteral("dflt"),
                  QStringLiteral("dflt")},
        FirstCase{"EmptyListGivesEmpty", {}, std::nullopt, QString(QLatin1String(""))}),
    [](const auto &info) { return std::string(info.param.name); });

// The Chinese file is not loaded here, so a call that honoured the argument would not find a
// Chinese text; the English name shows that the current language was used.
TEST_F(L10nTest, TranslateFirstIgnoresALanguageArgument)
{
    EXPECT_EQ(translateFirst({QStringLiteral("app_name_corvalen")},
                             {.language = QStringLiteral("zh_hans")}),
              QStringLiteral("Corvalen"));
}

// Sets the language and loads its file as two steps, then checks that the display name and the
// locale's script both follow.
TEST_F(L10nTest, TheAppNameFollowsTheLanguage)
{
    EXPECT_EQ(appDisplayName(), QStringLiteral("Corvalen"));
    store().setLanguage(QStringLiteral("zh_hans"));
    store().loadAssetTranslations(QStringLiteral("zh_hans"));
    EXPECT_EQ(appDisplayName(), QStringLiteral("科瓦伦"));
    EXPECT_EQ(store().currentLocale().script(), QLocale::SimplifiedHanScript);
    // The part before the underscore is returned in lower case. With the second argument true, the
    // result for "tw" is "cn".
    EXPECT_EQ(languagePartOf(QStringLiteral("ZH_hans")), QStringLiteral("zh"));
    EXPECT_EQ(languagePartOf(QStringLiteral("tw_x"), true), QStringLiteral("cn"));
}

// One call has to reach two places: the default values sent with analytics events and the context
// attached to log entries.
TEST_F(L10nTest, SettingTheLanguagePublishesItToAnalytics)
{
    store().setLanguage(QStringLiteral("zh_hans"));
    EXPECT_EQ(m_analytics->defaults.value(QStringLiteral("lang_code")).toString(),
              QStringLiteral("zh_hans"));
    EXPECT_EQ(logContext().value(QStringLiteral("lang_code")).toString(),
              QStringLiteral("zh_hans"));
}

// The language already in force, once published, changes nothing and tells no one.
TEST_F(L10nTest, SettingTheCurrentLanguageAgainDoesNothing)
{
    store().setLanguage(QStringLiteral("zh_hans"));
    // Confirms that the first call was published, because only then does repeating it count as no
    // change.
    ASSERT_EQ(m_analytics->defaults.value(QStringLiteral("lang_code")).toString(),
              QStringLiteral("zh_hans"));
    // Created after the first change so that it starts from zero. The counts below accumulate: 0
    // after the repeat, 1 after the switch to "en".
    QSignalSpy changed(&store(), &TranslationStore::changed);
    store().setLanguage(QStringLiteral("zh_hans"));
    EXPECT_EQ(changed.count(), 0);
    store().setLanguage(QStringLiteral("en"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(m_analytics->defaults.value(QStringLiteral("lang_code")).toString(),
              QStringLiteral("en"));
}

// One start of the app: what is preset, what was stored before and what the platform reports,
// followed by the language chosen and what is stored afterwards.
struct ChoiceCase {
    const char *name;
    QString preset;
    std::optional<QString> stored;
    QString platform;
    QString language;
    // An empty optional means that nothing may have been stored, which is different from an empty
    // text.
    std::optional<QString> storedAfter;
};

class L10nChoice : public L10nTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(L10nChoice, PicksAndStoresTheLanguage)
{
    // The stored choice has to be in place before chooseInitialLanguage runs, since that call is
    // what looks it up.
    if (GetParam().stored)
        runTask(m_store->setString(QStringLiteral("langCode"), *GetParam().stored));
    store().chooseInitialLanguage(GetParam().preset, GetParam().platform);
    // Gives pending events a chance to run before the stored value is read back below.
    processEvents();
    EXPECT_EQ(store().currentLanguage(), GetParam().language);
    // The free function and the store must agree, as callers may ask either of them.
    EXPECT_EQ(currentLanguage(), GetParam().language);
    EXPECT_EQ(m_store->getString(QStringLiteral("langCode")), GetParam().storedAfter);
    // translate returns the key when it finds no text, so any other result shows that the chosen
    // language's file was loaded along with the choice.
    EXPECT_NE(translate(QStringLiteral("error_9500")), QStringLiteral("error_9500"))
        << "the asset file is loaded";
}

// A language taken from the platform is not stored when nothing was stored before, but it does
// replace an unsupported "fr". The platform name is split at an underscore and compared without
// regard to case: "ZH_TW" gives zh_hans, while "zh-hans" has no underscore and falls to "en". A
// supported stored value wins over the platform, and a preset is written to storage.
INSTANTIATE_TEST_SUITE_P(Cases, L10nChoice,
                         ::testing::Values(ChoiceCase{"PlatformEnglishNotStored",
                                                      {},
                                                      std::nullopt,
                                                      QStringLiteral("en_US"),
                                                      QStringLiteral("en"),
                                                      std::nullopt},
                                           ChoiceCase{"PlatformChineseAnyCase",
                                                      {},
                                                      std::nullopt,
                                                      QStringLiteral("ZH_TW"),
                                                      QStringLiteral("zh_hans"),
                                                      std::nullopt},
                                           ChoiceCase{"PlatformHyphenIsNotChinese",
                                                      {},
                                                      std::nullopt,
                                                      QStringLiteral("zh-hans"),
                                                      QStringLiteral("en"),
                                                      std::nullopt},
                                           ChoiceCase{"StoredWins",
                                                      {},
                                                      QStringLiteral("zh_hans"),
                                                      QStringLiteral("en_US"),
                                                      QStringLiteral("zh_hans"),
                                                      QStringLiteral("zh_hans")},
                                           ChoiceCase{"PresetIsStored", QStringLiteral("zh_hans"),
                                                      std::nullopt, QStringLiteral("en_US"),
                                                      QStringLiteral("zh_hans"),
                                                      QStringLiteral("zh_hans")},
                                           ChoiceCase{"UnsupportedStoredIsReplaced",
                                                      {},
                                                      QStringLiteral("fr"),
                                                      QStringLiteral("zh_CN"),
                                                      QStringLiteral("zh_hans"),
                                                      QStringLiteral("zh_hans")}),
                         [](const auto &info) { return std::string(info.param.name); });

// Answers translation requests from a server inside the test process and keeps the request bodies,
// so tests can count fetches and see what was asked for.
class L10nRemoteTest : public L10nTest {
protected:
    void SetUp() override
    {
        // The base environment comes first, because useHost() below then changes the host it works
        // with.
        L10nTest::SetUp();
        // The handler reads m_reply when a request arrives, so a test can replace the reply at any
        // point before it fetches.
        m_server.route(
            QStringLiteral("/api/v3/translations"), [this](const QHttpServerRequest &request) {
                m_requests.push_back(Json::parse(request.body().toStdString(), nullptr, false));
                return QHttpServerResponse("application/json", m_reply);
            });
        // Port 0 lets the system pick a free port, which keeps parallel runs from colliding. The
        // real port is returned and goes into the host address; a result of 0 means that listening
        // failed.
        const quint16 port = m_server.listen(QHostAddress::LocalHost, 0);
        ASSERT_NE(port, 0);
        useHost(localBase(port));
    }
    QHttpServer m_server;
    // Has one key that the English file also holds, to show overriding, and one text with
    // placeholders, to show that remote texts are filled like the others.
    QByteArray m_reply =
        R"({"data":{"error_9500":"Remote 9500","greeting":"Hi {{name}} on {{platform}}"}})";
    std::vector<Json> m_requests;
};

// Walks through one store's life: first fetch, reload of the asset file, a fetch that is not due
// and one that is.
TEST_F(L10nRemoteTest, RemoteTextsOverrideTheAssetsAndSurviveAReload)
{
    // Checked before the first fetch, so that its completion further down can be put down to that
    // fetch.
    EXPECT_FALSE(store().localeReady().isCompleted());
    runTask(loadRemoteTranslations(store()));
    ASSERT_EQ(m_requests.size(), 1u);
    EXPECT_EQ(m_requests.front()["lang"], "en");
    EXPECT_TRUE(store().localeReady().isCompleted());
    EXPECT_EQ(translate(QStringLiteral("error_9500")), QStringLiteral("Remote 9500"));
    EXPECT_EQ(translate(QStringLiteral("greeting"),
                        {.params = {{QStringLiteral("name"), QStringLiteral("Bo")}}}),
              QStringLiteral("Hi Bo on macos"));
    // The reply has no error_7400, so finding its text shows that remote texts are merged over the
    // file's and do not replace the whole set.
    EXPECT_EQ(translate(QStringLiteral("error_7400")).left(9), QStringLiteral("Could not"))
        << "others stay";

    // Loading the file again must not bring the file's error_9500 back over the remote one.
    store().loadAssetTranslations(QStringLiteral("en"));
    EXPECT_EQ(translate(QStringLiteral("error_9500")), QStringLiteral("Remote 9500"));

    runTask(loadRemoteTranslations(store()));
    EXPECT_EQ(m_requests.size(), 1u) << "not due again without a newer server stamp";
    // A stamp one second ahead of the clock is newer than the fetch just made, however fast the
    // test runs, so the next call has to send a second request.
    m_client->storeLastModified(Json{{"translation", QDateTime::currentMSecsSinceEpoch() + 1000}});
    runTask(loadRemoteTranslations(store()));
    EXPECT_EQ(m_requests.size(), 2u);
}

// The server reports an error in place of texts. The message must reach the account's action, and
// the fetch must still finish in an orderly way.
TEST_F(L10nRemoteTest, ARevokedSessionIsHandedToTheAccount)
{
    m_reply = R"({"error":{"message":"invalid token, sign in again"}})";
    QString handed;
    UserModel users;
    // A user has to be signed in for there to be a session that can be revoked.
    users.setUser(corvalen::testing::userRecord(QStringLiteral("42"), QStringLiteral("Ann"),
                                                QStringLiteral("tk"), {{"status", "ok"}}));
    // The action writes to a local variable by reference, so it must be cleared before this test
    // returns.
    setRevokedSignInAction([&handed](const QString &message) { handed = message; });
    RemoteConfig::shared().hooks().hasNavigatorContext = []() { return true; };
    runTask(loadRemoteTranslations(store()));
    // The action and the hook are both cleared before the checks, because they would otherwise
    // outlive the test and act in later ones.
    setRevokedSignInAction({});
    RemoteConfig::shared().hooks().hasNavigatorContext = {};
    EXPECT_EQ(handed, QStringLiteral("invalid token, sign in again"));
    // Readiness is reached even though no texts arrived, so code waiting for the locale is not
    // held up by a failed fetch.
    EXPECT_TRUE(store().localeReady().isCompleted());
    // The in-progress mark must be gone as well; left set, it would make a later translation fetch
    // look as if it were still running.
    EXPECT_FALSE(m_client->isFetchInProgress(QStringLiteral("translation")));
}

} // namespace
