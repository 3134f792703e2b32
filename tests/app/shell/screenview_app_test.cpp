// The app router's screen observer reports the root navigator's pages to analytics.
#include <gtest/gtest.h>

#include "app/foundation/analyticsservice.h"
#include "platform/analytics/fakeanalyticsrecorder.h"
#include "tests/app/shell/shellfixture.h"
#include "toolkit/locator/servicelocator.h"

using namespace corvalen::app;
using corvalen::testing::AppRootFixture;

namespace {

// Puts a fake recorder behind the analytics service in the process-wide locator. This happens in
// SetUp, before a test builds its app root, so that even the first page's report is caught.
class AppScreenViews : public ::testing::Test {
protected:
    void SetUp() override
    {
        corvalen::toolkit::ServiceLocator::instance().reset();
        corvalen::toolkit::ServiceLocator::instance().registerSingleton<AnalyticsService>(
            std::make_shared<AnalyticsService>(m_recorder));
    }
    // The locator outlives the test, so it is emptied to keep later tests from reporting into this
    // recorder.
    void TearDown() override { corvalen::toolkit::ServiceLocator::instance().reset(); }

    std::vector<corvalen::platform::FakeAnalyticsRecorder::Event> views() const
    {
        std::vector<corvalen::platform::FakeAnalyticsRecorder::Event> out;
        for (const auto &e : m_recorder->events)
            if (e.name == QLatin1String("screen_view"))
                out.push_back(e);
        return out;
    }

    std::shared_ptr<corvalen::platform::FakeAnalyticsRecorder> m_recorder =
        std::make_shared<corvalen::platform::FakeAnalyticsRecorder>();
};

TEST_F(AppScreenViews, TheStartUpPageIsReportedByItsRouteName)
{
    AppRootFixture f(QStringLiteral("corvalen"), false);
    const auto logged = views();
    // Exactly one: a start-up page reported twice would fail here too.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].parameters.value(QStringLiteral("screen_name")), QStringLiteral("init"));
    EXPECT_TRUE(logged[0].parameters.contains(QStringLiteral("screen_class")));
}

TEST_F(AppScreenViews, APopupOverThePageIsNoNewScreen)
{
    AppRootFixture f(QStringLiteral("corvalen"), false);
    // Drops the start-up page's own report, so that whatever views() finds later comes from the
    // popup.
    m_recorder->events.clear();
    corvalen::toolkit::RouteOptions dialog;
    dialog.name = QStringLiteral("confirm");
    dialog.kind = corvalen::toolkit::RouteKind::Dialog;
    f.root->rootNavigator()->pushRoute(new corvalen::toolkit::Page, dialog);
    // Closing belongs to the case: uncovering the page again must not count as a new view of it.
    ASSERT_TRUE(f.root->rootNavigator()->pop());
    EXPECT_TRUE(views().empty());
}

} // namespace
