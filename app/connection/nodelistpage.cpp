#include "app/connection/nodelistpage.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>

#include "app/account/state/usermodel.h"
#include "app/connection/regionselection.h"
#include "app/service/countrystate.h"
#include "app/content/state/configrefresh.h"
#include "app/content/state/localemodel.h"
#include "app/foundation/analyticsservice.h"
#include "app/foundation/assets.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/countrynames.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/localization.h"
#include "app/foundation/navigation.h"
#include "app/foundation/remoteconfig.h"
#include "app/foundation/securestore.h"
#include "app/service/apiclient.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/apptheme.h"
#include "app/ui/confirmdialog.h"
#include "app/ui/gotoroute.h"
#include "app/ui/linkopening.h"
#include "app/ui/pagescaffold.h"
#include "app/ui/pagetour.h"
#include "app/ui/routeicons.h"
#include "toolkit/async/spawn.h"
#include "toolkit/locator/servicelocator.h"
#include "toolkit/ui/accessibility.h"
#include "toolkit/ui/dialogs.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/styledbutton.h"

namespace corvalen::app {

namespace {

using namespace std::chrono_literals;

const QString kDiffPopupCountKey = QStringLiteral("nodeDiffPopupCount");
constexpr int kNodeListRowHeight = 48;
constexpr int kNodeListFlagWidth = 30;
constexpr char32_t kNodeListVipIcon = 0xE5F9; // stars

QString nodeListPrefixOf(const QString &code)
{
    return code.section(QLatin1Char('_'), 0, 0).toLower();
}

bool nodeListIsAdmin(const QWidget *context)
{
    const UserModel *users = toolkit::readModel<UserModel>(context);
    return users && userHasRole(*users, QStringLiteral("admin"));
}

bool nodeListMasking()
{
    return RemoteConfig::shared().regionMaskingOn();
}

QString nodeListMaskedText(const QString &maskedName)
{
    TranslateOptions o;
    o.params = {{QStringLiteral("index"), maskedName}};
    return translate(QStringLiteral("node_region_masking_name"), o);
}

QString nodeListOptional(const QString &key)
{
    TranslateOptions o;
    o.defaultText = QString();
    return translate(key, o);
}

QPixmap nodeListFlag(const QString &region, int width, const QWidget *context)
{
    const QString path = flagAssetPath(region, flagAliasCodes(toolkit::readModel<NodeModel>(context)), nodeListMasking());
    QPixmap flag = loadAssetPixmap(path);
    if (flag.isNull()) {
        // A flag that is not there joins the alias codes: from then on the brand's flag.
        noteMissingFlag(region);
        flag = loadAssetPixmap(flagAssetPath(region, {}, true));
    }
    if (flag.isNull())
        return flag;
    return flag.scaledToWidth(width * 2, Qt::SmoothTransformation);
}

void nodeListStoreMaskedNames()
{
    nlohmann::ordered_json all = nlohmann::ordered_json::object();
    const auto &names = nodeListMaskedNames();
    for (auto type = names.cbegin(); type != names.cend(); ++type) {
        nlohmann::ordered_json entry = nlohmann::ordered_json::object();
        for (auto it = type->cbegin(); it != type->cend(); ++it)
            entry[it.key().toStdString()] = it.value().toStdString();
        all[type.key().toStdString()] = std::move(entry);
    }
    toolkit::spawn(writeSecure(QStringLiteral("maskedNoded"), QString::fromStdString(all.dump())));
}

// The header of a group row: taps fold it.
class NodeListGroupHeader final : public QWidget {
public:
    NodeListGroupHeader(QString flagRegion, QString title, RegionGroupRow *row)
        : QWidget(row), m_row(row), m_flag(nodeListFlag(flagRegion, kNodeListFlagWidth, row)), m_title(std::move(title))
    {
        setObjectName(QStringLiteral("region_group_header"));
        toolkit::setAccessibleText(this, QAccessible::Button, [this]() { return m_title; });
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(kNodeListRowHeight);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor text = palette().color(QPalette::WindowText);
        if (!m_flag.isNull()) {
            const QSizeF size = QSizeF(m_flag.size()) / 2;
            p.drawPixmap(QRectF(16, (height() - size.height()) / 2, size.width(), size.height()), m_flag,
                         QRectF(m_flag.rect()));
        }
        QFont f = font();
        f.setPixelSize(15);
        f.setBold(true);
        p.setFont(f);
        p.setPen(text);
        const QRectF label(16 + kNodeListFlagWidth + 12, 0, width() - 100, height());
        p.drawText(label, Qt::AlignVCenter | Qt::AlignLeft,
                   p.fontMetrics().elidedText(m_title, Qt::ElideRight, int(label.width())));
        // A fold chevron: up while open.
        const qreal cx = width() - 28;
        const qreal cy = height() / 2.0;
        const qreal dy = m_row->isExpanded() ? -3 : 3;
        p.setPen(QPen(text, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(cx - 6, cy - dy), QPointF(cx, cy + dy), QPointF(cx + 6, cy - dy)}));
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_row->setExpanded(!m_row->isExpanded());
    }

private:
    RegionGroupRow *m_row;
    QPixmap m_flag;
    QString m_title;
};

QString nodeListTabLabel(const QString &type, bool signupTab, bool adminTab)
{
    if (adminTab) {
        if (signupTab)
            return translateFirst({QStringLiteral("node_admin_free"), QStringLiteral("node_free")});
        return translateFirst({QStringLiteral("node_admin_free_signup"), QStringLiteral("node_admin_free"),
                               QStringLiteral("node_free_signup"), QStringLiteral("node_free")});
    }
    if (type == QLatin1String("regular"))
        return translate(QStringLiteral("node_vip"));
    if (type == QLatin1String("vip"))
        return translate(QStringLiteral("node_svip"));
    if (signupTab)
        return translateFirst({QStringLiteral("node_free_signup"), QStringLiteral("node_free")});
    return translate(QStringLiteral("node_free"));
}

QCoro::Task<void> nodeListSelect(QString type, QString region, QList<NodeRecord> nodes, QPointer<QWidget> context)
{
    if (!context)
        co_return;
    const QWidget *where = context.data();
    co_await selectRegion(type, region, std::move(nodes), where);
}

QCoro::Task<void> nodeListOpenNotice(QPointer<QWidget> context)
{
    const QString link = RemoteConfig::shared().value(QStringLiteral("nodes_notice_bar_link"));
    const QWidget *where = context.data();
    co_await openLink(link, false, {}, QStringLiteral("launch_url_nodes_notice_bar"), where);
}

// The configured notice: one line whose text scrolls sideways when it is wider than the
// bar; a tap opens the configured link.
class NodeListNoticeBar final : public QWidget {
public:
    explicit NodeListNoticeBar(QWidget *parent) : QWidget(parent), m_timer(new QTimer(this))
    {
        setObjectName(QStringLiteral("nodes_notice_bar"));
        toolkit::setAccessibleText(this, QAccessible::Button, [this]() { return m_text; });
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(32);
        m_timer->setInterval(40);
        connect(m_timer, &QTimer::timeout, this, [this]() {
            m_offset += 1;
            update();
        });
    }
    const QString &text() const { return m_text; }
    void setText(const QString &text)
    {
        if (text == m_text)
            return;
        m_text = text;
        m_offset = 0;
        update();
    }

protected:
    void showEvent(QShowEvent *) override { m_timer->start(); }
    void hideEvent(QHideEvent *) override { m_timer->stop(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor::fromRgba(0xFFFFF4D6));
        QFont f = font();
        f.setPixelSize(13);
        p.setFont(f);
        p.setPen(QColor::fromRgba(0xFF5D4200));
        const int textWidth = p.fontMetrics().horizontalAdvance(m_text);
        const int room = width() - 24;
        if (textWidth <= room) {
            p.drawText(rect().adjusted(12, 0, -12, 0), Qt::AlignVCenter | Qt::AlignLeft, m_text);
            return;
        }
        const int gap = 48;
        const int x = 12 - (m_offset % (textWidth + gap));
        p.setClipRect(rect().adjusted(12, 0, -12, 0));
        p.drawText(QRect(x, 0, textWidth, height()), Qt::AlignVCenter | Qt::AlignLeft, m_text);
        p.drawText(QRect(x + textWidth + gap, 0, textWidth, height()), Qt::AlignVCenter | Qt::AlignLeft, m_text);
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            toolkit::spawn(nodeListOpenNotice(QPointer<QWidget>(this)));
    }

private:
    QTimer *m_timer;
    QString m_text;
    int m_offset = 0;
};

} // namespace

RegionListPlan planRegionList(const QStringList &codes, const QHash<QString, int> &weights, bool masking)
{
    QStringList sorted = codes;
    sorted.removeDuplicates();
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&weights](const QString &a, const QString &b) { return regionLess(a, b, weights); });
    RegionListPlan plan;
    QHash<QString, qsizetype> groupIndex;
    for (const QString &code : sorted) {
        const QString prefix = nodeListPrefixOf(code);
        auto found = groupIndex.constFind(prefix);
        if (found == groupIndex.cend()) {
            found = groupIndex.insert(prefix, plan.groups.size());
            plan.groups.append({prefix, {}});
        }
        plan.groups[*found].regions.append(code);
    }
    if (masking) {
        for (qsizetype g = 0; g < plan.groups.size(); ++g) {
            const QString number = QString::number(g + 1);
            const RegionGroup &group = plan.groups[g];
            plan.maskedNames.insert(group.prefix, number);
            for (qsizetype r = 0; r < group.regions.size(); ++r) {
                const QString &code = group.regions[r];
                if (code == group.prefix)
                    plan.maskedNames.insert(code, number);
                else
                    plan.maskedNames.insert(code, number + QStringLiteral(" - ") + QString::number(r + 1));
            }
        }
    }
    return plan;
}

namespace {

QSet<QString> &nodeListMissingFlags()
{
    static QSet<QString> codes;
    return codes;
}

} // namespace

QSet<QString> flagAliasCodes(const NodeModel *nodes)
{
    QSet<QString> codes = nodeListMissingFlags();
    if (nodes)
        codes.unite(nodes->aliasCodes());
    return codes;
}

void noteMissingFlag(const QString &region)
{
    QString code = nodeListPrefixOf(region);
    if (code == QLatin1String("tw"))
        code = QStringLiteral("cn");
    nodeListMissingFlags().insert(code);
}

QHash<QString, QHash<QString, QString>> &nodeListMaskedNames()
{
    return NodeModel::maskedRegionNames();
}

QString regionDisplayName(const NodeModel *nodes, const QString &region, bool prefixOnly)
{
    const QString prefix = nodeListPrefixOf(region);
    const QString language = TranslationStore::shared().currentLanguage();
    const QHash<QString, QString> remote = nodes ? nodes->regionNames().value(language) : QHash<QString, QString>();
    if (!prefixOnly && !remote.value(region).isEmpty())
        return remote.value(region);
    if (!remote.value(prefix).isEmpty())
        return remote.value(prefix);
    TranslateOptions o;
    o.defaultText = QString();
    if (!prefixOnly) {
        const QString own = translate(region, o);
        if (!own.isEmpty())
            return own;
    }
    const QString group = translate(prefix, o);
    if (!group.isEmpty())
        return group;
    // A group's country code that nothing else names: the country list's name for it.
    if (prefixOnly) {
        if (const QString country = countryNameOf(prefix, language); !country.isEmpty())
            return country;
    }
    return prefixOnly ? prefix : region;
}

// ---- RegionRow ----

RegionRow::RegionRow(QString flagRegion, QString text, bool selected, QWidget *parent)
    : QWidget(parent), m_text(std::move(text)), m_selected(selected)
{
    m_flag = nodeListFlag(flagRegion, kNodeListFlagWidth, parent);
    setObjectName(QStringLiteral("region_row"));
    toolkit::setAccessibleText(this, QAccessible::Button, [this]() { return m_text; });
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(kNodeListRowHeight);
}

QSize RegionRow::sizeHint() const
{
    return {300, kNodeListRowHeight};
}

void RegionRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto brand = brandTheme();
    const QColor accent = accentText(*brand);
    if (m_selected) {
        QColor fill = accent;
        fill.setAlpha(40);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()).adjusted(8, 2, -8, -2), 8, 8);
    }
    const QPixmap &flag = m_flag;
    const qreal indent = 28;
    if (!flag.isNull()) {
        const QSizeF size = QSizeF(flag.size()) / 2;
        p.drawPixmap(QRectF(indent, (height() - size.height()) / 2, size.width(), size.height()), flag,
                     QRectF(flag.rect()));
    }
    QColor text = palette().color(QPalette::WindowText);
    if (m_disabledLook)
        text = m_selected ? QColor::fromRgba(0xFFB71C1C) : QColor::fromRgba(0xFFE57373);
    else if (m_selected)
        text = accent;
    QFont f = font();
    f.setPixelSize(14);
    f.setBold(m_selected);
    p.setFont(f);
    p.setPen(text);
    const QRectF label(indent + kNodeListFlagWidth + 12, 0, width() - indent - kNodeListFlagWidth - 28, height());
    p.drawText(label, Qt::AlignVCenter | Qt::AlignLeft,
               p.fontMetrics().elidedText(m_text, Qt::ElideRight, int(label.width())));
}

void RegionRow::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT tapped();
}

// ---- RegionGroupRow ----

RegionGroupRow::RegionGroupRow(QString flagRegion, QString title, bool expanded, QWidget *parent)
    : QWidget(parent), m_title(std::move(title)), m_expanded(expanded)
{
    setObjectName(QStringLiteral("region_group_row"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_header = new NodeListGroupHeader(std::move(flagRegion), m_title, this);
    column->addWidget(m_header);
    m_body = new QWidget(this);
    m_bodyColumn = new QVBoxLayout(m_body);
    m_bodyColumn->setContentsMargins(16, 0, 0, 0);
    m_bodyColumn->setSpacing(0);
    column->addWidget(m_body);
    m_body->setVisible(m_expanded);
}

void RegionGroupRow::setExpanded(bool expanded)
{
    m_expanded = expanded;
    m_body->setVisible(expanded);
    m_header->update();
}

void RegionGroupRow::addChild(QWidget *child)
{
    child->setParent(m_body);
    m_bodyColumn->addWidget(child);
    m_children.append(child);
}

// ---- RegionListView ----

RegionListView::RegionListView(QString type, QWidget *parent) : QWidget(parent), m_type(std::move(type))
{
    setObjectName(QStringLiteral("region_list_") + m_type);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("region_list_scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);
    rebuild();
}

QList<QWidget *> RegionListView::rows() const
{
    QList<QWidget *> out;
    if (!m_content)
        return out;
    for (QWidget *w : m_content->findChildren<QWidget *>()) {
        if (qobject_cast<RegionRow *>(w) || qobject_cast<RegionGroupRow *>(w))
            out.append(w);
    }
    return out;
}

void RegionListView::rebuild()
{
    const NodeModel *nodes = toolkit::readModel<NodeModel>(this);
    const bool admin = nodeListIsAdmin(this);
    const bool masking = nodeListMasking();
    const NodesByRegion enabled = nodes ? nodes->enabledNodes().value(m_type) : NodesByRegion();
    const NodesByRegion disabled = nodes ? nodes->disabledNodes().value(m_type) : NodesByRegion();
    QStringList codes = enabled.keys();
    if (admin)
        codes += disabled.keys();
    m_plan = planRegionList(codes, nodes ? nodes->regionWeights() : QHash<QString, int>(), masking);
    if (masking) {
        nodeListMaskedNames().insert(m_type, m_plan.maskedNames);
        nodeListStoreMaskedNames();
    }

    auto *scroll = findChild<QScrollArea *>(QStringLiteral("region_list_scroll"));
    m_content = new QWidget;
    m_content->setAutoFillBackground(false);
    m_column = new QVBoxLayout(m_content);
    m_column->setContentsMargins(0, 4, 0, 16);
    m_column->setSpacing(0);
    const std::optional<NodeSelection> selection = nodes ? nodes->nodeSelection() : std::nullopt;
    const bool ourType = selection && selection->type == m_type;

    for (const RegionGroup &group : m_plan.groups) {
        if (group.regions.size() == 1) {
            const QString &region = group.regions.first();
            if (!enabled.value(region).isEmpty())
                m_column->addWidget(regionRowFor(region, group.prefix, enabled.value(region)));
            continue;
        }
        QStringList shown;
        for (const QString &region : group.regions)
            if (!enabled.value(region).isEmpty())
                shown.append(region);
        if (shown.isEmpty())
            continue;
        const QString title = masking ? nodeListMaskedText(m_plan.maskedNames.value(group.prefix))
                                      : regionDisplayName(nodes, group.prefix, true);
        const bool open = ourType && nodeListPrefixOf(selection->region) == group.prefix;
        auto *row = new RegionGroupRow(group.prefix, title, open, m_content);
        for (const QString &region : shown)
            row->addChild(regionRowFor(region, group.prefix, enabled.value(region)));
        m_column->addWidget(row);
    }

    m_divider = nullptr;
    if (admin) {
        auto *line = new QFrame(m_content);
        line->setObjectName(QStringLiteral("admin_divider"));
        line->setFrameShape(QFrame::HLine);
        line->setFixedHeight(1);
        line->setStyleSheet(QStringLiteral("background: #BDBDBD; border: none;"));
        m_column->addSpacing(8);
        m_column->addWidget(line);
        m_column->addSpacing(8);
        m_divider = line;
        for (const RegionGroup &group : m_plan.groups) {
            const auto nodesOf = [&](const QString &region) {
                return enabled.value(region) + disabled.value(region);
            };
            if (group.regions.size() == 1) {
                const QString &region = group.regions.first();
                const bool open = ourType && selection->region == region;
                auto *row = new RegionGroupRow(region, regionDisplayName(nodes, region), open, m_content);
                for (const NodeRecord &node : nodesOf(region))
                    row->addChild(nodeRowFor(region, node));
                m_column->addWidget(row);
                continue;
            }
            const QString title = masking ? nodeListMaskedText(m_plan.maskedNames.value(group.prefix))
                                          : regionDisplayName(nodes, group.prefix, true);
            const bool open = ourType && nodeListPrefixOf(selection->region) == group.prefix;
            auto *row = new RegionGroupRow(group.prefix, title, open, m_content);
            for (const QString &region : group.regions) {
                auto *inner = new RegionGroupRow(region, regionDisplayName(nodes, region),
                                                 ourType && selection->region == region);
                for (const NodeRecord &node : nodesOf(region))
                    inner->addChild(nodeRowFor(region, node));
                row->addChild(inner);
            }
            m_column->addWidget(row);
        }
    }
    m_column->addStretch(1);
    if (scroll)
        scroll->setWidget(m_content);
}

QWidget *RegionListView::regionRowFor(const QString &region, const QString &, const QList<NodeRecord> &nodes)
{
    const NodeModel *model = toolkit::readModel<NodeModel>(this);
    const QString text = nodeListMasking() ? nodeListMaskedText(m_plan.maskedNames.value(region))
                                           : regionDisplayName(model, region);
    const auto selection = model ? model->nodeSelection() : std::nullopt;
    const bool selected = selection && selection->type == m_type && selection->region == region;
    auto *row = new RegionRow(region, text, selected, m_content);
    QPointer<RegionListView> self(this);
    connect(row, &RegionRow::tapped, this, [self, region, nodes]() {
        if (self)
            self->tapRegion(region, nodes);
    });
    return row;
}

QWidget *RegionListView::nodeRowFor(const QString &region, const NodeRecord &node)
{
    const NodeModel *model = toolkit::readModel<NodeModel>(this);
    QString text;
    if (nodeListMasking())
        text = nodeListMaskedText(m_plan.maskedNames.value(region));
    else
        text = node.name.value_or(node.id.value_or(node.ip.value_or(QString())));
    if (node.provider && !node.provider->isEmpty())
        text += QStringLiteral(" (") + *node.provider + QLatin1Char(')');
    const bool disabled = node.disable || node.status == QLatin1String("offline");
    if (disabled)
        text += QStringLiteral(" (disabled)");
    const auto selection = model ? model->nodeSelection() : std::nullopt;
    const bool selected = selection && selection->type == m_type && selection->region == region
                          && selection->selected.id == node.id;
    auto *row = new RegionRow(region, text, selected, m_content);
    row->setObjectName(QStringLiteral("node_row"));
    row->setDisabledLook(disabled);
    QPointer<RegionListView> self(this);
    const QList<NodeRecord> single{node};
    connect(row, &RegionRow::tapped, this, [self, region, single]() {
        if (self)
            self->tapRegion(region, single);
    });
    return row;
}

void RegionListView::tapRegion(const QString &region, const QList<NodeRecord> &nodes)
{
    toolkit::spawn(nodeListSelect(m_type, region, nodes, QPointer<QWidget>(this)));
    logEvent(QStringLiteral("node_select"), {{QStringLiteral("type"), m_type}, {QStringLiteral("region"), region}});
}

// ---- NodeListPage ----

NodeListPage::NodeListPage(QVariantMap args, QWidget *parent) : toolkit::Page(parent), m_arguments(std::move(args))
{
    setObjectName(QStringLiteral("nodes"));
    m_initialTab = initialTabFor(m_arguments.value(QStringLiteral("type")).toString());
    m_store = toolkit::ServiceLocator::instance().maybeGet<KeyValueStore>();
    if (!m_store)
        m_store = existingKeyValueStore();
    if (m_store)
        m_diffPopupCount = int(m_store->getInt(kDiffPopupCountKey).value_or(0));

    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_notice = new NodeListNoticeBar(body);
    column->addWidget(m_notice);

    m_tabs = new QTabBar(body);
    m_tabs->setObjectName(QStringLiteral("nodes_tabs"));
    m_tabs->setExpanding(true);
    m_tabs->setDrawBase(false);
    column->addWidget(m_tabs);

    m_progress = new QProgressBar(body);
    m_progress->setObjectName(QStringLiteral("nodes_progress"));
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(3);
    column->addWidget(m_progress);

    m_stack = new QStackedWidget(body);
    column->addWidget(m_stack, 1);

    auto *country = new QWidget;
    auto *countryRow = new QHBoxLayout(country);
    countryRow->setContentsMargins(0, 0, 0, 0);
    const QColor barText = readableOn(QColor(Qt::black), QColor::fromRgba(brandTheme()->panel()));
    const auto icon = iconForRoute(QStringLiteral("country"));
    auto *button = appBarIconButton(icon ? icon->codePoint : char32_t(0xE894), barText, country);
    button->setObjectName(QStringLiteral("nodes_country_action"));
    toolkit::setAccessibleText(button, QAccessible::NoRole,
                               []() { return translate(QStringLiteral("menu_country")); });
    countryRow->addWidget(button);
    m_countryAction = country;
    connect(button, &QAbstractButton::clicked, this,
            [this]() { toolkit::spawn(askCountry()); });

    PageScaffoldOptions options;
    options.title = translate(QStringLiteral("nodes_title"));
    options.actions = {country};
    m_scaffold = PageScaffold::fill(this, body, options);

    connect(m_tabs, &QTabBar::tabBarClicked, this, &NodeListPage::onTabClicked);
    connect(m_tabs, &QTabBar::currentChanged, m_stack, &QStackedWidget::setCurrentIndex);
    m_progressPoll = new QTimer(this);
    m_progressPoll->setInterval(200);
    connect(m_progressPoll, &QTimer::timeout, this, &NodeListPage::updateProgress);
    updateCountryAction();
    updateNoticeBar();
}

NodeListPage::~NodeListPage() = default;

int NodeListPage::initialTabFor(const QString &type)
{
    if (type == QLatin1String("regular"))
        return 1;
    if (type == QLatin1String("vip"))
        return 2;
    return 0;
}

QList<RegionListView *> NodeListPage::lists() const
{
    QList<RegionListView *> out;
    for (const auto &list : m_lists)
        if (list)
            out.append(list);
    return out;
}

void NodeListPage::setUp()
{
    toolkit::spawn(start());
}

QCoro::Task<void> NodeListPage::start()
{
    QPointer<NodeListPage> self(this);
    RefreshConfigOptions config;
    config.maxAge = 60s;
    co_await refreshRemoteConfig(std::move(config));
    if (!self)
        co_return;
    QPointer<NodeModel> nodes = toolkit::readModel<NodeModel>(this);
    if (nodes)
        co_await nodes->loadNodeList(false, std::nullopt, false, 60s);
    if (!self || !mounted())
        co_return;
    showPageTour(this, QStringLiteral("nodes"));
}

QCoro::Task<void> NodeListPage::reloadForCountry()
{
    QPointer<NodeModel> nodes = toolkit::readModel<NodeModel>(this);
    if (nodes)
        co_await nodes->loadNodeList(false, std::nullopt, false, 60s);
}

void NodeListPage::dependenciesChanged()
{
    watch<NodeModel>();
    watch<UserModel>();
    watch<LocaleModel>();
    const QString country = countryState().chosenCode();
    if (m_lastCountry && *m_lastCountry != country)
        toolkit::spawn(reloadForCountry());
    m_lastCountry = country;
}

void NodeListPage::refresh()
{
    m_scaffold->setTitle(translate(QStringLiteral("nodes_title")));
    buildTabs();
    for (const auto &list : lists())
        list->rebuild();
    updateCountryAction();
    updateNoticeBar();
    updateProgress();
}

void NodeListPage::buildTabs()
{
    const NodeModel *nodes = toolkit::readModel<NodeModel>(this);
    const UserModel *users = toolkit::readModel<UserModel>(this);
    m_admin = nodeListIsAdmin(this);
    const auto hasRegions = [nodes](const QHash<QString, NodesByRegion> &map) {
        return nodes && !map.value(QStringLiteral("free_signup")).isEmpty();
    };
    const bool signup = users && users->isNewUser()
                        && (hasRegions(nodes ? nodes->enabledNodes() : QHash<QString, NodesByRegion>())
                            || (m_admin && hasRegions(nodes ? nodes->disabledNodes() : QHash<QString, NodesByRegion>())));
    QStringList types{signup ? QStringLiteral("free_signup") : QStringLiteral("free"), QStringLiteral("regular"),
                      QStringLiteral("vip")};
    QStringList labels{nodeListTabLabel(types[0], signup, false), nodeListTabLabel(types[1], signup, false),
                       nodeListTabLabel(types[2], signup, false)};
    if (m_admin) {
        types.append(signup ? QStringLiteral("free") : QStringLiteral("free_signup"));
        labels.append(nodeListTabLabel(types[3], signup, true));
    }
    if (types == m_tabTypes) {
        for (int i = 0; i < labels.size(); ++i)
            m_tabs->setTabText(i, labels[i]);
        return;
    }
    const bool first = m_tabTypes.isEmpty();
    const int current = first ? m_initialTab : m_tabs->currentIndex();
    m_tabTypes = types;
    const QSignalBlocker block(m_tabs);
    while (m_tabs->count() > 0)
        m_tabs->removeTab(0);
    for (const auto &list : m_lists)
        delete list.data();
    m_lists.clear();
    for (int i = 0; i < types.size(); ++i) {
        m_tabs->addTab(labels[i]);
        auto *list = new RegionListView(types[i], m_stack);
        m_stack->addWidget(list);
        m_lists.append(list);
    }
    const int index = std::clamp(current, 0, int(types.size()) - 1);
    m_tabs->setCurrentIndex(index);
    m_stack->setCurrentIndex(index);
}

void NodeListPage::onTabClicked(int index)
{
    if (index != 2 || m_vipPopupShowing)
        return;
    if (m_diffPopupCount < RemoteConfig::shared().popupDisplayLimit())
        toolkit::spawn(showRegularVsVip());
}

QCoro::Task<void> NodeListPage::showRegularVsVip()
{
    QPointer<NodeListPage> self(this);
    m_vipPopupShowing = true;
    AlertDialogOptions options;
    auto *icon = new QLabel;
    icon->setObjectName(QStringLiteral("regular_vs_vip_icon"));
    icon->setAlignment(Qt::AlignCenter);
    QPixmap picture(96, 96);
    picture.setDevicePixelRatio(2);
    picture.fill(Qt::transparent);
    {
        QPainter p(&picture);
        p.setRenderHint(QPainter::Antialiasing);
        toolkit::paintMaterialIcon(p, QRectF(0, 0, 48, 48), kNodeListVipIcon, accentText(*brandTheme()));
    }
    icon->setPixmap(picture);
    options.header = icon;
    options.title = translate(QStringLiteral("regular_vs_vip_title"));
    options.message = translate(QStringLiteral("regular_vs_vip_body"));
    options.buttonText = translate(QStringLiteral("popup_dismiss"));
    options.checkValue = m_notShowAgain;
    options.checkLabel = translate(QStringLiteral("not_show_again"));
    options.onCheckChanged = [self](bool value) {
        if (self)
            self->setNotShowAgain(value);
    };
    co_await showAlertDialog(this, std::move(options));
    if (!self)
        co_return;
    m_vipPopupShowing = false;
    const int limit = RemoteConfig::shared().popupDisplayLimit();
    m_diffPopupCount = m_notShowAgain ? limit : m_diffPopupCount + 1;
    if (m_store)
        co_await m_store->setInt(kDiffPopupCountKey, m_diffPopupCount);
}

QCoro::Task<void> NodeListPage::askCountry()
{
    QPointer<NodeListPage> self(this);
    const QString code = countryState().chosenCode();
    QString key = QStringLiteral("country_location_") + (code.isEmpty() ? QStringLiteral("empty_") : QString())
                  + QStringLiteral("msg");
    QString text = nodeListOptional(key);
    if (text.isEmpty())
        text = translate(QStringLiteral("country_location_msg"));
    // The chosen country as the country page names it: from the country list, in the UI
    // language.
    QString name = countryNameOf(code, TranslationStore::shared().currentLanguage());
    if (name.isEmpty())
        name = translate(QStringLiteral("not_applicable"));
    const QStringList pieces = text.split(QStringLiteral("{{country}}"));
    QStringList escaped;
    for (const QString &piece : pieces)
        escaped.append(piece.toHtmlEscaped());
    auto *paragraph = new QLabel(escaped.join(QStringLiteral("<b>") + name.toHtmlEscaped() + QStringLiteral("</b>")));
    paragraph->setObjectName(QStringLiteral("country_dialog_text"));
    paragraph->setTextFormat(Qt::RichText);
    paragraph->setWordWrap(true);
    ConfirmDialogOptions options;
    options.title = translate(QStringLiteral("country_title"));
    options.confirmText = translate(QStringLiteral("country_settings"));
    options.content = {paragraph};
    auto *dialog = new ConfirmDialog(std::move(options));
    const QVariant result = co_await toolkit::showDialog(this, dialog);
    if (!self || result.typeId() != QMetaType::Bool || !result.toBool())
        co_return;
    goToRoute(navigatorKey().currentContext(), QStringLiteral("country"));
}

void NodeListPage::updateProgress()
{
    const auto api = ApiClient::shared();
    const bool busy = api && api->isFetchInProgress(QStringLiteral("node_list"));
    m_progress->setVisible(busy);
    if (busy && !m_progressPoll->isActive())
        m_progressPoll->start();
    else if (!busy)
        m_progressPoll->stop();
}

void NodeListPage::updateCountryAction()
{
    const QStringList hidden =
        RemoteConfig::shared().value(QStringLiteral("country_icon_hidden")).toUpper().split(QLatin1Char('|'));
    const QString country = countryState().chosenCode().toUpper();
    const bool hide = hidden.contains(QStringLiteral("ALL")) || (!country.isEmpty() && hidden.contains(country));
    m_countryAction->setVisible(!hide);
}

void NodeListPage::updateNoticeBar()
{
    const QString text = RemoteConfig::shared().value(QStringLiteral("nodes_notice_bar"));
    static_cast<NodeListNoticeBar *>(m_notice)->setText(text);
    m_notice->setVisible(!text.isEmpty());
}

} // namespace corvalen::app
