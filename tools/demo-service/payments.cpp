#include "tools/demo-service/payments.h"

#include "tools/demo-service/demoservice.h"

namespace corvalen::demo {

DemoPayments &DemoPayments::of(DemoService &service)
{
    auto *payments = service.findChild<DemoPayments *>(QString(), Qt::FindDirectChildrenOnly);
    if (!payments)
        payments = new DemoPayments(&service);
    return *payments;
}

DemoPaymentOrder *DemoPayments::order(const QString &oid)
{
    for (DemoPaymentOrder &order : m_orders)
        if (order.oid == oid)
            return &order;
    return nullptr;
}

DemoPaymentOrder &DemoPayments::addOrder(DemoPaymentOrder order)
{
    if (order.oid.isEmpty())
        order.oid = QStringLiteral("ord-") + QString::number(m_next++);
    m_orders.append(std::move(order));
    return m_orders.last();
}

bool DemoPayments::setState(const QString &oid, const QString &state)
{
    DemoPaymentOrder *found = order(oid);
    if (!found)
        return false;
    found->state = state;
    return true;
}

QJsonObject DemoPayments::accessOf(const QString &token, const QString &oid) const
{
    for (const DemoPaymentOrder &order : m_orders)
        if (order.oid == oid && order.token == token)
            return QJsonObject{{QStringLiteral("oid"), order.oid},
                               {QStringLiteral("pid"), order.pid},
                               {QStringLiteral("state"), order.state}};
    return {};
}

std::optional<DemoPaymentOrder> DemoPayments::payingUpgradeOf(const QString &token, const QString &fromOid) const
{
    for (const DemoPaymentOrder &order : m_orders)
        if (order.token == token && order.upgradingFromOid == fromOid && order.state == QLatin1String("paying"))
            return order;
    return std::nullopt;
}

bool DemoPayments::cancelUpgrade(const QString &token, const QString &fromOid)
{
    for (DemoPaymentOrder &order : m_orders)
        if (order.token == token && order.upgradingFromOid == fromOid && order.state == QLatin1String("paying")) {
            order.state = QStringLiteral("disable");
            m_cancelledUpgrades.append(token);
            return true;
        }
    return false;
}

void DemoPayments::scriptStates(const QString &oid, QStringList states)
{
    m_scripted[oid] = std::move(states);
}

std::optional<QString> DemoPayments::takeScriptedState(const QString &oid)
{
    auto it = m_scripted.find(oid);
    if (it == m_scripted.end() || it->isEmpty())
        return std::nullopt;
    return it->takeFirst();
}

int DemoPayments::queryCount(const QString &oid) const
{
    return int(m_queries.count(oid));
}

QJsonObject demoPaymentAccess(DemoService &service, const QString &token, const QString &oid)
{
    return DemoPayments::of(service).accessOf(token, oid);
}

} // namespace corvalen::demo
