/*
 * Paints two home buttons by hand in one shared cell look: one shows check-in progress, the other
 * goes to the route "share". Each hands its icon, label and pressed state to a common paint
 * helper, which reads the brand's colours at paint time and keeps none of them. The check-in label
 * is a snapshot stored in the button, taken at construction and again on show, while the share
 * label is translated on each paint.
 */
#include "app/content/homeviews.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include "app/account/usermodel.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/featureswitch.h"
#include "app/foundation/localization.h"
#include "app/foundation/remoteconfig.h"
#include "app/shell/gotoroute.h"
#include "toolkit/ui/materialicons.h"

namespace corvalen::app {

namespace {

constexpr char32_t kCheckInIcon = 0xE0F0; // event_available
constexpr char32_t kShareIcon = 0xE593;   // share

// A home cell: a rounded panel with an icon above one line of text.
void paintCell(QWidget *w, char32_t icon, const QString &text, bool pressed)
{
    QPainter p(w);
    p.setRenderHint(QPainter::Antialiasing);
    const bool second = brandTheme()->isSecondBrand();
    QColor fill = second ? QColor(Qt::white) : QColor::fromRgba(0xFF1F3044);
    // A factor below 100 makes lighter() darken: white cannot get brighter, so 95 dims the white
    // panel, while 125 brightens the dark one.
    if (pressed || w->hasFocus())
        fill = fill.lighter(second ? 95 : 125);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    // The half-pixel inset keeps the smoothed edge inside the widget.
    p.drawRoundedRect(QRectF(w->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    const QColor fg = second ? QColor(Qt::black) : QColor(Qt::white);
    toolkit::paintMaterialIcon(p, QRectF((w->width() - 20) / 2.0, 5, 20, 20), icon, QColor::fromRgba(brandTheme()->accent()));
    QFont f = w->font();
    f.setPixelSize(12);
    f.setBold(true);
    p.setFont(f);
    p.setPen(fg);
    const QRect textBox(4, 26, w->width() - 8, w->height() - 28);
    p.drawText(textBox, Qt::AlignHCenter | Qt::AlignTop,
               p.fontMetrics().elidedText(text, Qt::ElideRight, textBox.width()));
}

} // namespace

CheckInCard::CheckInCard(QWidget *parent) : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("check_in_card"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    updateText();
}

QString CheckInCard::text() const
{
    return QAbstractButton::text();
}

QSize CheckInCard::sizeHint() const
{
    return {120, 48};
}

void CheckInCard::updateText()
{
    QString text = translate(QStringLiteral("check_in"));
    // Without a user or a limit the label stays bare. A missing count reads as 0, so a limit of 5
    // gives "0/5".
    if (const auto &user = currentUser(); user && user->checkInLimit)
        text += QStringLiteral(" %1/%2").arg(user->checkedInCount.value_or(0)).arg(*user->checkInLimit);
    setText(text);
}

void CheckInCard::showEvent(QShowEvent *event)
{
    // The user's count may have changed while the card was hidden.
    updateText();
    QAbstractButton::showEvent(event);
}

void CheckInCard::paintEvent(QPaintEvent *)
{
    paintCell(this, kCheckInIcon, text(), isDown());
}

HomeShareButton::HomeShareButton(QWidget *parent) : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("home_share_button"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [this]() { goToRoute(this, QStringLiteral("share")); });
}

QSize HomeShareButton::sizeHint() const
{
    return {120, 48};
}

void HomeShareButton::paintEvent(QPaintEvent *)
{
    paintCell(this, kShareIcon, translate(QStringLiteral("share")), isDown());
}

} // namespace corvalen::app
