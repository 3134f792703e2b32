/*
 * Calls the URL launcher plugin through its method channel and checks both the answer and what
 * reached the desktop, which a fake source records instead of opening anything. A call travels
 * from the channel through the test registry's messenger to the plugin, which judges the address
 * and hands accepted ones to the source. The tables cover the ordinary rule, the wider "anyScheme"
 * rule and the cleaning of mail links. Settings are shared by the whole process, so the fixture
 * clears them before and after each test, and a case has to set its own before it calls.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/plugins/fakeurllaunchersource.h"
#include "platform/plugins/urllauncherplugin.h"
#include "platform/settings/settings.h"
#include "tests/host/testregistry.h"
#include "tests/support/runtask.h"
#include "toolkit/channel/methodchannel.h"

using corvalen::platform::FakeUrlLauncherSource;
using corvalen::platform::Settings;
using corvalen::platform::UrlLauncherPlugin;
using corvalen::testing::runTask;
using corvalen::testing::TestRegistry;
using namespace corvalen::toolkit;

namespace urllauncher_test {

// The plugin is registered in SetUp(), before a test can call it, and is given the same source
// object that the test inspects afterwards.
class UrlLauncher : public ::testing::Test {
protected:
    void SetUp() override
    {
        Settings::instance().clearForTesting();
        UrlLauncherPlugin::registerWith(registry, source);
    }
    void TearDown() override { Settings::instance().clearForTesting(); }

    // Waits for the answer and turns a timeout into an error response, so a call that hangs fails
    // the isSuccess() check instead of blocking the test.
    MethodResponse call(const QString &method, const QVariant &arguments)
    {
        return runTask(channel.invokeMethod(method, arguments))
            .value_or(MethodResponse::error(QStringLiteral("timeout")));
    }
    static QVariantMap urlArgument(const QString &url) { return {{QStringLiteral("url"), url}}; }

    // Declared before the channel, which is built with a pointer to this registry's messenger:
    // members are constructed in this order and destroyed in reverse.
    TestRegistry registry;
    std::shared_ptr<FakeUrlLauncherSource> source = std::make_shared<FakeUrlLauncherSource>();
    MethodChannel channel{&registry.messenger(), QLatin1String(UrlLauncherPlugin::kChannelName)};
};

struct SchemeCase {
    const char *label;
    const char *url;
    const char *extraSchemes; // JSON list for "launchable_schemes", or nullptr
    // Expected both as the answer of canLaunch and as that of launch.
    bool launchable;
};

class UrlLauncherSchemes : public UrlLauncher, public ::testing::WithParamInterface<SchemeCase> {};

// Asks canLaunch first and then launch for the same address, so the two cannot drift apart. A
// refusal is a successful call with the value false, not an error.
TEST_P(UrlLauncherSchemes, CanLaunchAndLaunchFollowTheRule)
{
    const SchemeCase &c = GetParam();
    // Without a list the setting stays unset, which is a different case from a setting that holds
    // the wrong type.
    if (c.extraSchemes)
        Settings::instance().setForTesting("launchable_schemes",
                                           nlohmann::ordered_json::parse(c.extraSchemes));
    const QString url = QString::fromUtf8(c.url);

    const MethodResponse can = call(QStringLiteral("canLaunch"), urlArgument(url));
    ASSERT_TRUE(can.isSuccess()) << can.code.toStdString();
    EXPECT_EQ(can.value, QVariant(c.launchable));

    const MethodResponse launched = call(QStringLiteral("launch"), urlArgument(url));
    ASSERT_TRUE(launched.isSuccess());
    EXPECT_EQ(launched.value, QVariant(c.launchable));
    // A refused address never reaches the desktop.
    EXPECT_EQ(source->launched.size(), c.launchable ? 1 : 0);
    // first() needs a list that is not empty, and a refused address leaves it empty.
    if (c.launchable) {
        EXPECT_EQ(source->launched.first(), QUrl(url));
    }
}

// The setting can add a scheme, as tgUnlisted and tgListed show, and its case does not matter:
// "TG" admits tg. It cannot admit file, data, javascript, smb or the app's own scheme, which stay
// refused when listed. The web schemes need no entry, but https needs a host, so "https:/p" is
// refused. A setting that is a bare text instead of a list admits nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, UrlLauncherSchemes,
    ::testing::Values(SchemeCase{"https", "https://h.test:8443/p?q#f", nullptr, true},
                      SchemeCase{"http", "http://h.test/", nullptr, true},
                      SchemeCase{"mailto", "mailto:help@h.test", nullptr, true},
                      SchemeCase{"upperCaseScheme", "HTTPS://h.test/", nullptr, true},
                      SchemeCase{"httpsWithoutHost", "https:/p", nullptr, false},
                      SchemeCase{"relativeName", "store", nullptr, false},
                      SchemeCase{"fragmentName", "#store", nullptr, false},
                      SchemeCase{"file", "file:///etc/passwd", nullptr, false},
                      SchemeCase{"fileEvenWhenListed", "file:///etc/passwd", R"(["file"])", false},
                      SchemeCase{"data", "data:text/html,hi", R"(["data"])", false},
                      SchemeCase{"javascript", "javascript:alert(1)", R"(["javascript"])", false},
                      SchemeCase{"ownScheme", "corvalen://open/store", R"(["corvalen"])", false},
                      SchemeCase{"shareEvenWhenListed", "smb://h.test/share", R"(["smb"])", false},
                      SchemeCase{"tgUnlisted", "tg://resolve?domain=x", nullptr, false},
                      SchemeCase{"tgListed", "tg://resolve?domain=x", R"(["tg"])", true},
                      SchemeCase{"tgListedOtherCase", "tg://resolve?domain=x", R"(["TG"])", true},
                      SchemeCase{"settingNotAList", "tg://resolve?domain=x", R"("tg")", false}),
    [](const ::testing::TestParamInfo<SchemeCase> &i) { return std::string(i.param.label); });

struct AnySchemeCase {
    const char *label;
    const char *url;
    // Expected of launch alone; canLaunch is held to another rule.
    bool launched;
};

class UrlLauncherAnyScheme : public UrlLauncher,
                             public ::testing::WithParamInterface<AnySchemeCase> {};

// A launch asked for "anyScheme" hands on every outside address, listed or not, and still
// refuses what runs or reads the machine's own things; canLaunch keeps the table.
TEST_P(UrlLauncherAnyScheme, HandsOnEveryOutsideAddress)
{
    const AnySchemeCase &c = GetParam();
    const QString url = QString::fromUtf8(c.url);
    QVariantMap arguments = urlArgument(url);
    // Only the flag is added to the usual arguments, and no extra schemes are set, so whatever an
    // unlisted scheme gains here comes from the flag.
    arguments.insert(QStringLiteral("anyScheme"), true);
    const MethodResponse launched = call(QStringLiteral("launch"), arguments);
    ASSERT_TRUE(launched.isSuccess()) << launched.code.toStdString();
    EXPECT_EQ(launched.value, QVariant(c.launched));
    // An ASSERT, so that first() below is not reached with an empty list.
    ASSERT_EQ(source->launched.size(), c.launched ? 1 : 0);
    if (c.launched) {
        EXPECT_EQ(source->launched.first(), QUrl(url));
    }
    // The flag is still among the arguments, yet the expected value comes from isLaunchableUrl(),
    // which is not told of it. If canLaunch began to honour the flag, a row whose two verdicts
    // differ would fail.
    const MethodResponse can = call(QStringLiteral("canLaunch"), arguments);
    ASSERT_TRUE(can.isSuccess());
    EXPECT_EQ(can.value, QVariant(corvalen::platform::isLaunchableUrl(QUrl(url))));
}

// An accepted address need not have a host, as the opaqueWallet row shows, but https still does.
// Capitals do not get a file address through. Help and manual page schemes are refused along with
// file and smb, since they open things on the machine or its network.
INSTANTIATE_TEST_SUITE_P(
    Table, UrlLauncherAnyScheme,
    ::testing::Values(AnySchemeCase{"https", "https://pay.test/o/1", true},
                      AnySchemeCase{"unlistedApp", "alipays://platformapi/startapp?saId=1", true},
                      AnySchemeCase{"opaqueWallet",
                                    "bitcoin:bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq", true},
                      AnySchemeCase{"ftp", "ftp://pay.test/o/1", true},
                      AnySchemeCase{"httpsWithoutHost", "https:/o/1", false},
                      AnySchemeCase{"relativeName", "store", false},
                      AnySchemeCase{"file", "file:///etc/passwd", false},
                      AnySchemeCase{"fileInCapitals", "FILE:///etc/passwd", false},
                      AnySchemeCase{"data", "data:text/html,hi", false},
                      AnySchemeCase{"javascript", "javascript:alert(1)", false},
                      AnySchemeCase{"share", "smb://pay.test/share", false},
                      AnySchemeCase{"helpViewer", "ghelp:///etc/passwd", false},
                      AnySchemeCase{"manual", "man:bash", false},
                      AnySchemeCase{"ownScheme", "corvalen://paymentStatus?status=success", false}),
    [](const ::testing::TestParamInfo<AnySchemeCase> &i) { return std::string(i.param.label); });

struct MailCase {
    const char *label;
    const char *url;
    // The whole address as the mail program gets it, still percent-encoded.
    const char *handedOver;
};

class UrlLauncherMail : public UrlLauncher, public ::testing::WithParamInterface<MailCase> {};

// A mail link fills in a message and nothing more: a mail program told to attach a file
// would send the user's files to whoever wrote the link.
TEST_P(UrlLauncherMail, OnlyTheMessageFieldsReachTheMailProgram)
{
    const MethodResponse launched =
        call(QStringLiteral("launch"), urlArgument(QString::fromUtf8(GetParam().url)));
    ASSERT_TRUE(launched.isSuccess());
    EXPECT_EQ(launched.value, QVariant(true));
    ASSERT_EQ(source->launched.size(), 1);
    // Compared in encoded form because decoding would hide a broken field: "body=a%26b" is one
    // field holding "a&b", while "body=a&b" would be two.
    EXPECT_EQ(source->launched.first().toString(QUrl::FullyEncoded),
              QString::fromUtf8(GetParam().handedOver));
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlLauncherMail,
    ::testing::Values(
        MailCase{"plain", "mailto:help@h.test", "mailto:help@h.test"},
        MailCase{"fieldsKept",
                 "mailto:help@h.test?subject=Hi%20there&body=a%26b&cc=x@h.test&bcc=y@h.test",
                 "mailto:help@h.test?subject=Hi%20there&body=a%26b&cc=x@h.test&bcc=y@h.test"},
        MailCase{"attachDropped", "mailto:help@h.test?subject=Hi&attach=/home/u/.ssh/id_rsa&body=x",
                 "mailto:help@h.test?subject=Hi&body=x"},
        MailCase{"attachmentInOtherCaseDropped", "mailto:help@h.test?ATTACHMENT=%2Fetc%2Fpasswd",
                 "mailto:help@h.test"},
        MailCase{"encodedNameDropped", "mailto:help@h.test?%61ttach=/etc/passwd&to=z@h.test",
                 "mailto:help@h.test?to=z@h.test"},
        MailCase{"otherHeadersDropped", "mailto:help@h.test?X-Mailer=evil&In-Reply-To=%3Cid%3E",
                 "mailto:help@h.test"},
        MailCase{"upperCaseScheme", "MAILTO:help@h.test?attach=a", "mailto:help@h.test"}),
    [](const ::testing::TestParamInfo<MailCase> &i) { return std::string(i.param.label); });

// The address is acceptable and does reach the source, as the count of one shows; only the opening
// fails. The caller gets the value false, just as for a refused address, and no error.
TEST_F(UrlLauncher, AFailedLaunchAnswersFalse)
{
    source->succeed = false;
    const MethodResponse r =
        call(QStringLiteral("launch"), urlArgument(QStringLiteral("https://h.test/")));
    ASSERT_TRUE(r.isSuccess());
    EXPECT_EQ(r.value, QVariant(false));
    EXPECT_EQ(source->launched.size(), 1);
}

TEST_F(UrlLauncher, BadArgumentsAreErrorsAndOtherMethodsAreNotImplemented)
{
    // In turn: no arguments, a bare text where a map is expected, an empty address, a number as
    // the address, and a text that does not parse as a URL. These are the caller's mistakes and so
    // answer with an error code, unlike a well-formed address that is refused with false.
    for (const QVariant &arguments :
         {QVariant(), QVariant(QStringLiteral("https://h.test/")), QVariant(urlArgument(QString())),
          QVariant(QVariantMap{{QStringLiteral("url"), 7}}),
          QVariant(urlArgument(QStringLiteral("https://h t/%zz")))}) {
        const MethodResponse r = call(QStringLiteral("launch"), arguments);
        EXPECT_EQ(r.code, QStringLiteral("argument_error")) << arguments.toString().toStdString();
    }
    EXPECT_TRUE(call(QStringLiteral("closeWebView"), {}).isNotImplemented());
    // Checked after the whole loop, so none of the bad calls may have reached the source.
    EXPECT_TRUE(source->launched.isEmpty());
    EXPECT_EQ(registry.registeredPlugins(),
              QStringList{QLatin1String(UrlLauncherPlugin::kPluginName)});
}

} // namespace urllauncher_test
