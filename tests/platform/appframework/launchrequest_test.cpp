/*
 * Checks how a launch is turned into a request and carried as one line of text. Tables of rows
 * cover which texts count as app links, which request a list of launch arguments gives, and which
 * received lines are refused. A separate test encodes requests and decodes them again, so that
 * both directions are held to the same format.
 */
#include <gtest/gtest.h>

#include "platform/appframework/launchrequest.h"
#include "tests/support/qtprinters.h"

using corvalen::platform::isAppLink;
using corvalen::platform::kMaxAppLinkLength;
using corvalen::platform::LaunchRequest;

namespace {

// A text and whether it counts as an app link.
struct LinkRow {
    const char *name;
    QString text;
    bool isLink;
};

class AppLinkTest : public ::testing::TestWithParam<LinkRow> {};

// Prints the text on failure, since the row's name alone doesn't show what was judged.
TEST_P(AppLinkTest, RecognisesAppLinks)
{
    EXPECT_EQ(isAppLink(GetParam().text), GetParam().isLink) << GetParam().text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Links, AppLinkTest,
    ::testing::Values(
        LinkRow{"path", QStringLiteral("corvalen://open/store?type=vip"), true},
        LinkRow{"upper_case_scheme", QStringLiteral("CORVALEN://open"), true},
        LinkRow{"push", QStringLiteral("corvalen://launch/push?push=share"), true},
        LinkRow{"other_scheme", QStringLiteral("https://corvalen.example/open"), false},
        LinkRow{"no_scheme", QStringLiteral("open/store"), false},
        LinkRow{"option", QStringLiteral("--lang=en"), false}, LinkRow{"empty", QString(), false},
        LinkRow{"control_character", QStringLiteral("corvalen://open\nreopen"), false},
        LinkRow{"invalid_escape", QStringLiteral("corvalen://open/%zz"), false},
        LinkRow{"longest", QStringLiteral("corvalen://a/") + QString(kMaxAppLinkLength - 13, u'x'),
                true},
        LinkRow{"too_long", QStringLiteral("corvalen://a/") + QString(kMaxAppLinkLength - 12, u'x'),
                false}),
    [](const auto &info) { return std::string(info.param.name); });

// A launch's arguments, without the program name, and the request they must give.
struct ArgumentsRow {
    const char *name;
    QStringList arguments;
    LaunchRequest expected;
};

class FromArgumentsTest : public ::testing::TestWithParam<ArgumentsRow> {};

TEST_P(FromArgumentsTest, TakesTheFirstAppLink)
{
    EXPECT_EQ(LaunchRequest::fromArguments(GetParam().arguments), GetParam().expected);
}

// Arguments without an app link are not an error: they ask for a reopen, as an empty list does.
// With two links the first wins and the second is dropped, and options before it are passed over.
INSTANTIATE_TEST_SUITE_P(
    Arguments, FromArgumentsTest,
    ::testing::Values(
        ArgumentsRow{"none", {}, LaunchRequest::reopen()},
        ArgumentsRow{"options_only", {QStringLiteral("--lang=zh_hans")}, LaunchRequest::reopen()},
        ArgumentsRow{"link",
                     {QStringLiteral("corvalen://open/faq")},
                     LaunchRequest::openLink(QStringLiteral("corvalen://open/faq"))},
        ArgumentsRow{"link_after_option",
                     {QStringLiteral("--lang=en"), QStringLiteral("corvalen://a"),
                      QStringLiteral("corvalen://b")},
                     LaunchRequest::openLink(QStringLiteral("corvalen://a"))},
        ArgumentsRow{
            "foreign_link", {QStringLiteral("https://example.com/")}, LaunchRequest::reopen()}),
    [](const auto &info) { return std::string(info.param.name); });

// Covers a request without an address, a link with a query and a link with percent escapes, which
// must come back equal.
TEST(LaunchRequestWire, RoundTrips)
{
    for (const LaunchRequest &request :
         {LaunchRequest::reopen(),
          LaunchRequest::openLink(QStringLiteral("corvalen://open/store?type=vip")),
          LaunchRequest::openLink(QStringLiteral("corvalen://open/%E4%B8%AD"))}) {
        const QByteArray line = request.encode();
        // The line end closes the request, so there must be exactly one and it must come last; a
        // second one would split the request in two.
        EXPECT_TRUE(line.endsWith('\n'));
        EXPECT_EQ(line.count('\n'), 1);
        // The line goes in with its line end still on. The decoded result is optional, so a
        // refusal also fails this comparison.
        EXPECT_EQ(LaunchRequest::decode(line), request) << line.toStdString();
    }
}

// A received line that must give no request at all.
struct MalformedRow {
    const char *name;
    QByteArray line;
};

class MalformedLineTest : public ::testing::TestWithParam<MalformedRow> {};

TEST_P(MalformedLineTest, IsRefused)
{
    EXPECT_FALSE(LaunchRequest::decode(GetParam().line).has_value());
}

// Each row breaks one rule: a word that isn't known, extra text after reopen, a link with no
// address or with another scheme, a carriage return inside the link, bytes that aren't UTF-8, or a
// second line after a valid first one.
INSTANTIATE_TEST_SUITE_P(
    Lines, MalformedLineTest,
    ::testing::Values(MalformedRow{"empty", ""}, MalformedRow{"unknown_word", "quit\n"},
                      MalformedRow{"reopen_with_extra", "reopen now\n"},
                      MalformedRow{"link_without_address", "link \n"},
                      MalformedRow{"link_foreign_scheme", "link file:///etc/passwd\n"},
                      MalformedRow{"link_with_line_break", "link corvalen://a\rb\n"},
                      MalformedRow{"not_utf8", "link corvalen://\xff\xfe\n"},
                      MalformedRow{"two_lines", "reopen\nreopen\n"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
