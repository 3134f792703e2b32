#pragma once

#include <exception>
#include <functional>
#include <optional>

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include "app/account/revokedsignin.h"

namespace corvalen::app {

class AlertDialogBox;
class ApiClient;
class LoadingPopup;
class LocaleModel;
class PlanCardButton;
class UserModel;

// The local time at which the check-in status is to be asked for again; none until a
// status named one. Lives for the whole process; only ever takes a new time. Main thread
// only.
std::optional<QDateTime> &nextCheckinStatusAt();
// True when nextCheckinStatusAt is set and not later than `now`.
bool isCheckinStatusDue(const QDateTime &now = QDateTime::currentDateTime());

// The check-in request ("token", then "skip_checkin" = `statusOnly`) with the API mode's
// method. Answers the reply's "data" when its "status" is "ok" or when only the status was
// asked for; raises ApiException with the data of a refusal, or with the error map of a
// failed request.
QCoro::Task<nlohmann::ordered_json> requestCheckin(ApiClient &api, QString token, bool statusOnly = false);

// Writes the counts of `data` into the current record when "current_device_checkin_count",
// "current_user_checkin_count" and "total_checkin_limit" are all integers (the count is the
// larger of the two), and takes a readable "status_refetch_time" of a year above 0 as
// nextCheckinStatusAt. Does not notify.
void applyCheckinStatus(UserModel &users, const nlohmann::ordered_json &data);

// A status-only check-in request for a signed-in user while an API host has answered, at
// most one a second and none while one runs; applies the counts and notifies. Never
// fails: a failed request leaves everything as it was and stamps no fetch time.
QCoro::Task<void> refreshCheckinStatus(UserModel *users);

// The check-in with the current token, then the user refresh; `onSuccess` gets the
// check-in's data once the refresh has succeeded. Every failure goes through
// handleUserModelError to `onFailure` (a revoked sign-in to its own handling, which calls
// neither). Never throws.
QCoro::Task<void> checkInAndRefresh(UserModel &users, UserModelErrorHandler onFailure,
                                    std::function<void(const nlohmann::ordered_json &data)> onSuccess);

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
