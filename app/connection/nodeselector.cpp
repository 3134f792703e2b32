#include "app/connection/nodeselector.h"

#include <QFile>
#include <QPainter>
#include <QPainterPath>

#include "app/account/usermodel.h"
#include "app/connection/nodemodel.h"
#include "app/foundation/assets.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/localization.h"
#include "app/shell/gotoroute.h"
#include "app/shell/localemodel.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/modelscope.h"

namespace corvalen::app {

namespace {

constexpr int kSelectorWidth = 230;
constexpr int kSelectorHeight = 56;
constexpr int kFlagRadius = 20;
constexpr char32_t kNodesIcon = 0xE2D7;   // "nodes": a globe
constexpr char32_t kArrowIcon = 0xE15F;   // chevron

QString tierKeyFor(const QString &type)
{
    if (type == QLatin1String("vip"))
        return QStringLiteral("node_svip");
    if (type == QLatin1String("regular"))
        return QStringLiteral("node_vip");
    return QStringLiteral("node_free");
}

} // namespace

NodeSelector::NodeSelector(QWidget *parent) : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("node_selector"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(kSelectorWidth, kSelectorHeight);
    setAttribute(Qt::WA_Hover);
    connect(this, &QAbstractButton::clicked, this, &NodeSelector::onTap);
    rebuild();
}

QString NodeSelector::regionText() const
{
    return m_regionText;
}

QString NodeSelector::tierText() const
{
    return m_tierText;
}

QSize NodeSelector::sizeHint() const
{
    return {kSelectorWidth, kSelectorHeight};
}

void NodeSelector::attachModels()
{
    // The models are found from the widget tree, which exists only once the selector is
    // placed in a page.
    if (m_subscribed)
        return;
    auto *nodes = toolkit::readModel<NodeModel>(this);
    if (!nodes)
        return;
    m_subscribed = true;
    connect(nodes, &toolkit::Model::changed, this, &NodeSelector::rebuild);
    if (auto *users = toolkit::readModel<UserModel>(this))
        connect(users, &toolkit::Model::changed, this, &NodeSelector::rebuild);
    if (auto *locale = toolkit::readModel<LocaleModel>(this))
        connect(locale, &toolkit::Model::changed, this, &NodeSelector::rebuild);
    rebuild();
}

void NodeSelector::showEvent(QShowEvent *event)
{
    attachModels();
    QAbstractButton::showEvent(event);
}

void NodeSelector::rebuild()
{
    const NodeModel *nodes = toolkit::readModel<NodeModel>(this);
    const std::optional<NodeSelection> selection = nodes ? nodes->nodeSelection() : std::nullopt;
    m_region = selection ? selection->region : QString();
    m_type = selection ? selection->type : QString();
    if (m_region.isEmpty()) {
        m_regionText = translate(QStringLiteral("not_selected"));
        m_tierText.clear();
    } else {
        const QString language = TranslationStore::shared().currentLanguage();
        const QString shortCode = m_region.section(QLatin1Char('_'), 0, 0).toLower();
        QString name;
        if (nodes) {
            const auto names = nodes->regionNames().value(language);
            name = names.value(m_region, names.value(shortCode));
        }
        if (name.isEmpty()) {
            TranslateOptions o;
            o.defaultText = m_region;
            name = translateFirst({m_region, shortCode}, o);
        }
        m_regionText = name;
        m_tierText = m_type.isEmpty() ? QString() : translate(tierKeyFor(m_type));
    }
    update();
}

void NodeSelector::onTap()
{
    QString type = m_type;
    if (type.isEmpty())
        if (const auto &user = currentUser())
            type = user->type;
    QVariantMap params;
    if (!type.isEmpty())
        params.insert(QStringLiteral("type"), type);
    GoToRouteOptions o;
    o.go = true;
    goToRoute(this, QStringLiteral("nodes"), params, o);
}

void NodeSelector::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto brand = brandTheme();
    const bool second = brand->isSecondBrand();
    const QColor text = second ? QColor(Qt::black) : QColor(Qt::white);
    const QColor accent = QColor::fromRgba(brand->accent());
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = second ? QColor(Qt::white) : QColor::fromRgba(0xFF1F3044);
    if (underMouse() || hasFocus())
        fill = fill.lighter(second ? 97 : 120);
    p.setPen(QPen(second ? QColor::fromRgba(0xFFE0E0E0) : accent, 1));
    p.setBrush(fill);
    const qreal corner = second ? 8 : box.height() / 2;
    p.drawRoundedRect(box, corner, corner);

    const QRectF lead(8, (height() - 2 * kFlagRadius) / 2.0, 2 * kFlagRadius, 2 * kFlagRadius);
    if (!m_region.isEmpty()) {
        const NodeModel *nodes = toolkit::readModel<NodeModel>(this);
        const QString path = flagAssetPath(m_region, nodes ? nodes->aliasCodes() : QSet<QString>(), false);
        const QPixmap flag(assetFile(path));
        QPainterPath clip;
        clip.addEllipse(lead);
        p.save();
        p.setClipPath(clip);
        if (!flag.isNull()) {
            // Cover the disc, cut to the circle, without stretching the flag.
            const QSizeF cover = QSizeF(flag.size()).scaled(lead.size(), Qt::KeepAspectRatioByExpanding);
            const QRectF target(lead.center().x() - cover.width() / 2, lead.center().y() - cover.height() / 2,
                                cover.width(), cover.height());
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawPixmap(target, flag, QRectF(flag.rect()));
        } else {
            p.setPen(Qt::NoPen);
            p.setBrush(accent);
            p.drawEllipse(lead);
            QFont f = font();
            f.setPixelSize(13);
            f.setBold(true);
            p.setFont(f);
            p.setPen(Qt::white);
            p.drawText(lead, Qt::AlignCenter, m_region.section(QLatin1Char('_'), 0, 0).toUpper());
        }
        p.restore();
        p.setPen(QPen(QColor::fromRgba(0x33000000), 1));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(lead);
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(second ? 0xFFF2F2F7 : 0x33FFFFFF));
        p.drawEllipse(lead);
        toolkit::paintMaterialIcon(p, lead.adjusted(8, 8, -8, -8), kNodesIcon, text);
    }

    const QRectF middle(lead.right() + 10, 4, 150, height() - 8);
    QFont bold = font();
    bold.setPixelSize(14);
    bold.setBold(true);
    p.setFont(bold);
    p.setPen(text);
    if (m_tierText.isEmpty()) {
        p.drawText(middle, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap, m_regionText);
    } else {
        const QRectF top(middle.left(), middle.top(), middle.width(), middle.height() / 2);
        p.drawText(top, Qt::AlignBottom | Qt::AlignLeft,
                   p.fontMetrics().elidedText(m_regionText, Qt::ElideRight, int(middle.width())));
        QFont small = font();
        small.setPixelSize(12);
        p.setFont(small);
        QColor dim = text;
        dim.setAlphaF(0.7);
        p.setPen(dim);
        const QRectF bottom(middle.left(), top.bottom() + 2, middle.width(), middle.height() / 2 - 2);
        p.drawText(bottom, Qt::AlignTop | Qt::AlignLeft, m_tierText);
    }
    if (!m_region.isEmpty()) {
        const QRectF disc(width() - 8 - 28, (height() - 28) / 2.0, 28, 28);
        p.setPen(Qt::NoPen);
        p.setBrush(accent);
        p.drawEllipse(disc);
        toolkit::paintMaterialIcon(p, disc.adjusted(4, 4, -4, -4), kArrowIcon, Qt::white);
    }
}

} // namespace corvalen::app
