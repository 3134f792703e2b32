// The app root going while the home page waits on a page tour, a dialog and a request. What
// the root's going wakes ends while the root and its navigators are whole; the request,
// which outlives the root, finds its page gone when it ends. Under the sanitizers a task
// resumed on a half-destroyed navigator or page fails the run.
#include <chrono>
#include <memory>

#include <QPointer>

#include <gtest/gtest.h>

#include "app/service/apiclient.h"
#include "app/shell/homepage.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/pagetour.h"
#include "tests/app/service/api_env.h"
#include "tests/app/service/discovery/discovery_servers.h"
#include "tests/app/shell/shellfixture.h"
#include "toolkit/async/pendingwork.h"
#include "toolkit/async/spawn.h"
#include "toolkit/ui/navigator.h"

using namespace corvalen::app;
using namespace corvalen::testing;
using namespace std::chrono_literals;
namespace toolkit = corvalen::toolkit;

namespace roottakedown_test {

const QString kDialogTitle = QStringLiteral("Still there?");

// The root and its navigator as the test saw them built.
struct Watch {
    QPointer<QObject> root;
    QPointer<QObject> navigator;
    bool rootGone = false;
};

// What a task of the home page found when it woke.
struct Seen {
    bool woke = false;
    bool rootWhole = false;
    bool pageMounted = true;
    bool pageGone = false;
    bool beforeTheRootWent = false;
};

void note(const Watch &watch, const QPointer<toolkit::Page> &page, Seen &seen)
{
    seen.woke = true;
    seen.rootWhole = qobject_cast<AppRoot *>(watch.root.data()) &&
                     qobject_cast<toolkit::Navigator *>(watch.navigator.data());
    seen.pageGone = page.isNull();
    seen.pageMounted = page && page->mounted();
    seen.beforeTheRootWent = !watch.rootGone;
}

QCoro::Task<void> awaitDialogOf(QPointer<toolkit::Page> page, const Watch *watch, Seen *seen)
{
    AlertDialogOptions options;
    options.title = kDialogTitle;
    QCoro::Task<QVariant> closed = showAlertDialog(page.data(), std::move(options));
    co_await std::move(closed);
    note(*watch, page, *seen);
}

QCoro::Task<void> awaitRequestOf(QPointer<toolkit::Page> page, std::shared_ptr<ApiClient> client,
                                 const Watch *watch, Seen *seen)
{
    ApiRequestOptions options;
    options.timeout = 60s;
    QCoro::Task<Json> reply =
        client->apiRequest(QStringLiteral("/api/v3/test/pending"), std::move(options));
    try {
        co_await std::move(reply);
    } catch (...) {
        // Its failure is not what is looked at here.
    }
    note(*watch, page, *seen);
}

bool dialogShown(const toolkit::Navigator &navigator)
{
    for (toolkit::Route *route : navigator.routes())
        if (auto *box = qobject_cast<AlertDialogBox *>(route->page());
            box && box->options().title == kDialogTitle)
            return true;
    return false;
}

class RootTakeDown : public ApiEnv {
protected:
    void SetUp() override
    {
        ApiEnv::SetUp();
        m_host = std::make_unique<TestHttpServer>([](const HttpRequestRecord &) {
            HttpReplyPlan plan;
            plan.never = true;
            return plan;
        });
        useHost(m_host->baseUrl());
    }

    void TearDown() override
    {
        m_ui.reset();
        toolkit::cancelPendingWork();
        runTask(toolkit::whenNoPendingWork(5s));
        toolkit::resetPendingWorkForTesting();
        m_host.reset();
        ApiEnv::TearDown();
    }

    std::unique_ptr<TestHttpServer> m_host;
    std::unique_ptr<AppRootFixture> m_ui;
};

TEST_F(RootTakeDown, ATourADialogAndARequestOfThePageEndWithoutTouchingWhatWent)
{
    m_ui = std::make_unique<AppRootFixture>();
    ASSERT_TRUE(
        waitUntil([&]() { return qobject_cast<HomePage *>(m_ui->topPage()) != nullptr; }, 10s));
    const QPointer<toolkit::Page> home = m_ui->topPage();
    Watch watch{m_ui->root, m_ui->root->rootNavigator()};

    // The tours are asked for and never come: the home page's tour waits for them.
    toolkit::spawn(loadPageTours(QStringLiteral("en"), 60s));
    showPageTour(home, QStringLiteral("home"));
    Seen dialog;
    toolkit::spawn(awaitDialogOf(home, &watch, &dialog));
    Seen request;
    toolkit::spawn(awaitRequestOf(home, m_client, &watch, &request));
    ASSERT_TRUE(waitUntil(
        [&]() { return m_host->requestsTo(QStringLiteral("/api/v3/test/pending")).size() >= 1; },
        10s));
    ASSERT_TRUE(dialogShown(*m_ui->root->rootNavigator()));
    ASSERT_FALSE(dialog.woke);
    ASSERT_FALSE(request.woke);

    m_ui.reset();
    watch.rootGone = true;

    EXPECT_TRUE(dialog.woke);
    EXPECT_TRUE(dialog.beforeTheRootWent);
    EXPECT_TRUE(dialog.rootWhole);
    EXPECT_FALSE(dialog.pageMounted);
    EXPECT_FALSE(tourShowing());
    EXPECT_EQ(currentTourOverlay(), nullptr);

    // The request outlives the root; ended, it finds the page gone and touches nothing.
    EXPECT_FALSE(request.woke);
    toolkit::cancelPendingWork();
    ASSERT_TRUE(waitUntil([&]() { return request.woke; }, 10s));
    EXPECT_TRUE(request.pageGone);
    EXPECT_FALSE(request.rootWhole);
}

} // namespace roottakedown_test
