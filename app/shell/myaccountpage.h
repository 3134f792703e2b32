#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

#include "toolkit/ui/page.h"

class QLabel;

namespace corvalen::toolkit {
class Navigator;
class StyledButton;
} // namespace corvalen::toolkit

namespace corvalen::app {

class AccountPlanCard;
class FutureAssetImage;
class MyPlansPage;
class PageScaffold;

// What the my-account page shows, taken from the UserModel on every notification, and the
// deletion switch read once when the page is built.
struct MyAccountPageState {
    QString displayName;
    QString planType = QStringLiteral("free");
    bool deletionEnabled = false;
    // Set once the deletion dialog was confirmed: the sign-out that follows asks for no account.
    bool accountDeleted = false;
};

// The page of the route "account": the greeting, the edit button (route "accountManage"),
// the plan type with its badge, the plan card, the user's plans and, where the service's
// "acc_deletion_status" switch allows, the delete button. While nobody is signed in it asks
// for an account and closes when that is dismissed. Main thread only.
class MyAccountPage final : public toolkit::Page {
    Q_OBJECT
public:
    explicit MyAccountPage(QWidget *parent = nullptr);
    ~MyAccountPage() override;
    Q_DISABLE_COPY_MOVE(MyAccountPage)

    const MyAccountPageState &state() const { return m_state; }
    QLabel *greetingLabel() const { return m_greeting; }
    QLabel *planLabel() const { return m_planLabel; }
    toolkit::StyledButton *editButton() const { return m_edit; }
    // nullptr when deletion is switched off.
    toolkit::StyledButton *deleteButton() const { return m_delete; }
    AccountPlanCard *planCard() const { return m_planCard; }
    MyPlansPage *plansSection() const { return m_plans; }
    // The badge of the current plan type ("free", "regular" or "vip"), and whether it
    // shows the brand's image (else the plan icon, or nothing while it loads).
    const QString &badgeType() const { return m_badgeType; }
    FutureAssetImage *badge() const { return m_badge; }

    // The delete button's action: the dialog, then accountDeleted from its answer.
    QCoro::Task<void> confirmDeletion();

protected:
    void setUp() override;
    void dependenciesChanged() override;
    void refresh() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuildBadge();
    void fitPlansSection();
    void promptWhenSignedOut();

    MyAccountPageState m_state;
    QString m_badgeType;
    PageScaffold *m_scaffold = nullptr;
    QLabel *m_greeting = nullptr;
    QLabel *m_planLabel = nullptr;
    FutureAssetImage *m_badge = nullptr;
    QWidget *m_planRow = nullptr;
    toolkit::StyledButton *m_edit = nullptr;
    toolkit::StyledButton *m_delete = nullptr;
    AccountPlanCard *m_planCard = nullptr;
    toolkit::Navigator *m_plansHost = nullptr;
    MyPlansPage *m_plans = nullptr;
};

} // namespace corvalen::app
