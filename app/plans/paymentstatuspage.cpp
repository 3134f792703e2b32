#include "app/plans/paymentstatuspage.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/foundation/localization.h"

namespace corvalen::app {

bool isServiceOwnLink(const QString &)
{
    return false;
}

PaymentStatusPage::PaymentStatusPage(QVariantMap arguments, bool trusted, QWidget *parent)
    : toolkit::Page(parent)
    , m_trusted(trusted)
{
    m_status = arguments.value(QStringLiteral("status")).toString();
    if (m_status.isEmpty())
        m_status = QStringLiteral("not_receive");
    m_link = arguments.value(QStringLiteral("link")).toString();
    const QVariant success = arguments.value(QStringLiteral("success"));
    if (success.isValid() && !success.isNull())
        m_success = success.toBool();
}

bool PaymentStatusPage::successful() const
{
    return m_success.value_or(m_status == QLatin1String("success"));
}

QString PaymentStatusPage::titleText() const
{
    return translateFirst({QStringLiteral("payment_") + m_status + QStringLiteral("_title"),
                           QStringLiteral("payment_not_receive_title")});
}

QWidget *PaymentStatusPage::closeButton() const
{
    return nullptr;
}

void PaymentStatusPage::setUp()
{
    build();
}

void PaymentStatusPage::build()
{
    auto *column = new QVBoxLayout(this);
    m_message = new QLabel(this);
    column->addWidget(m_message);
}

void PaymentStatusPage::dependenciesChanged() {}

void PaymentStatusPage::refresh()
{
    m_message->setText(titleText());
}

QCoro::Task<void> PaymentStatusPage::checkLinkOpenable()
{
    co_return;
}

} // namespace corvalen::app
