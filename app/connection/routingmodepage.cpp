/*
 * Shows the routing modes a user can pick and, in split mode, the section that edits domain rules.
 * The page reads the mode table and the current key from the VPN service, and rebuild() replaces
 * the whole scroll content with new tiles and, where it applies, a new rules section. Choosing a
 * tile writes its settings to the service, starts applying them and asks for a refresh, which
 * rebuilds when the key describing the shown content has changed. Rule edits change the shared
 * rules in memory, and a detached coroutine saves them. Tiles and sections are therefore
 * short-lived, so code that outlasts a rebuild holds them through QPointer.
 */
#include "app/connection/routingmodepage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include "app/connection/splitroutingeditor.h"
#include "app/connection/state/splitrules.h"
#include "app/connection/state/vpnservice.h"
#include "app/content/state/localemodel.h"
#include "app/foundation/analyticsservice.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/localization.h"
#include "app/foundation/remoteconfig.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/apptheme.h"
#include "app/ui/linkopening.h"
#include "app/ui/pagescaffold.h"
#include "toolkit/async/spawn.h"
#include "toolkit/locator/servicelocator.h"
#include "toolkit/ui/accessibility.h"
#include "toolkit/ui/navigator.h"

namespace corvalen::app {

namespace {

using Json = nlohmann::ordered_json;

// Name of the persisted counter. Under another name the stored counts would no longer be found and
// each user would start again from 0.
const QString kPopupCountKey = QStringLiteral("routeModePopupCount");
const QString kReadMoreKey = QStringLiteral("routing_mode_read_more_link");

// The lighter text of descriptions, kept readable on the brand's page colour.
QColor routingMutedText()
{
    // On the page, not just its panel colour: the product's picture is lighter in places.
    return readableOnPage(QColor::fromRgba(0xFF5F6368), *brandTheme());
}

bool routingLinkOpenable(const QString &link)
{
    return isLaunchableUrl(QUrl(link.trimmed()));
}

// Takes the link by value so that the coroutine frame owns it: the trimmed temporary passed by
// routingOpenLink() is gone once the coroutine first suspends.
QCoro::Task<void> routingOpenLinkTask(QString link)
{
    co_await openLink(std::move(link));
}

void routingOpenLink(const QString &link)
{
    toolkit::spawn(routingOpenLinkTask(link.trimmed()));
}

// One pair shared by all pages, created with the defaults on first use. A function-local static
// avoids depending on the initialisation order of other globals.
RoutingReadMoreLinks &readMoreLinks()
{
    static RoutingReadMoreLinks links{&routingLinkOpenable, &routingOpenLink};
    return links;
}

// Reads a member as text without throwing on an unexpected shape. A missing member or an entry
// that is not an object gives an empty string; a value that is not a string gives its JSON form,
// so true becomes "true". The contains() check has to come first, because operator[] on a const
// json requires the key to exist.
QString routingJsonText(const Json &entry, const char *member)
{
    if (!entry.is_object() || !entry.contains(member))
        return QString();
    const Json &value = entry[member];
    return value.is_string() ? QString::fromStdString(value.get<std::string>())
                             : QString::fromStdString(value.dump());
}

// The "filter" of a mode's entry; empty when the table does not offer the mode.
QString routingFilterOf(const Json &table, const QString &modeKey)
{
    const std::string key = modeKey.toStdString();
    return table.contains(key) ? routingJsonText(table[key], "filter") : QString();
}

QLabel *routingBoldLabel(const QString &text, int pixelSize, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont f = label->font();
    f.setPixelSize(pixelSize);
    f.setBold(true);
    label->setFont(f);
    label->setWordWrap(true);
    return label;
}

// The radio mark of a mode tile.
class RoutingRadioMark final : public QWidget {
public:
    RoutingRadioMark(bool checked, QColor color, QWidget *parent)
        : QWidget(parent)
        , m_checked(checked)
        , m_color(std::move(color))
    {
        setFixedSize(22, 22);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(m_checked ? m_color : routingMutedText(), 2));
        p.setBrush(Qt::NoBrush);
        // The ring spans 2 to 20 and its pen of width 2 reaches 1 to 21, so it stays uncut inside
        // the 22 pixel widget. The dot spans 6 to 16, which shares the ring's centre at 11.
        p.drawEllipse(QRectF(2, 2, 18, 18));
        if (m_checked) {
            p.setPen(Qt::NoPen);
            p.setBrush(m_color);
            p.drawEllipse(QRectF(6, 6, 10, 10));
        }
    }

private:
    bool m_checked;
    QColor m_color;
};

// An up or down chevron.
QPixmap routingChevron(bool up, const QColor &color)
{
    constexpr int size = 24;
    // Drawn at twice the logical size with a device pixel ratio of 2: the pixmap has 48 pixels a
    // side, yet the coordinates below run from 0 to 24. The ratio must be set before the painter
    // opens for that scaling to apply.
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Here top is the height of the two outer ends and bottom that of the middle point. As y grows
    // downwards, an up chevron has its ends at 15 and its tip at 9.
    const qreal top = up ? 15 : 9;
    const qreal bottom = up ? 9 : 15;
    p.drawPolyline(QPolygonF({QPointF(6, top), QPointF(12, bottom), QPointF(18, top)}));
    return pixmap;
}

QPixmap routingInfoIcon(const QColor &color)
{
    constexpr int size = 18;
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 1.6));
    p.drawEllipse(QRectF(1.5, 1.5, size - 3, size - 3));
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // With size 18 the stem runs from about y 7.6 to 13.7, and the dot below is centred at about
    // 5.0, which leaves a gap between them. Both are centred on x = 9.
    p.drawRect(QRectF(size / 2.0 - 1, size * 0.42, 2, size * 0.34));
    p.drawEllipse(QPointF(size / 2.0, size * 0.28), 1.3, 1.3);
    return pixmap;
}

// The popup's picture: a path that forks, one branch through a shield.
QPixmap routingPopupPicture(const QColor &color)
{
    constexpr int size = 72;
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    QColor soft = color;
    soft.setAlpha(40);
    p.setBrush(soft);
    p.drawEllipse(QRectF(0, 0, size, size));
    p.setPen(QPen(color, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    // The stem rises from y 58 to the fork at (36, 40). The two branches mirror each other around
    // x = 36, at 22 and 50, and each ends in the same arrowhead.
    p.drawLine(QPointF(36, 58), QPointF(36, 40));
    p.drawPolyline(QPolygonF({QPointF(36, 40), QPointF(22, 24), QPointF(22, 14)}));
    p.drawPolyline(QPolygonF({QPointF(36, 40), QPointF(50, 24), QPointF(50, 14)}));
    p.drawPolyline(QPolygonF({QPointF(16, 19), QPointF(22, 13), QPointF(28, 19)}));
    p.drawPolyline(QPolygonF({QPointF(44, 19), QPointF(50, 13), QPointF(56, 19)}));
    return pixmap;
}

// A header row that runs an action when tapped anywhere.
class RoutingTapArea final : public QWidget {
public:
    RoutingTapArea(std::function<void()> onTap, QWidget *parent)
        : QWidget(parent)
        , m_onTap(std::move(onTap))
    {
        setCursor(Qt::PointingHandCursor);
        toolkit::setAccessibleRole(this, QAccessible::Button);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Acts on release and only inside the row. Qt sends the release to the widget that was
        // pressed, so dragging off the row before letting go cancels the tap.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
            m_onTap)
            m_onTap();
    }

private:
    std::function<void()> m_onTap;
};

// A free coroutine rather than a member: the row can be replaced by a page rebuild while the save
// is pending, and a member would then resume on a deleted object. The notice needs a living row, a
// successful save and a tunnel that is up, all checked after the wait.
QCoro::Task<void> routingSaveRules(QPointer<SplitRoutingConfigRow> row)
{
    const bool saved = co_await saveSplitRouteRulesChecked();
    if (!row || !saved)
        co_return;
    const auto vpn = toolkit::ServiceLocator::instance().maybeGet<VpnService>();
    if (vpn && vpn->isTunnelUp())
        row->showRulesUpdateNotice();
}

} // namespace

// Fills an empty function with its default, so both members stay callable; calling an empty
// std::function would throw. A page asks canOpen once, in its constructor, so a replacement must
// be installed before the page is created. The open function is looked up at each click.
void setRoutingReadMoreLinks(RoutingReadMoreLinks links)
{
    if (!links.canOpen)
        links.canOpen = &routingLinkOpenable;
    if (!links.open)
        links.open = &routingOpenLink;
    readMoreLinks() = std::move(links);
}

// ---- RoutingModeTile ----

RoutingModeTile::RoutingModeTile(QString modeKey, QString translationKey, bool checked,
                                 QWidget *parent)
    : QWidget(parent)
    , m_modeKey(std::move(modeKey))
    , m_checked(checked)
{
    setObjectName(QStringLiteral("mode_tile_") + m_modeKey);
    setCursor(Qt::PointingHandCursor);
    // The name comes from a callback that reads the title label, so it has no second copy of the
    // text to keep in step.
    toolkit::setAccessibleText(this, QAccessible::RadioButton,
                               [this]() { return m_title->text(); });
    toolkit::setAccessibleChecked(this, [this]() { return m_checked; });
    const QColor accent = accentText(*brandTheme());
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(4, 8, 4, 8);
    row->setSpacing(12);
    row->addWidget(new RoutingRadioMark(checked, accent, this), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    // The translation key is a stem: for "abc" the title is looked up as "abc_mode" and the
    // description as "abc_mode_desc".
    m_title = routingBoldLabel(translate(translationKey + QStringLiteral("_mode")), 15, this);
    if (checked)
        setTextColor(m_title, accent);
    texts->addWidget(m_title);
    TranslateOptions options;
    options.defaultText = QString();
    m_description =
        new QLabel(translate(translationKey + QStringLiteral("_mode_desc"), options), this);
    m_description->setWordWrap(true);
    QFont small = m_description->font();
    small.setPixelSize(12);
    m_description->setFont(small);
    setTextColor(m_description, routingMutedText());
    // A mode whose description comes back empty shows its title alone, without a blank line under
    // it.
    m_description->setVisible(!m_description->text().isEmpty());
    texts->addWidget(m_description);
    row->addLayout(texts, 1);
}

void RoutingModeTile::mouseReleaseEvent(QMouseEvent *event)
{
    // The tile only reports the choice and keeps its own mark. The mark changes when the page
    // builds new tiles, because m_checked is fixed at construction.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT chosen(m_modeKey);
}

// ---- SplitRoutingConfigRow ----

SplitRoutingConfigRow::SplitRoutingConfigRow(QString modeKey, std::function<void()> onToggle,
                                             bool modeListOpen, QWidget *parent)
    : QWidget(parent)
    , m_modeKey(std::move(modeKey))
    , m_onToggle(std::move(onToggle))
{
    setObjectName(QStringLiteral("split_routing_config_row"));
    const QColor highlight = accentText(*brandTheme());
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // The line separates this section from the mode list above it, so it is left out when the list
    // is folded away.
    if (modeListOpen) {
        auto *line = new QFrame(this);
        line->setFrameShape(QFrame::HLine);
        line->setFixedHeight(1);
        line->setStyleSheet(QStringLiteral("background: #DDDDDD; border: none;"));
        column->addWidget(line);
    }
    const auto vpn = toolkit::ServiceLocator::instance().maybeGet<VpnService>();
    const QString filter = vpn ? routingFilterOf(vpn->routeMethodTable(), m_modeKey) : QString();
    // Folding the list away only gives the editor room: without one it would leave an
    // empty page.
    const bool hasEditor = filter.contains(QLatin1String("domain"));
    m_header = new RoutingTapArea(
        [this, hasEditor]() {
            if (hasEditor && m_onToggle)
                m_onToggle();
        },
        this);
    // Without an editor the header does nothing on a tap, so it also drops the hand cursor here
    // and hides the arrow below.
    if (!hasEditor)
        m_header->setCursor(Qt::ArrowCursor);
    m_header->setObjectName(QStringLiteral("rules_header"));
    auto *headerRow = new QHBoxLayout(m_header);
    headerRow->setContentsMargins(0, 4, 0, 4);
    auto *headerTexts = new QVBoxLayout;
    headerTexts->setSpacing(2);
    headerTexts->addWidget(
        routingBoldLabel(translate(QStringLiteral("routing_mode_rules_title")), 16, m_header));
    auto *modeName = new QLabel(translate(m_modeKey + QStringLiteral("_mode")), m_header);
    QFont small = modeName->font();
    small.setPixelSize(12);
    modeName->setFont(small);
    setTextColor(modeName, highlight);
    headerTexts->addWidget(modeName);
    headerRow->addLayout(headerTexts, 1);
    auto *arrow = new QLabel(m_header);
    arrow->setObjectName(modeListOpen ? QStringLiteral("fold_arrow_up")
                                      : QStringLiteral("fold_arrow_down"));
    arrow->setPixmap(routingChevron(modeListOpen, highlight));
    arrow->setVisible(hasEditor);
    headerRow->addWidget(arrow);
    column->addWidget(m_header);

    m_noticeTimer = new QTimer(this);
    m_noticeTimer->setSingleShot(true);
    // The timer runs for the same duration as the snack bar, so the flag falls when the notice is
    // due to disappear and the next edit can show one again.
    connect(m_noticeTimer, &QTimer::timeout, this, [this]() { m_noticeShowing = false; });

    if (hasEditor) {
        m_editor = new SplitRoutingEditor(
            m_modeKey, [this]() { rulesChanged(); }, this);
        column->addWidget(m_editor);
    }
}

void SplitRoutingConfigRow::rulesChanged()
{
    // Each change starts its own save and returns at once. The row is passed as a QPointer because
    // the save may finish after it has been deleted.
    toolkit::spawn(routingSaveRules(QPointer<SplitRoutingConfigRow>(this)));
}

void SplitRoutingConfigRow::showRulesUpdateNotice()
{
    // Edits made while the notice stands neither stack a second one nor prolong the first. With
    // 3000 ms, edits at 0 s, 1 s and 4 s give notices at 0 s and 4 s.
    if (m_noticeShowing)
        return;
    m_noticeShowing = true;
    toolkit::showSnackBar(this, translate(QStringLiteral("routing_rules_update_notice")),
                          m_noticeDuration);
    m_noticeTimer->start(m_noticeDuration);
}

// ---- RoutingModePage ----

RoutingModePage::RoutingModePage(QWidget *parent)
    : toolkit::Page(parent)
{
    setObjectName(QStringLiteral("routingMode_page"));
    auto &locator = toolkit::ServiceLocator::instance();
    m_vpn = locator.maybeGet<VpnService>();
    m_store = locator.maybeGet<KeyValueStore>();
    // Falls back to the store that already exists when the locator has none. If both are missing,
    // the popup count starts at 0 and lasts only as long as this page.
    if (!m_store)
        m_store = existingKeyValueStore();
    if (m_store)
        m_popupCount = int(m_store->getInt(kPopupCountKey).value_or(0));
    // Edits always start from what is stored.
    splitRouteRules() = loadSplitRouteRules();
    // Checked as it will be opened: with its placeholders filled.
    m_readMoreOk =
        readMoreLinks().canOpen(fillPlaceholders(RemoteConfig::shared().value(kReadMoreKey)));

    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("routing_mode_scroll"));
    // The controls inside take the focus; the arrow and page keys they leave scroll it.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    m_scroll = scroll;
    PageScaffoldOptions options;
    options.title = translate(QStringLiteral("routing_mode_title"));
    m_scaffold = PageScaffold::fill(this, scroll, options);
    // Comes last: rebuild() needs the scroll area, the service and m_readMoreOk, and the rules
    // editor it may create reads the shared rules loaded above.
    rebuild();
}

RoutingModePage::~RoutingModePage() = default;

// Tiles belong to the content widget and die with it, so the list holds QPointers and entries that
// have become null are skipped.
QList<RoutingModeTile *> RoutingModePage::tiles() const
{
    QList<RoutingModeTile *> out;
    for (const auto &tile : m_tiles)
        if (tile)
            out << tile;
    return out;
}

void RoutingModePage::setNoticeDurationForTesting(std::chrono::milliseconds duration)
{
    // Kept on the page as well as passed on, since each rebuild creates a new rules section that
    // starts with the default duration.
    m_noticeDuration = duration;
    if (m_rules)
        m_rules->setNoticeDurationForTesting(duration);
}

void RoutingModePage::dependenciesChanged()
{
    // Watching the locale model makes the page depend on it, so that a change of language leads to
    // refresh().
    watch<LocaleModel>();
}

void RoutingModePage::refresh()
{
    // The title lies outside the rebuilt content, so it is updated on each refresh, even when the
    // key below has not changed.
    m_scaffold->setTitle(translate(QStringLiteral("routing_mode_title")));
    // Translation and configuration refreshes come while the page is open; rebuilding for
    // them would replace the rule field under the user's typing.
    if (shownContentKey() != m_shownKey)
        rebuild();
}

// Joins what rebuild() depends on into one text, so comparing two strings tells whether the page
// would look different. Whatever rebuild() starts to show must be added here too, or a change in
// it leaves the old content standing. Flags that are off add an empty part, which keeps the
// positions of the others.
QString RoutingModePage::shownContentKey() const
{
    QStringList parts{TranslationStore::shared().currentLanguage(),
                      QString::number(quintptr(brandTheme().get())),
                      m_modeListOpen ? QStringLiteral("open") : QStringLiteral("folded"),
                      m_readMoreOk ? QStringLiteral("more") : QString(),
                      splitModeFlags().modeConfigurable ? QStringLiteral("configurable")
                                                        : QString(),
                      translate(QStringLiteral("split_routing_mode_select_label"))};
    if (m_vpn) {
        parts << m_vpn->routingScope() << m_vpn->routingModeKey();
        const Json table = m_vpn->routeMethodTable();
        parts << QString::fromStdString(table.dump());
        // The table holds only translation keys, so the translated label of each mode is added as
        // well. Translations that arrive late then change the key although the table is the same.
        for (auto it = table.begin(); it != table.end(); ++it)
            if (it.value().is_object())
                parts << translate(it.value().contains("default_translation_key")
                                       ? routingJsonText(it.value(), "default_translation_key")
                                       : QString::fromStdString(it.key()));
    }
    return parts.join(QLatin1Char('\n'));
}

void RoutingModePage::toggleModeList()
{
    m_modeListOpen = !m_modeListOpen;
    // Rebuilt on the next turn: the tap that asked for it comes from a widget the rebuild replaces.
    markNeedsRefresh();
}

void RoutingModePage::rebuild()
{
    m_shownKey = shownContentKey();
    // The member is typed as a plain QWidget, but the constructor stores a QScrollArea in it, so
    // the cast holds.
    auto *scroll = static_cast<QScrollArea *>(m_scroll);
    const int scrolled = scroll->verticalScrollBar() ? scroll->verticalScrollBar()->value() : 0;
    m_tiles.clear();
    // The rules section needs all three: a service, configurable modes and the "split" scope. The
    // later uses of m_vpn under rulesShown rely on the null check made here.
    const bool rulesShown = m_vpn && splitModeFlags().modeConfigurable &&
                            m_vpn->routingScope() == QLatin1String("split");
    if (!rulesShown || !routingFilterOf(m_vpn->routeMethodTable(), m_vpn->routingModeKey())
                            .contains(QLatin1String("domain")))
        m_modeListOpen = true; // nothing the folded page could show
    m_content = new QWidget;
    m_column = new QVBoxLayout(m_content);
    m_column->setContentsMargins(16, 12, 16, 24);
    m_column->setSpacing(4);

    if (m_modeListOpen) {
        auto *labelRow = new QHBoxLayout;
        labelRow->addWidget(
            routingBoldLabel(translate(QStringLiteral("split_routing_mode_select_label")), 16,
                             m_content),
            1);
        m_readMore = nullptr;
        if (m_readMoreOk) {
            auto *info = new QToolButton(m_content);
            info->setObjectName(QStringLiteral("read_more_button"));
            toolkit::setAccessibleText(info, QAccessible::NoRole, []() {
                return translate(QStringLiteral("accessible_read_more"));
            });
            info->setAutoRaise(true);
            info->setIcon(QIcon(routingInfoIcon(accentText(*brandTheme()))));
            info->setCursor(Qt::PointingHandCursor);
            connect(info, &QToolButton::clicked, this,
                    []() { readMoreLinks().open(RemoteConfig::shared().value(kReadMoreKey)); });
            labelRow->addWidget(info);
            m_readMore = info;
        }
        m_column->addLayout(labelRow);
        const QString current = m_vpn ? m_vpn->routingModeKey() : QString();
        // An ordered_json table iterates in insertion order, so the tiles keep the order in which
        // the service lists the modes. Without a service the table is empty and no tile appears.
        const Json table = m_vpn ? m_vpn->routeMethodTable() : Json::object();
        for (auto it = table.begin(); it != table.end(); ++it) {
            const Json &entry = it.value();
            // Only an explicit boolean false hides a mode. A missing "available", or one of
            // another type, leaves it in the list.
            if (entry.contains("available") && entry["available"].is_boolean() &&
                !entry["available"].get<bool>())
                continue;
            const QString key = QString::fromStdString(it.key());
            const QString labelKey = entry.contains("default_translation_key")
                                         ? routingJsonText(entry, "default_translation_key")
                                         : key;
            auto *tile = new RoutingModeTile(key, labelKey, key == current, m_content);
            connect(tile, &RoutingModeTile::chosen, this, &RoutingModePage::onRoutingModeSelected);
            m_column->addWidget(tile);
            m_tiles << tile;
        }
        m_column->addSpacing(8);
    }
    m_rules = nullptr;
    if (rulesShown) {
        // The callback is stored in the section and may be called when the page is already going
        // away, so it checks a guarded pointer instead of capturing this.
        QPointer<RoutingModePage> self(this);
        m_rules = new SplitRoutingConfigRow(
            m_vpn->routingModeKey(),
            [self]() {
                if (self)
                    self->toggleModeList();
            },
            m_modeListOpen, m_content);
        // Must come before the user can edit: the section uses the duration when it shows its
        // notice.
        if (m_noticeDuration)
            m_rules->setNoticeDurationForTesting(*m_noticeDuration);
        m_column->addWidget(m_rules);
    }
    m_column->addStretch(1);
    // The old content goes with setWidget.
    scroll->setWidget(m_content);
    // QScrollArea::setWidget() switches automatic background filling on, so it has to be switched
    // off after that call for the page's own background to show through.
    m_content->setAutoFillBackground(false);
    // Puts the view back where it was before the content was swapped. setValue() clamps, so a
    // shorter page ends at its own maximum.
    if (scroll->verticalScrollBar())
        scroll->verticalScrollBar()->setValue(scrolled);
}

// Copies the settings of the chosen entry into the service: the global flag, the proxy preference,
// then the filter. The current mode or a missing service ends it at once, so tapping the checked
// tile logs nothing and shows no popup. A key that is not in the table counts as an empty entry,
// which leaves the first two settings alone and clears the filter.
void RoutingModePage::onRoutingModeSelected(const QString &modeKey)
{
    if (!m_vpn || modeKey == m_vpn->routingModeKey())
        return;
    const Json table = m_vpn->routeMethodTable();
    const Json entry =
        table.contains(modeKey.toStdString()) ? table[modeKey.toStdString()] : Json::object();
    // An entry without "global" keeps the present setting, while one with a value that is not a
    // boolean counts as false. The setter and the event are skipped when nothing would change.
    if (entry.contains("global")) {
        const bool global = entry["global"].is_boolean() && entry["global"].get<bool>();
        if (global != m_vpn->isGlobalMode()) {
            m_vpn->setGlobalMode(global);
            logEvent(QStringLiteral("global_mode_change"), {{QStringLiteral("value"), global}});
        }
    }
    if (entry.contains("method")) {
        // Any method other than "proxy" turns the preference off; an entry without "method" leaves
        // it as it is.
        const bool proxy = routingJsonText(entry, "method") == QLatin1String("proxy");
        if (proxy != m_vpn->proxyPreferred()) {
            m_vpn->setProxyPreferred(proxy);
            logEvent(QStringLiteral("proxy_mode_change"),
                     {{QStringLiteral("value"), m_vpn->proxyPreferred()}});
        }
    }
    m_vpn->setSplitModeFilter(routingJsonText(entry, "filter"));
    // Logs the key as the service reports it after the setters above, not the one that was tapped.
    logEvent(QStringLiteral("routing_mode_change"),
             {{QStringLiteral("value"), m_vpn->routingModeKey()}});
    toolkit::spawn(m_vpn->applyRoutingState(true));
    // Deferred for the same reason as in toggleModeList(): the chosen signal comes from a tile
    // that the rebuild deletes.
    markNeedsRefresh();
    // A limit of 0 switches the popup off, since no count is below it.
    if (m_popupCount < RemoteConfig::shared().popupDisplayLimit())
        toolkit::spawn(showRoutingModeExplanation());
}

QCoro::Task<void> RoutingModePage::showRoutingModeExplanation()
{
    // The page can be closed while the dialog is open, so the checkbox callback and the code after
    // the wait both go through this pointer.
    QPointer<RoutingModePage> self(this);
    AlertDialogOptions options;
    auto *picture = new QLabel;
    picture->setObjectName(QStringLiteral("routing_popup_picture"));
    picture->setAlignment(Qt::AlignCenter);
    picture->setPixmap(routingPopupPicture(accentText(*brandTheme())));
    options.header = picture;
    options.title = translate(QStringLiteral("routing_mode_title"));
    options.message = translate(QStringLiteral("routing_mode_body"));
    options.buttonText = translate(QStringLiteral("confirm"));
    options.checkValue = m_notShowAgain;
    options.checkLabel = translate(QStringLiteral("not_show_again"));
    options.onCheckChanged = [self](bool value) {
        if (self)
            self->setNotShowAgain(value);
    };
    co_await showAlertDialog(this, std::move(options));
    if (!self)
        co_return;
    const int limit = RemoteConfig::shared().popupDisplayLimit();
    // Counted once the dialog has closed. With a limit of 3 and a count of 1, a plain close gives
    // 2 and the popup can come again; with the box checked the count jumps to 3, and 3 < 3 keeps
    // it away.
    m_popupCount = m_notShowAgain ? limit : m_popupCount + 1;
    if (m_store)
        co_await m_store->setInt(kPopupCountKey, m_popupCount);
}

} // namespace corvalen::app
