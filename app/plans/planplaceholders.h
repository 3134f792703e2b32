#pragma once

#include <QWidget>

namespace corvalen::app {

// The plan card of the my-account page; empty until the plans feature fills it.
class AccountPlanCard final : public QWidget {
    Q_OBJECT
public:
    explicit AccountPlanCard(QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(AccountPlanCard)
};

// The list of the user's plans inside the my-account page; empty until the plans feature
// fills it.
class MyPlansPage final : public QWidget {
    Q_OBJECT
public:
    explicit MyPlansPage(QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(MyPlansPage)
};

} // namespace corvalen::app
