/*
 * Draws the time connected as one line of text in a rounded cell. The service's change signal
 * starts or stops a repeating tick together with an elapsed clock; each tick turns the clock's
 * reading into text and repaints only when that text differs. Painting and the accessible text
 * read the same stored string, so the two agree.
 */
#include "app/connection/connectiontimer.h"

#include <QPainter>
#include <QTimer>

#include "app/connection/state/vpnservice.h"
#include "app/foundation/brandtheme.h"
#include "app/ui/buttonstyles.h"
#include "toolkit/locator/servicelocator.h"
#include "toolkit/ui/accessibility.h"

namespace corvalen::app {

ConnectionTimer::ConnectionTimer(QWidget *parent)
    : QWidget(parent)
    , m_tick(new QTimer(this))
{
    setObjectName(QStringLiteral("connection_timer"));
    m_tick->setInterval(kConnectionTimerTick);
    connect(m_tick, &QTimer::timeout, this, &ConnectionTimer::tick);
    if (auto vpn = toolkit::ServiceLocator::instance().maybeGet<VpnService>()) {
        m_vpn = vpn.get();
        connect(m_vpn, &VpnService::changed, this, &ConnectionTimer::onVpnChanged);
    }
    m_text = elapsedText(std::chrono::seconds(0));
    toolkit::setAccessibleText(this, QAccessible::StaticText, [this]() { return m_text; });
    // The tunnel may already be up, so its state is read once here; the count then starts with
    // this widget, not with the tunnel.
    onVpnChanged();
}

QString ConnectionTimer::text() const
{
    return m_text;
}

bool ConnectionTimer::ticking() const
{
    return m_tick->isActive();
}

QSize ConnectionTimer::sizeHint() const
{
    // One line; the home row makes it taller.
    return {120, 44};
}

QString ConnectionTimer::elapsedText(std::chrono::seconds elapsed)
{
    // 3725 s gives 1, 62 % 60 = 2 and 5, so "01:02:05". The 2 is a minimum width, so 360000 s
    // gives "100:00:00".
    const qint64 s = std::max<qint64>(elapsed.count(), 0);
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600, 2, 10, QLatin1Char('0'))
        .arg((s / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

void ConnectionTimer::onVpnChanged()
{
    const bool up = m_vpn && m_vpn->isConnected();
    // The running tick doubles as the record of being up, so another change signal while connected
    // does not restart the count.
    if (up && !m_tick->isActive()) {
        m_since.start();
        m_tick->start();
    } else if (!up && m_tick->isActive()) {
        m_tick->stop();
        m_since.invalidate();
    }
    // Run at once: after a stop no further tick would come to put the text back to zero.
    tick();
}

void ConnectionTimer::tick()
{
    const auto elapsed = m_since.isValid() ? std::chrono::seconds(m_since.elapsed() / 1000)
                                           : std::chrono::seconds(0);
    const QString text = elapsedText(elapsed);
    if (text == m_text)
        return;
    m_text = text;
    update();
}

void ConnectionTimer::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto brand = brandTheme();
    const bool second = brand->isSecondBrand();
    // The look of the cells beside it: the secondary button's fill and outline.
    const toolkit::ButtonStyle style = secondaryButtonStyle(*brand);
    const toolkit::BorderSide side = style.side({});
    p.setPen(side.width > 0 ? QPen(side.color, side.width) : QPen(Qt::NoPen));
    p.setBrush(style.fill({}));
    // The inset of one pixel keeps the outline from being cut off at the widget's edge.
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), kHomeCellRadius, kHomeCellRadius);
    QFont f = font();
    f.setPixelSize(15);
    f.setBold(true);
    f.setStyleHint(QFont::Monospace);
    p.setFont(f);
    p.setPen(second ? QColor(Qt::black) : QColor(Qt::white));
    p.drawText(rect(), Qt::AlignCenter, m_text);
}

} // namespace corvalen::app
