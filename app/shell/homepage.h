#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <QColor>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "app/content/adview.h"
#include "app/shell/configuredmenus.h"
#include "toolkit/ui/page.h"

class QLabel;
class QTimer;
class QVBoxLayout;

namespace corvalen::app {

class ConnectButton;
class ConnectRing;
class ConnectToggle;
class HomeResume;
class NoticeBar;
class NodeSelector;
class PageScaffold;
class VpnService;

// While the tunnel counts as connected the home page refreshes the user and the tunnel
// status this often.
inline constexpr std::chrono::milliseconds kConnectedRefreshInterval{60000};
// The user refresh of that timer accepts a status this old.
inline constexpr std::chrono::milliseconds kConnectedRefreshMaxAge{300000};
// Footer retries: while the footer region shows without an ad, and while ads are cached
// but the region does not show.
inline constexpr std::chrono::milliseconds kFooterRetryDelay{500};
inline constexpr std::chrono::milliseconds kFooterIdleRetryDelay{30000};
// The waits of the page; the defaults are the constants above, tests shorten them.
struct HomeTimings {
    std::chrono::milliseconds connectedRefresh = kConnectedRefreshInterval;
    std::chrono::milliseconds footerRetry = kFooterRetryDelay;
    std::chrono::milliseconds footerIdleRetry = kFooterIdleRetryDelay;
};
HomeTimings &homeTimings();

// The anchored footer is at most this high (or 15 % of the screen, when less).
inline constexpr int kAnchoredFooterMaxHeight = 90;

// What the connect area shows for one state.
struct ConnectLook {
    QColor stateColor;
    qreal opacity = 0.5;
    QColor glowColor;
    qreal glowBlur = 0;
    int dashCount = 12;
    bool spinning = false;
    bool reverse = false;
};
ConnectLook connectLookFor(const QString &statusKey, bool tunneled, bool globalScope,
                           bool secondBrand);
// The keys the status text is taken from, first found wins.
QStringList statusTextKeys(const QString &statusKey, const QString &routingModeKey,
                           const QString &routingScope);
// The first entry of a menu whose route, in lower-case letters only, is "topsites".
std::optional<MenuItemRecord> findTopSitesMenuItem(const QList<MenuItemSection> &menu);
// The top-sites page in the form opened after a connection.
toolkit::Page *topSitesPopupPage();
// The connection image's asset path for the scope.
QString connectionImagePath(bool globalScope);

// The page at the route "home" (locations "/" and /home), where the user connects: app
// bar (menu, account and configured action buttons), the brand's header, the internet
// warning, the connect button with its ring and status text, the node selector and the
// server-driven footer. Follows the VpnService: every tunnel change refreshes the tray
// and recomputes the status; while connected a 60 s timer refreshes the user and the
// tunnel status. Nothing on it wakes while the tunnel is down and idle. Main thread only.
class HomePage final : public toolkit::Page {
    Q_OBJECT
public:
    explicit HomePage(QWidget *parent = nullptr);
    ~HomePage() override;
    Q_DISABLE_COPY_MOVE(HomePage)

    QString statusKey() const;
    bool tunneled() const { return m_tunneled; }
    int internetState() const { return m_internetState; }
    bool globalScope() const { return m_globalScope; }
    const ConnectLook &look() const { return m_look; }
    bool refreshTimerActive() const;
    // A footer rebuild is waiting (the region shows without an ad, or ads are cached).
    bool footerRetryPending() const;

    ConnectToggle *toggle() const { return m_toggle; }
    ConnectButton *connectButton() const { return m_button; }
    ConnectRing *ring() const { return m_ring; }
    QLabel *statusLabel() const { return m_status; }
    QWidget *internetWarning() const { return m_warning; }
    NodeSelector *nodeSelector() const { return m_selector; }
    QWidget *accountButton() const { return m_accountButton; }
    QWidget *menuButton() const { return m_menuButton; }
    QWidget *header() const { return m_header; }
    // The product's scrolling notice line above the header (nullptr for the second brand).
    NoticeBar *noticeBar() const { return m_noticeBar; }
    HomeResume *resumeHandler() const { return m_resume; }
    QWidget *footer() const { return m_footerView; }
    QWidget *anchoredFooter() const { return m_anchoredView; }
    const std::optional<AdPick> &currentFooter() const { return m_footer; }
    QList<QWidget *> actionButtons() const { return m_actionButtons; }
    // The connection image in use (empty until it has loaded).
    const QString &connectionImage() const { return m_imagePath; }

protected:
    void setUp() override;
    void dependenciesChanged() override;
    void refresh() override;
    void afterFirstFrame() override;
    void removed() override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildHeader();
    void buildActions();
    void chooseFooter();
    void applyFooter();
    void placeAnchoredFooter();
    void applyLook();
    void onHomeVpnChange();
    void startConnectedRefreshTimer();
    void clearUnpermittedSelection();
    void onConnectClicked();
    void onAccountClicked();
    QCoro::Task<void> connectedRefresh();
    QCoro::Task<void> loadConnectionImage(bool globalScope);
    QCoro::Task<void> tapConnect();

    std::shared_ptr<VpnService> m_vpn;
    ConnectToggle *m_toggle = nullptr;
    bool m_tunneled = false;
    int m_internetState = 0;
    bool m_globalScope = false;
    bool m_secondBrand = false;
    bool m_routeSubscribed = false;
    bool m_clearScheduled = false;
    ConnectLook m_look;
    QString m_imagePath;

    std::optional<AdPick> m_footer;
    bool m_footerFresh = false;
    int m_anchoredHeight = 0;
    QTimer *m_footerRetry = nullptr;

    QTimer *m_refreshTimer = nullptr;
    QObject *m_hostRetryOwner = nullptr;

    PageScaffold *m_scaffold = nullptr;
    QWidget *m_leading = nullptr;
    QWidget *m_menuButton = nullptr;
    QWidget *m_accountButton = nullptr;
    QWidget *m_actionsBox = nullptr;
    QList<QWidget *> m_actionButtons;
    QVBoxLayout *m_column = nullptr;
    QWidget *m_header = nullptr;
    NoticeBar *m_noticeBar = nullptr;
    HomeResume *m_resume = nullptr;
    QWidget *m_warning = nullptr;
    QWidget *m_areaCells = nullptr;
    ConnectButton *m_button = nullptr;
    QWidget *m_disc = nullptr;
    ConnectRing *m_ring = nullptr;
    QWidget *m_image = nullptr;
    QLabel *m_status = nullptr;
    NodeSelector *m_selector = nullptr;
    QWidget *m_footerBox = nullptr;
    QWidget *m_footerView = nullptr;
    QWidget *m_footerSpace = nullptr;
    QWidget *m_anchoredView = nullptr;
};

} // namespace corvalen::app
