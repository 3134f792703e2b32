#include "app/plans/paymentmethodsheet.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "app/foundation/localization.h"
#include "app/foundation/remoteconfig.h"
#include "toolkit/ui/dialogs.h"
#include "toolkit/ui/styledbutton.h"

namespace corvalen::app {

QStringList paymentMethodsFrom(const std::optional<QString> &value)
{
    QStringList methods;
    if (!value)
        return methods;
    for (const QString &piece : value->toLower().split(u'|'))
        methods.append(piece.trimmed());
    return methods;
}

QString PaymentMethodSheet::methodImagePath(const QString &method)
{
    const QString name = method == QLatin1String("creditcard") ? QStringLiteral("card") : method;
    return QStringLiteral("assets/images/themes/corvalen/") + name + QStringLiteral(".png");
}

PaymentMethodSheet::PaymentMethodSheet(QWidget *parent)
    : toolkit::Page(parent)
{
    setObjectName(QStringLiteral("payment_method_sheet"));
}

QCoro::Task<std::optional<QString>> PaymentMethodSheet::choose(QWidget *context)
{
    toolkit::DialogOptions options;
    options.name = QStringLiteral("paymentMethod");
    const QVariant result = co_await toolkit::showDialog(context, new PaymentMethodSheet(), options);
    if (result.typeId() != QMetaType::QString)
        co_return std::nullopt;
    co_return result.toString();
}

void PaymentMethodSheet::selectMethod(const QString &method)
{
    m_selected = method;
    markNeedsRefresh();
}

QWidget *PaymentMethodSheet::payButton() const
{
    return m_pay;
}

QWidget *PaymentMethodSheet::closeButton() const
{
    return m_close;
}

void PaymentMethodSheet::setUp()
{
    const QHash<QString, QString> &config = remoteConfig();
    const auto offered = config.constFind(QStringLiteral("payment_methods"));
    m_methods = paymentMethodsFrom(offered == config.cend() ? std::nullopt : std::optional<QString>(*offered));
    const auto recommended = config.constFind(QStringLiteral("rec_payment_methods"));
    m_recommended =
        paymentMethodsFrom(recommended == config.cend() ? std::nullopt : std::optional<QString>(*recommended));
    if (m_selected.isEmpty() && !m_methods.isEmpty())
        m_selected = m_methods.first();
    build();
}

void PaymentMethodSheet::build()
{
    auto *column = new QVBoxLayout(this);
    m_title = new QLabel(translate(QStringLiteral("payment_method_title")), this);
    column->addWidget(m_title);
    if (!m_methods.isEmpty()) {
        m_pay = new toolkit::StyledButton(translate(QStringLiteral("plan_pay")), this);
        column->addWidget(m_pay);
        connect(m_pay, &QAbstractButton::clicked, this, [this]() { closeRoute(m_selected); });
    }
}

void PaymentMethodSheet::refresh() {}

bool PaymentMethodSheet::eventFilter(QObject *watched, QEvent *event)
{
    return toolkit::Page::eventFilter(watched, event);
}

} // namespace corvalen::app
