// Launch parameters from the clipboard, the run's source, the requests that carry them.
#include <QClipboard>
#include <QGuiApplication>

#include "app/foundation/launchparameters.h"
#include "app/shell/startup.h"
#include "tests/app/service/api_env.h"

using namespace corvalen::app;
using namespace corvalen::testing;

namespace launchparameters_test {

// Puts text on the clipboard, has readLaunchParameters() turn it into query pairs, and checks the
// pairs, the run's source and the request bodies built from them. The pairs and the startup
// progress are shared state behind free functions, so the fixture resets both before a test, and
// resets the pairs and clears the clipboard after it. Tests that need parameters call
// readClipboard() first, because applyLaunchSource() and buildRequestBody() are given no text and
// work from what that read left behind. The percent decoder has its own table, which needs neither
// the clipboard nor the fixture.
class LaunchEnv : public ApiEnv {
protected:
    void SetUp() override
    {
        ApiEnv::SetUp();
        resetLaunchParametersForTesting();
        resetStartupProgressForTesting();
    }
    void TearDown() override
    {
        resetLaunchParametersForTesting();
        QGuiApplication::clipboard()->clear();
        ApiEnv::TearDown();
    }
    void readClipboard(const QString &text)
    {
        QGuiApplication::clipboard()->setText(text);
        // An ASSERT in a helper leaves only the helper: a failed read is recorded, but the calling
        // test goes on.
        ASSERT_TRUE(runTask(readLaunchParameters()));
    }
};

using Pairs = std::vector<std::pair<const char *, const char *>>;

struct ReadCase {
    const char *name;
    const char *clipboard; // UTF-8
    Pairs expected;
    // False when percent-decoding fails and the pairs are taken from the raw text instead.
    bool decoded;
};

class LaunchRead : public LaunchEnv, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(LaunchRead, KeepsTheQueryPairsOfTheClipboard)
{
    readClipboard(QString::fromUtf8(GetParam().clipboard));
    QHash<QString, QString> expected;
    for (const auto &[key, value] : GetParam().expected)
        expected.insert(QString::fromUtf8(key), QString::fromUtf8(value));
    // Whole hashes are compared, so a pair too many fails just like a missing one.
    EXPECT_EQ(launchParameters(), expected);
    // A text that does not decode is reported (progress 11) and read as it is.
    EXPECT_EQ(launchTextDecoded(), GetParam().decoded);
    // Expected for the undecodable rows too: a bad text does not keep the startup from reaching
    // this step.
    EXPECT_EQ(startupProgress(), 13);
}

// The query starts after the last question mark that comes before the first equals sign:
// "a?b?c=1&d=2" starts at "c", while the second mark in "x?k=v?w&z=1" stays in the value. Decoding
// comes before whitespace removal, so "a+b%20c" first becomes "a+b c" and then "a+bc"; the plus is
// never read as a space. A piece without an equals sign or with an empty key gives no pair.
INSTANTIATE_TEST_SUITE_P(
    Table, LaunchRead,
    ::testing::Values(ReadCase{"downloadLink", "https://get.corvalen.test/dl?source=abc&channel=x",
                               Pairs{{"source", "abc"}, {"channel", "x"}}, true},
                      ReadCase{"lastQuestionMarkBeforeEquals", "a?b?c=1&d=2",
                               Pairs{{"c", "1"}, {"d", "2"}}, true},
                      ReadCase{"questionMarkAfterEqualsStays", "x?k=v?w&z=1",
                               Pairs{{"k", "v?w"}, {"z", "1"}}, true},
                      ReadCase{"whitespaceRemoved", " so urce = a b \n&\tk=v",
                               Pairs{{"source", "ab"}, {"k", "v"}}, true},
                      ReadCase{"emptyKeySkippedEmptyValueKept", "=x&key=&plain", Pairs{{"key", ""}},
                               true},
                      ReadCase{"laterKeyWins", "k=1&k=2", Pairs{{"k", "2"}}, true},
                      ReadCase{"plusStaysEscapesDecode", "q=a+b%20c%E4%BD%A0",
                               Pairs{{"q", "a+bc\xE4\xBD\xA0"}}, true},
                      ReadCase{"noEqualsNoPairs", "just some text", Pairs{}, true},
                      ReadCase{"emptyClipboard", "", Pairs{}, true},
                      ReadCase{"badEscapeKeepsRawText", "k=100%&s=%zz",
                               Pairs{{"k", "100%"}, {"s", "%zz"}}, false},
                      ReadCase{"badUtf8KeepsRawText", "k=%C3%28", Pairs{{"k", "%C3%28"}}, false}),
    [](const auto &info) { return std::string(info.param.name); });

struct DecodeCase {
    const char *name;
    const char *text;
    std::optional<QString> decoded;
};

class LaunchDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(LaunchDecode, FailsOnBadEscapesAndBadUtf8)
{
    // The optionals are compared, so a bad text has to give nullopt; an empty string would not
    // pass.
    EXPECT_EQ(percentDecodeUtf8(QString::fromUtf8(GetParam().text)), GetParam().decoded);
}

// Hex digits count in either case. The last three rows have valid escapes but bad bytes: C3 needs
// a continuation byte and 28 is none, E4 BD lacks its third byte, and C0 AF is a two-byte form of
// a slash, which UTF-8 forbids.
INSTANTIATE_TEST_SUITE_P(
    Table, LaunchDecode,
    ::testing::Values(DecodeCase{"plain", "a+b", QStringLiteral("a+b")},
                      DecodeCase{"escapes", "%41%2b%e4%bd%a0", QString::fromUtf8("A+\xE4\xBD\xA0")},
                      DecodeCase{"nonAsciiKept", "\xC3\xA9%20", QString::fromUtf8("\xC3\xA9 ")},
                      DecodeCase{"truncatedEscape", "abc%4", std::nullopt},
                      DecodeCase{"percentAtEnd", "abc%", std::nullopt},
                      DecodeCase{"notHex", "%g1", std::nullopt},
                      DecodeCase{"invalidSequence", "%C3%28", std::nullopt},
                      DecodeCase{"truncatedSequence", "%E4%BD", std::nullopt},
                      DecodeCase{"overlongSlash", "%C0%AF", std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

struct SourceCase {
    const char *name;
    const char *clipboard;
    // What appSource() must return afterwards; rows whose value is refused or absent expect the
    // default "corvalen".
    const char *source;
};

class LaunchSource : public LaunchEnv, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(LaunchSource, BecomesTheRunsSourceOnlyAsAPlainName)
{
    readClipboard(QString::fromUtf8(GetParam().clipboard));
    // Takes the source from the pairs the read above stored, so the order of the two calls
    // matters.
    applyLaunchSource();
    EXPECT_EQ(appSource(), QString::fromUtf8(GetParam().source));
    // For this run only: nothing is stored.
    EXPECT_FALSE(m_store->containsKey(QStringLiteral("resetSource")));
}

// Letters, digits, dash and underscore pass. A dot, slash, brace or bar, or an empty value, leaves
// the default in place; the exact length limit is checked in the test below.
INSTANTIATE_TEST_SUITE_P(
    Table, LaunchSource,
    ::testing::Values(
        SourceCase{"plainName", "x?source=abc", "abc"},
        SourceCase{"dashAndUnderscore", "source=Ab_c-9", "Ab_c-9"},
        SourceCase{"pathIgnored", "source=../x", "corvalen"},
        SourceCase{"placeholderIgnored", "source={{lang}}", "corvalen"},
        SourceCase{"separatorIgnored", "source=a|b", "corvalen"},
        SourceCase{"emptyIgnored", "source=", "corvalen"},
        SourceCase{"tooLongIgnored",
                   "source=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                   "corvalen"},
        SourceCase{"noSource", "channel=x", "corvalen"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(LaunchEnv, SixtyFourCharactersStillCount)
{
    const QString name(64, QLatin1Char('s'));
    EXPECT_TRUE(isPlainSourceName(name));
    EXPECT_FALSE(isPlainSourceName(name + QLatin1Char('s')));
}

TEST_F(LaunchEnv, RequestsCarryThePairsTheConfigurationNames)
{
    // The setting is a list of pair names split at the bars. "missing" has no pair on the
    // clipboard, so its key must stay out of the body.
    RemoteConfig::shared().setRemoteConfig(
        Json{{"config", {{"req_append_clipboard_data", "ref|source|missing"}}}},
        QStringLiteral("en"));
    readClipboard(QStringLiteral("https://dl.test/?ref=r%201&source=abc&other=o"));
    const std::optional<Json> body = m_client->buildRequestBody(ApiRequestOptions{});
    ASSERT_TRUE(body);
    // "r%201" decodes to "r 1" and then loses its space. An absent key would give the empty
    // default and fail the comparison.
    EXPECT_EQ(body->value("ref", std::string()), "r1");
    // applyLaunchSource() is not called in this test, so "abc" gets here as a clipboard pair and
    // not as the run's source.
    EXPECT_EQ(body->value("source", std::string()), "abc");
    EXPECT_FALSE(body->contains("other"));
    EXPECT_FALSE(body->contains("missing"));
}

TEST_F(LaunchEnv, SettingChannelAndSourceStoresOnlyWhatIsGiven)
{
    // The null source means "not given": its key is not written, while the channel takes effect at
    // once, is stored, and goes out with the next request body.
    ASSERT_TRUE(runTask(setChannelAndSource(QStringLiteral("c2"), QString())));
    EXPECT_EQ(appChannel(), QStringLiteral("c2"));
    EXPECT_EQ(m_store->getString(QStringLiteral("resetChannel")), QStringLiteral("c2"));
    EXPECT_FALSE(m_store->containsKey(QStringLiteral("resetSource")));
    const std::optional<Json> body = m_client->buildRequestBody(ApiRequestOptions{});
    ASSERT_TRUE(body);
    EXPECT_EQ(body->value("channel", std::string()), "c2");
}

} // namespace launchparameters_test
