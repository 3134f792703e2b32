#include "app/plans/paymentpendingpage.h"

#include <algorithm>

#include <QLabel>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

#include "app/content/qrcodeview.h"
#include "app/foundation/localization.h"

namespace corvalen::app {

namespace {

PaymentPendingTiming &pendingTimingSlot()
{
    static PaymentPendingTiming timing;
    return timing;
}

} // namespace

PaymentPendingTiming paymentPendingTiming()
{
    return pendingTimingSlot();
}

void setPaymentPendingTimingForTesting(PaymentPendingTiming timing)
{
    pendingTimingSlot() = timing;
}

QString usdtAmountText(qint64 millionths)
{
    QString text = QString::number(double(millionths) / 1000000.0, 'f', QLocale::FloatingPointShortest);
    if (!text.contains(u'.'))
        text += QStringLiteral(".0");
    return text;
}

QString pendingCountdownText(std::chrono::milliseconds remaining)
{
    const qint64 total = std::max<qint64>(0, remaining.count() / 1000);
    return QStringLiteral("%1:%2:%3")
        .arg(total / 3600)
        .arg((total / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(total % 60, 2, 10, QLatin1Char('0'));
}

bool isNumberedText(const QString &text)
{
    static const QRegularExpression numbered(QStringLiteral("\n\\d"));
    if (text.isEmpty())
        return false;
    auto it = numbered.globalMatch(text);
    int count = 0;
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count > 1;
}

PaymentPendingPage::PaymentPendingPage(QVariantMap arguments, bool trusted, QWidget *parent)
    : toolkit::Page(parent)
    , m_arguments(std::move(arguments))
    , m_trusted(trusted)
{
}

PaymentPendingPage::~PaymentPendingPage() = default;

QString PaymentPendingPage::mode() const
{
    return m_showQr ? QStringLiteral("qr_code") : QStringLiteral("pending");
}

QString PaymentPendingPage::inquiryLink()
{
    return m_inquiryLink.value_or(QString());
}

bool PaymentPendingPage::timerActive() const
{
    return m_timer && m_timer->isActive();
}

QString PaymentPendingPage::titleText() const
{
    return translate(QStringLiteral("payment_") + mode() + QStringLiteral("_title"));
}

void PaymentPendingPage::copyPayAddress() {}
void PaymentPendingPage::setUp() { build(); }
void PaymentPendingPage::build() { m_column = new QVBoxLayout(this); }
void PaymentPendingPage::dependenciesChanged() {}
void PaymentPendingPage::refresh() {}
void PaymentPendingPage::afterFirstFrame() {}
void PaymentPendingPage::removed() { stopPendingTimer(); }
bool PaymentPendingPage::eventFilter(QObject *watched, QEvent *event) { return toolkit::Page::eventFilter(watched, event); }
void PaymentPendingPage::startPendingTimer() {}
void PaymentPendingPage::stopPendingTimer()
{
    if (m_timer)
        m_timer->stop();
}
void PaymentPendingPage::onPendingTick() {}
QCoro::Task<void> PaymentPendingPage::queryPendingOrder(QString, QString) { co_return; }
void PaymentPendingPage::onPendingOrder(const QHash<QString, AccessRecord> &) {}
void PaymentPendingPage::finishWith(const QString &, QVariantMap) {}
QCoro::Task<void> PaymentPendingPage::cancelPendingUpgrade() { co_return; }
QCoro::Task<void> PaymentPendingPage::checkInquiryOpenable() { co_return; }
QString PaymentPendingPage::userToken() const { return m_token.value_or(QString()); }

} // namespace corvalen::app
