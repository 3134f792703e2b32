#include "app/content/sharepage.h"

#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/content/qrcodeview.h"
#include "app/foundation/localization.h"
#include "app/foundation/records.h"
#include "app/foundation/remoteconfig.h"
#include "app/service/apiclient.h"
#include "app/shell/gotoroute.h"
#include "app/shell/pagescaffold.h"

namespace corvalen::app {

QString referralLink(const std::optional<QString> &uid)
{
    const auto &config = remoteConfig();
    const auto it = config.constFind(QStringLiteral("referral_link"));
    if (it == config.constEnd() || !uid)
        return {};
    return *it + querySeparator(*it) + QStringLiteral("u=") + *uid;
}

std::optional<qint64> pointPlanPointsValue(const PlanPrice &plan)
{
    if (!plan.price || !plan.price->is_object())
        return std::nullopt;
    const auto it = plan.price->find("points");
    if (it == plan.price->end())
        return std::nullopt;
    QString text;
    if (it->is_string())
        text = QString::fromStdString(it->get<std::string>());
    else if (it->is_number_integer())
        text = QString::number(it->get<qint64>());
    else
        return std::nullopt;
    bool ok = false;
    const qint64 points = text.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return points >= 0 ? points / 10 : -((-points + 9) / 10);
}

SharePage::SharePage(QWidget *parent) : toolkit::Page(parent)
{
    setObjectName(QStringLiteral("share_page"));
    auto *content = new QWidget;
    PageScaffoldOptions o;
    o.title = translate(QStringLiteral("share_title"));
    m_scaffold = PageScaffold::fill(this, scrollingPageBody(content), o);
}

void SharePage::openShareSheet() {}

void SharePage::selectPlan(const QString &pid)
{
    m_state.selectedPid = pid;
    markNeedsRefresh();
}

void SharePage::setUp() {}

void SharePage::dependenciesChanged()
{
    loadSharePageData();
}

void SharePage::refresh() {}

void SharePage::loadSharePageData() {}

void SharePage::rebuildReferralCard() {}

void SharePage::rebuildPointsCard() {}

ShareCard::ShareCard(QWidget *parent) : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("share_card"));
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QAbstractButton::clicked, this, [this]() { goToRoute(this, QStringLiteral("share")); });
}

QSize ShareCard::sizeHint() const
{
    return {120, 48};
}

void ShareCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.drawText(rect(), Qt::AlignCenter, translate(QStringLiteral("share_home")));
}

void ShareCard::focusInEvent(QFocusEvent *event)
{
    QAbstractButton::focusInEvent(event);
    update();
}

void ShareCard::focusOutEvent(QFocusEvent *event)
{
    QAbstractButton::focusOutEvent(event);
    update();
}

} // namespace corvalen::app
