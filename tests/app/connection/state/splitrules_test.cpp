// Split-domain rules: the rule store's stored form and the rules text the tunnel gets,
// each text compiled and tried on host names.
#include <QJsonDocument>
#include <QRegularExpression>

#include "app/connection/state/splitrules.h"
#include "app/content/state/configrefresh.h"
#include "app/foundation/remoteconfig.h"
#include "tests/app/connection/connection_env.h"

using namespace corvalen::app;
using namespace corvalen::testing;

namespace splitrules_test {

// Common ground for the split-rule cases: configure() feeds the remote config, sendRules() stores
// a list, loads it into the shared map and applies it, and the cases read what the scripted host
// recorded. The map behind splitRouteRules() is shared, so it is reset on both sides of a case to
// keep one case's rules out of the next.
class SplitRulesEnv : public ConnectionEnv {
protected:
    void SetUp() override
    {
        ConnectionEnv::SetUp();
        resetSplitRouteRulesForTesting();
    }
    void TearDown() override
    {
        resetSplitRouteRulesForTesting();
        ConnectionEnv::TearDown();
    }

    // Runs the values through applyRemoteConfig(), wrapped in a "config" member. The ASSERT leaves
    // only this helper: a failed configuration is recorded, but the calling test goes on.
    void configure(Json values)
    {
        const Json config{{"config", std::move(values)}};
        ASSERT_TRUE(runTask(applyRemoteConfig(config, QStringLiteral("en"))));
    }

    // Puts `rules` (JSON text of a list) under the current mode and sends them.
    QString sendRules(const QString &modeKey, const char *rules)
    {
        // The mode key is made from scope, tunnel method and filter, so the scope must leave
        // global and the filter must be set before routingModeKey() can give a split key. A list
        // stored under any other key would not be the one applied.
        vpn->setGlobalMode(false);
        vpn->setSplitModeFilter(modeKey.contains(QLatin1String("excluded"))
                                    ? QStringLiteral("domain_excluded")
                                    : QStringLiteral("domain_included"));
        EXPECT_EQ(vpn->routingModeKey(), modeKey);
        // Both places are filled by one arg() call, so a percent sign inside the rules cannot be
        // taken for a placeholder. With the included key and [] the stored text is
        // {"split_net_ext_domain_included": []}.
        EXPECT_TRUE(runTask(m_store->setString(
            QStringLiteral("splitRouteRules"),
            QStringLiteral("{\"%1\": %2}").arg(modeKey, QString::fromUtf8(rules)))));
        // applyDomainRules() works from the map in memory, so the text just stored has to be
        // loaded into it first.
        splitRouteRules() = loadSplitRouteRules();
        EXPECT_TRUE(runTask(applyDomainRules(*vpn)));
        // An empty text is a valid thing to send, as the fixed mode does with nothing configured,
        // so a missing call gets a marker of its own instead of an empty string.
        const TunnelCall *call = host->last(QStringLiteral("set_rules"));
        return call ? call->arguments.value(QStringLiteral("rules")).toString()
                    : QStringLiteral("<nothing sent>");
    }
};

struct RulesRow {
    const char *name;
    const char *modeKey;
    const char *rules;      // the mode's list as JSON
    const char *configured; // the configured rule text of the mode's filter; null: none
    const char *expected;
    std::vector<const char *> through; // hosts the text selects
    std::vector<const char *> outside; // hosts it does not
};

class RulesText : public SplitRulesEnv, public ::testing::WithParamInterface<RulesRow> {};

TEST_P(RulesText, IsTheGoldenTextAndSelectsTheHosts)
{
    const RulesRow &row = GetParam();
    // The value is itself JSON text inside a string. "dynamic" makes the user's lists count; the
    // FixedRules rows cover "fixed".
    Json values{{"routing_modes", R"({"split_domain": "dynamic"})"}};
    if (row.configured) {
        const bool excluded = QString::fromLatin1(row.modeKey).contains(QLatin1String("excluded"));
        values[excluded ? "split_routing_domain_excluded_rules"
                        : "split_routing_domain_included_rules"] = row.configured;
    }
    configure(values);
    const QString text = sendRules(QString::fromLatin1(row.modeKey), row.rules);
    EXPECT_EQ(text, QString::fromUtf8(row.expected));

    const QRegularExpression regex(text);
    // An invalid expression matches nothing, which would let the `outside` loop pass for the wrong
    // reason, so the test stops here.
    ASSERT_TRUE(regex.isValid()) << regex.errorString().toStdString();
    for (const char *h : row.through)
        EXPECT_TRUE(regex.match(QString::fromUtf8(h)).hasMatch())
            << h << " should go through the tunnel";
    for (const char *h : row.outside)
        EXPECT_FALSE(regex.match(QString::fromUtf8(h)).hasMatch()) << h << " should stay outside";
}

constexpr char kIncluded[] = "split_net_ext_domain_included";
constexpr char kExcluded[] = "split_net_ext_domain_excluded";

// Aliases become alternatives in one (?:...) group. Included sends that group; excluded wraps it
// as ^(?!.*group).*$, which selects hosts where it is not found. An empty list uses -^-^-, which
// cannot match because ^ does not hold after a consumed hyphen: included then selects no host,
// excluded every host. A "default" record adds the configured text, as an alternative when
// included and as a further condition when excluded: nas.lan passes the first lookahead but fails
// (?!.*\.lan$). In the row with several records, the number 5 and the plain-string aliasURL are
// skipped.
INSTANTIATE_TEST_SUITE_P(
    Rows, RulesText,
    ::testing::Values(
        RulesRow{"EmptyListIncludesNothing",
                 kIncluded,
                 "[]",
                 nullptr,
                 "(?:-^-^-)",
                 {},
                 {"example.com", "a"}},
        RulesRow{"EmptyListExcludesNothing",
                 kExcluded,
                 "[]",
                 nullptr,
                 "^(?!.*(?:-^-^-)).*$",
                 {"example.com", "a.b.c"},
                 {}},
        RulesRow{"RulesWithoutAliasesIncludeNothing",
                 kIncluded,
                 R"([{"name": "x"}, {"name": "y", "aliasURL": []}])",
                 nullptr,
                 "(?:-^-^-)",
                 {},
                 {"x", "y"}},
        RulesRow{"DefaultOnlyIsTheConfiguredText",
                 kIncluded,
                 R"([{"name": "default"}])",
                 R"(.*\.corp$)",
                 R"(((?:-^-^-))|(.*\.corp$))",
                 {"mail.corp"},
                 {"mail.com"}},
        RulesRow{"DefaultInCapitalsCounts",
                 kIncluded,
                 R"([{"name": "DEFAULT"}])",
                 R"(.*\.corp$)",
                 R"(((?:-^-^-))|(.*\.corp$))",
                 {"mail.corp"},
                 {"mail.com"}},
        // No configured text: the empty group selects every host.
        RulesRow{"DefaultWithoutConfiguredTextIncluded",
                 kIncluded,
                 R"([{"name": "default"}])",
                 nullptr,
                 "((?:-^-^-))|()",
                 {"any.host"},
                 {}},
        RulesRow{"DefaultWithoutConfiguredTextExcluded",
                 kExcluded,
                 R"([{"name": "default"}])",
                 nullptr,
                 "^(?!.*(?:-^-^-))().*$",
                 {"any.host"},
                 {}},
        RulesRow{
            "DefaultExcludedWithConfiguredText",
            kExcluded,
            R"([{"name": "x", "aliasURL": ["x.y"], "matchType": "wildcard"}, {"name": "default"}])",
            R"((?!.*\.lan$))",
            R"(^(?!.*(?:(?:^|.*\.)x\.y$))((?!.*\.lan$)).*$)",
            {"other.com"},
            {"x.y", "a.x.y", "nas.lan"}},
        RulesRow{"Equals",
                 kIncluded,
                 R"([{"name": "a", "aliasURL": ["a.com"], "matchType": "equals"}])",
                 nullptr,
                 R"((?:^a\.com$))",
                 {"a.com"},
                 {"b.a.com", "a.com.cn", "aXcom"}},
        RulesRow{"Wildcard",
                 kIncluded,
                 R"([{"name": "a", "aliasURL": ["a.com"], "matchType": "wildcard"}])",
                 nullptr,
                 R"((?:(?:^|.*\.)a\.com$))",
                 {"a.com", "www.a.com"},
                 {"ba.com", "a.com.cn"}},
        RulesRow{"StartsWith",
                 kIncluded,
                 R"([{"name": "a", "aliasURL": ["api."], "matchType": "startswith"}])",
                 nullptr,
                 R"((?:^api\..*))",
                 {"api.x.com"},
                 {"xapi.com", "apix.com"}},
        RulesRow{"EndsWith",
                 kIncluded,
                 R"([{"name": "a", "aliasURL": [".cn"], "matchType": "endswith"}])",
                 nullptr,
                 R"((?:.*\.cn$))",
                 {"a.cn"},
                 {"a.cn.com", "acn"}},
        RulesRow{"Contains",
                 kIncluded,
                 R"([{"name": "a", "aliasURL": ["tube"], "matchType": "contains"}])",
                 nullptr,
                 "(?:.*tube.*)",
                 {"youtube.com", "tube"},
                 {"tub.com"}},
        RulesRow{"MissingTypeIsContainsAndAliasesAreTrimmed",
                 kIncluded,
                 R"([{"name": "a", "aliasURL": ["  Tube.com \t"]}])",
                 nullptr,
                 R"((?:.*Tube\.com.*))",
                 {"www.Tube.com"},
                 {"www.tube.com"}},
        RulesRow{"UnknownTypeIsContains",
                 kIncluded,
                 R"([{"name": "a", "aliasURL": ["b.c"], "matchType": "regex"}])",
                 nullptr,
                 R"((?:.*b\.c.*))",
                 {"ab.cd"},
                 {"abxc"}},
        RulesRow{"TheFourteenSyntaxCharactersAreEscaped",
                 kIncluded,
                 R"([{"name": "e", "aliasURL": ["$()*+.?[\\]^{|}"], "matchType": "equals"}])",
                 nullptr,
                 R"((?:^\$\(\)\*\+\.\?\[\\\]\^\{\|\}$))",
                 {R"($()*+.?[\]^{|})"},
                 {"$", "()", "x"}},
        RulesRow{"HyphenAndBlankStayAsTheyAre",
                 kIncluded,
                 R"([{"name": "e", "aliasURL": ["a-b c"], "matchType": "equals"}])",
                 nullptr,
                 "(?:^a-b c$)",
                 {"a-b c"},
                 {"ab c", "a-bc"}},
        RulesRow{
            "RecordsAndAliasesInOrderOthersSkipped",
            kIncluded,
            R"([{"name": "default"}, {"name": "G", "aliasURL": ["google.com", 5, "gstatic.com"], "matchType": "wildcard"},
                     {"name": "E", "aliasURL": ["example.org"], "matchType": "equals"}, {"name": "N", "aliasURL": "n.com"}])",
            R"(.*\.corp$)",
            R"(((?:(?:^|.*\.)google\.com$|(?:^|.*\.)gstatic\.com$|^example\.org$))|(.*\.corp$))",
            {"www.google.com", "gstatic.com", "example.org", "x.corp"},
            {"www.example.org", "n.com", "5"}},
        RulesRow{"ExcludedForm",
                 kExcluded,
                 R"([{"name": "x", "aliasURL": ["x.y"], "matchType": "wildcard"}])",
                 nullptr,
                 R"(^(?!.*(?:(?:^|.*\.)x\.y$)).*$)",
                 {"other.com", "x.yz"},
                 {"x.y", "a.x.y"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SplitRulesEnv, EqualAppliesSendOneSetRules)
{
    configure({{"routing_modes", R"({"split_domain": "dynamic"})"}});
    sendRules(QLatin1String(kIncluded), R"([{"name": "a", "aliasURL": ["a.com"]}])");
    // sendRules() already made the first send. Nothing has changed since, so this apply arrives at
    // the same text and leaves the count at 1.
    ASSERT_TRUE(runTask(applyDomainRules(*vpn)));
    EXPECT_EQ(host->count(QStringLiteral("set_rules")), 1);

    // toList() gives a copy, so the prepended record counts only once the list is inserted back
    // under its key.
    auto list = splitRouteRules().value(QLatin1String(kIncluded)).toList();
    list.prepend(QVariantMap{{QStringLiteral("name"), QStringLiteral("b")},
                             {QStringLiteral("aliasURL"), QStringList{QStringLiteral("b.com")}}});
    splitRouteRules().insert(QLatin1String(kIncluded), list);
    ASSERT_TRUE(runTask(applyDomainRules(*vpn)));
    EXPECT_EQ(host->count(QStringLiteral("set_rules")), 2);
    // Order in the list is order in the text, so the prepended record comes first. Neither record
    // has a matchType, so both aliases take the contains form with .* on each side.
    EXPECT_EQ(ruleSettings(*vpn).value(QStringLiteral("rules")).toString(),
              QStringLiteral("(?:.*b\\.com.*|.*a\\.com.*)"));
}

// A text counts as sent once it has been tried: after a failed call the same rules are not offered
// to the host again.
TEST_F(SplitRulesEnv, AFailedSendIsNotRepeated)
{
    // Set before sendRules(), whose own apply is the one that has to fail. The failing call is
    // still recorded, so the total of 1 is that attempt and nothing from the second apply.
    host->failing << QStringLiteral("set_rules");
    configure({{"routing_modes", R"({"split_domain": "dynamic"})"}});
    sendRules(QLatin1String(kIncluded), "[]");
    ASSERT_TRUE(runTask(applyDomainRules(*vpn)));
    EXPECT_EQ(host->count(QStringLiteral("set_rules")), 1);
}

// sendRules() is not used here because it would switch to the split scope. The environment starts
// in the global one, where applying the rules ends without a host call.
TEST_F(SplitRulesEnv, AGlobalModeSendsNoRules)
{
    configure({{"routing_modes", R"({"split_domain": "dynamic"})"}});
    ASSERT_TRUE(runTask(applyDomainRules(*vpn)));
    EXPECT_EQ(host->count(QStringLiteral("set_rules")), 0);
}

struct FixedRow {
    const char *name;
    Json values;
    const char *expected;
};

class FixedRules : public SplitRulesEnv, public ::testing::WithParamInterface<FixedRow> {};

TEST_P(FixedRules, SendTheConfiguredTextRaw)
{
    Json values = GetParam().values;
    values["routing_modes"] = R"({"split_domain": "fixed"})";
    configure(values);
    // The user's lists do not count in the fixed mode.
    const QString text =
        sendRules(QLatin1String(kIncluded), R"([{"name": "a", "aliasURL": ["a.com"]}])");
    // The text is compared but not compiled as in RulesText: the [ in the first row is never
    // closed, so it is no valid expression, and it still goes out unchanged.
    EXPECT_EQ(text, QString::fromUtf8(GetParam().expected));
}

// split_tunnel_rules wins over split_routing_domain_included_rules, which is used when the first
// is absent. With neither set an empty text is still sent; no call at all would give the marker
// from sendRules() and fail the row.
INSTANTIATE_TEST_SUITE_P(
    Rows, FixedRules,
    ::testing::Values(FixedRow{"TunnelRules",
                               {{"split_tunnel_rules", "(.*google.*)|[unbalanced"},
                                {"split_routing_domain_included_rules", "ignored"}},
                               "(.*google.*)|[unbalanced"},
                      FixedRow{"IncludedRulesWhenNoTunnelRules",
                               {{"split_routing_domain_included_rules", R"(.*\.cn$)"}},
                               R"(.*\.cn$)"},
                      FixedRow{"NothingConfigured", Json::object(), ""}),
    [](const auto &info) { return std::string(info.param.name); });

// With nothing stored, loading builds the default and also writes it, while text that is already
// stored is left as it was.
TEST_F(SplitRulesEnv, NothingStoredGivesAndStoresTheDefault)
{
    const QVariantMap rules = loadSplitRouteRules();
    // Three tunnel methods times two filters give the six members, each holding a single "default"
    // record.
    ASSERT_EQ(rules.size(), 6);
    const QVariantList onlyDefault{
        QVariantMap{{QStringLiteral("name"), QStringLiteral("default")}}};
    for (const char *key : {"split_tun_domain_included", "split_proxy_domain_included",
                            "split_net_ext_domain_included", "split_tun_domain_excluded",
                            "split_proxy_domain_excluded", "split_net_ext_domain_excluded"})
        EXPECT_EQ(rules.value(QLatin1String(key)), onlyDefault) << key;
    const auto stored = m_store->getString(QStringLiteral("splitRouteRules"));
    ASSERT_TRUE(stored) << "stored at once";
    const Json storedJson = Json::parse(stored->toStdString());
    EXPECT_EQ(storedJson["split_proxy_domain_excluded"], Json::parse(R"([{"name":"default"}])"));
    // The six members in the order of the default, not sorted.
    std::vector<std::string> order;
    // The order can be seen only in the stored text: QVariantMap sorts its keys, so `rules` would
    // list split_net_ext_domain_excluded first.
    for (auto it = storedJson.begin(); it != storedJson.end(); ++it)
        order.push_back(it.key());
    EXPECT_EQ(order, (std::vector<std::string>{
                         "split_tun_domain_included", "split_proxy_domain_included",
                         "split_net_ext_domain_included", "split_tun_domain_excluded",
                         "split_proxy_domain_excluded", "split_net_ext_domain_excluded"}));
}

// QVariantMap does not keep the order of its members, so saving has to take it from the text that
// was read.
TEST_F(SplitRulesEnv, ASavedStoreKeepsItsMembersInTheirOrder)
{
    ASSERT_TRUE(runTask(m_store->setString(
        QStringLiteral("splitRouteRules"),
        QStringLiteral(R"({"z": [], "a": [{"name": "default"}], "m": ["x"]})"))));
    splitRouteRules() = loadSplitRouteRules();
    splitRouteRules().insert(QStringLiteral("a"), QVariantList{QVariantMap{{QStringLiteral("name"),
                                                                            QStringLiteral("b")}}});
    splitRouteRules().insert(QStringLiteral("c"), QVariantList{});
    const auto saved = runTask(saveSplitRouteRulesChecked());
    ASSERT_TRUE(saved && *saved);
    // z and m are written back in their places, a keeps the second place with its new value, and
    // c, which was not in the text, goes last. Plain map order would be a, c, m, z.
    EXPECT_EQ(m_store->getString(QStringLiteral("splitRouteRules")),
              std::optional(QStringLiteral(R"({"z":[],"a":[{"name":"b"}],"m":["x"],"c":[]})")))
        << "a new member after those read";
}

struct StoredRow {
    const char *name;
    const char *stored;
    const char *loaded; // the loaded map as JSON (members sorted)
};

class StoredRules : public SplitRulesEnv, public ::testing::WithParamInterface<StoredRow> {};

TEST_P(StoredRules, LoadAsTheyCan)
{
    ASSERT_TRUE(runTask(m_store->setString(QStringLiteral("splitRouteRules"),
                                           QString::fromUtf8(GetParam().stored))));
    const QVariantMap rules = loadSplitRouteRules();
    // A QVariantMap turned into JSON has its members sorted, so a row may store name first and
    // still has to expect aliasURL, logo, name.
    const QJsonDocument doc = QJsonDocument::fromVariant(rules);
    EXPECT_EQ(QString::fromUtf8(doc.toJson(QJsonDocument::Compact)),
              QString::fromUtf8(GetParam().loaded));
    EXPECT_EQ(m_store->getString(QStringLiteral("splitRouteRules")),
              std::optional(QString::fromUtf8(GetParam().stored)))
        << "the stored text is left alone";
}

// A list of records or of texts is kept, and among texts the number 1 becomes "1". A value that is
// no list, or a list of numbers only, loses just its own member, so k survives in
// OtherValuesAreDropped. A text among records goes further and empties the whole map, k included.
// Text that is not a JSON object gives an empty map too.
INSTANTIATE_TEST_SUITE_P(
    Rows, StoredRules,
    ::testing::Values(
        StoredRow{"Records", R"({"k": [{"name": "a", "aliasURL": ["a.com"], "logo": "Zm9v"}]})",
                  R"({"k":[{"aliasURL":["a.com"],"logo":"Zm9v","name":"a"}]})"},
        StoredRow{"TextsAndEmptyLists", R"({"t": ["a", 1], "e": []})", R"({"e":[],"t":["a","1"]})"},
        StoredRow{"OtherValuesAreDropped",
                  R"({"n": 3, "o": {"a": 1}, "l": [3, 4], "k": [{"name": "a"}]})",
                  R"({"k":[{"name":"a"}]})"},
        StoredRow{"AMixedRecordListEmptiesEverything",
                  R"({"k": [{"name": "a"}], "m": [{"name": "b"}, "c"]})", "{}"},
        StoredRow{"NotJson", "{not json", "{}"},
        StoredRow{"NotAnObject", R"([{"name": "a"}])", "{}"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SplitRulesEnv, SavedRulesLoadBackTheSame)
{
    QVariantMap &rules = splitRouteRules();
    rules.insert(QLatin1String(kIncluded),
                 QVariantList{QVariantMap{
                     {QStringLiteral("name"), QStringLiteral("a")},
                     {QStringLiteral("aliasURL"), QVariantList{QStringLiteral("a.com")}},
                     {QStringLiteral("matchType"), QStringLiteral("equals")},
                     {QStringLiteral("logo"), QStringLiteral("data:image/png;base64,AAAA")}}});
    const auto saved = runTask(saveSplitRouteRulesChecked());
    ASSERT_TRUE(saved && *saved);
    // The load reads the store afresh and is compared with the map in memory, so fields such as
    // logo must survive the round trip along with those that shape the rules text.
    EXPECT_EQ(loadSplitRouteRules(), rules);
}

} // namespace splitrules_test
