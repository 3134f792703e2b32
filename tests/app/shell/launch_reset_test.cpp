// The configured move of an installation to another channel and source.
#include <QTest>

#include <gtest/gtest.h>

#include "app/foundation/launchparameters.h"
#include "app/foundation/servertime.h"
#include "app/shell/channelreset.h"
#include "app/shell/homehooks.h"
#include "app/ui/alertdialogbox.h"
#include "tests/app/shell/launcherfixture.h"

namespace launch_reset_test {

using namespace corvalen::app;
using namespace corvalen::testing;

// Drives resetChannelAndSource from a configured rule to its visible results: the stored
// resetChannel and resetSource, the dialog on the root navigator and the channel in the request
// body. A test places the rule and the install time first, builds the root with app() and then
// runs the task, either to its end or beside the dialog it waits on. The fixture puts this empty
// function in place of the home page's start-up checks, so that building the root does not run the
// reset as well. One test puts the real checks back to cover that road.
void resetTestNoChecks(const QWidget *) {}

class ChannelReset : public LauncherFixture {
protected:
    void SetUp() override
    {
        LauncherFixture::SetUp();
        setHomeStartupChecks(&resetTestNoChecks);
        // resetTimings() hands out shared state that outlives this test, so TearDown assigns a
        // default object again.
        resetTimings() = ResetTimings{std::chrono::milliseconds(20), 5};
        installedDaysAgo(10);
    }
    void TearDown() override
    {
        setHomeStartupChecks({});
        resetTimings() = ResetTimings{};
        LauncherFixture::TearDown();
    }
    void installedDaysAgo(int days)
    {
        // The extra minute puts the age just past a day boundary: 6 gives six days and one minute,
        // which still counts as six whole days while the test runs, and 0 gives an install one
        // minute ago.
        const QDateTime when = QDateTime::currentDateTimeUtc().addDays(-days).addSecs(-60);
        runTask(m_store->setString(QStringLiteral("appInstallTime"), storedTimeText(when)));
    }
    void configure(const char *reset)
    {
        // The rule travels as text inside the configuration, not as nested JSON, which lets the
        // table hand in malformed rules.
        RemoteConfig::shared().setRemoteConfig(
            Json{{"config", {{"app_reset_channel_and_source", reset}}}}, QStringLiteral("en"));
    }
    AlertDialogBox *resetDialog()
    {
        // rootTop goes through app(), so asking for the dialog builds the root when there is none
        // yet.
        auto *dialog = rootTop<AlertDialogBox>();
        return dialog && dialog->objectName() == QLatin1String("reset_channel_source_dialog")
                   ? dialog
                   : nullptr;
    }
    std::optional<QString> stored(const char *key)
    {
        return m_store->getString(QString::fromLatin1(key));
    }
    std::string sentChannel()
    {
        // Builds a body without sending it; no body and a body without a channel both give an
        // empty string.
        const std::optional<Json> body = m_client->buildRequestBody(ApiRequestOptions{});
        return body ? body->value("channel", std::string()) : std::string();
    }
};

struct SilentCase {
    const char *name;
    const char *reset;
    int installedDaysAgo;
    // nullopt here and in source means that the key must be absent afterwards.
    std::optional<const char *> channel; // stored "resetChannel"
    std::optional<const char *> source;  // stored "resetSource"
};

class ChannelResetSilent : public ChannelReset, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(ChannelResetSilent, AppliesWithoutAsking)
{
    const SilentCase &c = GetParam();
    installedDaysAgo(c.installedDaysAgo);
    configure(c.reset);
    app();
    // The task stays open while a dialog waits for an answer, as the tests below show, so reaching
    // its end already rules a question out.
    ASSERT_TRUE(runTask(resetChannelAndSource()));
    EXPECT_EQ(resetDialog(), nullptr);
    const auto asText = [](std::optional<const char *> v) {
        return v ? std::optional<QString>(QString::fromLatin1(*v)) : std::nullopt;
    };
    EXPECT_EQ(stored("resetChannel"), asText(c.channel));
    EXPECT_EQ(stored("resetSource"), asText(c.source));
    EXPECT_EQ(sentChannel(), c.channel ? std::string(*c.channel) : std::string("corvalen"));
}

// The age limit is inclusive and defaults to seven days: an install six days old is left alone
// without a days member but changes with days 6. A source equal to the current one is neither
// asked about nor stored, and silent accepts ON as true. The last three rows give nothing to
// apply, and their age of 30 days shows that age is not the reason.
INSTANTIATE_TEST_SUITE_P(
    Table, ChannelResetSilent,
    ::testing::Values(
        SilentCase{"channelOnlyAtDayZero", R"({"channel":"c2","days":0})", 0, "c2", std::nullopt},
        SilentCase{"sameSourceNeedsNoDialog", R"({"channel":"c2","source":"corvalen","days":0})", 0,
                   "c2", std::nullopt},
        SilentCase{"silentNewSource", R"({"channel":"c2","source":"s2","silent":"ON"})", 8, "c2",
                   "s2"},
        SilentCase{"youngerThanDefaultSevenDays", R"({"channel":"c2"})", 6, std::nullopt,
                   std::nullopt},
        SilentCase{"onTheDayItIsOldEnough", R"({"channel":"c2","days":6})", 6, "c2", std::nullopt},
        SilentCase{"emptyObject", R"({})", 30, std::nullopt, std::nullopt},
        SilentCase{"malformed", R"({"channel":)", 30, std::nullopt, std::nullopt},
        SilentCase{"notAnObject", R"(["c2"])", 30, std::nullopt, std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

// With days 0 the same rule applies in the table above, so the missing install time is what stops
// it here.
TEST_F(ChannelReset, AnUnknownInstallTimeChangesNothing)
{
    runTask(m_store->remove(QStringLiteral("appInstallTime")));
    configure(R"({"channel":"c2","days":0})");
    app();
    ASSERT_TRUE(runTask(resetChannelAndSource()));
    EXPECT_FALSE(stored("resetChannel"));
}

// app() is not called, so there is no root for the task to find; it has to end by itself and store
// nothing.
TEST_F(ChannelReset, NoScreenInTimeChangesNothing)
{
    configure(R"({"channel":"c2","days":0})");
    ASSERT_TRUE(runTask(resetChannelAndSource()));
    EXPECT_FALSE(stored("resetChannel"));
}

TEST_F(ChannelReset, ANewSourceAsksAndTheButtonApplies)
{
    configure(R"({"channel":"c3","source":"s3","days":1})");
    app();
    bool done = false;
    QObject context;
    // runTask does not fit here, as the task ends after a click that the test has yet to make.
    // context is declared after done and so destroyed first, which drops the connection before the
    // flag it writes goes away.
    QCoro::connect(resetChannelAndSource(), &context, [&done]() { done = true; });
    ASSERT_TRUE(waitUntil([&]() { return resetDialog() != nullptr; }));
    AlertDialogBox *dialog = resetDialog();
    EXPECT_EQ(dialog->options().title, translate(QStringLiteral("reset_channel_source_title")));
    EXPECT_EQ(dialog->options().textAlign, std::optional<Qt::Alignment>(Qt::AlignLeft));
    QTest::mouseClick(dialog->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&]() { return done; }));
    EXPECT_EQ(stored("resetChannel"), QStringLiteral("c3"));
    EXPECT_EQ(stored("resetSource"), QStringLiteral("s3"));
    EXPECT_EQ(appSource(), QStringLiteral("s3"));
    EXPECT_EQ(sentChannel(), "c3");
}

struct DismissCase {
    const char *name;
    const char *reset;
    bool closes; // the back action closes it
};

class ChannelResetDismiss : public ChannelReset,
                            public ::testing::WithParamInterface<DismissCase> {};

TEST_P(ChannelResetDismiss, BackClosesOnlyWhenNotForcedAndChangesNothing)
{
    configure(GetParam().reset);
    app();
    bool done = false;
    QObject context;
    QCoro::connect(resetChannelAndSource(), &context, [&done]() { done = true; });
    ASSERT_TRUE(waitUntil([&]() { return resetDialog() != nullptr; }));
    // Back is refused for a forced dialog, and maybePop reports that as false.
    EXPECT_EQ(app().root->rootNavigator()->maybePop(), GetParam().closes);
    processEvents();
    if (GetParam().closes) {
        ASSERT_TRUE(waitUntil([&]() { return done; }));
        EXPECT_FALSE(stored("resetChannel"));
        EXPECT_FALSE(stored("resetSource"));
        return;
    }
    EXPECT_NE(resetDialog(), nullptr);
    EXPECT_FALSE(done);
    // The forced dialog still accepts its button; this also ends the task while done and context
    // exist.
    QTest::mouseClick(resetDialog()->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&]() { return done; }));
    EXPECT_EQ(stored("resetSource"), QStringLiteral("s4"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChannelResetDismiss,
    ::testing::Values(DismissCase{"notForced", R"({"source":"s4","days":0})", true},
                      DismissCase{"forced", R"({"source":"s4","days":0,"force":true})", false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ChannelReset, TheHomeStartRunsItOnlyWhileAPreferenceIsMissing)
{
    // Clearing the hook brings the real checks back, and that must happen before app() builds the
    // home page.
    setHomeStartupChecks({});
    configure(R"({"channel":"c5","days":0})");
    app();
    ASSERT_TRUE(waitUntil([&]() { return stored("resetChannel").has_value(); }));
    EXPECT_EQ(stored("resetChannel"), QStringLiteral("c5"));

    // Both stored: the next home start leaves the installation alone.
    runTask(m_store->setString(QStringLiteral("resetSource"), QStringLiteral("corvalen")));
    configure(R"({"channel":"c6","days":0})");
    // Destroying the root makes the next app() build a new one, while the store and the
    // configuration carry over.
    m_app.reset();
    app();
    ASSERT_TRUE(waitUntil([&]() { return app().topPage() && app().topPage()->firstFrameDone(); }));
    // The reset would have stored its channel within these turns (no waits on that road).
    for (int turn = 0; turn < 5; ++turn)
        processEvents();
    EXPECT_EQ(stored("resetChannel"), QStringLiteral("c5"));
}

class ChannelResetLooks : public ChannelReset,
                          public ::testing::WithParamInterface<const char *> {};

TEST_P(ChannelResetLooks, DialogScreenshot)
{
    // app() reads the brand when it first builds the root, so the key has to be set before.
    m_appKey = QString::fromLatin1(GetParam());
    configure(R"({"source":"s7","days":0,"force":"1"})");
    app();
    bool done = false;
    QObject context;
    QCoro::connect(resetChannelAndSource(), &context, [&done]() { done = true; });
    ASSERT_TRUE(waitUntil([&]() { return resetDialog() != nullptr; }));
    processEvents();
    saveScreenshot(&app().window, QStringLiteral("reset_channel_source_") + m_appKey);
    QTest::mouseClick(resetDialog()->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&]() { return done; }));
}

INSTANTIATE_TEST_SUITE_P(Brands, ChannelResetLooks, ::testing::Values("corvalen", "ruvo"),
                         [](const auto &info) { return std::string(info.param); });

} // namespace launch_reset_test
