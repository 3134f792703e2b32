#pragma once

#include <chrono>
#include <optional>

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <nlohmann/json.hpp>

#include "app/foundation/records.h"
#include "toolkit/ui/page.h"

class QAbstractButton;
class QLabel;
class QProgressBar;
class QTabWidget;

namespace corvalen::toolkit {
class StyledButton;
}

namespace corvalen::app {

class LoadFailureView;

class CouponInput;
class PlanList;

// "max_extra_devices" of the remote configuration; 20 when absent or not a whole number.
int maxExtraDevicesSetting();

// The store (route "store"): the regular and VIP plan tabs, the device stepper, the total,
// the coupon row and the checkout button. It holds the state the coupon check and the
// checkout read and write. Route arguments: "type" ("vip" opens the VIP tab), "id" and
// "pid" (a plan to preselect), "devices" (a whole number) and "coupon" (checked once the
// page is ready). Main thread only.
class StorePage final : public toolkit::Page {
    Q_OBJECT
public:
    explicit StorePage(const QVariantMap &arguments = {}, QWidget *parent = nullptr);
    ~StorePage() override;
    Q_DISABLE_COPY_MOVE(StorePage)

    // The route arguments the page was made with.
    const QVariantMap &arguments() const { return m_arguments; }

    // The state.
    const std::optional<PlanPrice> &selectedPlan() const { return m_selectedPlan; }
    int deviceCount() const { return m_deviceCount; }
    int maxExtraDevices() const { return m_maxExtraDevices; }
    bool busy() const { return m_busy; }
    // Set by the checkout while its order runs; the page shows it on the next turn.
    void setBusy(bool busy);
    bool couponOpen() const { return m_couponOpen; }
    bool couponError() const { return m_couponError; }
    bool couponValid() const { return m_couponValid; }
    bool couponChecked() const { return m_couponChecked; }
    bool discountApplied() const { return m_discountApplied; }
    bool extraTimeApplied() const { return m_extraTimeApplied; }
    const QString &couponErrorText() const { return m_couponErrorText; }
    // The order total after the coupon; none when the service's figure is no number.
    const std::optional<qint64> &finalPriceCents() const { return m_finalCents; }
    const QString &finalDays() const { return m_finalDays; }
    // The codes that passed the last check: what the order sends.
    const QStringList &checkedCoupons() const { return m_couponCodes; }
    // The coupon field's text as typed.
    QString couponText() const;
    const std::optional<QString> &routePlanId() const { return m_routePlanId; }
    const std::optional<QString> &routePlanPid() const { return m_routePlanPid; }
    const std::optional<int> &routeDevices() const { return m_routeDevices; }
    const std::optional<QString> &routeCoupon() const { return m_routeCoupon; }
    const QString &userType() const { return m_userType; }
    int planDiffPopupCount() const { return m_planDiffPopupCount; }
    bool notShowAgain() const { return m_notShowAgain; }
    // The amount the checkout button asks for, in cents: the coupon's final price with a
    // discount, else the full total. None when that is no number (no final price, no
    // total), which the checkout takes as an amount to pay, never as a free order.
    std::optional<qint64> amountDue() const;

    // The screen, for tests and tours.
    QTabWidget *tabs() const { return m_tabs; }
    PlanList *planList(int index) const { return m_lists[index]; }
    QWidget *noticeBar() const { return m_noticeBar; }
    QProgressBar *progressBar(int index) const { return m_progress[index]; }
    // Shown in a tab with no plans when the last load failed: what failed, and a retry.
    LoadFailureView *loadFailure(int index) const { return m_failure[index]; }
    // Whether the selected plan is one of the shown tab's plans: the total and the
    // checkout follow the tab.
    bool selectionOnShownTab() const;
    QWidget *bottomPanel() const { return m_panel; }
    QLabel *deviceLabel() const { return m_deviceLabel; }
    QAbstractButton *minusButton() const { return m_minus; }
    QAbstractButton *plusButton() const { return m_plus; }
    QLabel *countLabel() const { return m_count; }
    // The total as shown: the discounted total with a discount (and the struck full total
    // beside it on a window at least 390 wide), else the full total.
    QLabel *totalLabel() const { return m_total; }
    QLabel *fullTotalLabel() const { return m_fullTotal; }
    CouponInput *couponInput() const { return m_coupon; }
    toolkit::StyledButton *checkoutButton() const { return m_checkout; }
    QWidget *errorLine() const { return m_errorLine; }
    QLabel *errorLabel() const { return m_errorText; }
    QWidget *daysLine() const { return m_daysLine; }
    QLabel *finalDaysLabel() const { return m_finalDaysLabel; }
    QLabel *planDaysLabel() const { return m_planDaysLabel; }

    // A plan chosen or preselected in either list (none: the selection is gone).
    void selectPlan(std::optional<PlanPrice> plan);
    // The device stepper: one device less or more, within the plan's range.
    void changeDevices(int delta);
    // The route's coupon into the field, then checked.
    void prefillCoupon();
    // The configured notice dialog, then prefillCoupon.
    QCoro::Task<void> showShopNotice();
    // The regular-versus-VIP popup of a tab tap (only the VIP tab, while under the limit).
    QCoro::Task<void> tabTapped(int index);
    // The checkout button: the payment-method sheet, or the free-checkout popup.
    QCoro::Task<void> checkoutPressed();

    // Coupons (coupons.cpp).
    // Checks the field's code for the selected plan and device count ("rmb" when no
    // currency is given) and applies the outcome; also ends the busy state when the check
    // called neither back (no context, a revoked sign-in).
    QCoro::Task<void> validateCoupon(std::optional<QString> currency = std::nullopt);
    // The check under a loading popup: the reply's data, {"error": message}, or none when
    // the check reported nothing. The popup is dismissed in every case.
    QCoro::Task<std::optional<nlohmann::ordered_json>>
    requestCouponCheck(QStringList codes, int deviceCount, PlanPrice plan);
    void applyCouponResult(const nlohmann::ordered_json &result, const QString &currency);
    void clearCoupon();
    void removeCoupon();
    void toggleCouponField();

protected:
    void setUp() override;
    void dependenciesChanged() override;
    void refresh() override;
    void removed() override;
    void resizeEvent(QResizeEvent *event) override;
    void didPopNext() override;

private:
    QWidget *buildPanel();
    void refreshLists();
    void refreshPanel();
    QCoro::Task<void> configThenNotice();
    QCoro::Task<void> loadStorePlans(std::optional<std::chrono::milliseconds> maxAge,
                                     bool thenTour);

    QVariantMap m_arguments;
    std::optional<PlanPrice> m_selectedPlan;
    int m_deviceCount = 0;
    int m_maxExtraDevices = 20;
    bool m_busy = false;
    bool m_couponOpen = false;
    bool m_couponError = false;
    bool m_couponValid = false;
    bool m_couponChecked = false;
    bool m_discountApplied = false;
    bool m_extraTimeApplied = false;
    QString m_couponErrorText = QStringLiteral("invalid_coupon");
    std::optional<qint64> m_finalCents = 0;
    QString m_finalDays;
    QStringList m_couponCodes;
    std::optional<QString> m_routePlanId;
    std::optional<QString> m_routePlanPid;
    std::optional<int> m_routeDevices;
    std::optional<QString> m_routeCoupon;
    QString m_userType;
    int m_planDiffPopupCount = 0;
    bool m_notShowAgain = false;
    bool m_vipFirst = false;

    QWidget *m_noticeBar = nullptr;
    QLabel *m_noticeText = nullptr;
    QTabWidget *m_tabs = nullptr;
    PlanList *m_lists[2] = {};
    QProgressBar *m_progress[2] = {};
    LoadFailureView *m_failure[2] = {};
    // The last plan load's failure in the app's words; none after a load that succeeded.
    std::optional<QString> m_loadError;
    QWidget *m_panel = nullptr;
    QLabel *m_deviceLabel = nullptr;
    QAbstractButton *m_minus = nullptr;
    QAbstractButton *m_plus = nullptr;
    QLabel *m_count = nullptr;
    QLabel *m_total = nullptr;
    QLabel *m_fullTotal = nullptr;
    CouponInput *m_coupon = nullptr;
    QWidget *m_couponSpace = nullptr;
    toolkit::StyledButton *m_checkout = nullptr;
    QWidget *m_errorLine = nullptr;
    QLabel *m_errorText = nullptr;
    QWidget *m_daysLine = nullptr;
    QLabel *m_finalDaysLabel = nullptr;
    QLabel *m_planDaysLabel = nullptr;
};

} // namespace corvalen::app
