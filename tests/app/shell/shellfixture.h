#pragma once

#include <QDir>
#include <QImage>
#include <QWidget>

#include "app/foundation/brandtheme.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/localization.h"
#include "app/shell/approot.h"
#include "app/shell/routes.h"
#include "app/ui/pagetour.h"
#include "tests/support/buildpaths.h"
#include "tests/support/runtask.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/page.h"
#include "toolkit/ui/router.h"

namespace corvalen::testing {

// Screenshots for a person to look at; kept in the build folder, never committed.
inline void saveScreenshot(QWidget *widget, const QString &name)
{
    const QString dir = corvalen::testing::artefactsDir(QStringLiteral("shell"));
    QDir().mkpath(dir);
    widget->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// The page tour over a page other than home, if any. The demo has tours for home only, and
// home's is given up once home is no longer on top: away from home a tour is on screen (or
// being set up) when the page opens, or never comes.
inline corvalen::app::TourOverlay *tourAwayFromHome()
{
    if (corvalen::app::tourShowing())
        waitUntil([]() {
            return corvalen::app::currentTourOverlay() != nullptr || !corvalen::app::tourShowing();
        });
    return corvalen::app::currentTourOverlay();
}

// A fresh app root in a 420 x 720 window for the given app key.
struct AppRootFixture {
    QWidget window;
    corvalen::app::AppRoot *root = nullptr;

    explicit AppRootFixture(const QString &appKey = QStringLiteral("corvalen"),
                            bool startupFinished = true)
    {
        corvalen::app::setAppKey(appKey);
        corvalen::app::resetBrandTheme();
        corvalen::app::TranslationStore::shared().resetForTesting();
        corvalen::app::resetStartupDoneForTesting();
        // A tour an earlier test's app loaded, or left waiting for its turn, would be shown
        // over this root's pages.
        corvalen::app::resetToursForTesting();
        if (startupFinished)
            corvalen::app::startupDone().complete();
        window.resize(corvalen::app::kWindowWidth, corvalen::app::kWindowHeight);
        root = new corvalen::app::AppRoot({}, &window);
        root->resize(window.size());
        window.show();
        processEvents();
    }

    corvalen::toolkit::Router &router() const { return *root->router(); }

    // The page on top of the shell (or, outside it, of the root).
    corvalen::toolkit::Page *topPage() const
    {
        auto *shell = root->router()->shellNavigator();
        auto *root_ = root->rootNavigator();
        auto *route = root_->currentRoute();
        if (shell && route && route->page() && route->page()->isAncestorOf(shell))
            route = shell->currentRoute();
        return route ? route->page() : nullptr;
    }
};

} // namespace corvalen::testing
