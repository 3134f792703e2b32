/*
 * Both constructors only attach the widget to its parent and give it an object name.
 */
#include "app/plans/planplaceholders.h"

namespace corvalen::app {

AccountPlanCard::AccountPlanCard(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("account_plan_card"));
}

MyPlansPage::MyPlansPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("my_plans_page"));
}

} // namespace corvalen::app
