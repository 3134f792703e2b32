/*
 * Shows the plans of one kind as a flowing set of cards that can be pulled down to reload. Plans
 * come from the store model: each change of it runs PlanList::rebuild, which remakes the cards
 * only if the plans differ, marks the selected one and queues a single checkSelection. The list
 * does not store a choice itself; it reports one through onSelect, and the owner answers with
 * setOptions. Each card has its texts prepared once by planCardTexts and paints itself in one of
 * two styles. Badge pictures arrive later, and until then an icon stands in.
 */
#include "app/plans/planlist.h"

#include <QPainter>
#include <QPainterPath>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "app/account/state/usermodel.h"
#include "app/foundation/assets.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/localization.h"
#include "app/plans/planstatus.h"
#include "app/plans/state/planprice.h"
#include "app/plans/state/storemodel.h"
#include "app/ui/apptheme.h"
#include "app/ui/busyscope.h"
#include "app/ui/largescreen.h"
#include "toolkit/async/spawn.h"
#include "toolkit/ui/accessibility.h"
#include "toolkit/ui/flowlayout.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/modelscope.h"
#include "toolkit/ui/pulldownrefresh.h"

namespace corvalen::app {

namespace {

constexpr QRgb kPlanVipAccent = 0xFFF6814C;
constexpr QRgb kPlanListRed = 0xFFEB363A;
constexpr QRgb kPlanListRibbonText = 0xFFF9F8F3;
constexpr QRgb kPlanListGrey = 0xFFDFDFDF;
constexpr qreal kPlanBadgeWidth = 56;
constexpr qreal kPlanBadgeHeight = 20;
constexpr char32_t kPlanRefreshDone = 0xE159;
constexpr char32_t kPlanRefreshFailed = 0xE237;
constexpr char32_t kPlanVipIcon = 0xF006E;
constexpr char32_t kPlanRegularIcon = 0xF27D;
// The stem of several translation keys and parameters: "day" becomes "days_display", "day_unit",
// "plan_day_unit" and "days".
const QString kPlanUnit = QStringLiteral("day");

QString planListText(const QString &key, QVariantMap params)
{
    TranslateOptions o;
    o.params = std::move(params);
    return translate(key, o);
}

// Draws `text` struck through at `at` (its baseline's start); returns the width used.
int planListDrawStruck(QPainter &p, QPointF at, const QString &text)
{
    // Nothing is drawn and no width is used, but callers still add their gap after it.
    if (text.isEmpty())
        return 0;
    const int w = p.fontMetrics().horizontalAdvance(text);
    p.drawText(at, text);
    const qreal y = at.y() - p.fontMetrics().ascent() / 2.5;
    p.drawLine(QPointF(at.x(), y), QPointF(at.x() + w, y));
    return w;
}

// Black or white, whichever reads better on `fill`.
QColor planInkOn(const QColor &fill)
{
    // An equal contrast goes to white.
    return toolkit::contrastRatio(Qt::white, fill) >= toolkit::contrastRatio(Qt::black, fill)
               ? QColor(Qt::white)
               : QColor(Qt::black);
}

} // namespace

PlanCardTexts planCardTexts(const PlanPrice &plan, bool secondStyle)
{
    // A field left empty means that the card has nothing to show there; the painting code relies
    // on this and does not look at the plan's switches again.
    PlanCardTexts t;
    t.name = localizedPlanName(plan);
    t.price = formatPrice(plan);
    // Only a price that differs is filled in, so the same amount never stands struck through
    // beside itself.
    if (shownPriceDiffers(plan))
        t.shownPrice = shownPriceText(plan);
    const qint64 discount = discountPercent(plan);
    // The second style shows the rate even at 0, while the main style needs a discount above 0.
    if (plan.show_discount_rate && (secondStyle || discount > 0))
        t.discount =
            planListText(QStringLiteral("plan_discount_rate"),
                         {{QStringLiteral("percentage_off"), QString::number(discount)},
                          {QStringLiteral("remaining_price"), remainingPriceText(discount)}});
    const qint64 days = planDays(plan);
    // A plan shorter than a day has no per-day price: nothing rather than "inf".
    if (plan.show_unit_price) {
        if (const std::optional<QString> unit = unitPriceText(plan, days))
            t.unitPrice = planListText(
                QStringLiteral("plan_unit_price"),
                {{QStringLiteral("plan_unit_price"), *unit},
                 {QStringLiteral("plan_unit"),
                  translateFirst({QStringLiteral("plan_") + kPlanUnit + QStringLiteral("_unit"),
                                  kPlanUnit + QStringLiteral("_unit")})}});
    }
    // A plan of 30 days looks up "days_display" with "days" set to 30 and the translated
    // "day_unit".
    t.length = planListText(
        kPlanUnit + QStringLiteral("s_display"),
        {{kPlanUnit + QStringLiteral("s"), QString::number(days)},
         {kPlanUnit + QStringLiteral("_unit"), translate(kPlanUnit + QStringLiteral("_unit"))}});
    // Without a bonus both fields stay empty, so neither a struck day count nor a bonus text
    // appears.
    if (plan.bonusTime > 0) {
        t.displayDays = QString::number(displayDays(plan));
        t.bonus = planListText(QStringLiteral("plan_time_bonus"),
                               {{QStringLiteral("days"), QString::number(displayDays(plan))},
                                {QStringLiteral("days_bonus"), QString::number(bonusDays(plan))}});
    }
    // Only exactly 1 takes the singular text; 0 and 5 both take the plural.
    t.devices = planListText(plan.link == 1 ? QStringLiteral("plan_device")
                                            : QStringLiteral("plan_device_plural"),
                             {{QStringLiteral("count"), QString::number(plan.link)}});
    QString data;
    // A negative amount stands for no limit, whereas 0 is formatted as a size.
    if (plan.flow < 0) {
        data = translate(QStringLiteral("unlimited"));
    } else {
        try {
            data = formatDataSize(double(plan.flow));
        } catch (const std::domain_error &) {
            // A size that formatDataSize rejects reads as unlimited, so the exception does not
            // keep the card from being built.
            data = translate(QStringLiteral("unlimited"));
        }
    }
    t.data = planListText(QStringLiteral("plan_data"), {{QStringLiteral("data"), data}});
    // A plan that is both popular and recommended carries the recommended text.
    if (plan.popular || plan.recommended)
        t.ribbon = translate(plan.recommended ? QStringLiteral("plan_recommended")
                                              : QStringLiteral("plan_special"));
    return t;
}

// --- PlanCard ---

PlanCard::PlanCard(PlanPrice plan, bool vip, bool secondStyle, QWidget *parent)
    : QAbstractButton(parent)
    , m_plan(std::move(plan))
    , m_texts(planCardTexts(m_plan, secondStyle))
    , m_vip(vip)
    , m_second(secondStyle)
{
    setObjectName(QStringLiteral("plan_card"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setText(m_texts.name);
    // The card is painted by hand, so its texts have to be spelled out for screen readers. The two
    // struck-through values are left out, as read aloud they would sound like a second price and a
    // second length.
    toolkit::setAccessibleText(this, QAccessible::Button, [this]() {
        QStringList shown{m_texts.ribbon,    m_texts.name,    m_texts.price,
                          m_texts.discount,  m_texts.length,  m_texts.bonus,
                          m_texts.unitPrice, m_texts.devices, m_texts.data};
        // Removes the empty fields, which would otherwise leave double spaces in the joined text.
        shown.removeAll(QString());
        return shown.join(QLatin1Char(' '));
    });
}

void PlanCard::setSelected(bool selected)
{
    // PlanList::rebuild calls this for every card each time, so only cards whose state really
    // changes are painted again.
    if (selected == m_selected)
        return;
    m_selected = selected;
    update();
}

void PlanCard::setBadge(const QPixmap &badge)
{
    m_badge = badge;
    update();
}

QColor PlanCard::accent() const
{
    return m_vip ? QColor::fromRgba(kPlanVipAccent) : QColor::fromRgba(brandTheme()->accent());
}

QColor PlanCard::blockColor() const
{
    if (m_selected)
        return QColor::fromRgba(m_vip ? 0xFFF67E46 : 0xFF0FD87D);
    return QColor::fromRgba(m_vip ? 0xFFD86230 : 0xFF0EAE65);
}

QSize PlanCard::sizeHint() const
{
    // The same size that PlanList::rebuild fixes on large screens.
    if (isLargeScreen())
        return {370, 140};
    return {388, m_second ? 118 : 124};
}

void PlanCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Both painters take the places of name and badge from nameBox and badgeBox, so a move of
    // either is made there.
    if (m_second)
        paintSecond(p);
    else
        paintMain(p);
}

QRectF PlanCard::nameBox() const
{
    if (m_second) {
        const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
        const qreal x = box.left() + 12;
        // Ends 8 before the price column. On a card 388 wide that column starts at 210 and the
        // name at 14, which leaves 188.
        return QRectF(x, box.top() + 10, priceBox().left() - 8 - x, 22);
    }
    const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    // Must match the block in paintMain. At a card width of 388 the box is 385 wide and 38% of it
    // is 146.3, so the minimum of 150 applies and the name gets 126.
    const qreal blockWidth = std::max<qreal>(150, box.width() * 0.38);
    return QRectF(box.left() + 12, box.top() + 42, blockWidth - 24, box.height() - 42 - 30);
}

QRectF PlanCard::priceBox() const
{
    if (m_second) {
        const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
        const qreal middleWidth = 104;
        // Counted from the right edge: margin 8, badge 56, gap 8, then this column of 104.
        // paintSecond repeats the same sum for its left column, so the two must change together.
        return QRectF(box.right() - 8 - kPlanBadgeWidth - 8 - middleWidth, box.top() + 12,
                      middleWidth, box.height() - 24);
    }
    const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    const qreal x = box.left() + std::max<qreal>(150, box.width() * 0.38) + 12;
    // The same font as the price in paintMain; with another one the box would not fit the text
    // drawn there.
    const QFontMetrics big(appFont(font(), 20, true));
    return QRectF(x, box.top() + 10, big.horizontalAdvance(m_texts.price), big.height());
}

QRectF PlanCard::badgeBox() const
{
    // As wide as the badge's word needs to be read (the pictures are 112 x 40).
    // The second brand's sits in the bottom right corner: the ribbon crosses the top right.
    if (m_second) {
        const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
        return QRectF(box.right() - 8 - kPlanBadgeWidth, box.bottom() - 12 - kPlanBadgeHeight,
                      kPlanBadgeWidth, kPlanBadgeHeight);
    }
    const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    return QRectF(box.left() + 12, box.top() + 10, kPlanBadgeWidth, kPlanBadgeHeight);
}

void PlanCard::paintBadge(QPainter &p, const QRectF &box, const QColor &fallbackColor)
{
    if (!m_badge.isNull()) {
        // Fitted without distortion and then centred: a picture of 112 x 40 comes out at exactly
        // 56 x 20, while one of another shape leaves margins.
        const QPixmap scaled =
            m_badge.scaled(box.size().toSize(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        p.drawPixmap(QPointF(box.center().x() - scaled.width() / 2.0,
                             box.center().y() - scaled.height() / 2.0),
                     scaled);
        return;
    }
    // Stands in while the picture is still loading, and for good if none could be loaded.
    toolkit::paintMaterialIcon(p, box, m_vip ? kPlanVipIcon : kPlanRegularIcon, fallbackColor);
}

void PlanCard::paintRibbon(QPainter &p, const QColor &fill, const QColor &text)
{
    if (m_texts.ribbon.isEmpty())
        return;
    // The clip, shift and rotation below must not leak into whatever is painted afterwards.
    p.save();
    // The band is longer than the corner it crosses, so it is cut to the card's rounded shape.
    p.setClipPath([this]() {
        QPainterPath clip;
        const qreal r = m_second ? 12 : 20;
        clip.addRoundedRect(QRectF(rect()), r, r);
        return clip;
    }());
    // The origin moves to 30 in from the top and right edges, and the turn by 45 degrees makes the
    // band run from the top edge down to the right one.
    p.translate(width() - 30, 30);
    p.rotate(45);
    const QRectF band(-60, -10, 120, 20);
    p.fillRect(band, fill);
    p.setPen(text);
    p.setFont(appFont(font(), 10, true));
    p.drawText(band, Qt::AlignCenter,
               p.fontMetrics().elidedText(m_texts.ribbon, Qt::ElideRight, 80));
    p.restore();
}

void PlanCard::paintMain(QPainter &p)
{
    // Inset by half of the selection outline, which is 3 wide, so that its outer half is not cut
    // off at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    QPainterPath card;
    card.addRoundedRect(box, 20, 20);
    // The selected card is white and the others grey; the text colours below are matched to this
    // fill, so it has to be settled first.
    const QColor cardFill = m_selected ? QColor(Qt::white) : QColor::fromRgba(kPlanListGrey);
    p.fillPath(card, cardFill);
    // The left block.
    const qreal blockWidth = std::max<qreal>(150, box.width() * 0.38);
    QPainterPath block;
    block.addRoundedRect(QRectF(box.left(), box.top(), blockWidth, box.height()), 20, 20);
    p.fillPath(block.intersected(card), blockColor());
    // Texts in black or white, whichever reads on the block (white is lost on the
    // brighter greens and oranges); the right block's colours shaded where they would not
    // read on the card.
    const QColor blockInk = planInkOn(blockColor());
    const QColor accentInk = readableOn(accent(), cardFill);
    const QColor greyInk = readableOn(QColor(Qt::gray), cardFill);
    paintBadge(p, badgeBox(), blockInk);
    p.setPen(blockInk);
    p.setFont(appFont(font(), 14, true));
    const qreal textWidth = blockWidth - 24;
    p.drawText(nameBox(), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, m_texts.name);
    p.setFont(appFont(font(), 12));
    p.drawText(QRectF(box.left() + 12, box.bottom() - 28, textWidth, 20),
               Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(m_texts.unitPrice, Qt::ElideRight, int(textWidth)));

    // The right block.
    const qreal x = box.left() + blockWidth + 12;
    // Leaves 30 free on the right for the ribbon across the top corner.
    const qreal right = box.right() - 30;
    p.setPen(accentInk);
    p.setFont(appFont(font(), 20, true));
    // Kept after the font gets smaller: the struck price and the discount sit on the baseline of
    // the large price.
    const QFontMetrics big = p.fontMetrics();
    p.drawText(QPointF(x, box.top() + 10 + big.ascent()), m_texts.price);
    qreal cx = x + big.horizontalAdvance(m_texts.price) + 6;
    p.setFont(appFont(font(), 12));
    p.setPen(greyInk);
    // Each text starts where the one before it ended. Without a shown price only the gap of 6 is
    // added.
    cx += planListDrawStruck(p, QPointF(cx, box.top() + 10 + big.ascent()), m_texts.shownPrice) + 6;
    p.setPen(readableOn(QColor(Qt::red), cardFill));
    // The discount gets what is left of the line, and the lower bound of 0 covers a long price
    // that has used it all up.
    p.drawText(QPointF(cx, box.top() + 10 + big.ascent()),
               p.fontMetrics().elidedText(m_texts.discount, Qt::ElideRight,
                                          int(std::max<qreal>(0, right - cx))));
    const qreal dividerY = box.top() + 18 + big.height();
    p.setPen(QPen(QColor(Qt::gray), 1));
    p.drawLine(QPointF(x, dividerY), QPointF(box.right() - 12, dividerY));
    p.setPen(Qt::black);
    const QFontMetrics small = p.fontMetrics();
    qreal lx = x;
    // Baselines are stacked from the divider by font height, so the rows move along with a larger
    // font.
    const qreal line2 = dividerY + 8 + small.ascent();
    p.drawText(QPointF(lx, line2), m_texts.length);
    lx += small.horizontalAdvance(m_texts.length) + 6;
    p.setPen(greyInk);
    lx += planListDrawStruck(p, QPointF(lx, line2), m_texts.displayDays) + 6;
    p.setPen(accentInk);
    p.drawText(QPointF(lx, line2),
               small.elidedText(m_texts.bonus, Qt::ElideRight,
                                int(std::max<qreal>(0, box.right() - 12 - lx))));
    p.setPen(Qt::black);
    const qreal line3 = line2 + small.height() + 6;
    const QString row3 = m_texts.devices + QStringLiteral("   ") + m_texts.data;
    p.drawText(QPointF(x, line3),
               small.elidedText(row3, Qt::ElideRight, int(box.right() - 12 - x)));

    // Drawn after both blocks so that their fills do not cover the outline; the ribbon comes last
    // and crosses over it.
    if (m_selected) {
        p.setPen(QPen(accent(), 3));
        p.drawPath(card);
    }
    paintRibbon(p, blockColor(), blockInk);
}

void PlanCard::paintSecond(QPainter &p)
{
    // Inset by half of the outline of 4, as in the main style.
    const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    QPainterPath card;
    card.addRoundedRect(box, 12, 12);
    p.fillPath(card, Qt::white);
    // An unselected card gets an outline too, in white, so its visible shape stays the same size
    // when it is selected.
    p.setPen(QPen(m_selected ? accent() : QColor(Qt::white), 4));
    p.drawPath(card);

    const qreal middleWidth = 104;
    const qreal middleLeft = box.right() - 8 - kPlanBadgeWidth - 8 - middleWidth;
    const qreal x = box.left() + 12;
    // With the card 388 wide the left column runs from 14 to 202, 8 short of the price column.
    const qreal leftWidth = middleLeft - 8 - x;
    // The accent shaded where it would not read on the white card (the second brand's
    // amber, the VIP orange); on the accent's own fill, black or white, whichever reads.
    const QColor accentInk = readableOn(accent(), Qt::white);
    const QColor onAccent = planInkOn(accent());
    p.setPen(accentInk);
    p.setFont(appFont(font(), 16, true));
    p.drawText(nameBox(), Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(m_texts.name, Qt::ElideRight, int(leftWidth)));
    p.setFont(appFont(font(), 11));
    p.setPen(Qt::black);
    p.drawText(QRectF(x, box.top() + 34, leftWidth, 30), Qt::AlignLeft | Qt::TextWordWrap,
               m_texts.devices + QLatin1Char(' ') + m_texts.data);
    const QFontMetrics fm = p.fontMetrics();
    qreal lx = x;
    const qreal line = box.top() + 66 + fm.ascent();
    p.setPen(accentInk);
    p.drawText(QPointF(lx, line), m_texts.length);
    lx += fm.horizontalAdvance(m_texts.length) + 4;
    p.setPen(readableOn(QColor(Qt::gray), Qt::white));
    lx += planListDrawStruck(p, QPointF(lx, line), m_texts.displayDays) + 4;
    p.setPen(accentInk);
    // Takes the rest of the line after the length and the struck days, and stops 8 before the
    // price column.
    p.drawText(QPointF(lx, line), fm.elidedText(m_texts.unitPrice, Qt::ElideRight,
                                                int(std::max<qreal>(0, middleLeft - 8 - lx))));
    p.setPen(Qt::black);
    // A line of its own below, since the unit price has taken the rest of the line above.
    p.drawText(QRectF(x, line + 4, leftWidth, 18), Qt::AlignLeft | Qt::AlignVCenter,
               fm.elidedText(m_texts.bonus, Qt::ElideRight, int(leftWidth)));

    const QRectF middle = priceBox();
    QPainterPath mid;
    mid.addRoundedRect(middle, 10, 10);
    p.fillPath(mid, accent());
    p.setPen(onAccent);
    p.setFont(appFont(font(), 18, true));
    // The column is split by height. In a card 118 high it measures 90: the price is centred
    // between 4 and 45, the discount between 45 and 67.5, and the struck price has its baseline at
    // 82.
    p.drawText(middle.adjusted(4, 4, -4, -middle.height() / 2), Qt::AlignCenter, m_texts.price);
    p.setFont(appFont(font(), 11));
    p.drawText(
        middle.adjusted(4, middle.height() / 2, -4, -middle.height() / 4), Qt::AlignCenter,
        p.fontMetrics().elidedText(m_texts.discount, Qt::ElideRight, int(middle.width() - 8)));
    const int sw = p.fontMetrics().horizontalAdvance(m_texts.shownPrice);
    // The helper draws from the left end, so half of the measured width is taken off the middle.
    planListDrawStruck(p, QPointF(middle.center().x() - sw / 2.0, middle.bottom() - 8),
                       m_texts.shownPrice);

    paintBadge(p, badgeBox(), m_vip ? QColor::fromRgba(kPlanVipAccent) : accent());
    // The light text on the red shaded until it reads.
    const QColor ribbonText = QColor::fromRgba(kPlanListRibbonText);
    paintRibbon(p, readableOn(QColor::fromRgba(kPlanListRed), ribbonText), ribbonText);
}

// --- PlanList ---

PlanList::PlanList(PlanListOptions options, QWidget *parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_content(new QWidget)
{
    setObjectName(QStringLiteral("plan_list_") + m_options.type);
    m_flow = new toolkit::FlowLayout(m_content, 16, 16);
    m_flow->setContentsMargins(16, 16, 16, 16);
    // Cards of a fixed width leave the row's spare width on both sides alike.
    m_flow->setRunAlignment(toolkit::FlowLayout::RunAlignment::Center);
    m_area = new toolkit::PullDownRefresh(m_content, this);
    const auto brand = brandTheme();
    // Both outcomes are set up in advance; runPullRefresh later picks one by the flag it passes to
    // finish.
    m_area->setResult(true, kPlanRefreshDone, QColor::fromRgba(brand->accent()),
                      translate(QStringLiteral("plan_update_success")));
    m_area->setResult(false, kPlanRefreshFailed, QColor(Qt::gray),
                      translate(QStringLiteral("plan_update_failed")));
    connect(m_area, &toolkit::PullDownRefresh::refreshRequested, this,
            [this]() { toolkit::spawn(runPullRefresh()); });
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_area);
}

void PlanList::setStoreModel(StoreModel *model)
{
    // Setting the same model again must not connect twice, or every change would rebuild the list
    // twice.
    if (m_store == model)
        return;
    if (m_store)
        disconnect(m_store, nullptr, this, nullptr);
    m_store = model;
    if (m_store)
        connect(m_store, &toolkit::Model::changed, this, &PlanList::rebuild);
    // Also runs for a null model, which empties the list.
    rebuild();
}

void PlanList::setOptions(PlanListOptions options)
{
    m_options = std::move(options);
    // Plans that have not changed keep their cards, so a new selection only moves the mark. The
    // selection check is queued again as well.
    rebuild();
}

void PlanList::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Needs the finished screen tree, hence on show; tried again at each show while no store is
    // found.
    if (!m_store)
        setStoreModel(toolkit::readModel<StoreModel>(this));
    // Asked once per list, even if the loading fails.
    if (!m_badgeAsked) {
        m_badgeAsked = true;
        toolkit::spawn(loadBadges());
    }
}

QCoro::Task<void> PlanList::loadBadges()
{
    QPointer<PlanList> self(this);
    QString path = m_options.type == QLatin1String("vip")
                       ? QStringLiteral("assets/images/themes/{{theme}}/vip_badge.png")
                       : QStringLiteral("assets/images/themes/{{theme}}/regular_badge.png");
    const std::optional<QString> file = co_await resolveAssetPath(path);
    // The list may be gone after the wait. Without a file, or with a picture that cannot be read,
    // the cards keep their icon.
    if (!self || !file)
        co_return;
    const QPixmap badge = loadAssetPixmap(*file);
    if (badge.isNull())
        co_return;
    // Kept for cards made by later rebuilds; those already standing get it here.
    m_badge = badge;
    for (PlanCard *card : std::as_const(m_cards))
        card->setBadge(m_badge);
}

void PlanList::rebuild()
{
    const bool vip = m_options.type == QLatin1String("vip");
    const bool second = brandTheme()->isSecondBrand();
    QList<PlanPrice> plans;
    if (m_store)
        plans = vip ? m_store->vipPlans() : m_store->regularPlans();
    // Same number, same plans, same order: only then are the cards kept. This saves remaking them
    // on store changes that do not touch the plans.
    bool same = plans.size() == m_cards.size();
    for (int i = 0; same && i < plans.size(); ++i)
        same = m_cards[i]->plan() == plans[i];
    if (!same) {
        for (PlanCard *card : std::as_const(m_cards)) {
            m_flow->removeWidget(card);
            card->hide();
            // Deleted later, not at once: a click on a card can lead through onSelect back to this
            // rebuild, and the card is then still sending its signal. Hidden first so that it does
            // not linger on the screen.
            card->deleteLater();
        }
        m_cards.clear();
        for (const PlanPrice &plan : plans) {
            auto *card = new PlanCard(plan, vip, second, m_content);
            if (isLargeScreen())
                card->setFixedSize(370, 140);
            if (!m_badge.isNull())
                card->setBadge(m_badge);
            connect(card, &QAbstractButton::clicked, this, [this, card]() {
                // Read at the time of the click, so cards kept through setOptions call the newest
                // handler.
                if (m_options.onSelect)
                    m_options.onSelect(card->plan());
            });
            m_flow->addWidget(card);
            m_cards.append(card);
        }
    }
    // Runs for kept and new cards alike, which is how a changed selection reaches cards that were
    // not remade.
    for (PlanCard *card : std::as_const(m_cards))
        card->setSelected(m_options.selected && m_options.selected->id == card->plan().id);
    // Three rebuilds in one turn queue one check, which then sees the final state.
    if (!m_checkScheduled) {
        m_checkScheduled = true;
        // After the frame: the store page may rebuild several times in one turn.
        QTimer::singleShot(0, this, &PlanList::checkSelection);
    }
}

void PlanList::checkSelection()
{
    // Cleared before anything is selected, so that a rebuild set off by the selection can queue
    // the next check.
    m_checkScheduled = false;
    if (!m_store) {
        Q_EMIT selectionChecked();
        return;
    }
    const auto &vipPlans = m_store->vipPlans();
    const auto &regularPlans = m_store->regularPlans();
    // A copy, since the handler may call setOptions and so replace the function while it is
    // running.
    const auto select = m_options.onSelect;
    // An existing selection is only verified: it is withdrawn if neither kind of plan has its pid
    // any more, and no other plan is proposed in this round.
    if (m_options.selected) {
        const auto samePid = [&](const PlanPrice &p) { return p.pid == m_options.selected->pid; };
        if (std::none_of(vipPlans.begin(), vipPlans.end(), samePid) &&
            std::none_of(regularPlans.begin(), regularPlans.end(), samePid) && select)
            select(std::nullopt);
        Q_EMIT selectionChecked();
        return;
    }
    // A plan asked for by id or pid comes next, and either match is enough. If none is found, the
    // recommended plan is tried below.
    if (m_options.id || m_options.pid) {
        const auto matches = [&](const PlanPrice &p) {
            return (m_options.id && p.id == m_options.id) ||
                   (m_options.pid && p.pid == m_options.pid);
        };
        std::optional<PlanPrice> found;
        // Both kinds are searched, VIP first, since the wanted plan may belong to the other tab's
        // list.
        for (const auto *list : {&vipPlans, &regularPlans}) {
            const auto it = std::find_if(list->begin(), list->end(), matches);
            if (it != list->end()) {
                found = *it;
                break;
            }
        }
        if (found) {
            // The VIP plans are expected on the second tab and all others on the first.
            const int index = found->type == QLatin1String("vip") ? 1 : 0;
            // The handler may bring this list down, so the object is checked before each further
            // use.
            QPointer<PlanList> self(this);
            if (select)
                select(found);
            // Left to the next turn, after the changes set off by the selection have run their
            // course.
            if (self)
                QTimer::singleShot(0, this, [this, index]() { switchTabsTo(index); });
            if (self)
                Q_EMIT selectionChecked();
            return;
        }
    }
    // Last resort: the first recommended plan of this list's own kind. If there is none, nothing
    // gets selected.
    const auto &own = m_options.type == QLatin1String("vip") ? vipPlans : regularPlans;
    const auto recommended =
        std::find_if(own.begin(), own.end(), [](const PlanPrice &p) { return p.recommended; });
    QPointer<PlanList> self(this);
    if (recommended != own.end() && select)
        select(*recommended);
    if (self)
        Q_EMIT selectionChecked();
}

void PlanList::switchTabsTo(int index)
{
    // Climbs to the nearest tab widget around the list; a list that stands outside of tabs changes
    // nothing.
    for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
        if (auto *tabs = qobject_cast<QTabWidget *>(w)) {
            tabs->setCurrentIndex(index);
            return;
        }
    }
}

QCoro::Task<void> PlanList::runPullRefresh()
{
    QPointer<PlanList> self(this);
    const bool loaded = co_await refreshPlans();
    if (!self)
        co_return;
    // Ends the pull header with the success or the failure text set up in the constructor.
    m_area->finish(loaded);
}

// The load as the busy scope runs it: its callbacks carry the outcome.
static QCoro::Task<void> planListLoad(QPointer<StoreModel> store, QPointer<PlanList> list,
                                      QString token, std::function<void()> onDone,
                                      std::function<void()> onError)
{
    // Returns without calling either callback when the store is gone, the case that refreshPlans
    // covers with runAlwaysCompleting.
    if (!store)
        co_return;
    PlansLoadedHandler loaded = [list, onDone](const QList<PlanPrice> &plans) {
        if (list) {
            // A selected plan that the fresh plans no longer contain is withdrawn before
            // completion is reported. Plans are matched by pid, as in checkSelection.
            const auto &selected = list->options().selected;
            const bool kept =
                !selected || std::any_of(plans.begin(), plans.end(), [&](const PlanPrice &p) {
                    return p.pid == selected->pid;
                });
            if (!kept && list->options().onSelect)
                list->options().onSelect(std::nullopt);
        }
        // Reported even if the list is gone, since the waiting side must still be released.
        onDone();
    };
    // The kind of error is dropped: the header has just one failure text.
    UserModelErrorHandler failed = [onError](std::exception_ptr) { onError(); };
    QString kind = QStringLiteral("buy");
    co_await store->loadPlans(kind, token, std::move(loaded), std::move(failed));
}

QCoro::Task<bool> PlanList::refreshPlans()
{
    QPointer<PlanList> self(this);
    QPointer<StoreModel> store = m_store;
    const UserModel *users = toolkit::readModel<UserModel>(this);
    // Without a signed-in user the load is still made, with an empty token.
    const QString token = users && users->user() ? users->user()->token : QString();
    m_refreshing = true;
    // Captures guarded pointers and a copy of the token, so the load can outlast both the list and
    // the store.
    CallbackOperation load = [store, self, token](std::function<void()> onDone,
                                                  std::function<void()> onError) {
        return planListLoad(store, self, token, std::move(onDone), std::move(onError));
    };
    // A load already under way (or a revoked sign-in) calls neither back: the header
    // still ends, as a failure, when the load returns.
    const bool loaded = co_await runAlwaysCompleting(load, nullptr, &m_refreshing, this);
    co_return loaded;
}

} // namespace corvalen::app
