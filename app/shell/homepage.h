#pragma once

#include <chrono>

#include <QColor>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "toolkit/ui/page.h"

class QLabel;
class QTimer;

namespace corvalen::app {

// While the tunnel counts as connected the home page refreshes the user and the tunnel
// status this often.
inline constexpr std::chrono::milliseconds kConnectedRefreshInterval{60000};
// Footer retries: while the footer region shows without an ad, and while ads are cached
// but the region does not show.
inline constexpr std::chrono::milliseconds kFooterRetryDelay{500};
inline constexpr std::chrono::milliseconds kFooterIdleRetryDelay{30000};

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
ConnectLook connectLookFor(const QString &statusKey, bool tunneled, bool globalScope, bool secondBrand);
// The keys the status text is taken from, first found wins.
QStringList statusTextKeys(const QString &statusKey, const QString &routingModeKey, const QString &routingScope);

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

protected:
    void setUp() override;
    void dependenciesChanged() override;
    void refresh() override;
    void afterFirstFrame() override;
    void removed() override;
};

} // namespace corvalen::app
