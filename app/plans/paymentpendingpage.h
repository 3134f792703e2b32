#pragma once

#include <chrono>
#include <optional>

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include "app/foundation/records.h"
#include "toolkit/ui/page.h"

class QLabel;
class QTimer;
class QVBoxLayout;

namespace corvalen::toolkit {
class StyledButton;
}

namespace corvalen::app {

class QrCodeView;

// The timing of the pending page: one tick a second, an order query at every fifth
// whole tick left, a 5-minute window when the payment gives no "expire".
struct PaymentPendingTiming {
    std::chrono::milliseconds tick{1000};
    int queryEverySeconds = 5;
    std::chrono::milliseconds defaultWindow{std::chrono::minutes(5)};
};
PaymentPendingTiming paymentPendingTiming();
void setPaymentPendingTimingForTesting(PaymentPendingTiming timing);
// Whether the tick that finds `remaining` of the window sends an order query.
bool pendingQueryDue(std::chrono::milliseconds remaining, const PaymentPendingTiming &timing);

// A USDT amount in millionths as the page writes it: 12500000 -> "12.5", 10000000 -> "10.0".
QString usdtAmountText(qint64 millionths);
// H:MM:SS of a duration (negative counts as zero).
QString pendingCountdownText(std::chrono::milliseconds remaining);
// Not empty, and a line break directly followed by a digit more than once.
bool isNumberedText(const QString &text);

// The page that follows a web payment: how to pay (pay link, QR code or USDT address), the
// countdown, and an order query every few seconds until the order is "enable" (status
// "success"), "disable"/"timeout" or the window runs out; then the status page replaces
// it. An answer that comes after the page was replaced still refreshes the account and logs
// its event, without navigating. It also shows an upgrade order that waits for payment with
// a cancel button. A link from outside the app opens it with the same fields as the
// checkout does. Main thread only.
class PaymentPendingPage final : public toolkit::Page {
    Q_OBJECT
public:
    // `arguments` as the route converts them: "payment" (map), "qrcode" (bool),
    // "fromOid", "currentOrder", "upgradeOrder" (AccessRecord or its JSON map).
    explicit PaymentPendingPage(QVariantMap arguments, QWidget *parent = nullptr);
    ~PaymentPendingPage() override;
    Q_DISABLE_COPY_MOVE(PaymentPendingPage)

    const std::optional<QString> &oid() const { return m_oid; }
    const std::optional<QString> &payUrl() const { return m_payUrl; }
    bool showQr() const { return m_showQr; }
    const std::optional<QString> &method() const { return m_method; }
    qint64 usdtAmount() const { return m_usdtAmount; }
    const std::optional<qint64> &expireMinutes() const { return m_expireMinutes; }
    qint64 expiresAt() const { return m_expiresAt; }
    const std::optional<QString> &fromOid() const { return m_fromOid; }
    const std::optional<AccessRecord> &currentOrder() const { return m_currentOrder; }
    const std::optional<AccessRecord> &upgradeOrder() const { return m_upgradeOrder; }
    // "qr_code" or "pending".
    QString mode() const;
    QString inquiryLink();
    bool timerActive() const;
    int queriesSent() const { return m_queriesSent; }
    bool inquiryOpenable() const { return m_inquiryOpenable; }

    QString titleText() const;
    QLabel *countdownLabel() const { return m_countdown; }
    QrCodeView *qrView() const { return m_qr; }
    QWidget *addressRow() const { return m_addressRow; }
    QLabel *amountLabel() const { return m_amount; }
    QWidget *inquiryButton() const { return m_inquiry; }
    QWidget *cancelUpgradeButton() const { return m_cancel; }
    // Shown when the desktop could not open the pay link: why, the address and a copy button.
    QWidget *linkNotOpenedNotice() const { return m_notOpened; }
    bool payLinkNotOpened() const;

    // Puts the pay address on the clipboard and says so in a snack bar.
    void copyPayAddress();
    // Stops the ticks (and with them the order queries).
    void stopPolling();

protected:
    void setUp() override;
    void dependenciesChanged() override;
    void refresh() override;
    void afterFirstFrame() override;
    void removed() override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void build();
    QString instructionText(const QString &part) const;
    QWidget *instructionView(const QString &text, const QString &part, QWidget *parent);
    void updateCountdown();
    void startPendingTimer();
    void onPendingTick();
    QCoro::Task<void> queryPendingOrder(QString oid, QString token);
    QCoro::Task<void> cancelPendingUpgrade();
    QCoro::Task<void> checkInquiryOpenable();
    QString userToken() const;

    QVariantMap m_arguments;
    std::optional<QString> m_oid;
    std::optional<QString> m_payUrl;
    bool m_showQr = false;
    std::optional<QString> m_method;
    qint64 m_usdtAmount = 0;
    std::optional<qint64> m_expireMinutes;
    qint64 m_expiresAt = 0;
    std::optional<QString> m_fromOid;
    std::optional<AccessRecord> m_currentOrder;
    std::optional<AccessRecord> m_upgradeOrder;
    std::optional<QString> m_inquiryLink;
    bool m_inquiryOpenable = false;
    int m_queriesSent = 0;
    bool m_cancelling = false;
    std::optional<QString> m_token;
    QTimer *m_timer = nullptr;
    QVBoxLayout *m_column = nullptr;
    QLabel *m_countdown = nullptr;
    QrCodeView *m_qr = nullptr;
    QWidget *m_addressRow = nullptr;
    QLabel *m_amount = nullptr;
    QWidget *m_inquiry = nullptr;
    QWidget *m_cancel = nullptr;
    QWidget *m_notOpened = nullptr;
    QWidget *m_inquirySpace = nullptr;
    QWidget *m_scaffold = nullptr;
};

} // namespace corvalen::app

// Orders travel to the page as navigation extras.
Q_DECLARE_METATYPE(corvalen::app::AccessRecord)
