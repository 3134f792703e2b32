// The record filters, the audience test and the text helpers of web contents.
#include "app/content/state/webcontents.h"
#include "app/service/discovery/hostsearch.h"
#include "tests/app/service/api_env.h"

using namespace corvalen::app;
using namespace corvalen::testing;

namespace webcontents_rules_test {

// Builds a record straight from JSON, so the rules can be tested without a fetch. The tests below
// first set the state a rule reads, such as the app key, the channel, the host, the language or
// the remote configuration, and then call one function. The filters and the audience test answer
// yes or no for a record, while the text helpers judge or rewrite a text. That state is kept
// outside the record, so it has to be in place before the call.
ContentRecord record(Json data)
{
    return ContentRecord{std::move(data)};
}

class ContentRules : public ApiEnv {
protected:
    // Puts the pairs under "config" and publishes them in the shared RemoteConfig. The helpers get
    // no settings as arguments, so a test calls this before the function it checks.
    void configure(const QList<std::pair<const char *, QString>> &values)
    {
        Json config;
        config["config"] = Json::object();
        for (const auto &[key, value] : values)
            config["config"][key] = value.toStdString();
        RemoteConfig::shared().setRemoteConfig(config, QStringLiteral("en"));
    }
};

struct AppsRow {
    const char *name;
    // App names separated by "|".
    const char *apps;
    bool kept;
};

class ContentAppKey : public ContentRules, public ::testing::WithParamInterface<AppsRow> {};

TEST_P(ContentAppKey, KeepsTheRecordOnlyForListedApps)
{
    // Set in lower case, which the row with the capital spelling depends on.
    setAppKey(QStringLiteral("corvalen"));
    EXPECT_EQ(passesAppKey(record({{"field_apps", GetParam().apps}})), GetParam().kept);
}

// Items are compared without regard to case but are not trimmed: "RUVO|CORVALEN" names this app,
// while " corvalen" with its leading space does not. Items without text are dropped, so "|" leaves
// no list and restricts nothing, whereas "||ruvo||" leaves ruvo alone and refuses the record.
INSTANTIATE_TEST_SUITE_P(Apps, ContentAppKey,
                         ::testing::Values(AppsRow{"Empty", "", true},
                                           AppsRow{"OnlySeparators", "|", true},
                                           AppsRow{"CapitalKey", "RUVO|CORVALEN", true},
                                           AppsRow{"OtherAppOnly", "ruvo", false},
                                           AppsRow{"SpaceBeforeKey", "ruvo| corvalen", false},
                                           AppsRow{"EmptyItemsBesideOther", "||ruvo||", false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ContentRules, AMissingAppListRestrictsNothing)
{
    EXPECT_TRUE(passesAppKey(record(Json::object())));
}

struct ChannelRow {
    const char *name;
    const char *channel;
    // Patterns separated by "|"; one match is enough to drop the record.
    const char *exclude;
    bool kept;
};

class ContentChannels : public ContentRules, public ::testing::WithParamInterface<ChannelRow> {};

TEST_P(ContentChannels, DropsTheRecordForExcludedChannels)
{
    setAppChannel(QString::fromLatin1(GetParam().channel));
    EXPECT_EQ(passesExcludedChannels(record({{"field_exclude_channels", GetParam().exclude}})),
              GetParam().kept);
}

// "*" covers any rest and "?" exactly one character, so "store-?" drops store-a and keeps
// store-ab. A dot means only a dot. The list items are lowered but the app's channel is not: with
// channel "Store-A" and the same spelling in the list, "store-a" is compared with "Store-A", and
// the record stays.
INSTANTIATE_TEST_SUITE_P(
    Channels, ContentChannels,
    ::testing::Values(ChannelRow{"Exact", "store-a", "other|store-a", false},
                      ChannelRow{"StarCoversTheRest", "store-abc", "store-*", false},
                      ChannelRow{"StarNeedsThePrefix", "web", "store-*", true},
                      ChannelRow{"QuestionIsOneCharacter", "store-a", "store-?", false},
                      ChannelRow{"QuestionIsNotTwo", "store-ab", "store-?", true},
                      ChannelRow{"ItemIsLowered", "store-a", "STORE-A", false},
                      ChannelRow{"ChannelIsNotLowered", "Store-A", "Store-A", true},
                      ChannelRow{"DotIsLiteral", "storexa", "store.a", true},
                      ChannelRow{"NoList", "store-a", "", true}),
    [](const auto &info) { return std::string(info.param.name); });

struct VersionRow {
    const char *name;
    // The bounds are Json and not text because a bound may also be a number or null.
    Json min;
    Json max;
    bool kept;
};

class ContentVersions : public ContentRules, public ::testing::WithParamInterface<VersionRow> {};

TEST_P(ContentVersions, KeepsTheRecordInsideTheRange)
{
    // The app is 2.3.4 (ApiEnv's package information).
    const ContentRecord r =
        record({{"field_min_version", GetParam().min}, {"field_max_version", GetParam().max}});
    EXPECT_EQ(passesVersionRange(r), GetParam().kept);
    // The record has no app or channel list, so the combined filter must give the same answer as
    // the version check alone.
    EXPECT_EQ(passesContentFilters(r), GetParam().kept);
}

// Both bounds are inclusive, and versions are compared part by part as numbers: 2.3.4 lies between
// 1.0 and 10.0, although "10.0" sorts before "2.3.4" as text. The minimum given as the number 3 is
// read as a version too, and 2.3.4 is below it.
INSTANTIATE_TEST_SUITE_P(Versions, ContentVersions,
                         ::testing::Values(VersionRow{"NoBounds", "", "", true},
                                           VersionRow{"MinimumIsInclusive", "2.3.4", "", true},
                                           VersionRow{"BelowMinimum", "2.3.5", "", false},
                                           VersionRow{"MaximumIsInclusive", "", "2.3.4", true},
                                           VersionRow{"AboveMaximum", "", "2.3.3", false},
                                           VersionRow{"NumberMinimum", 3, nullptr, false},
                                           VersionRow{"Inside", "1.0", "10.0", true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ContentRules, ChosenFiltersAloneApply)
{
    setAppChannel(QStringLiteral("web"));
    // This record fails all three filters: its minimum 9.0 is above 2.3.4, its list names another
    // app, and it excludes the channel set above.
    const ContentRecord r = record(
        {{"field_min_version", "9.0"}, {"field_apps", "ruvo"}, {"field_exclude_channels", "web"}});
    EXPECT_FALSE(passesContentFilters(r));
    // A filter left out of the braces stays on. This call still has the app list and the channel
    // to refuse the record, the next one only the channel, and the last one nothing.
    EXPECT_FALSE(passesContentFilters(r, {.versionRange = false}));
    EXPECT_FALSE(passesContentFilters(r, {.versionRange = false, .appKey = false}));
    EXPECT_TRUE(passesContentFilters(
        r, {.versionRange = false, .appKey = false, .excludedChannels = false}));
}

struct TargetRow {
    const char *name;
    // Words separated by "|": user types, and the two admin words that restrict them.
    const char *target;
    bool admin;
    const char *type;
    // Whether a user with this admin flag and type is to get the record.
    bool targeted;
};

class ContentTargeting : public ContentRules, public ::testing::WithParamInterface<TargetRow> {};

TEST_P(ContentTargeting, FollowsTheAudience)
{
    const ContentRecord r = record({{"field_target", GetParam().target}});
    EXPECT_EQ(isRecordTargeted(r, GetParam().admin, QString::fromLatin1(GetParam().type)),
              GetParam().targeted);
}

// The admin words narrow the audience and admit nobody by themselves. "admin|free" needs a user
// who is both an administrator and free, so an administrator of type vip is left out.
// "admin_exclude|free" reaches free users unless they are administrators. "admin" alone names no
// user type and therefore reaches nobody, not even an administrator.
INSTANTIATE_TEST_SUITE_P(
    Audiences, ContentTargeting,
    ::testing::Values(TargetRow{"EmptyReachesNobody", "", false, "free", false},
                      TargetRow{"EmptyNotEvenAdmins", "", true, "free", false},
                      TargetRow{"FreeOfFreeOrGuest", "free|guest", false, "free", true},
                      TargetRow{"GuestOfFreeOrGuest", "free|guest", false, "guest", true},
                      TargetRow{"VipNotOfFreeOrGuest", "free|guest", false, "vip", false},
                      TargetRow{"AdminFreeToAdmin", "admin|free", true, "free", true},
                      TargetRow{"AdminFreeNotToOthers", "admin|free", false, "free", false},
                      TargetRow{"AdminFreeNotToAdminVip", "admin|free", true, "vip", false},
                      TargetRow{"ExcludeAdminsToFree", "admin_exclude|free", false, "free", true},
                      TargetRow{"ExcludeAdminsRefusesAdmin", "admin_exclude|free", true, "free",
                                false},
                      TargetRow{"AdminAloneToNobody", "admin", true, "free", false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ContentRules, AnAudienceSetFromTheLoaderCountsLikeItsText)
{
    // The audience may also come as an array instead of a text. It has to give the same answers as
    // "admin|free" does in the table above.
    const ContentRecord r = record({{"field_target", Json::array({"admin", "free"})}});
    EXPECT_TRUE(isRecordTargeted(r, true, QStringLiteral("free")));
    EXPECT_FALSE(isRecordTargeted(r, false, QStringLiteral("free")));
}

TEST_F(ContentRules, WithoutAScreenTreeTheUserIsAFreeNonAdministrator)
{
    // With no screens to ask, the audience falls back to fixed values: such a user gets records
    // for "free" and none that require an administrator.
    const ContentAudience audience = currentContentAudience();
    EXPECT_FALSE(audience.isAdmin);
    EXPECT_EQ(audience.userType, QStringLiteral("free"));
}

struct HtmlRow {
    const char *name;
    const char *text;
    const char *pattern; // nullptr: none configured
    bool html;
};

class ContentIsHtml : public ContentRules, public ::testing::WithParamInterface<HtmlRow> {};

TEST_P(ContentIsHtml, AnswersWhetherTheTextReadsAsHtml)
{
    // A null pattern leaves html_check_regex unset, so the built-in test decides.
    if (GetParam().pattern)
        configure({{"html_check_regex", QString::fromUtf8(GetParam().pattern)}});
    EXPECT_EQ(isHtml(QString::fromUtf8(GetParam().text)), GetParam().html);
}

// The built-in test looks for a closing tag: "</b>" is enough, while a lone "<br>" or "1 < 2" is
// not. The closing tag may carry attributes or run over a line end. A configured pattern takes its
// place and minds the case, so "<br>" is found in "line<br>line" but not in "line<BR>line". The
// pattern "(" does not compile and gives no, unlike the start page's url_regex, which falls back
// to its built-in pattern.
INSTANTIATE_TEST_SUITE_P(
    Texts, ContentIsHtml,
    ::testing::Values(HtmlRow{"ClosingTag", "a <b>bold</b> word", nullptr, true},
                      HtmlRow{"LoneBreakIsPlain", "line<br>line", nullptr, false},
                      HtmlRow{"LoneLessThan", "1 < 2", nullptr, false},
                      HtmlRow{"Empty", "", nullptr, false},
                      HtmlRow{"QuotedGreaterThan", R"(x</p data=">">)", nullptr, true},
                      HtmlRow{"ClosingTagOverLines", "<p>a\n</p\n>", nullptr, true},
                      HtmlRow{"ConfiguredPattern", "line<br>line", "<br>", true},
                      HtmlRow{"ConfiguredIsCaseSensitive", "line<BR>line", "<br>", false},
                      HtmlRow{"InvalidPatternIsNo", "<b>x</b>", "(", false},
                      HtmlRow{"EmptyPatternIsNo", "<b>x</b>", "", false}),
    [](const auto &info) { return std::string(info.param.name); });

struct PlainRow {
    const char *name;
    const char *html;
    const char *text;
};

class ContentPlainText : public ContentRules, public ::testing::WithParamInterface<PlainRow> {};

TEST_P(ContentPlainText, KeepsTheTextNodesOnly)
{
    EXPECT_EQ(htmlToPlainText(QString::fromUtf8(GetParam().html)),
              QString::fromUtf8(GetParam().text));
}

// Tags and comments disappear without leaving a space, so two paragraphs "one" and "two" come out
// as "onetwo". Character references are decoded, both decimal and hexadecimal: "&#20320;&#x597D;"
// becomes "你好".
INSTANTIATE_TEST_SUITE_P(
    Html, ContentPlainText,
    ::testing::Values(PlainRow{"EscapedAmpersand", "<p>Fish &amp; chips</p>", "Fish & chips"},
                      PlainRow{"CommentsAndTags", "<div>a<!-- note -->b<b>c</b></div>", "abc"},
                      PlainRow{"NumericReferences", "&#20320;&#x597D;", "你好"},
                      PlainRow{"PlainStaysPlain", "just text", "just text"},
                      PlainRow{"Empty", "", ""},
                      PlainRow{"UnclosedTags", "<p>one<p>two", "onetwo"}),
    [](const auto &info) { return std::string(info.param.name); });

struct LinkRow {
    const char *name;
    const char *value;
    // True when the value is markup whose href and src attributes are rewritten; false when the
    // whole value is a single link.
    bool htmlBody;
    bool official; // "official_web_domain" set
    // False keeps a value on the proxy even with an official site configured, as the media row
    // needs.
    bool mayUseOfficial;
    const char *expected;
};

class ContentLinks : public ContentRules, public ::testing::WithParamInterface<LinkRow> {
protected:
    // Every row shares this host and language; zh_hans is what puts "zh-hans" into the proxy links
    // made from "internal:".
    void SetUp() override
    {
        ContentRules::SetUp();
        useHost(QStringLiteral("http://api.test"));
        setCurrentLanguage(QStringLiteral("zh_hans"));
    }
};

TEST_P(ContentLinks, PointAtTheProxyOrTheOfficialSite)
{
    // The configured address has a path of its own, and the expected links do not contain it: only
    // the scheme and host are taken over.
    if (GetParam().official)
        configure(
            {{"official_web_domain", QStringLiteral("https://www.corvalen.example/ignored/path")}});
    // A value that is not markup loses its tags before it is judged as a link, so
    // "<b>/account</b>" is handled as "/account".
    EXPECT_EQ(rewriteWebContentLinks(QString::fromUtf8(GetParam().value), GetParam().htmlBody,
                                     GetParam().mayUseOfficial),
              QString::fromUtf8(GetParam().expected));
}

// In markup an href goes to the official site if one is set, while a src stays on the proxy.
// "/help" keeps its path in either place. "internal:faq" gets the language only on the proxy, as
// /proxy/web-content/zh-hans/faq, and becomes plain /faq on the official site. Only attributes
// written with double quotes and without spaces around "=" are touched. Addresses starting with
// "//" or with a scheme stay as they are.
INSTANTIATE_TEST_SUITE_P(
    Values, ContentLinks,
    ::testing::Values(
        LinkRow{"HrefSlashToOfficial", R"(<a href="/help">h</a>)", true, true, true,
                R"(<a href="https://www.corvalen.example/help">h</a>)"},
        LinkRow{"HrefInternalToOfficial", R"(<a href="internal:faq">h</a>)", true, true, true,
                R"(<a href="https://www.corvalen.example/faq">h</a>)"},
        LinkRow{"SrcSlashToProxy", R"(<img src="/p.png">)", true, true, true,
                R"(<img src="http://api.test/proxy/web-content/p.png">)"},
        LinkRow{"SrcInternalToProxyLanguage", R"(<img src="internal:p.png">)", true, true, true,
                R"(<img src="http://api.test/proxy/web-content/zh-hans/p.png">)"},
        LinkRow{"HrefSlashWithoutOfficial", R"(<a href="/help">h</a>)", true, false, true,
                R"(<a href="http://api.test/proxy/web-content/help">h</a>)"},
        LinkRow{"HrefInternalWithoutOfficial", R"(<a href="internal:faq">h</a>)", true, false, true,
                R"(<a href="http://api.test/proxy/web-content/zh-hans/faq">h</a>)"},
        LinkRow{"SingleQuotesUntouched", R"(<a href='/help'>h</a>)", true, true, true,
                R"(<a href='/help'>h</a>)"},
        LinkRow{"SpacesUntouched", R"(<a href = "/help">h</a>)", true, true, true,
                R"(<a href = "/help">h</a>)"},
        LinkRow{"ProtocolRelativeUntouched", R"(<img src="//cdn.test/p.png">)", true, true, true,
                R"(<img src="//cdn.test/p.png">)"},
        LinkRow{"AbsoluteUntouched", R"(<a href="https://x.test/">x</a>)", true, true, true,
                R"(<a href="https://x.test/">x</a>)"},
        LinkRow{
            "EveryAttribute", R"(<a href="/a">1</a><a href="/b"><img src="/c"></a>)", true, false,
            true,
            R"(<a href="http://api.test/proxy/web-content/a">1</a><a href="http://api.test/proxy/web-content/b"><img src="http://api.test/proxy/web-content/c"></a>)"},
        LinkRow{"MediaToProxyDespiteOfficial", "/m/a.png", false, true, false,
                "http://api.test/proxy/web-content/m/a.png"},
        LinkRow{"LinkToOfficial", "/account", false, true, true,
                "https://www.corvalen.example/account"},
        LinkRow{"LinkInternal", "internal:plans", false, true, true,
                "https://www.corvalen.example/plans"},
        LinkRow{"PlainValueLosesTags", "<b>/account</b>", false, false, true,
                "http://api.test/proxy/web-content/account"},
        LinkRow{"OtherValueUntouched", "https://x.test/a", false, true, true, "https://x.test/a"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ContentRules, OverTheCustomProtocolTheFastestWebHostIsTheProxy)
{
    const QString custom = QStringLiteral("tcp://127.0.0.1:9");
    useHost(custom);
    // The tcp address has to switch the client to its custom protocol; in any other mode the
    // choice among web hosts would not be tested.
    ASSERT_EQ(m_client->apiMode(), QStringLiteral("crv"));
    // The slow host is listed before the fast one, so choosing by position would give the wrong
    // address.
    m_client->hostState().hubHosts = {custom, QStringLiteral("http://slow.test"),
                                      QStringLiteral("http://fast.test")};
    for (const auto &[host, ms] : {std::pair{QStringLiteral("http://slow.test"), 90},
                                   std::pair{QStringLiteral("http://fast.test"), 20}}) {
        // entry returns a reference, so the lines below write into the client's own statistics.
        HostStat &stat = m_client->hostState().hostStats.entry(host);
        stat.host = host;
        stat.status = 1;
        stat.duration = ms;
    }
    // 20 ms beats 90 ms, so fast.test becomes the base. The custom host, though first in the list,
    // cannot serve a web link.
    EXPECT_EQ(rewriteWebContentLinks(QStringLiteral("/a.png")),
              QStringLiteral("http://fast.test/proxy/web-content/a.png"));
}

TEST_F(ContentRules, WithNeitherHostNorSiteLinksStayAsTheyAre)
{
    // No host and no official site have been set, so there is nothing to put in front of the path,
    // and it comes back unchanged, both as a single link and inside markup.
    EXPECT_EQ(rewriteWebContentLinks(QStringLiteral("/a.png")), QStringLiteral("/a.png"));
    EXPECT_EQ(rewriteWebContentLinks(QStringLiteral(R"(<img src="/a.png">)"), true),
              QStringLiteral(R"(<img src="/a.png">)"));
}

TEST_F(ContentRules, NonTextValuesAreNotRewritten)
{
    useHost(QStringLiteral("http://api.test"));
    // Null gives no value at all, which a caller can tell apart from a text.
    EXPECT_EQ(rewriteWebContentLinks(Json()), std::nullopt);
    // A number comes back as its text, without the proxy in front.
    EXPECT_EQ(rewriteWebContentLinks(Json(5)), QStringLiteral("5"));
    // A Json string is rewritten just like a plain text: "/x" gets the proxy address in front.
    EXPECT_EQ(rewriteWebContentLinks(Json("/x")),
              QStringLiteral("http://api.test/proxy/web-content/x"));
}

} // namespace webcontents_rules_test
