#include "app/shell/approot.h"

#include <QPainter>

#include "app/content/state/localemodel.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/keyvaluestore.h"
#include "app/shell/applinks.h"
#include "app/shell/composition.h"
#include "app/shell/routes.h"
#include "app/shell/tray.h"
#include "app/ui/apptheme.h"
#include "app/ui/gotoroute.h"
#include "app/ui/largescreen.h"
#include "toolkit/async/spawn.h"
#include "toolkit/locator/servicelocator.h"
#include "toolkit/ui/keyboardnavigation.h"
#include "toolkit/ui/modelscope.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/page.h"
#include "toolkit/ui/router.h"

namespace corvalen::app {

namespace {

QPointer<AppRoot> g_root;

// The root's background: the brand's background value (here its image), else its second
// (the panel colour).
toolkit::Background rootBackground(const BrandTheme &brand)
{
    return pageBackgroundOf(brand);
}

} // namespace

AppRoot::AppRoot(QList<toolkit::NavigatorObserver *> extraObservers, QWidget *parent)
    : QWidget(parent)
    , m_scope(new toolkit::ModelScope(this))
{
    g_root = this;
    m_secondBrand = brandTheme()->isSecondBrand();
    new AppComposition(*m_scope, this);
    setObjectName(QStringLiteral("appRoot"));

    const auto brand = brandTheme();
    m_background = rootBackground(*brand);
    m_theme = buildAppTheme(*brand);
    toolkit::AppTheme::apply(this, m_theme);

    // From the root's creation, not its first show: the launch link's answer then has the
    // whole start-up sequence to arrive in.
    startAppLinks();
    m_router = buildAppRouter(std::move(extraObservers));
    m_navigator = m_router->createNavigator(this);
    m_navigator->setGeometry(rect());
    m_keyboard = new toolkit::KeyboardNavigation(m_navigator);

    // Watching the translations model: a notification rebuilds title, theme and pages.
    connect(m_scope->lookup<LocaleModel>(), &toolkit::Model::changed, this, &AppRoot::applyLocale);
    applyLocale();
}

AppRoot::~AppRoot()
{
    // The pages and their tasks end first, while the models, the theme and the root itself
    // are still there for them; the router takes its navigator down with it.
    m_router.reset();
    m_navigator = nullptr;
    if (g_root == this)
        g_root = nullptr;
}

AppRoot *AppRoot::instance()
{
    return g_root;
}

toolkit::Navigator *AppRoot::rootNavigator() const
{
    return m_navigator;
}

void AppRoot::applyLocale()
{
    const auto brand = brandTheme();
    const bool brandChanged = brand->isSecondBrand() != m_secondBrand;
    m_secondBrand = brand->isSecondBrand();
    m_theme = buildAppTheme(*brand);
    m_background = rootBackground(*brand);
    toolkit::AppTheme::apply(this, m_theme);
    if (m_keyboard)
        m_keyboard->setRingColors(m_theme.focusRingOuter, m_theme.focusRingInner);
    // The host owns the window: its title goes over the window-manager channel.
    const LocaleModel *locale = m_scope->lookup<LocaleModel>();
    m_title = locale->appDisplayName();
    toolkit::spawn(updateWindowTitle(locale));
    // Pages take the brand in when they are built: after a switch at run time they are
    // built again (the switch returns to home anyway); a language change refreshes them.
    if (brandChanged && m_router && m_navigator && m_router->location() != QLatin1String("/init")) {
        m_router->rebuildAll();
    } else if (m_navigator) {
        m_navigator->refreshAll();
        for (toolkit::Route *r : m_navigator->routes())
            if (r->page())
                r->page()->update();
    }
    if (auto *shell = m_router ? m_router->shellNavigator() : nullptr)
        shell->refreshAll();
    update();
}

void AppRoot::start()
{
    if (m_started)
        return;
    m_started = true;
    // The first resume after launch is never the return from an interstitial ad.
    if (auto store = toolkit::ServiceLocator::instance().maybeGet<KeyValueStore>())
        toolkit::spawn(store->setBool(QStringLiteral("lastInterstitialAdOpened"), false));
}

void AppRoot::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    start();
}

void AppRoot::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_navigator)
        m_navigator->setGeometry(rect());
}

void AppRoot::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    m_background.paint(p, rect());
}

} // namespace corvalen::app
