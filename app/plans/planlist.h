#pragma once

#include <functional>
#include <optional>

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QString>

#include "app/foundation/records.h"

class QTabWidget;

namespace corvalen::toolkit {
class FlowLayout;
class PullDownRefresh;
} // namespace corvalen::toolkit

namespace corvalen::app {

class StoreModel;

// What a plan card shows, each text empty where the card shows nothing.
struct PlanCardTexts {
    QString name;
    QString price;
    QString shownPrice; // struck through
    QString discount;
    QString unitPrice;
    QString length;
    QString displayDays; // struck through, before the bonus
    QString bonus;
    QString devices;
    QString data;
    QString ribbon;
    friend bool operator==(const PlanCardTexts &, const PlanCardTexts &) = default;
};

// The texts of `plan`'s card in a list of `vip` type, for the main or the second brand's
// style (which shows the discount tag whenever the plan allows one).
PlanCardTexts planCardTexts(const PlanPrice &plan, bool secondStyle);

// One plan, drawn in the brand's style ("crvStyle": MainPlanCard, "ruvoStyle":
// SecondBrandPlanCard); pressing it selects the plan.
class PlanCard final : public QAbstractButton {
    Q_OBJECT
public:
    PlanCard(PlanPrice plan, bool vip, bool secondStyle, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(PlanCard)

    const PlanPrice &plan() const { return m_plan; }
    const PlanCardTexts &texts() const { return m_texts; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    void setBadge(const QPixmap &badge);
    QColor accent() const;
    // The left block of the main style by selection and type.
    QColor blockColor() const;
    QSize sizeHint() const override;
    // Where the badge (or the plan icon), the name and the price row (the second brand's
    // price box) are drawn.
    QRectF badgeBox() const;
    QRectF nameBox() const;
    QRectF priceBox() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void paintMain(QPainter &p);
    void paintSecond(QPainter &p);
    void paintRibbon(QPainter &p, const QColor &fill, const QColor &text);
    // The badge picture, or the plan icon in `fallbackColor` while there is none.
    void paintBadge(QPainter &p, const QRectF &box, const QColor &fallbackColor);

    PlanPrice m_plan;
    PlanCardTexts m_texts;
    bool m_vip;
    bool m_second;
    bool m_selected = false;
    QPixmap m_badge;
};

struct PlanListOptions {
    QString type; // "regular" or "vip"
    std::optional<PlanPrice> selected;
    std::function<void(const std::optional<PlanPrice> &)> onSelect;
    // The store route's id and pid, while the store page still holds them.
    std::optional<QString> id;
    std::optional<QString> pid;
};

// The plans of one type of the store page's tabs, as a flow of cards under a pull-down
// refresh. It proposes a selection through onSelect (the tapped card, the route's plan,
// the first recommended one, none when the selected plan is gone) and switches the tabs of
// the QTabWidget it sits in to the route's plan. Follows the screen tree's StoreModel (or
// one set). Main thread only.
class PlanList final : public QWidget {
    Q_OBJECT
public:
    explicit PlanList(PlanListOptions options, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(PlanList)

    void setStoreModel(StoreModel *model);
    // The store page changed (selection, route ids): rebuild.
    void setOptions(PlanListOptions options);
    const PlanListOptions &options() const { return m_options; }

    const QList<PlanCard *> &cards() const { return m_cards; }
    toolkit::PullDownRefresh *refreshArea() const { return m_area; }
    // The pull-down's load; true when the plans arrived.
    QCoro::Task<bool> refreshPlans();

Q_SIGNALS:
    // After a build and its selection check.
    void selectionChecked();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    void checkSelection();
    void switchTabsTo(int index);
    QCoro::Task<void> loadBadges();
    QCoro::Task<void> runPullRefresh();

    PlanListOptions m_options;
    QPointer<StoreModel> m_store;
    toolkit::PullDownRefresh *m_area;
    QWidget *m_content;
    toolkit::FlowLayout *m_flow;
    QList<PlanCard *> m_cards;
    QPixmap m_badge;
    bool m_badgeAsked = false;
    bool m_checkScheduled = false;
    bool m_refreshing = false;
};

} // namespace corvalen::app
