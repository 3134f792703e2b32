/*
 * Shows the chosen region as a button and works out what it displays in one place. rebuild() reads
 * the models, fills the text, flag and busy members and sets the size; paintEvent() then draws
 * from those members without asking a model. attachModels() ties the models' changed signal to
 * rebuild() once the node model can be found. rebuild() can also start work: it queues the removal
 * of a sign-up selection, or calls startAutoPick(), whose coroutine makes the choice and comes
 * back through rebuild(). A flag that fails to load while painting returns to rebuild() too, by
 * way of the event loop.
 */
#include "app/connection/nodeselector.h"

#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>

#include "app/account/state/usermodel.h"
#include "app/connection/nodelistpage.h"
#include "app/connection/regionselection.h"
#include "app/connection/state/nodemodel.h"
#include "app/content/state/localemodel.h"
#include "app/foundation/assets.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/localization.h"
#include "app/foundation/remoteconfig.h"
#include "app/plans/state/accessmodel.h"
#include "app/ui/gotoroute.h"
#include "toolkit/async/spawn.h"
#include "toolkit/ui/accessibility.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/modelscope.h"
#include "toolkit/ui/showngate.h"

namespace corvalen::app {

namespace {

constexpr int kSelectorWidth = 230;
constexpr int kSelectorHeight = 56;
// Extra height under the 56-pixel box: the widget is 76 pixels high while it has an administrator
// line.
constexpr int kSelectorAdminLine = 20;
constexpr int kFlagRadius = 20;
constexpr char32_t kNodesIcon = 0xE2D7;           // "nodes": a globe
constexpr char32_t kArrowIcon = 0xE15F;           // chevron
constexpr char32_t kSelectorVipIcon = 0xE5F9;     // stars
constexpr char32_t kSelectorRegularIcon = 0xE159; // a check in a circle
constexpr char32_t kSelectorFreeIcon = 0xE2D7;    // a globe

// The type and the text key are one step apart: "vip" gives node_svip and "regular" gives
// node_vip. Other types, "free" and "free_signup" among them, fall to node_free.
QString tierKeyFor(const QString &type)
{
    if (type == QLatin1String("vip"))
        return QStringLiteral("node_svip");
    if (type == QLatin1String("regular"))
        return QStringLiteral("node_vip");
    return QStringLiteral("node_free");
}

// Tests the same types as tierKeyFor(), so icon and text agree; a new tier has to be added to
// both.
char32_t selectorTierIcon(const QString &type)
{
    if (type == QLatin1String("vip"))
        return kSelectorVipIcon;
    if (type == QLatin1String("regular"))
        return kSelectorRegularIcon;
    return kSelectorFreeIcon;
}

// Either sign is enough: a node without the disable mark still counts as disabled while its status
// is "offline".
bool selectorNodeDisabled(const NodeRecord &node)
{
    return node.disable || node.status == QLatin1String("offline");
}

} // namespace

NodeSelector::NodeSelector(QWidget *parent)
    : QAbstractButton(parent)
    ,
    // The spinner turns only while the selector is on screen.
    m_spinGate(
        this, [this]() { m_spin->start(); }, [this]() { m_spin->stop(); })
{
    setObjectName(QStringLiteral("node_selector"));
    // A function is handed over rather than a string, so the text comes from the members as
    // rebuild() last left them. Dropping the empty parts avoids stray spaces when there is no tier
    // or administrator line.
    toolkit::setAccessibleText(this, QAccessible::Button, [this]() {
        QStringList lines{m_regionText, m_tierText, m_adminText};
        lines.removeAll(QString());
        return lines.join(QLatin1Char(' '));
    });
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(kSelectorWidth, kSelectorHeight);
    // Makes Qt repaint when the pointer enters or leaves; paintEvent() needs that to change the
    // fill it picks with underMouse().
    setAttribute(Qt::WA_Hover);
    m_spin = new QTimer(this);
    // Each tick turns the arc by 12 degrees, so a full turn takes 30 ticks of 30 ms, about 0.9
    // seconds.
    m_spin->setInterval(30);
    connect(m_spin, &QTimer::timeout, this, [this]() {
        m_spinAngle = (m_spinAngle + 12) % 360;
        update();
    });
    connect(this, &QAbstractButton::clicked, this, &NodeSelector::onTap);
    // Must come after m_spin is created: rebuild() calls m_spinGate.setWanted(), and the gate's
    // callbacks dereference m_spin.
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
    return {kSelectorWidth, kSelectorHeight + (m_adminText.isEmpty() ? 0 : kSelectorAdminLine)};
}

void NodeSelector::attachModels()
{
    // The models are found from the widget tree, which exists only once the selector is
    // placed in a page.
    if (m_subscribed)
        return;
    // Without a node model nothing is marked as done, so a call that comes too early changes
    // nothing and the next show tries again.
    auto *nodes = toolkit::readModel<NodeModel>(this);
    if (!nodes)
        return;
    // Without this mark each later show would connect again, and one change would run rebuild()
    // several times. The other three models are looked up only in this pass, so they should be in
    // the tree by the time the node model is.
    m_subscribed = true;
    connect(nodes, &toolkit::Model::changed, this, &NodeSelector::rebuild);
    if (auto *users = toolkit::readModel<UserModel>(this))
        connect(users, &toolkit::Model::changed, this, &NodeSelector::rebuild);
    if (auto *accesses = toolkit::readModel<AccessModel>(this))
        connect(accesses, &toolkit::Model::changed, this, &NodeSelector::rebuild);
    if (auto *locale = toolkit::readModel<LocaleModel>(this))
        connect(locale, &toolkit::Model::changed, this, &NodeSelector::rebuild);
    rebuild();
}

void NodeSelector::showEvent(QShowEvent *event)
{
    attachModels();
    QAbstractButton::showEvent(event);
}

// Derives the displayed members afresh from the models, so it can run as often as they notify. A
// model that is not found reads as null: without nodes there is no selection, and without users
// nobody counts as an administrator or a new user.
void NodeSelector::rebuild()
{
    NodeModel *nodes = toolkit::readModel<NodeModel>(this);
    const UserModel *users = toolkit::readModel<UserModel>(this);
    const bool admin = users && userHasRole(*users, QStringLiteral("admin"));
    const bool newUser = users && users->isNewUser();
    const std::optional<NodeSelection> selection = nodes ? nodes->nodeSelection() : std::nullopt;

    // A sign-up node belongs to new users only; the selection goes once this frame is drawn.
    if (selection && selection->type == QLatin1String("free_signup") && !newUser && users &&
        users->user() && !admin && !m_clearScheduled && nodes) {
        // Keeps one removal queued however many rebuilds come before the timer fires. Waiting for
        // the event loop also means the selection is not changed in the middle of this method,
        // which may itself be running inside the model's changed signal.
        m_clearScheduled = true;
        QPointer<NodeModel> model(nodes);
        QTimer::singleShot(0, this, [this, model]() {
            m_clearScheduled = false;
            if (model)
                toolkit::spawn(model->clearNodeSelection());
        });
    }
    // m_autoPick is tested for holding a value, not for being true, so a running pick and an ended
    // one both block another. While the model is probing the pick waits for a later rebuild.
    if (nodes && newUser && !selection && !m_autoPick && !nodes->probing()) {
        const AccessModel *accesses = toolkit::readModel<AccessModel>(this);
        if (accesses && !accesses->enabled().isEmpty())
            startAutoPick(*nodes, admin);
    }
    // Signing out forgets that the pick has run, so the next account that signs in can have its
    // own.
    if (m_autoPick && !(users && isSignedIn(*users)))
        m_autoPick.reset();

    m_region = selection ? selection->region : QString();
    m_type = selection ? selection->type : QString();
    m_adminText.clear();
    m_adminDisabled = false;
    // Example: a node named "A" that is offline, from provider "B", gives "A disabled B". Missing
    // or empty parts leave no gap.
    if (admin && selection && !selection->region.isEmpty()) {
        const NodeRecord &node = selection->selected;
        QStringList parts;
        parts << node.name.value_or(QString());
        m_adminDisabled = selectorNodeDisabled(node);
        if (m_adminDisabled)
            parts << QStringLiteral("disabled");
        if (node.provider)
            parts << *node.provider;
        parts.removeAll(QString());
        m_adminText = parts.join(QLatin1Char(' '));
    }
    // The first test asks whether the optional holds a value, the second reads it; an ended pick
    // holds false and so does not count as choosing. A region already selected keeps the flag in
    // place even while probing goes on.
    const bool choosing =
        (m_autoPick && *m_autoPick) || (nodes && (nodes->probing() || nodes->quietProbing()));
    m_busy = m_region.isEmpty() && choosing;
    m_spinGate.setWanted(m_busy);

    m_flagPath.clear();
    if (m_region.isEmpty()) {
        m_regionText =
            translate(choosing ? QStringLiteral("region_select") : QStringLiteral("not_selected"));
        m_tierText.clear();
    } else {
        if (RemoteConfig::shared().regionMaskingOn()) {
            // The index is looked up by type, then region; a pair that has no masked name gives an
            // empty one.
            TranslateOptions o;
            o.params = {
                {QStringLiteral("index"), nodeListMaskedNames().value(m_type).value(m_region)}};
            m_regionText = translate(QStringLiteral("node_region_masking_name"), o);
        } else {
            m_regionText = regionDisplayName(nodes, m_region);
        }
        m_tierText = m_type.isEmpty() ? QString() : translate(tierKeyFor(m_type));
        m_flagPath = flagAssetPath(m_region, flagAliasCodes(nodes),
                                   RemoteConfig::shared().regionMaskingOn());
    }
    // Has to follow the administrator line, since sizeHint() depends on m_adminText.
    setFixedSize(sizeHint());
    update();
}

// Picks a type and its first region, then starts the choice. m_autoPick turns true before anything
// else, so a rebuild caused by the choice does not start a second one. When there is no usable
// first node it goes back to holding nothing, and a later rebuild may try again.
void NodeSelector::startAutoPick(NodeModel &nodes, bool admin)
{
    m_autoPick = true;
    const QString signup = QStringLiteral("free_signup");
    const bool hasSignup = !nodes.enabledNodes().value(signup).isEmpty() ||
                           (admin && !nodes.disabledNodes().value(signup).isEmpty());
    const QString type = hasSignup ? signup : QStringLiteral("free");
    // The enabled regions in list order, then, for administrators, the disabled nodes.
    QStringList regions;
    QHash<QString, QList<NodeRecord>> lists;
    QSet<QString> seen;
    const nlohmann::ordered_json &raw = nodes.rawNodes();
    const NodesByRegion enabled = nodes.enabledNodes().value(type);
    const NodesByRegion disabled = nodes.disabledNodes().value(type);
    // The server's order decides which region comes first.
    for (const auto &element : raw) {
        if (!element.is_object())
            continue;
        const NodeRecord node = nodeFromJson(element);
        // Keeps one entry per region: raw nodes of this type in jp, us, jp give jp, us. A region
        // that has only disabled nodes gets past the next test for administrators alone.
        if (node.type != type || !node.region || seen.contains(*node.region))
            continue;
        if (!enabled.contains(*node.region) && !(admin && disabled.contains(*node.region)))
            continue;
        seen.insert(*node.region);
        regions.append(*node.region);
    }
    // Regions that the raw list did not bring in follow in the map's own order, so no enabled
    // region is lost.
    for (const QString &region : enabled.keys())
        if (!seen.contains(region))
            seen.insert(region), regions.append(region);
    if (admin)
        for (const QString &region : disabled.keys())
            if (!seen.contains(region))
                seen.insert(region), regions.append(region);
    // Enabled nodes go before disabled ones, so a region's first node is an enabled one whenever
    // it has one.
    for (const QString &region : regions)
        lists.insert(region, enabled.value(region) +
                                 (admin ? disabled.value(region) : QList<NodeRecord>()));

    const QList<NodeRecord> first =
        regions.isEmpty() ? QList<NodeRecord>() : lists.value(regions.first());
    // Only the first node of the first region decides: it must have an address with a dot in it.
    // Later regions are not tried in its place.
    if (first.isEmpty() || !first.first().ip || !first.first().ip->contains(QLatin1Char('.'))) {
        m_autoPick.reset();
        return;
    }
    toolkit::spawn(runAutoPick(type, regions.first(), first));
}

// The arguments are taken by value because they must live in the coroutine's frame: the lists in
// startAutoPick() are gone when this resumes.
QCoro::Task<void> NodeSelector::runAutoPick(QString type, QString region, QList<NodeRecord> nodes)
{
    QPointer<NodeSelector> self(this);
    co_await selectRegion(std::move(type), std::move(region), std::move(nodes), this, true);
    // The order matters: the selector may have been destroyed during the wait, and isVisible() may
    // be called only once self shows that it still exists.
    if (!self || !isVisible())
        co_return;
    m_autoPick = false;
    rebuild();
}

// Records the missing flag, then rebuilds so that flagAssetPath() is asked again with the longer
// set of alias codes. A path already in the alias folder stops here; otherwise a picture failing
// there would make paint and rebuild call each other without end.
void NodeSelector::onRegionFlagError()
{
    if (m_region.isEmpty() || m_flagPath.startsWith(QLatin1String("assets/images/alias/")))
        return;
    noteMissingFlag(m_region);
    rebuild();
}

// With neither a selected type nor a user type, the route is opened without a "type" parameter.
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
    // The half-pixel inset centres the one-pixel border on whole pixels, so it stays sharp. The
    // height is the constant, not height(), which also counts the administrator line.
    const QRectF box = QRectF(0, 0, width(), kSelectorHeight).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = second ? QColor(Qt::white) : QColor::fromRgba(0xFF1F3044);
    // A factor below 100 makes lighter() darken: the white fill turns slightly grey at 97, the
    // dark one brightens at 120.
    if (underMouse() || hasFocus())
        fill = fill.lighter(second ? 97 : 120);
    p.setPen(QPen(second ? QColor::fromRgba(0xFFE0E0E0) : accent, 1));
    p.setBrush(fill);
    const qreal corner = second ? 8 : box.height() / 2;
    p.drawRoundedRect(box, corner, corner);

    // The disc is 40 pixels wide and starts 8 pixels from the left and the top: (56 - 40) / 2 = 8.
    const QRectF lead(8, (kSelectorHeight - 2 * kFlagRadius) / 2.0, 2 * kFlagRadius,
                      2 * kFlagRadius);
    if (!m_region.isEmpty()) {
        const QPixmap flag = loadAssetPixmap(m_flagPath);
        QPainterPath clip;
        clip.addEllipse(lead);
        p.save();
        p.setClipPath(clip);
        if (!flag.isNull()) {
            // Cover the disc, cut to the circle, without stretching the flag.
            const QSizeF cover =
                QSizeF(flag.size()).scaled(lead.size(), Qt::KeepAspectRatioByExpanding);
            // Centred on the disc: a 60 by 40 flag keeps its size and loses 10 pixels on each side
            // to the clip.
            const QRectF target(lead.center().x() - cover.width() / 2,
                                lead.center().y() - cover.height() / 2, cover.width(),
                                cover.height());
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawPixmap(target, flag, QRectF(flag.rect()));
        } else {
            // A plain disc stands in for this frame. The rebuild is queued rather than called,
            // because it resizes and updates the widget, which must not happen while it is
            // painting.
            p.setPen(Qt::NoPen);
            p.setBrush(accent);
            p.drawEllipse(lead);
            // The next build draws the brand's flag instead.
            QTimer::singleShot(0, this, &NodeSelector::onRegionFlagError);
        }
        // Ends the clip before the ring is drawn; the ring's line lies across the disc's edge and
        // would lose its outer half.
        p.restore();
        p.setPen(QPen(QColor::fromRgba(0x33000000), 1));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(lead);
    } else if (m_busy) {
        p.setPen(QPen(accent, 3, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the negative start
        // turns the arc clockwise. It spans 270 degrees and leaves a quarter open.
        p.drawArc(lead.adjusted(8, 8, -8, -8), -m_spinAngle * 16, 270 * 16);
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(second ? 0xFFF2F2F7 : 0x33FFFFFF));
        p.drawEllipse(lead);
        toolkit::paintMaterialIcon(p, lead.adjusted(8, 8, -8, -8), kNodesIcon, text);
    }

    const QRectF middle(lead.right() + 10, 4, 150, kSelectorHeight - 8);
    QFont bold = font();
    bold.setPixelSize(14);
    bold.setBold(true);
    p.setFont(bold);
    p.setPen(text);
    // Without a tier the name has the full height: one bold line when nothing is selected,
    // otherwise wrapped text, in plain weight while busy.
    if (m_tierText.isEmpty()) {
        if (!m_busy && m_region.isEmpty()) {
            p.drawText(middle, Qt::AlignVCenter | Qt::AlignLeft, m_regionText);
        } else {
            QFont plain = font();
            plain.setPixelSize(14);
            plain.setBold(!m_busy);
            p.setFont(plain);
            // At most two lines, the second cut with an ellipsis.
            const QFontMetrics fm(plain);
            QString shown = m_regionText;
            if (fm.boundingRect(middle.toRect(), Qt::TextWordWrap, shown).height() >
                2 * fm.lineSpacing())
                shown = fm.elidedText(shown, Qt::ElideRight,
                                      int(middle.width() * 2 - fm.averageCharWidth() * 2));
            p.drawText(middle, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap, shown);
        }
    } else {
        const QRectF top(middle.left(), middle.top(), middle.width(), middle.height() / 2);
        p.drawText(top, Qt::AlignBottom | Qt::AlignLeft,
                   p.fontMetrics().elidedText(m_regionText, Qt::ElideRight, int(middle.width())));
        QFont small = font();
        small.setPixelSize(12);
        p.setFont(small);
        QColor dim = text;
        dim.setAlphaF(0.7);
        const QRectF icon(middle.left(), top.bottom() + 3, 16, 16);
        toolkit::paintMaterialIcon(p, icon, selectorTierIcon(m_type), accent);
        p.setPen(dim);
        const QRectF bottom(icon.right() + 4, top.bottom() + 2, middle.width() - 20,
                            middle.height() / 2 - 2);
        p.drawText(bottom, Qt::AlignTop | Qt::AlignLeft, m_tierText);
    }
    if (!m_region.isEmpty()) {
        const QRectF disc(width() - 8 - 28, (kSelectorHeight - 28) / 2.0, 28, 28);
        p.setPen(Qt::NoPen);
        p.setBrush(accent);
        p.drawEllipse(disc);
        toolkit::paintMaterialIcon(p, disc.adjusted(4, 4, -4, -4), kArrowIcon, Qt::white);
    }
    if (!m_adminText.isEmpty()) {
        QFont small = font();
        small.setPixelSize(12);
        p.setFont(small);
        p.setPen(m_adminDisabled ? QColor::fromRgba(0xFFE53935) : text);
        // Lies in the 20 pixels that sizeHint() adds below the box.
        const QRectF line(4, kSelectorHeight + 2, width() - 8, kSelectorAdminLine - 2);
        p.drawText(line, Qt::AlignVCenter | Qt::AlignHCenter,
                   p.fontMetrics().elidedText(m_adminText, Qt::ElideRight, int(line.width())));
    }
}

} // namespace corvalen::app
