// The account input rules over configured and built-in patterns: tests that match
// anywhere, phone normalisation and prefix, account classification, the length rule and
// the e-mail domain suggestions.
#include <functional>

#include <QByteArray>
#include <QRegularExpression>
#include <QtGlobal>

#include <gtest/gtest.h>

#include "app/account/state/inputrules.h"
#include "app/foundation/remoteconfig.h"
#include "tests/support/qtprinters.h"

using namespace corvalen::app;

namespace inputrules_test {

using Json = nlohmann::ordered_json;

// Each table row here holds an input, the configuration it needs and the answer expected from one
// account input rule. The rule suites load the row's configuration into the shared RemoteConfig,
// call the rule through a std::function and compare the result. RemoteConfig::shared() is state
// that outlives a test, so configuration is reset before a row's values go in and again in
// TearDown. The pattern suite needs no configuration, because the pattern text is passed straight
// to the translating function. The last two tests use no fixture: one depends on the defaults
// being in force, the other cleans up after itself.
class InputRulesBase {
protected:
    // Resets first, so that a key set by an earlier row cannot survive into this one. The row's
    // object is then wrapped under "config", which is why rows write only the inner keys:
    // {"phone_regex": ""} goes in as {"config": {"phone_regex": ""}}.
    static void configure(const Json &config)
    {
        RemoteConfig::shared().resetForTesting();
        RemoteConfig::shared().setRemoteConfig(Json{{"config", config}}, QStringLiteral("en"));
    }
    // Puts the shared object back to its unconfigured state, which tests without this base also
    // depend on.
    static void forget() { RemoteConfig::shared().resetForTesting(); }
};

// Not every test configures anything: the defaults hold then.
const Json kNoConfig = Json::object();
// 11 digits of a mobile number.
const QString kMobile = QStringLiteral("13800138000");

// One yes-or-no question. What true means depends on the rule: for isInvalidInput it is a refusal,
// for the other three an acceptance.
struct TestCase {
    const char *name;
    // The type-erased call lets rows for four different rules stand in one table and run through
    // one test body.
    std::function<bool(const QString &)> rule;
    // Holds the inner keys only; configure() adds the enclosing "config" object.
    Json config;
    QString input;
    bool expected;
};

class InputTests : public InputRulesBase, public ::testing::TestWithParam<TestCase> {
protected:
    // GoogleTest runs this after a failed expectation too, so a failing row does not pass its
    // patterns on to the next test.
    void TearDown() override { forget(); }
};

// The rules take nothing but the text, so the row's configuration has to be in place before the
// call. The input is printed on failure because two differing booleans would not show which text
// was judged.
TEST_P(InputTests, AnswerAsConfigured)
{
    const TestCase &c = GetParam();
    configure(c.config);
    EXPECT_EQ(c.rule(c.input), c.expected) << c.input.toStdString();
}

// The lambdas give the rules the single signature that TestCase::rule stores. This one answers
// true for text to be refused, so its rows read the other way round from those of the three below.
const auto kInvalid = [](const QString &t) { return isInvalidInput(t); };
const auto kEmail = [](const QString &t) { return isValidEmail(t); };
const auto kPhone = [](const QString &t) { return isValidPhone(t); };
const auto kLength = [](const QString &t) { return hasValidCredentialLength(t); };

// A missing, null or unparsable pattern falls back to the default, while an empty string switches
// the rule off. Off means false for all three configurable rules: nothing is invalid, but no
// e-mail or phone is valid either. A configured pattern replaces the default: with "[<>]", "ab#cd"
// passes. The input "([ann" shows that the broken pattern "([" is not tried as literal text, since
// it would then match. Both length bounds are inclusive: 6 and 32 pass, 5 and 33 fail. The row
// names become test names, so they must be unique and free of punctuation.
INSTANTIATE_TEST_SUITE_P(
    Rules, InputTests,
    ::testing::Values(
        TestCase{"InvalidHashInside", kInvalid, kNoConfig, QStringLiteral("ab#cd"), true},
        TestCase{"InvalidAmpersandAtEnd", kInvalid, kNoConfig, QStringLiteral("abc&"), true},
        TestCase{"InvalidSemicolonAtStart", kInvalid, kNoConfig, QStringLiteral(";abc"), true},
        TestCase{"InvalidPlainText", kInvalid, kNoConfig, QStringLiteral("abc-def_1"), false},
        TestCase{"InvalidEmptyText", kInvalid, kNoConfig, QString(), false},
        TestCase{"InvalidSwitchedOff",
                 kInvalid,
                 {{"invalid_input_regex", ""}},
                 QStringLiteral("ab#cd"),
                 false},
        TestCase{"InvalidConfigured",
                 kInvalid,
                 {{"invalid_input_regex", "[<>]"}},
                 QStringLiteral("a<b"),
                 true},
        TestCase{"InvalidConfiguredIgnoresDefault",
                 kInvalid,
                 {{"invalid_input_regex", "[<>]"}},
                 QStringLiteral("ab#cd"),
                 false},
        TestCase{"InvalidNullIsDefault",
                 kInvalid,
                 {{"invalid_input_regex", nullptr}},
                 QStringLiteral("a;b"),
                 true},
        TestCase{"InvalidBrokenIsDefault",
                 kInvalid,
                 {{"invalid_input_regex", "[#"}},
                 QStringLiteral("a&b"),
                 true},
        TestCase{"EmailDotsAndPlus", kEmail, kNoConfig,
                 QStringLiteral("first.last+tag@mail.example.com"), true},
        TestCase{"EmailEitherCase", kEmail, kNoConfig, QStringLiteral("Ann.Lee@Example.COM"), true},
        TestCase{"EmailDomainWithoutDot", kEmail, kNoConfig, QStringLiteral("ann@localhost"),
                 false},
        TestCase{"EmailTrailingLineBreak", kEmail, kNoConfig, QStringLiteral("ann@example.com\n"),
                 false},
        TestCase{"EmailEmpty", kEmail, kNoConfig, QString(), false},
        TestCase{"EmailSwitchedOff",
                 kEmail,
                 {{"email_regex", ""}},
                 QStringLiteral("ann@example.com"),
                 false},
        TestCase{"EmailUnanchoredMatchesAnywhere",
                 kEmail,
                 {{"email_regex", "@corp\\."}},
                 QStringLiteral("x@corp.example"),
                 true},
        TestCase{"EmailBrokenIsDefaultAccepting",
                 kEmail,
                 {{"email_regex", "(["}},
                 QStringLiteral("ann@example.com"),
                 true},
        TestCase{"EmailBrokenIsDefaultRefusing",
                 kEmail,
                 {{"email_regex", "(["}},
                 QStringLiteral("([ann"),
                 false},
        TestCase{"PhoneSpacedWithCountryCode", kPhone, kNoConfig,
                 QStringLiteral("+86 138 0013 8000"), true},
        TestCase{"PhoneSixteenDigits", kPhone, kNoConfig, QStringLiteral("1234567890123456"), true},
        TestCase{"PhoneSeventeenDigits", kPhone, kNoConfig, QStringLiteral("12345678901234567"),
                 false},
        TestCase{"PhoneHyphens", kPhone, kNoConfig, QStringLiteral("138-0013-8000"), false},
        // JavaScript's \s: no-break and ideographic spaces are white space too.
        TestCase{"PhoneNoBreakSpaces", kPhone, kNoConfig,
                 QStringLiteral("+86\u00A0138\u00A00013\u00A08000"), true},
        TestCase{"PhoneIdeographicSpaces", kPhone, kNoConfig,
                 QStringLiteral("138\u30000013\u30008000"), true},
        TestCase{"PhoneZeroWidthSpaceIsNoSpace", kPhone, kNoConfig, QStringLiteral("138\u200B0013"),
                 false},
        TestCase{"PhoneLetters", kPhone, kNoConfig, QStringLiteral("138abc"), false},
        TestCase{"PhoneSwitchedOff", kPhone, {{"phone_regex", ""}}, kMobile, false},
        TestCase{"LengthFive", kLength, kNoConfig, QStringLiteral("abcde"), false},
        TestCase{"LengthSix", kLength, kNoConfig, QStringLiteral("abcdef"), true},
        TestCase{"LengthThirtyTwo", kLength, kNoConfig, QString(32, u'x'), true},
        TestCase{"LengthThirtyThree", kLength, kNoConfig, QString(33, u'x'), false},
        // Three characters outside the BMP are six UTF-16 units.
        TestCase{"LengthCountsUtf16Units", kLength, kNoConfig,
                 QStringLiteral("\U0001F600\U0001F600\U0001F600"), true}),
    [](const auto &info) { return std::string(info.param.name); });

// Patterns as JavaScript reads them: its white space for \s and \S, outside and inside
// a class, "$" only at the very end, "." short of every line terminator, and \uXXXX as
// the code unit it names.
struct DialectCase {
    // Becomes the test's name through the generator at the end of the table.
    const char *name;
    // The text passes through C++ escaping first, so "\\s" here is the pattern \s. It is read as
    // UTF-8, which lets a row put a real no-break space inside a class.
    const char *pattern;
    // A QString rather than bytes, so that a row can hold exact UTF-16 units, such as a lone
    // U+0012.
    QString input;
    bool matches;
};

// Has no InputRulesBase, because its rows configure nothing and there is nothing to reset
// afterwards.
class PatternDialect : public ::testing::TestWithParam<DialectCase> {};

// Checks the translated pattern by what it matches, not by its text, so the translation may be
// written differently as long as the matches stay the same.
TEST_P(PatternDialect, MatchesAsJavaScriptDoes)
{
    const DialectCase &c = GetParam();
    // No pattern options are passed, so the JavaScript behaviour has to come entirely from the
    // translated text.
    const QRegularExpression re(javaScriptPatternDialect(QString::fromUtf8(c.pattern)));
    // This must stop the test: an invalid QRegularExpression matches nothing, so the rows that
    // expect false would pass without having tested anything.
    ASSERT_TRUE(re.isValid()) << re.errorString().toStdString();
    // Prints the translated pattern on failure, since that is what was run and it can differ from
    // the row's own.
    EXPECT_EQ(re.match(c.input).hasMatch(), c.matches) << re.pattern().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, PatternDialect,
    ::testing::Values(
        DialectCase{"SpaceIsNoBreakSpace", "^a\\sb$", QStringLiteral("a\u00A0b"), true},
        DialectCase{"SpaceIsLineSeparator", "^a\\sb$", QStringLiteral("a\u2028b"), true},
        DialectCase{"SpaceIsByteOrderMark", "^a\\sb$", QStringLiteral("a\uFEFFb"), true},
        DialectCase{"SpaceIsNoLetter", "^a\\sb$", QStringLiteral("axb"), false},
        DialectCase{"NonSpaceRefusesIdeographicSpace", "^a\\Sb$", QStringLiteral("a\u3000b"),
                    false},
        DialectCase{"NonSpaceTakesALetter", "^a\\Sb$", QStringLiteral("axb"), true},
        DialectCase{"SpaceInAClass", "^[\\s-]+$", QStringLiteral("-\u3000-"), true},
        DialectCase{"SpaceInANegatedClass", "^[^\\s]+$", QStringLiteral("ab\u00A0"), false},
        DialectCase{"NonSpaceInAClassTakesAListedSpace", "^[\\S\u00A0]+$",
                    QStringLiteral("a\u00A0b"), true},
        DialectCase{"NonSpaceInAClassRefusesOtherSpaces", "^[\\Sx]+$", QStringLiteral("a\u3000b"),
                    false},
        DialectCase{"NegatedNonSpaceIsAnUnlistedSpace", "^[^\\S\\t]$", QStringLiteral("\u3000"),
                    true},
        DialectCase{"NegatedNonSpaceRefusesAListedSpace", "^[^\\S\\t]$", QStringLiteral("\t"),
                    false},
        DialectCase{"NegatedNonSpaceRefusesALetter", "^[^\\S\\t]$", QStringLiteral("a"), false},
        DialectCase{"EndIsTheVeryEnd", "b$", QStringLiteral("ab\n"), false},
        DialectCase{"DollarInAClassIsADollar", "^[$]$", QStringLiteral("$"), true},
        DialectCase{"EscapedBracketIsNoClass", "^\\[\\s\\]$", QStringLiteral("[\u00A0]"), true},
        DialectCase{"DotRefusesLineFeed", "^a.b$", QStringLiteral("a\nb"), false},
        DialectCase{"DotRefusesCarriageReturn", "^a.b$", QStringLiteral("a\rb"), false},
        DialectCase{"DotRefusesLineSeparator", "^a.b$", QStringLiteral("a\u2028b"), false},
        DialectCase{"DotRefusesParagraphSeparator", "^a.b$", QStringLiteral("a\u2029b"), false},
        DialectCase{"DotTakesALetter", "^a.b$", QStringLiteral("axb"), true},
        DialectCase{"DotTakesATab", "^a.b$", QStringLiteral("a\tb"), true},
        DialectCase{"DotRepeatedStopsAtALineTerminator", "^.+$", QStringLiteral("ab\rcd"), false},
        DialectCase{"DotInAClassIsADot", "^[.]$", QStringLiteral("."), true},
        DialectCase{"DotInAClassIsNoWildcard", "^[.]$", QStringLiteral("x"), false},
        DialectCase{"EscapedDotIsADot", "^a\\.b$", QStringLiteral("a.b"), true},
        DialectCase{"UnitEscapeIsALetter", "^\\u0041$", QStringLiteral("A"), true},
        DialectCase{"UnitEscapeIsThatLetterOnly", "^\\u0041$", QStringLiteral("B"), false},
        DialectCase{"UnitEscapeIsAnAccentedLetter", "^\\u00e9$", QStringLiteral("\u00e9"), true},
        DialectCase{"UnitEscapeInCapitals", "^\\u00E9$", QStringLiteral("\u00e9"), true},
        DialectCase{"UnitEscapeIsTheLineSeparator", "^a\\u2028b$", QStringLiteral("a\u2028b"),
                    true},
        DialectCase{"UnitEscapesInAClassRange", "^[\\u0041-\\u005A]+$", QStringLiteral("ABZ"),
                    true},
        DialectCase{"UnitEscapesInAClassRangeRefuseOthers", "^[\\u0041-\\u005A]+$",
                    QStringLiteral("AbZ"), false},
        DialectCase{"UnitEscapePairIsItsCharacter", "^\\ud83d\\ude00$",
                    QStringLiteral("\U0001F600"), true},
        DialectCase{"ShortUnitEscapeIsTheLetterU", "^\\u12$", QStringLiteral("u12"), true},
        DialectCase{"ShortUnitEscapeIsNoCodeUnit", "^\\u12$", QString(QChar(0x12)), false},
        DialectCase{"ShortUnitEscapeInAClass", "^[\\u12]+$", QStringLiteral("u21"), true},
        DialectCase{"EscapedBackslashBeforeU", "^\\\\u0041$", QStringLiteral("\\u0041"), true}),
    [](const auto &info) { return std::string(info.param.name); });

// The counterpart of TestCase for rules that turn one text into another.
struct TextCase {
    const char *name;
    std::function<QString(const QString &)> rule;
    Json config;
    QString input;
    // QString's comparison treats null and empty as equal, so a row expecting QString() accepts
    // either.
    QString expected;
};

// A fixture of its own because a parameterised fixture is bound to one row type; the configuration
// handling is the same as in InputTests.
class InputTexts : public InputRulesBase, public ::testing::TestWithParam<TextCase> {
protected:
    void TearDown() override { forget(); }
};

// Follows the same order as the yes-or-no test: configuration first, then the call that reads it.
TEST_P(InputTexts, BecomeWhatIsSent)
{
    const TextCase &c = GetParam();
    configure(c.config);
    EXPECT_EQ(c.rule(c.input), c.expected);
}

// Normalising and prefixing are checked apart, so a failure shows which of the two steps went
// wrong.
const auto kNormalize = [](const QString &t) { return normalizePhone(t); };
const auto kPrepend = [](const QString &t) { return prependPhoneCode(t); };
// classifyAccount gives two results at once. This lambda and the next pick one each, so the kind
// and the text to send are compared in separate rows.
const auto kType = [](const QString &t) { return classifyAccount(t).type; };
const auto kAccount = [](const QString &t) { return classifyAccount(t).account; };

// Normalising leaves the digits and drops one leading 86: "+86 138 0013 8000" becomes 13800138000,
// and "868613" becomes "8613", not "13". Prefixing works on the normalised number, so a typed 86
// is not doubled, but another country's code stays: "+1 415 555 0100" gives 14155550100 and then
// 8614155550100. An empty formatting pattern leaves the text untouched, spaces and plus sign
// included. Classification depends on the phone rule: "12345678" is a phone sent as "8612345678",
// yet a username once phone_regex is empty.
INSTANTIATE_TEST_SUITE_P(
    Phones, InputTexts,
    ::testing::Values(TextCase{"NormalizePlusCountryCodeAndSpaces", kNormalize, kNoConfig,
                               QStringLiteral("+86 138 0013 8000"), kMobile},
                      TextCase{"NormalizeCountryCodeAndDigits", kNormalize, kNoConfig,
                               QStringLiteral("8613800138000"), kMobile},
                      TextCase{"NormalizeDigitsWithSpaces", kNormalize, kNoConfig,
                               QStringLiteral("138 0013 8000"), kMobile},
                      TextCase{"NormalizeSplitCountryCode", kNormalize, kNoConfig,
                               QStringLiteral("(8) 6-138"), QStringLiteral("138")},
                      TextCase{"NormalizeOnlyOneLeadingCode", kNormalize, kNoConfig,
                               QStringLiteral("868613"), QStringLiteral("8613")},
                      TextCase{"NormalizeOtherCountryKeepsDigits", kNormalize, kNoConfig,
                               QStringLiteral("+1 415 555 0100"), QStringLiteral("14155550100")},
                      TextCase{"NormalizeEmpty", kNormalize, kNoConfig, QString(), QString()},
                      TextCase{"NormalizeSwitchedOff",
                               kNormalize,
                               {{"phone_formatting_regex", ""}},
                               QStringLiteral("+86 138"),
                               QStringLiteral("+86 138")},
                      TextCase{"NormalizeBrokenIsDefault",
                               kNormalize,
                               {{"phone_formatting_regex", "(\\D"}},
                               QStringLiteral("+86 138 0013 8000"),
                               kMobile},
                      TextCase{"PrependDefault", kPrepend, kNoConfig,
                               QStringLiteral("+86 138 0013 8000"), QStringLiteral("86") + kMobile},
                      TextCase{"PrependConfiguredOne",
                               kPrepend,
                               {{"phone_prepend", "1"}},
                               QStringLiteral("138 0013 8000"),
                               QStringLiteral("1") + kMobile},
                      TextCase{"PrependConfiguredEmpty",
                               kPrepend,
                               {{"phone_prepend", ""}},
                               QStringLiteral("+86 138 0013 8000"),
                               kMobile},
                      TextCase{"PrependOtherCountryStillPrefixed", kPrepend, kNoConfig,
                               QStringLiteral("+1 415 555 0100"), QStringLiteral("8614155550100")},
                      TextCase{"ClassifyLetters", kType, kNoConfig, QStringLiteral("annlee"),
                               QStringLiteral("username")},
                      TextCase{"ClassifyLettersSentAsTyped", kAccount, kNoConfig,
                               QStringLiteral("annlee"), QStringLiteral("annlee")},
                      TextCase{"ClassifyEmail", kType, kNoConfig, QStringLiteral("ann@example.com"),
                               QStringLiteral("email")},
                      TextCase{"ClassifyEmailSentAsTyped", kAccount, kNoConfig,
                               QStringLiteral("ann@example.com"),
                               QStringLiteral("ann@example.com")},
                      TextCase{"ClassifyEightDigits", kType, kNoConfig, QStringLiteral("12345678"),
                               QStringLiteral("phone")},
                      TextCase{"ClassifyEightDigitsSentPrefixed", kAccount, kNoConfig,
                               QStringLiteral("12345678"), QStringLiteral("8612345678")},
                      TextCase{"ClassifyPhoneWithConfiguredPrefix",
                               kAccount,
                               {{"phone_prepend", "1"}},
                               QStringLiteral("+86 138 0013 8000"),
                               QStringLiteral("1") + kMobile},
                      TextCase{"ClassifyPhoneSwitchedOffIsUsername",
                               kType,
                               {{"phone_regex", ""}},
                               QStringLiteral("12345678"),
                               QStringLiteral("username")}),
    [](const auto &info) { return std::string(info.param.name); });

struct SuggestionCase {
    const char *name;
    Json config;
    // Order counts, because QStringList compares element by element; the rows therefore also fix
    // the order in which domains are offered.
    QStringList expected;
};

// Adds only the reset after each row; the whitelist itself comes from the row's configuration.
class EmailSuggestions : public InputRulesBase, public ::testing::TestWithParam<SuggestionCase> {
protected:
    void TearDown() override { forget(); }
};

// The function takes no argument, so the configuration set just before is the only input a row
// has.
TEST_P(EmailSuggestions, FollowTheWhitelist)
{
    configure(GetParam().config);
    EXPECT_EQ(emailDomainSuggestions(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Whitelists, EmailSuggestions,
    ::testing::Values(
        SuggestionCase{"Missing", kNoConfig, defaultEmailDomainSuggestions()},
        SuggestionCase{"Null", {{"email_whitelist", nullptr}}, defaultEmailDomainSuggestions()},
        SuggestionCase{"Grouped",
                       {{"email_whitelist", "@(corp.example|mail.example)"}},
                       {QStringLiteral("@corp.example"), QStringLiteral("@mail.example")}},
        SuggestionCase{"BareList",
                       {{"email_whitelist", "corp.example|mail.example"}},
                       {QStringLiteral("@corp.example"), QStringLiteral("@mail.example")}},
        SuggestionCase{"RepeatInCapitalsKeepsFirstPlace",
                       {{"email_whitelist", "@(corp.example|mail.example|CORP.Example)"}},
                       {QStringLiteral("@corp.example"), QStringLiteral("@mail.example")}},
        SuggestionCase{"Empty", {{"email_whitelist", ""}}, {QStringLiteral("@")}}),
    [](const auto &info) { return std::string(info.param.name); });

// Configures nothing and has no fixture, so it counts on earlier tests having reset the shared
// configuration: isValidEmail has to answer by its default pattern here.
TEST(InputRulesDefaults, FiveDomainsEachWithAnAt)
{
    const QStringList defaults = defaultEmailDomainSuggestions();
    ASSERT_EQ(defaults.size(), 5);
    for (const QString &domain : defaults) {
        EXPECT_TRUE(domain.startsWith(u'@')) << domain.toStdString();
        // The leading "@" lets a suggestion be appended directly to what was typed: "ann" plus the
        // suggestion must already pass the e-mail rule.
        EXPECT_TRUE(isValidEmail(QStringLiteral("ann") + domain)) << domain.toStdString();
    }
}

// A global, because a Qt message handler is a plain function pointer and cannot capture a counter.
int g_ruleWarnings = 0;

// Stands in for the installed handler and passes nothing on, so messages logged while it is active
// are not printed.
void countRuleWarnings(QtMsgType type, const QMessageLogContext &context, const QString &)
{
    // The category may be null, so it is tested before use. Wrapping it in a QByteArray compares
    // the characters; comparing the two pointers would not.
    if (type == QtWarningMsg && context.category &&
        QByteArray(context.category) == "corvalen.account.inputrules")
        ++g_ruleWarnings;
}

// Makes three calls with one broken pattern, to show both that the default takes over and that the
// warning does not come back with later calls.
TEST(InputRulesBroken, ABrokenPatternIsReportedOnce)
{
    // A pattern text no other test uses: each broken text is reported once per process.
    RemoteConfig::shared().setRemoteConfig(Json{{"config", {{"phone_regex", "(?<open"}}}},
                                           QStringLiteral("en"));
    // Zeroed after the configuration is set and just before the handler goes in, so that only the
    // three calls below are counted.
    g_ruleWarnings = 0;
    const QtMessageHandler previous = qInstallMessageHandler(countRuleWarnings);
    // The results are kept in locals so that the handler and the configuration are restored before
    // anything is checked.
    const bool first = isValidPhone(kMobile);
    // An input the default pattern refuses: without it, a rule that accepted everything after a
    // broken pattern would pass unnoticed.
    const bool second = isValidPhone(QStringLiteral("phone"));
    const bool third = isValidPhone(kMobile);
    // From here on messages reach the earlier handler again; left installed, the counter would
    // swallow the output of later tests.
    qInstallMessageHandler(previous);
    // There is no fixture here, so the broken pattern has to be removed by hand before the next
    // test.
    RemoteConfig::shared().resetForTesting();
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
    EXPECT_TRUE(third);
    EXPECT_EQ(g_ruleWarnings, 1);
}

} // namespace inputrules_test
