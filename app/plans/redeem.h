#pragma once

#include <exception>
#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include "app/account/state/accounterrors.h"
#include "toolkit/ui/page.h"

class QLabel;
class QLineEdit;

namespace corvalen::toolkit {
class StyledButton;
}

namespace corvalen::app {

class AlertDialogBox;
class ApiClient;
class LoadingPopup;
class StoreModel;

// The store-credit redemption request: "cardno" (trimmed) and "token". An empty code
// raises a UserModelError with "redemption_code_required" and sends nothing. The reply's
// "data" when its "status" is "ok"; an error reply raises ApiException; a refusal raises
// UserModelError with the reason ("not found": "redemption_code_invalid").
QCoro::Task<nlohmann::ordered_json> fetchStoreCreditRedeem(ApiClient &api, QString token,
                                                           QString code);

// Redeems `code` for the user of the root navigator's context (nothing without one), then
// refreshes the user. onSuccess gets the redemption's "data" once the refresh has ended,
// also when the refresh failed: the service has applied the code by then. A refused
// redemption goes to handleStoreModelError with onError (a revoked sign-in to its own
// handling, which may call neither). Never throws.
QCoro::Task<void>
redeemStoreCreditWithRefresh(StoreModel &model, QString code, UserModelErrorHandler onError,
                             std::function<void(const nlohmann::ordered_json &data)> onSuccess);

// The brand's error header, "redeem_failed" in red and the error's message ("" without one).
AlertDialogBox *redeemFailedDialog(std::exception_ptr error);
// The same with the "invalid_character" text.
AlertDialogBox *redeemInvalidCharacterDialog();

// Route "redeem": the code field (prefilled from the route's "code"), the note for paying
// users and the redeem button. Main thread only.
class RedeemPage final : public toolkit::Page {
    Q_OBJECT
public:
    explicit RedeemPage(std::optional<QString> code = std::nullopt, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(RedeemPage)

    bool busy() const { return m_busy; }
    QLineEdit *codeField() const { return m_field; }
    QLabel *note() const { return m_note; }
    toolkit::StyledButton *redeemButton() const { return m_button; }

    // What the button and the field's submit do: the account prompt without a user, the
    // invalid-character dialog (also while busy), else one redemption at a time under a
    // loading popup.
    QCoro::Task<void> redeemStoreCredit();

protected:
    void setUp() override;
    void dependenciesChanged() override;

private:
    void onRedeemed();
    void onRedeemFailed(std::exception_ptr error);
    QCoro::Task<void> showRedeemed();
    QCoro::Task<void> showRedeemFailed(std::exception_ptr error);

    bool m_busy = false;
    QLineEdit *m_field = nullptr;
    QLabel *m_note = nullptr;
    toolkit::StyledButton *m_button = nullptr;
    LoadingPopup *m_popup = nullptr;
};

} // namespace corvalen::app
