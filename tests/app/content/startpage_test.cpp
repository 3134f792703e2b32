// The start page: the address test, opening typed text, the bookmarks and their logos.
#include "app/content/startpage.h"
#include "tests/app/service/api_env.h"

using namespace corvalen::app;
using namespace corvalen::testing;

namespace startpage_test {

// Checks which typed texts count as addresses, using either the built-in pattern or one published
// through the shared RemoteConfig. Each table row becomes one test: the pattern is published if
// the row has one, then looksLikeUrl is asked about the text and compared with the row's flag. The
// order matters, because looksLikeUrl takes only the text and has to find the pattern itself.
class StartPageEnv : public ApiEnv {
protected:
    // Wraps the pairs in an outer "config" object before handing them to the shared RemoteConfig;
    // a key given twice keeps its last value.
    void configure(const QList<std::pair<const char *, QString>> &values)
    {
        Json config;
        config["config"] = Json::object();
        for (const auto &[key, value] : values)
            config["config"][key] = value.toStdString();
        RemoteConfig::shared().setRemoteConfig(config, QStringLiteral("en"));
    }
};

struct UrlRow {
    const char *name;
    const char *text;
    const char *pattern; // nullptr: not configured
    bool matches;
};

class StartPageLooksLikeUrl : public StartPageEnv, public ::testing::WithParamInterface<UrlRow> {};

TEST_P(StartPageLooksLikeUrl, FollowsThePattern)
{
    // A null pattern leaves url_regex out altogether, so those rows test the built-in pattern.
    if (GetParam().pattern)
        configure({{"url_regex", QString::fromUtf8(GetParam().pattern)}});
    EXPECT_EQ(looksLikeUrl(QString::fromUtf8(GetParam().text)), GetParam().matches);
}

// The built-in pattern has to cover the whole text: "example.com/a b" is refused although it
// begins like an address. A configured pattern may match anywhere but minds the case, so "hi\\."
// is found in "say hi.there" and not in "HI.there". The pattern "([" does not compile, and the
// built-in one answers instead: yes for example.com, no for "foo bar".
INSTANTIATE_TEST_SUITE_P(
    Texts, StartPageLooksLikeUrl,
    ::testing::Values(UrlRow{"BareHost", "example.com", nullptr, true},
                      UrlRow{"HostPathQuery", "example.com/a?b", nullptr, true},
                      UrlRow{"SubdomainsAndDash", "a-b.c.example.org", nullptr, true},
                      UrlRow{"IpPortPathQuery", "10.0.0.1:8080/x?y=1#z", nullptr, true},
                      UrlRow{"FragmentOnly", "example.com#top", nullptr, true},
                      UrlRow{"Empty", "", nullptr, false},
                      UrlRow{"Space", "foo bar", nullptr, false},
                      UrlRow{"SpaceInPath", "example.com/a b", nullptr, false},
                      UrlRow{"NoDot", "localhost", nullptr, false},
                      UrlRow{"OneLetterTld", "example.c", nullptr, false},
                      UrlRow{"DigitTld", "example.c0m", nullptr, false},
                      UrlRow{"PortTooLong", "example.com:123456", nullptr, false},
                      UrlRow{"ThreeNumberGroups", "1.2.3", nullptr, false},
                      UrlRow{"Ampersand", "a&b#c", nullptr, false},
                      UrlRow{"WithScheme", "https://example.com", nullptr, false},
                      UrlRow{"TrailingNewline", "example.com\n", nullptr, false},
                      UrlRow{"UpperCaseHost", "EXAMPLE.COM", nullptr, true},
                      UrlRow{"UnanchoredMatchesAnywhere", "say hi.there", "hi\\.", true},
                      UrlRow{"ConfiguredIsCaseSensitive", "HI.there", "hi\\.", false},
                      UrlRow{"NeverMatching", "example.com", "(?!)", false},
                      UrlRow{"EmptyPatternMatchesNothing", "example.com", "", false},
                      UrlRow{"BrokenPatternFallsBack", "example.com", "([", true},
                      UrlRow{"BrokenPatternFallsBackRejects", "foo bar", "([", false}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace startpage_test
