/*
 * Wraps the shell's navigator in a page that reports screen views and, for the second brand, keeps
 * a navigation bar's selection in step with the location. The bar's builder and lookup live in
 * variables shared by all frames, and the constructor reads the builder once, so
 * setSideNavigationFactory must run before a frame is created for that frame to get a bar. setUp
 * finds the router, and afterFirstFrame subscribes to its location changes.
 */
#include "app/shell/shellframe.h"

#include <QVBoxLayout>

#include "app/foundation/analyticsservice.h"
#include "app/foundation/brandtheme.h"
#include "toolkit/locator/servicelocator.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/router.h"

namespace corvalen::app {

namespace {

int g_selectedNavigationIndex = 0;
ShellFrame::SideNavigationFactory g_sideFactory;
ShellFrame::EntryForLocation g_entryFor;

} // namespace

int selectedNavigationIndex()
{
    return g_selectedNavigationIndex;
}

void setSelectedNavigationIndex(int index)
{
    // Only stores the value; whoever changes it has to repaint the bar.
    g_selectedNavigationIndex = index;
}

void ShellFrame::setSideNavigationFactory(SideNavigationFactory factory, EntryForLocation entryFor)
{
    g_sideFactory = std::move(factory);
    g_entryFor = std::move(entryFor);
}

QString screenNameForLocation(const QString &location)
{
    QString name = location;
    // Only the first slash goes: "/a/b" becomes "a/b". An empty location counts as "home", like
    // "/".
    if (name.startsWith(QLatin1Char('/')))
        name.remove(0, 1);
    return name.isEmpty() ? QStringLiteral("home") : name;
}

ShellFrame::ShellFrame(toolkit::Navigator *shellNavigator, QWidget *parent)
    : toolkit::Page(parent)
    , m_navigator(shellNavigator)
{
    setObjectName(QStringLiteral("shell_frame"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(shellNavigator, 1);
    if (brandTheme()->isSecondBrand() && g_sideFactory) {
        m_side = g_sideFactory();
        if (m_side)
            layout->addWidget(m_side);
    }
}

void ShellFrame::setUp()
{
    m_router = toolkit::Router::of(this);
}

void ShellFrame::afterFirstFrame()
{
    // The signal reports later changes only, so the starting location is logged here and marked
    // below by direct calls.
    logScreenView();
    if (!m_router)
        return;
    own(connect(m_router, &toolkit::Router::locationChanged, this, &ShellFrame::logScreenView));
    own(connect(m_router, &toolkit::Router::locationChanged, this, &ShellFrame::updateSelection));
    updateSelection();
}

void ShellFrame::logScreenView()
{
    if (!m_router)
        return;
    if (auto analytics = toolkit::ServiceLocator::instance().maybeGet<AnalyticsService>()) {
        analytics->logEvent(
            QStringLiteral("screen_view"),
            {{QStringLiteral("screen_class"), QVariant()},
             {QStringLiteral("screen_name"), screenNameForLocation(m_router->location())}});
    }
}

void ShellFrame::updateSelection()
{
    if (!m_side || !g_entryFor || !m_router)
        return;
    const int index = g_entryFor(m_router->location());
    // A location that belongs to no entry (-1) leaves the previous selection standing, and an
    // unchanged index costs no repaint.
    if (index >= 0 && index != g_selectedNavigationIndex) {
        g_selectedNavigationIndex = index;
        m_side->update();
    }
}

} // namespace corvalen::app
