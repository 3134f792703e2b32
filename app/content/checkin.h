#pragma once

#include <exception>
#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <nlohmann/json.hpp>

#include "app/account/state/accounterrors.h"
#include "app/content/state/checkinstatus.h"

namespace corvalen::app {

class AlertDialogBox;
class LoadingPopup;
class LocaleModel;
class PlanCardButton;
class UserModel;

// The dialog while check-in is closed by the configuration: the brand's error header,
// "checkin_off_title" in red and the configured "checkin_off_msg" (else its text).
AlertDialogBox *checkInOffDialog();

// The home card of the daily check-in: the label, the count against the limit once both
// are 1 or more, an icon and the button style that change with the first check-in. A tap
// runs one check-in at a time under a loading popup. Follows the UserModel the screen tree
// gives. Main thread only.
class CheckInCard final : public QWidget {
    Q_OBJECT
public:
    explicit CheckInCard(QWidget *parent = nullptr);
    ~CheckInCard() override;
    Q_DISABLE_COPY_MOVE(CheckInCard)

    bool busy() const { return m_busy; }
    PlanCardButton *button() const { return m_button; }
    // The status line; empty while it is not shown.
    QString statusText() const;
    bool primaryStyle() const { return m_primary; }

    // What a tap runs after the "checkin" action content: the account prompt without a
    // sign-in, nothing while busy, else the configuration refresh and, when check-in is
    // open, the check-in; the closed dialog otherwise.
    QCoro::Task<void> onCheckInTap();
    // The outcomes of a check-in: the busy state ends, the counts of the reply (also of a
    // refusal) are applied and the outcome's dialog shows; "check_in" is logged.
    void onCheckInSucceeded(const nlohmann::ordered_json &data);
    void onCheckInFailed(std::exception_ptr error);

Q_SIGNALS:
    // After each change of what the card shows.
    void rebuilt();
    // A check-in tap has ended (its dialog may still be open).
    void tapEnded();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void setUserModel(UserModel *users);
    void rebuild();
    void onTapped();
    void endBusy();
    QCoro::Task<void> showCheckInOutcome(AlertDialogBox *dialog, bool storeOrShare);

    PlanCardButton *m_button = nullptr;
    QPointer<UserModel> m_users;
    QPointer<LocaleModel> m_locale;
    bool m_busy = false;
    bool m_primary = false;
    bool m_styled = false;
    QPointer<LoadingPopup> m_popup;
};

} // namespace corvalen::app
