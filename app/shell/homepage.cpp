/*
 * Builds the home page and keeps it in step with the VPN service, the user, and the configured ads
 * and menus. The constructor creates the widgets; setUp then connects the VPN service and takes
 * the first copies of its state. The change handler updates those copies and calls
 * markNeedsRefresh, and refresh redraws the page from them. Footer ads are picked at the start of
 * a refresh and turned into views at its end. One timer polls the status while connected, another
 * retries an empty footer, and removed stops both when the page leaves.
 */
#include "app/shell/homepage.h"

#include <algorithm>
#include <utility>

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "app/account/state/usermodel.h"
#include "app/connection/connectbutton.h"
#include "app/connection/connectflow.h"
#include "app/connection/connectiontimer.h"
#include "app/connection/connecttoggle.h"
#include "app/connection/nodeselector.h"
#include "app/connection/state/nodemodel.h"
#include "app/connection/state/vpnservice.h"
#include "app/content/checkin.h"
#include "app/content/sharepage.h"
#include "app/content/startpage.h"
#include "app/content/state/localemodel.h"
#include "app/content/topsites.h"
#include "app/foundation/assets.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/localization.h"
#include "app/foundation/navigation.h"
#include "app/plans/plancards.h"
#include "app/shell/applifecycle.h"
#include "app/shell/configuredmenus.h"
#include "app/shell/connectring.h"
#include "app/shell/homehooks.h"
#include "app/shell/homenotice.h"
#include "app/shell/hostrecheck.h"
#include "app/shell/wiring/connectionwiring.h"
#include "app/ui/apptheme.h"
#include "app/ui/gotoroute.h"
#include "app/ui/pagescaffold.h"
#include "app/ui/pagetour.h"
#include "toolkit/async/spawn.h"
#include "toolkit/locator/servicelocator.h"
#include "toolkit/ui/accessibility.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/styledbutton.h"

namespace corvalen::app {

namespace {

constexpr char32_t kMenuIcon = 0xE3DC;
constexpr char32_t kAccountIconNoUser = 0xE496;
constexpr char32_t kAccountIconWithUser = 0xE491;
constexpr char32_t kWarningIcon = 0xE5B5;
constexpr char32_t kPowerIcon = 0xE4E3;
constexpr QRgb kWarningYellow = 0xFFFBC02D;
constexpr int kLeadingWidth = 112;
constexpr int kStackedCellWidth = 160;
constexpr int kHomeCellHeight = 48;
const QString kFooterRegion = QStringLiteral("home_footer");

toolkit::StyledButton *appBarButton(char32_t codePoint, QColor color, QWidget *parent)
{
    auto *b = appBarIconButton(codePoint, color, parent);
    b->setFixedSize(40, 40);
    return b;
}

// The disc of the connect button: the panel colour, or the focus colour while the button
// has keyboard focus.
class ConnectDisc final : public QWidget {
public:
    explicit ConnectDisc(QWidget *parent)
        : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setColor(QColor c)
    {
        if (c != m_color) {
            m_color = c;
            update();
        }
    }
    QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_color);
        p.drawEllipse(QRectF(rect()));
    }

private:
    QColor m_color;
};

// The connection image at the state opacity, or the power icon while it has not loaded.
class ConnectionImage final : public QWidget {
public:
    explicit ConnectionImage(QWidget *parent)
        : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // An empty or unreadable file leaves a null pixmap, which paintEvent replaces with the power
    // icon.
    void setImage(const QString &file)
    {
        m_pixmap = file.isEmpty() ? QPixmap() : QPixmap(file);
        update();
    }
    void setLook(QColor color, qreal opacity)
    {
        // applyLook passes the look on every refresh, so an unchanged one must not cost a repaint.
        // The fuzzy comparison suits the opacities in use, 0.5 and 1.0; it would not work against
        // 0.
        if (color == m_color && qFuzzyCompare(opacity, m_opacity))
            return;
        m_color = color;
        m_opacity = opacity;
        update();
    }
    bool loaded() const { return !m_pixmap.isNull(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        if (m_pixmap.isNull()) {
            const QRectF box((width() - 80) / 2.0, (height() - 80) / 2.0, 80, 80);
            toolkit::paintMaterialIcon(p, box, kPowerIcon, m_color);
            return;
        }
        p.setOpacity(m_opacity);
        const QSize scaled = m_pixmap.size().scaled(size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - scaled.width()) / 2, (height() - scaled.height()) / 2),
                           scaled);
        p.drawPixmap(target, m_pixmap);
    }

private:
    QPixmap m_pixmap;
    QColor m_color = Qt::white;
    qreal m_opacity = 0.5;
};

} // namespace

HomeTimings &homeTimings()
{
    static HomeTimings timings;
    return timings;
}

// Scope and brand choose the colour, while the status decides the rest. A plain connecting is
// drawn at 0.5 with 12 dashes, spinning; with the tunnel already up it gets full opacity;
// connected stands still with 30 dashes and a glow. A status that matches none of the names looks
// disconnected: dim and still.
ConnectLook connectLookFor(const QString &statusKey, bool tunneled, bool globalScope,
                           bool secondBrand)
{
    ConnectLook look;
    if (globalScope)
        look.stateColor = QColor::fromRgba(secondBrand ? 0xFFF8B500 : 0xFFF76525);
    else
        look.stateColor = QColor::fromRgba(secondBrand ? 0xFFEB363A : 0xFF0EBA6C);
    const bool connected = statusKey == QLatin1String("connected");
    look.opacity = connected || (tunneled && statusKey == QLatin1String("connecting")) ? 1.0 : 0.5;
    look.glowColor = connected ? look.stateColor : QColor(Qt::transparent);
    look.glowBlur = connected ? 20 : 0;
    look.dashCount = connected ? 30 : 12;
    look.spinning =
        statusKey == QLatin1String("connecting") || statusKey == QLatin1String("disconnecting");
    look.reverse = statusKey == QLatin1String("disconnecting");
    return look;
}

// Ordered from the most specific key to the plainest, for translateFirst to go through. For
// connected with the scope global the second key is connected_global and the last is connected, so
// a status without special wording still has a key.
QStringList statusTextKeys(const QString &statusKey, const QString &routingModeKey,
                           const QString &routingScope)
{
    return {statusKey + QLatin1Char('_') + routingModeKey,
            statusKey + QLatin1Char('_') + routingScope, statusKey};
}

std::optional<MenuItemRecord> findTopSitesMenuItem(const QList<MenuItemSection> &menu)
{
    for (const MenuItemSection &section : menu)
        for (const MenuItemRecord &entry : section)
            if (lettersOnly(entry.value(QStringLiteral("route")).toString()) ==
                QLatin1String("topsites"))
                return entry;
    return std::nullopt;
}

toolkit::Page *topSitesPopupPage()
{
    return new TopSitesPage(true);
}

// The {{theme}} part stays in the path for resolveAsset to deal with. In global scope the path
// ends in connection_global.png, otherwise in connection.png.
QString connectionImagePath(bool globalScope)
{
    return QStringLiteral("assets/images/themes/{{theme}}/connection") +
           (globalScope ? QStringLiteral("_global") : QString()) + QStringLiteral(".png");
}

// Creates the widget tree in a starting state. The status text, the action buttons and the footer
// are left to refresh, and the links to the VPN service to setUp, so nothing here may rely on
// them.
HomePage::HomePage(QWidget *parent)
    : toolkit::Page(parent)
{
    setObjectName(QStringLiteral("home_page"));
    // May be null. The page still builds then: statusKey reports disconnected and a tap on the
    // connect button does nothing.
    m_vpn = toolkit::ServiceLocator::instance().maybeGet<VpnService>();
    m_secondBrand = brandTheme()->isSecondBrand();
    m_hostRetryOwner = new QObject(this);
    m_refreshTimer = ownTimer();
    connect(m_refreshTimer, &QTimer::timeout, this,
            [this]() { toolkit::spawn(connectedRefresh()); });
    m_footerRetry = ownTimer();
    // Single shot, because the refresh it asks for runs chooseFooter again, which starts the timer
    // anew if a retry is still needed.
    m_footerRetry->setSingleShot(true);
    connect(m_footerRetry, &QTimer::timeout, this, [this]() {
        if (mounted())
            markNeedsRefresh();
    });

    // App bar: the leading buttons after a gap of 8, the configured actions.
    m_leading = new QWidget;
    auto *lead = new QHBoxLayout(m_leading);
    lead->setContentsMargins(8, 0, 0, 0);
    lead->setSpacing(0);
    const QColor barIcon = m_secondBrand ? QColor(Qt::black) : QColor(Qt::white);
    if (!m_secondBrand) {
        auto *menu = appBarButton(kMenuIcon, barIcon, m_leading);
        menu->setObjectName(QStringLiteral("home_menu_button"));
        toolkit::setAccessibleText(menu, QAccessible::NoRole,
                                   []() { return translate(QStringLiteral("menu")); });
        connect(menu, &QAbstractButton::clicked, this, [this]() {
            goToRoute(navigatorKey().currentContext() ? navigatorKey().currentContext() : this,
                      QStringLiteral("menu"));
        });
        lead->addWidget(menu);
        m_menuButton = menu;
    }
    auto *account = appBarButton(kAccountIconNoUser, barIcon, m_leading);
    account->setObjectName(QStringLiteral("home_account_button"));
    connect(account, &QAbstractButton::clicked, this, &HomePage::onAccountClicked);
    lead->addWidget(account);
    lead->addStretch();
    m_accountButton = account;
    m_actionsBox = new QWidget;
    auto *actions = new QHBoxLayout(m_actionsBox);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(0);

    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("home_content"));
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);

    buildHeader();

    m_warning = new QWidget(content);
    m_warning->setObjectName(QStringLiteral("internet_unverified_row"));
    auto *warnRow = new QHBoxLayout(m_warning);
    warnRow->setContentsMargins(0, 6, 0, 6);
    warnRow->setSpacing(5);
    warnRow->addStretch();
    // Yellow 700 reads on the product's navy; on the second brand's light panel a darker
    // shade of it.
    const QColor warningColor = readableOnPage(QColor::fromRgba(kWarningYellow), *brandTheme());
    warnRow->addWidget(new toolkit::IconView(kWarningIcon, 16, warningColor, m_warning));
    auto *warnText = new QLabel(m_warning);
    warnText->setObjectName(QStringLiteral("internet_unverified_text"));
    QFont warnFont = warnText->font();
    warnFont.setPixelSize(12);
    warnFont.setWeight(QFont::Bold);
    warnText->setFont(warnFont);
    QPalette warnPalette = warnText->palette();
    warnPalette.setColor(QPalette::WindowText, warningColor);
    warnText->setPalette(warnPalette);
    warnRow->addWidget(warnText);
    warnRow->addStretch();
    m_warning->hide();
    m_column->addWidget(m_warning);

    // The connect area.
    auto *area = new QWidget(content);
    area->setObjectName(QStringLiteral("connect_area"));
    auto *areaColumn = new QVBoxLayout(area);
    areaColumn->setContentsMargins(0, 10, 0, 0);
    areaColumn->setSpacing(0);
    if (m_secondBrand) {
        m_areaCells = new QWidget(area);
        auto *cells = new QVBoxLayout(m_areaCells);
        cells->setContentsMargins(0, 0, 0, 0);
        cells->setSpacing(10);
        auto *planStatus = new PlanStatusCard;
        const QList<QWidget *> stacked{planStatus, new ConnectionTimer, new CheckInCard,
                                       new ShareCard};
        // One width and one height for the stack, tall enough for the tallest content.
        int cellHeight = 0;
        for (QWidget *w : stacked)
            cellHeight = std::max(cellHeight, w->sizeHint().height());
        for (QWidget *w : stacked) {
            w->setFixedSize(kStackedCellWidth, cellHeight);
            cells->addWidget(w, 0, Qt::AlignHCenter);
        }
        areaColumn->addWidget(m_areaCells, 0, Qt::AlignHCenter);
        areaColumn->addSpacing(10);
    }
    // The ring leaves a rim of the disc around it: (150 - 140) / 2 = 5 for the product, (140 -
    // 134) / 2 = 3 for the second brand.
    const int buttonSize = m_secondBrand ? 150 - 10 : 150;
    const int ringDiameter = m_secondBrand ? 134 : 140;
    const qreal ringWidth = m_secondBrand ? 6 : 10;
    m_disc = new ConnectDisc(nullptr);
    m_image = new ConnectionImage(nullptr);
    // The ring's stroke and a gap of 10 come off on both sides: 140 - 2 * (10 + 10) = 100, and 134
    // - 2 * (6 + 10) = 102. The margins handed to ConnectRing use the same sum and must change
    // with it.
    const int imageSide = ringDiameter - 2 * (int(ringWidth) + 10);
    m_image->setFixedSize(imageSide, imageSide);
    m_look = connectLookFor(QStringLiteral("disconnected"), false, false, m_secondBrand);
    m_ring = new ConnectRing(m_look.stateColor, ringDiameter, ringWidth, m_image,
                             QMargins(int(ringWidth) + 10, int(ringWidth) + 10, int(ringWidth) + 10,
                                      int(ringWidth) + 10),
                             m_look.dashCount, false, false, m_disc);
    m_ring->setObjectName(QStringLiteral("connect_ring"));
    auto *discLayout = new QVBoxLayout(m_disc);
    discLayout->setContentsMargins(0, 0, 0, 0);
    discLayout->addWidget(m_ring, 0, Qt::AlignCenter);
    m_button = new ConnectButton(buttonSize, m_disc, area);
    connect(m_button, &QAbstractButton::clicked, this, &HomePage::onConnectClicked);
    // The ring draws no text: the button is named by what a tap does.
    toolkit::setAccessibleText(m_button, QAccessible::Button, [this]() {
        return translate(statusKey() == QLatin1String("disconnected")
                             ? QStringLiteral("connect_action")
                             : QStringLiteral("disconnect_action"));
    });
    connect(m_button, &ConnectButton::focusChanged, this, [this](bool) { markNeedsRefresh(); });
    areaColumn->addWidget(m_button, 0, Qt::AlignHCenter);
    // The glow reaches past the button; the gap of 20 counts from the circle's edge.
    const int glowMargin = (m_button->sizeHint().height() - buttonSize) / 2;
    // A size hint of 170 around a button of 150 gives a margin of 10 and leaves 10 to add; a hint
    // of 190 or more leaves 0.
    areaColumn->addSpacing(std::max(0, 20 - glowMargin));
    m_status = new QLabel(area);
    m_status->setObjectName(QStringLiteral("connection_status"));
    m_status->setAlignment(Qt::AlignCenter);
    QFont statusFont = m_status->font();
    statusFont.setPixelSize(16);
    statusFont.setBold(true);
    m_status->setFont(statusFont);
    QPalette statusPalette = m_status->palette();
    statusPalette.setColor(QPalette::WindowText,
                           m_secondBrand ? QColor(Qt::black) : QColor(Qt::white));
    m_status->setPalette(statusPalette);
    areaColumn->addWidget(m_status);
    areaColumn->addSpacing(20);
    m_selector = new NodeSelector(area);
    areaColumn->addWidget(m_selector, 0, Qt::AlignHCenter);
    m_column->addWidget(area);

    m_footerBox = new QWidget(content);
    m_footerBox->setObjectName(QStringLiteral("home_footer_box"));
    auto *footerLayout = new QVBoxLayout(m_footerBox);
    footerLayout->setContentsMargins(10, 20, 10, 0);
    // Reserves room at the end of the scrolled content for an anchored footer, which lies over the
    // scroll area; without it the footer would cover the last rows even when scrolled to the end.
    m_footerSpace = new QWidget(m_footerBox);
    m_footerSpace->setFixedHeight(0);
    footerLayout->addWidget(m_footerSpace);
    m_column->addWidget(m_footerBox);
    m_column->addStretch();

    auto *scroll = new QScrollArea;
    // The controls inside take the focus; the arrow and page keys they leave scroll it.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(content);
    // Has to follow setWidget, which switches the widget's background filling on; otherwise the
    // content would paint over the page's background.
    content->setAutoFillBackground(false);

    PageScaffoldOptions o;
    o.leading = m_leading;
    o.leadingWidth = kLeadingWidth;
    o.actions = {m_actionsBox};
    o.automaticLeading = false;
    m_scaffold = PageScaffold::fill(this, scroll, o);
}

HomePage::~HomePage() = default;

// m_toggle is created in setUp and needs a VPN service, so before that or without one the page
// counts as disconnected.
QString HomePage::statusKey() const
{
    return m_toggle ? m_toggle->statusKey() : QStringLiteral("disconnected");
}

bool HomePage::refreshTimerActive() const
{
    return m_refreshTimer->isActive();
}

bool HomePage::footerRetryPending() const
{
    return m_footerRetry->isActive();
}

// Replaces the header and, by brand, adds or drops the notice bar; the rest of the page is kept.
// The constructor calls it for the first build and onHomeVpnChange after a change of brand. The
// old widgets leave the layout at once and are deleted when control is back in the event loop.
void HomePage::buildHeader()
{
    if (m_header) {
        m_column->removeWidget(m_header);
        m_header->deleteLater();
    }
    if (m_secondBrand && m_noticeBar) {
        m_column->removeWidget(m_noticeBar);
        m_noticeBar->deleteLater();
        m_noticeBar = nullptr;
    } else if (!m_secondBrand && !m_noticeBar) {
        m_noticeBar = homeNoticeBar();
        m_column->insertWidget(0, m_noticeBar);
    }
    if (m_secondBrand) {
        auto *header = new StartPageSections;
        m_header = header;
    } else {
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("home_status_row"));
        auto *cells = new QHBoxLayout(row);
        cells->setContentsMargins(16, 8, 16, 8);
        cells->setSpacing(10);
        for (QWidget *w :
             {static_cast<QWidget *>(new ConnectionTimer), static_cast<QWidget *>(new CheckInCard),
              static_cast<QWidget *>(new ShareCard)}) {
            w->setFixedHeight(kHomeCellHeight);
            w->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            cells->addWidget(w, 1);
        }
        // The plan's state spans the width under the three cells.
        auto *header = new QWidget;
        auto *lines = new QVBoxLayout(header);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(0);
        lines->addWidget(row);
        auto *planStatus = new PlanStatusCard(header);
        lines->addWidget(planStatus);
        // The lower margin counts within the fixed height: 48 + 8 = 56 leaves 48 for the card's
        // content.
        planStatus->setContentsMargins(16, 0, 16, 8);
        // As high as the cells above it: one shape and height for the header.
        planStatus->setFixedHeight(kHomeCellHeight + 8);
        m_header = header;
    }
    m_header->setObjectName(m_header->objectName().isEmpty() ? QStringLiteral("home_header")
                                                             : m_header->objectName());
    m_column->insertWidget(m_noticeBar ? 1 : 0, m_header);
}

void HomePage::setUp()
{
    // The action buttons follow the configured app-bar menu.
    own(connect(&configuredMenus(), &ConfiguredMenus::menusChanged, this, &Page::markNeedsRefresh));
    if (m_vpn) {
        m_toggle = new ConnectToggle(*m_vpn, this);
        wireConnectToggle(*m_toggle, *this);
        own(connect(m_toggle, &ConnectToggle::changed, this, [this]() { markNeedsRefresh(); }));
        own(connect(m_vpn.get(), &VpnService::changed, this, &HomePage::onHomeVpnChange));
        // First copies of the VPN state. onHomeVpnChange compares the service with them to find
        // out what changed.
        m_tunneled = m_vpn->isTunnelUp();
        m_internetState = m_vpn->internetState();
        m_globalScope = m_vpn->routingScope() == QLatin1String("global");
        m_toggle->updateStatus();
        // onHomeVpnChange starts the timer when the state changes; a connection that is already up
        // when the page opens brings no change, so the timer is started here.
        if (m_vpn->isConnected())
            startConnectedRefreshTimer();
    }
    toolkit::spawn(loadConnectionImage(m_globalScope));
    m_resume = new HomeResume(this, [this]() {
        scheduleHostCheck();
        if (m_hostRetryOwner)
            startHostRetryTimer(m_hostRetryOwner);
    });
    startHostRetryTimer(m_hostRetryOwner);
}

void HomePage::dependenciesChanged()
{
    // The flag keeps a repeated call of this method from subscribing to the route observer a
    // second time.
    if (!m_routeSubscribed) {
        subscribeRoute(shellRouteObserver());
        m_routeSubscribed = true;
    }
    watch<LocaleModel>();
    watch<UserModel>();
    m_selector->attachModels();
    clearUnpermittedSelection();
    showPageTour(this, QStringLiteral("home"));
}

// Drops a selected node that the user's plan does not allow. A free plan loses regular and vip
// nodes, other plans lose vip nodes, and the vip plan and admins keep their selection. An empty
// plan type counts as free. Without a user or a node model nothing is decided.
void HomePage::clearUnpermittedSelection()
{
    const UserModel *users = read<UserModel>();
    NodeModel *nodes = read<NodeModel>();
    if (!users || !nodes || !users->user() || m_clearScheduled)
        return;
    if (userHasRole(*users, QStringLiteral("admin")))
        return;
    QString plan = users->user()->type;
    if (plan.isEmpty())
        plan = QStringLiteral("free");
    if (plan == QLatin1String("vip"))
        return;
    const QString type = nodes->nodeSelection() ? nodes->nodeSelection()->type : QString();
    if (type != QLatin1String("vip") &&
        !(type == QLatin1String("regular") && plan == QLatin1String("free")))
        return;
    // After the frame, so that the page is drawn before the selection goes.
    m_clearScheduled = true;
    // The model may be gone when the timer fires, hence the guarded pointer. The page as context
    // cancels the call if the page is destroyed first. Until it has run, m_clearScheduled stops
    // further calls from queueing the same clearing again.
    QPointer<NodeModel> model(nodes);
    QTimer::singleShot(0, this, [this, model]() {
        m_clearScheduled = false;
        if (model)
            toolkit::spawn(model->clearNodeSelection());
    });
}

// Rewrites what can change from the current state, so it has to give the same page when run again
// with nothing new. chooseFooter comes first and applyFooter last: one decides which ad is wanted,
// the other makes the widgets match.
void HomePage::refresh()
{
    chooseFooter();

    // App bar.
    const UserModel *users = read<UserModel>();
    const bool signedIn = users && isSignedIn(*users);
    // Visibility and icon follow different tests: a user record that does not count as signed in
    // leaves the button visible, with the icon for a user.
    m_accountButton->setVisible(!signedIn);
    const char32_t accountIcon = users && users->user() ? kAccountIconWithUser : kAccountIconNoUser;
    static_cast<toolkit::StyledButton *>(m_accountButton)->setIconCodePoint(accountIcon, 24);
    m_accountButton->setProperty("iconCodePoint", uint(accountIcon));
    m_accountButton->setToolTip(translate(QStringLiteral("login")));
    if (m_menuButton)
        m_menuButton->setToolTip(translate(QStringLiteral("menu")));
    buildActions();

    if (auto *search = qobject_cast<StartPageSections *>(m_header))
        search->rebuild();

    m_warning->findChild<QLabel *>(QStringLiteral("internet_unverified_text"))
        ->setText(translate(QStringLiteral("internet_unverified")));
    // Shown when the tunnel is up, the internet state is negative and the service is not set to
    // disconnect on a failed check. With that setting on, onHomeVpnChange reports the loss of the
    // tunnel with a dialog instead.
    m_warning->setVisible(m_tunneled && m_internetState < 0 &&
                          !(m_vpn && m_vpn->disconnectOnCheckFailure()));

    applyLook();
    applyFooter();
}

void HomePage::applyLook()
{
    const QString key = statusKey();
    m_look = connectLookFor(key, m_tunneled, m_globalScope, m_secondBrand);
    m_button->setGlow(m_look.glowColor, m_look.glowBlur);
    auto *disc = static_cast<ConnectDisc *>(m_disc);
    if (m_button->hasFocus())
        disc->setColor(m_secondBrand ? QColor::fromRgba(0xFFE5E5EA) : QColor::fromRgba(0xFF1F3044));
    else
        disc->setColor(QColor::fromRgba(brandTheme()->panel()));
    QColor ringColor = m_look.stateColor;
    // The ring is given no separate opacity, so the factor goes into the colour's alpha: 1.0 * 0.5
    // = 0.5 while disconnected. The image takes colour and opacity apart.
    ringColor.setAlphaF(ringColor.alphaF() * m_look.opacity);
    m_ring->update(ringColor, m_look.dashCount, m_look.spinning, m_look.reverse);
    static_cast<ConnectionImage *>(m_image)->setLook(m_look.stateColor, m_look.opacity);
    QString modeKey;
    QString scope;
    if (m_vpn) {
        modeKey = m_vpn->routingModeKey();
        scope = m_vpn->routingScope();
    }
    m_status->setText(translateFirst(statusTextKeys(key, modeKey, scope)));
}

// Builds the buttons anew from the configured menu on every refresh. deleteLater keeps an old
// button alive until control returns to the event loop, so a click that led here can finish its
// handler.
void HomePage::buildActions()
{
    for (QWidget *b : m_actionButtons)
        b->deleteLater();
    m_actionButtons.clear();
    const QColor fallback = m_secondBrand ? QColor(Qt::black) : QColor(Qt::white);
    for (const MenuItemRecord &entry : appBarMenu()) {
        const std::optional<toolkit::Icon> icon = menuItemIcon(entry);
        const QString route = entry.value(QStringLiteral("route")).toString();
        // The entry's colour, shaded where it would not stand out from the bar.
        const QColor color = readableOnPage(menuItemColor(entry).value_or(fallback), *brandTheme());
        auto *b = appBarButton(icon ? icon->codePoint : 0, color, m_actionsBox);
        b->setObjectName(QStringLiteral("home_action_") + route);
        b->setProperty("route", route);
        connect(b, &QAbstractButton::clicked, this, [this, route]() { goToRoute(this, route); });
        m_actionsBox->layout()->addWidget(b);
        m_actionButtons.append(b);
    }
    m_actionsBox->adjustSize();
}

// Has three outcomes. A new pick replaces the footer. A region that is not showing drops it and,
// if the ad cache is not empty, looks again after the idle interval. A region that shows but has
// no new pick keeps the present footer, and a retry is set just when there is none.
void HomePage::chooseFooter()
{
    if (auto ad = pickAdForRegion(kFooterRegion)) {
        m_footer = std::move(ad);
        m_footerFresh = true;
        return;
    }
    if (!isRegionShowing(kFooterRegion)) {
        m_footer.reset();
        // Starting a running timer would begin its wait again, and frequent refreshes could then
        // put the retry off without end.
        if (!adCacheEmpty() && !m_footerRetry->isActive())
            m_footerRetry->start(homeTimings().footerIdleRetry);
        return;
    }
    if (!m_footer && !m_footerRetry->isActive())
        m_footerRetry->start(homeTimings().footerRetry);
}

void HomePage::applyFooter()
{
    const bool anchored = m_footer && m_footer->anchored();
    // Reads and clears the mark in one step, so a pick is handed on once even if several refreshes
    // follow before the next one.
    const bool fresh = std::exchange(m_footerFresh, false);
    auto rebuild = [this]() { markNeedsRefresh(); };

    // A view that stays takes each new pick itself, so that it ends and begins its shows.
    if (auto *view = qobject_cast<AdView *>(anchored ? m_anchoredView : m_footerView);
        view && fresh)
        view->setPick(*m_footer);
    // An inline footer needs action in two cases: with no footer the view goes, and with a footer
    // but no view one is made. A footer that has its view is left in place.
    if (!anchored && (!m_footer || !m_footerView)) {
        if (m_footerView) {
            m_footerView->deleteLater();
            m_footerView = nullptr;
        }
        if (m_footer) {
            m_footerView = new AdView(*m_footer, rebuild, m_footerBox);
            m_footerBox->layout()->addWidget(m_footerView);
        }
    }
    if (anchored && m_footerView) {
        m_footerView->deleteLater();
        m_footerView = nullptr;
    }
    if (anchored && !m_anchoredView) {
        // A child of the page and in no layout, so it lies over the scroll area and does not
        // scroll. Its place comes from placeAnchoredFooter.
        auto *view = new AdView(*m_footer, rebuild, this);
        view->setObjectName(QStringLiteral("anchored_footer"));
        view->setAutoFillBackground(true);
        QPalette pal = view->palette();
        pal.setColor(QPalette::Window, Qt::black);
        pal.setColor(QPalette::WindowText, Qt::white);
        view->setPalette(pal);
        m_anchoredView = view;
        view->show();
        // The measurement follows the frame that lays the footer out.
        QTimer::singleShot(0, this, [this]() { placeAnchoredFooter(); });
    }
    if (!anchored && m_anchoredView) {
        m_anchoredView->deleteLater();
        m_anchoredView = nullptr;
        m_anchoredHeight = 0;
    }
    m_footerSpace->setFixedHeight(anchored ? m_anchoredHeight : 0);
    m_footerSpace->setVisible(anchored);
    placeAnchoredFooter();
}

// Puts the anchored footer along the page's lower edge and reserves the same height in the
// content. The height is what the view asks for, at least 1 and at most kAnchoredFooterMaxHeight
// or 15% of the screen, whichever is less; a screen 800 high allows no more than 120.
void HomePage::placeAnchoredFooter()
{
    if (!m_anchoredView)
        return;
    const QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const int limit = screen
                          ? std::min(kAnchoredFooterMaxHeight, int(screen->size().height() * 0.15))
                          : kAnchoredFooterMaxHeight;
    const int h = std::min(limit, std::max(m_anchoredView->sizeHint().height(), 1));
    m_anchoredView->setGeometry(0, height() - h, width(), h);
    m_anchoredView->raise();
    if (h != m_anchoredHeight) {
        m_anchoredHeight = h;
        m_footerSpace->setFixedHeight(h);
    }
}

void HomePage::resizeEvent(QResizeEvent *event)
{
    toolkit::Page::resizeEvent(event);
    // The anchored footer belongs to no layout, so it has to be moved by hand when the page
    // changes size.
    placeAnchoredFooter();
}

void HomePage::afterFirstFrame()
{
    runHomeStartupChecks(this);
}

// Compares the service with the page's copies to find what changed. A difference in tunnel or
// internet state updates the timer, toggle and tray; a difference in scope or brand reloads the
// image. If neither differs, no refresh is asked for.
void HomePage::onHomeVpnChange()
{
    if (!m_vpn || !mounted())
        return;
    bool rebuild = false;
    if (m_vpn->isTunnelUp() != m_tunneled || m_vpn->internetState() != m_internetState) {
        // Taken from the old copies, before the next lines overwrite them. If they say up and -1
        // and the tunnel is now down, the connection is treated as ended by the failed check,
        // provided the service is set to disconnect on one.
        const bool failedWhileUp = m_tunneled && m_internetState < 0;
        m_tunneled = m_vpn->isTunnelUp();
        m_internetState = m_vpn->internetState();
        if (m_toggle)
            m_toggle->updateStatus();
        if (m_vpn->isConnected()) {
            startConnectedRefreshTimer();
        } else {
            m_refreshTimer->stop();
            // A running toggle reports its own failure; one dialog is enough.
            const bool toggling = m_toggle && m_toggle->toggling();
            if (failedWhileUp && !m_tunneled && m_vpn->disconnectOnCheckFailure() && !toggling)
                showConnectionFailed(this);
        }
        rebuild = true;
        updateTrayIcon();
        refreshTrayMenu();
    }
    const bool global = m_vpn->routingScope() == QLatin1String("global");
    const bool second = brandTheme()->isSecondBrand();
    if (global != m_globalScope || second != m_secondBrand) {
        m_globalScope = global;
        if (second != m_secondBrand) {
            m_secondBrand = second;
            buildHeader();
        }
        toolkit::spawn(loadConnectionImage(m_globalScope));
        rebuild = true;
    }
    if (rebuild)
        markNeedsRefresh();
}

void HomePage::startConnectedRefreshTimer()
{
    m_refreshTimer->start(homeTimings().connectedRefresh);
}

QCoro::Task<void> HomePage::connectedRefresh()
{
    // The page can be destroyed while the coroutine waits, so self is tested before members are
    // touched again.
    QPointer<HomePage> self(this);
    UserModel *users = read<UserModel>();
    if (users && isSignedIn(*users)) {
        RefreshUserOptions o;
        o.maxAge = kConnectedRefreshMaxAge;
        co_await users->refreshUserStatus(std::move(o));
        if (!self)
            co_return;
    }
    // The local copy keeps the service alive through the wait, even if the page that holds m_vpn
    // goes away.
    if (auto vpn = m_vpn) {
        VpnService::StatusOptions s;
        s.notify = true;
        co_await vpn->refreshVpnStatus(s);
    }
}

QCoro::Task<void> HomePage::loadConnectionImage(bool globalScope)
{
    QPointer<HomePage> self(this);
    const std::optional<QString> path = co_await resolveAsset(connectionImagePath(globalScope));
    // Loads can overlap. If the scope turned global while the plain image was still being
    // resolved, that late result is dropped and does not replace the newer one.
    if (!self || globalScope != m_globalScope)
        co_return;
    m_imagePath = path ? assetFile(*path) : QString();
    static_cast<ConnectionImage *>(m_image)->setImage(m_imagePath);
}

void HomePage::onConnectClicked()
{
    if (m_toggle)
        toolkit::spawn(m_toggle->onConnectTap(this));
}

void HomePage::onAccountClicked()
{
    runAccountIconTap(this);
}

// Ends the page's background work at removal, without waiting for the destructor. The service can
// outlive the page, so its signals are disconnected by hand.
void HomePage::removed()
{
    if (m_vpn)
        disconnect(m_vpn.get(), nullptr, this, nullptr);
    m_refreshTimer->stop();
    m_footerRetry->stop();
    delete m_hostRetryOwner;
    // Null tells the resume callback not to start the retry timer any more.
    m_hostRetryOwner = nullptr;
}

} // namespace corvalen::app
