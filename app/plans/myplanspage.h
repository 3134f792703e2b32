#pragma once

#include <exception>
#include <optional>

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include "app/foundation/records.h"
#include "toolkit/ui/page.h"

class QLabel;
class QProgressBar;
class QRadioButton;
class QVBoxLayout;

namespace corvalen::toolkit {
class StyledButton;
}

namespace corvalen::app {

class LoadingPopup;
class UserModel;
struct UserRecord;

// The days text of an access row: whole days of `seconds` and a "+" when a part-day is
// left over ("plan_switch_days_remain_plus", else "plan_switch_days_remain").
QString planSwitchDaysText(qint64 seconds);

// The user's accesses (route "myPlans", and the last section of the product's account
// page): enabled ones first, then disabled ones, each a choice; choosing another enabled
// access asks to switch the plan to it. It reloads the user and the accesses once per
// sign-in. Main thread only.
class MyPlansPage final : public toolkit::Page {
    Q_OBJECT
public:
    // `framed`: inside the page frame with its own app bar (the route); false inside
    // another page (the product's account page).
    explicit MyPlansPage(bool framed = true, QWidget *parent = nullptr);
    ~MyPlansPage() override;
    Q_DISABLE_COPY_MOVE(MyPlansPage)

    bool switching() const { return m_switching; }
    bool reloading() const { return m_reloading; }
    const std::optional<QString> &selectedOid() const { return m_selectedOid; }
    const std::optional<QString> &currentOid() const { return m_currentOid; }
    int deviceCount() const { return m_deviceCount; }
    QProgressBar *progressBar() const { return m_progress; }

    // The rows as shown: their choices, in order, and the upgrade button (nullptr when
    // the plan in use offers none).
    const QList<QRadioButton *> &choices() const { return m_choices; }
    toolkit::StyledButton *upgradeButton() const { return m_upgrade; }
    // The texts of the row at `index`: name, days, devices, date.
    QStringList rowTexts(int index) const;

    // What choosing the row of `access` does: asks, then switches.
    QCoro::Task<void> chooseAccess(AccessRecord access);
    // One switch to the selected oid; a second call while one runs does nothing.
    QCoro::Task<void> switchPlan();

protected:
    void setUp() override;
    void dependenciesChanged() override;
    void refresh() override;

private:
    void rebuildRows();
    void addRow(const AccessRecord &access, bool enabled);
    void onSwitchDone(const UserRecord &record);
    void onSwitchFailed(std::exception_ptr error);
    QCoro::Task<void> reloadAccesses(QString token);

    bool m_framed;
    bool m_needsRefresh = false;
    bool m_wasSignedIn = false;
    bool m_switching = false;
    bool m_reloading = false;
    std::optional<QString> m_selectedOid;
    std::optional<QString> m_currentOid;
    int m_deviceCount = 0;
    LoadingPopup *m_popup = nullptr;
    QProgressBar *m_progress = nullptr;
    QWidget *m_gap = nullptr;
    QVBoxLayout *m_rows = nullptr;
    QList<QRadioButton *> m_choices;
    QList<QStringList> m_rowTexts;
    toolkit::StyledButton *m_upgrade = nullptr;
};

} // namespace corvalen::app
