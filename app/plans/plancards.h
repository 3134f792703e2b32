#pragma once

#include <chrono>
#include <memory>

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

#include "app/ui/plancardbutton.h"
#include "toolkit/ui/styledbutton.h"

class QTimer;

namespace corvalen::app {

class LocaleModel;
class UserModel;
class VpnService;

// Ticks of the two cards' countdowns, and the pause before the plan-expired dialog.
inline constexpr std::chrono::milliseconds kPlanStatusTick{1000};
inline constexpr std::chrono::milliseconds kAccountPlanTick{60000};
inline constexpr std::chrono::milliseconds kPlanExpiredDialogDelay{350};

// H:MM:SS with hours unpadded; negative durations read as zero.
QString planCountdownText(std::chrono::milliseconds remaining);

// The home card of the plan's state: the time left (counting down by the second in the
// last day) or the data left; when either runs out while an API host has answered it stops
// the tunnel, and when the time runs out it shows the plan-expired dialog once per order
// (the secure "lastOid"). Follows the UserModel the screen tree gives (or one set).
// Main thread only.
class PlanStatusCard final : public QWidget {
    Q_OBJECT
public:
    explicit PlanStatusCard(QWidget *parent = nullptr);
    ~PlanStatusCard() override;
    Q_DISABLE_COPY_MOVE(PlanStatusCard)

    void setUserModel(UserModel *model);
    // What the countdown waits between ticks and before the dialog (tests shorten them).
    void setTimings(std::chrono::milliseconds tick, std::chrono::milliseconds dialogDelay);

    std::chrono::milliseconds remaining() const { return m_remaining; }
    QString dataText() const { return m_dataText; }
    QString timeText() const { return m_timeText; }
    bool timeUp() const { return m_timeUp; }
    bool dataOut() const { return m_dataOut; }
    bool showData() const { return m_showData; }
    bool dialogPending() const { return m_dialogPending; }
    bool countdownActive() const;
    PlanCardButton *button() const { return m_button; }

    void dependencyUpdate();
    void tickPlanStatusTimeLeft();
    void handlePlanStatusTimeUp();

Q_SIGNALS:
    // After each change of what the card shows.
    void rebuilt();
    // The stored "lastOid" was read at a time-up: whether the dialog is now due.
    void expiredDialogChecked(bool due);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    // A language switch: the texts again, the days text too.
    void retranslate();
    void stopTunnelWhenHostReady();
    void toggleView();
    QCoro::Task<void> showExpiredDialogOnce(QString oid, bool signedIn);

    std::weak_ptr<VpnService> m_vpn;
    std::chrono::milliseconds m_remaining{0};
    QString m_dataText;
    QTimer *m_countdown;
    QString m_timeText = QStringLiteral("0:00:00");
    bool m_timeUp = false;
    bool m_dataOut = false;
    bool m_showData = false;
    bool m_dialogPending = false;
    PlanCardButton *m_button;
    QPointer<UserModel> m_users;
    QPointer<LocaleModel> m_locale;
    std::chrono::milliseconds m_dialogDelay = kPlanExpiredDialogDelay;
};

// The closing row of the account page's header: the plan's expiry (or the data left) and
// the user's points, which open the share page. Follows the UserModel like the status
// card. Main thread only.
class AccountPlanCard final : public QWidget {
    Q_OBJECT
public:
    explicit AccountPlanCard(QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(AccountPlanCard)

    void setUserModel(UserModel *model);
    void setTickInterval(std::chrono::milliseconds tick);

    std::chrono::milliseconds remaining() const { return m_remaining; }
    QString dataText() const { return m_dataText; }
    bool timeUp() const { return m_timeUp; }
    bool dataOut() const { return m_dataOut; }
    bool showData() const { return m_showData; }
    qint64 points() const { return m_points; }
    bool countdownActive() const;
    PlanCardButton *planButton() const { return m_plan; }
    PlanCardButton *pointsButton() const { return m_pointsButton; }

    void dependencyUpdate();
    void tickAccountPlanTimeLeft();
    void markAccountPlanTimeUp();

Q_SIGNALS:
    void rebuilt();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();

    std::chrono::milliseconds m_remaining{0};
    QString m_dataText;
    QTimer *m_countdown;
    bool m_timeUp = false;
    bool m_dataOut = false;
    bool m_showData = false;
    qint64 m_points = 0;
    PlanCardButton *m_plan;
    PlanCardButton *m_pointsButton;
    QPointer<UserModel> m_users;
    QPointer<LocaleModel> m_locale;
};

} // namespace corvalen::app
