#pragma once

#include <optional>

#include <QCoro/QCoroTask>
#include <QList>
#include <QPixmap>
#include <QString>

#include <nlohmann/json.hpp>

#include "app/foundation/records.h"
#include "app/foundation/userrecord.h"
#include "toolkit/ui/page.h"

class QComboBox;
class QLabel;
class QProgressBar;

namespace corvalen::toolkit {
class StyledButton;
}

namespace corvalen::app {

// The order of the upgrade targets: VIP plans before the others; within the same kind the
// longer time before bonus first, then the dearer "rmb" price. Negative when a comes
// first, positive when b does, 0 when neither.
int compareUpgradePlans(const PlanPrice &a, const PlanPrice &b);

// Sorts `plans` with compareUpgradePlans and picks the default target for the order of
// plan `pid`: a VIP plan gets the next bigger VIP plan (the biggest itself), a regular plan
// the VIP plan of the same length, else the shortest longer one, else the longest; an
// unknown or missing pid the first plan. None for an empty list.
std::optional<PlanPrice> defaultUpgradeTarget(QList<PlanPrice> &plans,
                                              const std::optional<QString> &pid);

// "name, devices, data" of a target plan as the plan list shows it.
QString upgradePlanLabel(const PlanPrice &plan);

// Route "planUpgrade": moves the user's current order to another plan. It asks the service
// for the order (a paying upgrade order hands over to the pending page), loads the plans
// on sale, proposes a target and has the service value the trade-in; the user picks the
// plan and the device count and pays through the checkout. Main thread only.
class PlanUpgradePage final : public toolkit::Page {
    Q_OBJECT
public:
    explicit PlanUpgradePage(QWidget *parent = nullptr);
    ~PlanUpgradePage() override;
    Q_DISABLE_COPY_MOVE(PlanUpgradePage)

    bool busy() const { return m_busy; }
    bool upgradeable() const { return m_upgradeable; }
    bool dynamicQuote() const { return m_dynamicQuote; }
    const std::optional<AccessRecord> &currentOrder() const { return m_currentOrder; }
    const std::optional<AccessRecord> &upgradeOrder() const { return m_upgradeOrder; }
    const QList<PlanPrice> &plans() const { return m_plans; }
    const std::optional<PlanPrice> &selectedPlan() const { return m_selectedPlan; }
    int deviceCount() const { return m_deviceCount; }
    // Money in whole cents, as the quote and the configuration give it.
    const std::optional<qint64> &tradeInCents() const { return m_tradeInCents; }
    const std::optional<qint64> &quotedCents() const { return m_quotedCents; }
    int maxExtraDevices() const { return m_maxExtraDevices; }
    qint64 minUpgradeCents() const { return m_minUpgradeCents; }
    // The full price of the selection, as the store totals it (0 without a selection; none
    // for a plan without devices), and what is left to pay: the quoted price, else the
    // total less the trade-in (none when there is no total).
    std::optional<qint64> totalCents() const;
    std::optional<qint64> amountToPayCents() const;

    QProgressBar *progressLine() const { return m_progress; }
    QWidget *notice() const { return m_notice; }
    QWidget *content() const { return m_content; }
    QComboBox *planChoice() const { return m_planChoice; }
    toolkit::StyledButton *minusButton() const { return m_minus; }
    toolkit::StyledButton *plusButton() const { return m_plus; }
    toolkit::StyledButton *upgradeButton() const { return m_upgrade; }
    toolkit::StyledButton *noticeButton() const { return m_noticeButton; }
    // The texts as shown: trade-in, total, amount to pay, minimum message.
    QLabel *tradeInLabel() const { return m_tradeIn; }
    QLabel *totalLabel() const { return m_total; }
    QLabel *amountLabel() const { return m_amount; }
    QLabel *minimumLabel() const { return m_minimum; }

    QCoro::Task<void> loadUpgradeState();
    // With `initial` the quote runs inside the load's busy period and leaves the rebuild to it.
    QCoro::Task<void> requestUpgradeQuote(bool initial = false);
    void applyUpgradeQuote(const nlohmann::ordered_json &quote);
    void selectUpgradePlan(const PlanPrice &plan);
    // Minus (-1) and plus (+1).
    void changeDeviceCount(int step);
    // The upgrade button: the payment method sheet, then checkoutUpgrade with the method.
    QCoro::Task<void> chooseMethodAndCheckout();
    void checkoutUpgrade(const QString &method);

protected:
    void setUp() override;
    void dependenciesChanged() override;
    void refresh() override;

private:
    void buildNotice(QWidget *parent);
    void buildContent(QWidget *parent);
    void refreshNotice();
    void refreshContent();
    void refreshPlanChoice();
    void onQuoteFailed();
    QCoro::Task<void> loadUpgradeBadges();
    QCoro::Task<void> promptForAccount();

    std::optional<UserRecord> m_user;
    std::optional<AccessRecord> m_currentOrder;
    std::optional<AccessRecord> m_upgradeOrder;
    QList<PlanPrice> m_plans;
    std::optional<PlanPrice> m_selectedPlan;
    int m_deviceCount = 0;
    bool m_busy = false;
    bool m_upgradeable = true;
    bool m_dynamicQuote = false;
    bool m_prompted = false;
    std::optional<qint64> m_tradeInCents;
    std::optional<qint64> m_quotedCents;
    int m_maxExtraDevices = 20;
    qint64 m_minUpgradeCents = 1000;
    QPixmap m_regularBadge;
    QPixmap m_vipBadge;
    QList<PlanPrice> m_shownPlans;

    QProgressBar *m_progress = nullptr;
    QWidget *m_notice = nullptr;
    QLabel *m_noticeExpired = nullptr;
    QLabel *m_noticeMessage = nullptr;
    toolkit::StyledButton *m_noticeButton = nullptr;
    QWidget *m_content = nullptr;
    QLabel *m_orderName = nullptr;
    QLabel *m_orderDetails = nullptr;
    QLabel *m_tradeIn = nullptr;
    QComboBox *m_planChoice = nullptr;
    QWidget *m_selection = nullptr;
    QLabel *m_deviceLabel = nullptr;
    QLabel *m_deviceValue = nullptr;
    toolkit::StyledButton *m_minus = nullptr;
    toolkit::StyledButton *m_plus = nullptr;
    QLabel *m_total = nullptr;
    QLabel *m_amount = nullptr;
    QWidget *m_quoteSpinner = nullptr;
    QLabel *m_checkoutMessage = nullptr;
    QLabel *m_minimum = nullptr;
    toolkit::StyledButton *m_upgrade = nullptr;
};

} // namespace corvalen::app
