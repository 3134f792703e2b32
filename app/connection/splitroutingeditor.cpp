#include "app/connection/splitroutingeditor.h"

#include <algorithm>
#include <vector>

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include "app/connection/state/splitrules.h"
#include "app/content/state/localemodel.h"
#include "app/content/state/weblogo.h"
#include "app/foundation/applog.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/localization.h"
#include "app/foundation/remoteconfig.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/apptheme.h"
#include "platform/analytics/variantjson.h"
#include "toolkit/async/spawn.h"
#include "toolkit/ui/accessibility.h"
#include "toolkit/ui/modelscope.h"
#include "toolkit/ui/progressindicator.h"

namespace corvalen::app {

namespace {

constexpr int kEditorLogoSize = 32;
constexpr int kEditorRowHeight = 52;
constexpr int kEditorButtonSize = 26;
const QColor kEditorRemoveColor = QColor(0xD3, 0x2F, 0x2F);
const QColor kEditorAddColor = QColor(0x2E, 0x7D, 0x32);

// The lighter text of subtitles, kept readable on the brand's page colour.
QColor editorLightText()
{
    return readableOn(QColor(0x75, 0x75, 0x75), QColor::fromRgba(brandTheme()->panel()));
}

QHash<QString, QString> &popularSiteLogos()
{
    static QHash<QString, QString> logos;
    return logos;
}

QString editorText(const QVariant &value)
{
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

QStringList editorAliases(const QVariantMap &record)
{
    QStringList out;
    const QVariant aliases = record.value(QStringLiteral("aliasURL"));
    if (aliases.typeId() != QMetaType::QVariantList && aliases.typeId() != QMetaType::QStringList)
        return out;
    for (const QVariant &alias : aliases.toList())
        if (alias.typeId() == QMetaType::QString)
            out << alias.toString();
    return out;
}

QVariantMap editorRecord(const QVariant &item)
{
    if (item.typeId() == QMetaType::QVariantMap)
        return item.toMap();
    return QVariantMap{{QStringLiteral("name"), item.toString()}};
}

// What a rule's or a site's row shows when tapped.
QString editorDescription(const QVariantMap &record)
{
    if (record.value(QStringLiteral("name")).toString() == QLatin1String("default"))
        return translate(QStringLiteral("split_routing_rules_desc"));
    const QVariant desc = record.value(QStringLiteral("desc"));
    if (desc.typeId() == QMetaType::QString)
        return desc.toString();
    return editorAliases(record).join(QStringLiteral(", "));
}

QString editorTitle(const QVariantMap &record)
{
    const QString name = editorText(record.value(QStringLiteral("name")));
    return name == QLatin1String("default") ? translate(QStringLiteral("split_routing_rules_label")) : name;
}

// A round sign: plus or minus in white on `color`.
QPixmap editorSignPixmap(bool plus, const QColor &color, int size)
{
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QRectF(1, 1, size - 2, size - 2));
    p.setBrush(Qt::white);
    const qreal bar = size * 0.5;
    const qreal thick = std::max<qreal>(2, size * 0.12);
    p.drawRect(QRectF((size - bar) / 2, (size - thick) / 2, bar, thick));
    if (plus)
        p.drawRect(QRectF((size - thick) / 2, (size - bar) / 2, thick, bar));
    return pixmap;
}

// A globe outline where a site has no logo.
void paintEditorPlaceholder(QPainter &p, const QRectF &box)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(editorLightText(), 1.6);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QRectF r = box.adjusted(3, 3, -3, -3);
    p.drawEllipse(r);
    p.drawEllipse(QRectF(r.center().x() - r.width() / 4, r.top(), r.width() / 2, r.height()));
    p.drawLine(QPointF(r.left(), r.center().y()), QPointF(r.right(), r.center().y()));
    p.restore();
}

QPixmap editorErrorPixmap(int size)
{
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kEditorRemoveColor);
    p.drawEllipse(QRectF(0.5, 0.5, size - 1, size - 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(size / 2.0 - 1, size * 0.22, 2, size * 0.38));
    p.drawEllipse(QPointF(size / 2.0, size * 0.74), 1.2, 1.2);
    return pixmap;
}

// A row may go while its own click is being handled: hidden now, deleted later.
void retireEditorRow(QWidget *row)
{
    row->hide();
    row->deleteLater();
}

void logoFetchedForRule(QPointer<SplitRoutingEditor> editor, QString name, const QString &logo, int position);
void logoFetchedForSite(QPointer<SplitRoutingEditor> editor, QString modeKey, QString name, const QString &logo,
                        int position);

} // namespace

QPixmap siteLogoPixmap(const QString &logo)
{
    if (logo.isEmpty())
        return {};
    const qsizetype comma = logo.lastIndexOf(QLatin1Char(','));
    const QByteArray base64 = (comma < 0 ? logo : logo.mid(comma + 1)).toLatin1();
    const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    QPixmap pixmap;
    if (!decoded || !pixmap.loadFromData(*decoded)) {
        debugLog(QStringLiteral("split routing: a site logo does not decode as an image"));
        return {};
    }
    return pixmap.scaled(kEditorLogoSize, kEditorLogoSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QVariantList popularSitesWithLogos()
{
    QVariantList sites;
    for (const auto &site : RemoteConfig::shared().popularSites()) {
        QVariantMap record = platform::jsonToVariant(site).toMap();
        const QString name = editorText(record.value(QStringLiteral("name")));
        if (const auto it = popularSiteLogos().constFind(name); it != popularSiteLogos().cend())
            record.insert(QStringLiteral("logo"), *it);
        sites.append(record);
    }
    return sites;
}

void rememberPopularSiteLogo(const QString &name, const QString &logo)
{
    popularSiteLogos().insert(name, logo);
}

void resetPopularSiteLogosForTesting()
{
    popularSiteLogos().clear();
}

// ---- SplitRuleRow ----

SplitRuleRow::SplitRuleRow(Action action, QWidget *parent) : QWidget(parent), m_action(action)
{
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    toolkit::setAccessibleText(this, QAccessible::ListItem, [this]() -> QString {
        return m_title + QLatin1Char(' ') + m_subtitle;
    });
}

void SplitRuleRow::setContent(const QString &title, const QString &subtitle, const QString &logo)
{
    if (m_title == title && m_subtitle == subtitle && m_logo == logo)
        return;
    if (m_logo != logo || (m_pixmap.isNull() && !logo.isEmpty()))
        m_pixmap = siteLogoPixmap(logo);
    m_title = title;
    m_subtitle = subtitle;
    m_logo = logo;
    setToolTip(title);
    update();
}

void SplitRuleRow::setLoading(bool loading)
{
    if (m_loading == loading)
        return;
    m_loading = loading;
    if (loading && !m_spinner) {
        m_spinner = new toolkit::CircularProgress(2, editorLightText(), this);
        m_spinner->setGeometry(4, (kEditorRowHeight - kEditorLogoSize) / 2, kEditorLogoSize, kEditorLogoSize);
    }
    if (m_spinner)
        m_spinner->setVisible(loading);
    update();
}

QRect SplitRuleRow::buttonRect() const
{
    return {width() - kEditorButtonSize - 6, (height() - kEditorButtonSize) / 2, kEditorButtonSize, kEditorButtonSize};
}

QSize SplitRuleRow::sizeHint() const
{
    return {200, kEditorRowHeight};
}

void SplitRuleRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF logoBox(4, (height() - kEditorLogoSize) / 2.0, kEditorLogoSize, kEditorLogoSize);
    if (!m_loading) {
        if (!m_pixmap.isNull()) {
            const QSizeF s = m_pixmap.deviceIndependentSize();
            p.drawPixmap(QPointF(logoBox.center().x() - s.width() / 2, logoBox.center().y() - s.height() / 2), m_pixmap);
        } else {
            paintEditorPlaceholder(p, logoBox);
        }
    }
    const QRect button = buttonRect();
    const int textLeft = int(logoBox.right()) + 12;
    const int textWidth = button.left() - 8 - textLeft;
    QFont titleFont = font();
    titleFont.setPixelSize(15);
    titleFont.setWeight(QFont::DemiBold);
    p.setFont(titleFont);
    p.setPen(palette().color(QPalette::WindowText));
    const QFontMetrics titleMetrics(titleFont);
    const QString title = titleMetrics.elidedText(m_title, Qt::ElideRight, textWidth);
    if (m_subtitle.isEmpty()) {
        p.drawText(QRect(textLeft, 0, textWidth, height()), Qt::AlignVCenter | Qt::AlignLeft, title);
    } else {
        p.drawText(QRect(textLeft, 6, textWidth, height() / 2 - 4), Qt::AlignBottom | Qt::AlignLeft, title);
        QFont subFont = font();
        subFont.setPixelSize(12);
        p.setFont(subFont);
        p.setPen(editorLightText());
        p.drawText(QRect(textLeft, height() / 2 + 2, textWidth, height() / 2 - 6), Qt::AlignTop | Qt::AlignLeft,
                   QFontMetrics(subFont).elidedText(m_subtitle, Qt::ElideRight, textWidth));
    }
    const bool add = m_action == Action::Add;
    p.drawPixmap(button.topLeft(),
                 editorSignPixmap(add, add ? kEditorAddColor : kEditorRemoveColor, kEditorButtonSize));
}

void SplitRuleRow::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return;
    if (buttonRect().adjusted(-6, -6, 6, 6).contains(event->position().toPoint()))
        Q_EMIT buttonClicked();
    else
        Q_EMIT clicked();
}

// ---- SplitRoutingEditor ----

const QStringList &SplitRoutingEditor::matchTypes()
{
    static const QStringList types{QStringLiteral("wildcard"), QStringLiteral("contains"), QStringLiteral("equals"),
                                   QStringLiteral("startswith"), QStringLiteral("endswith")};
    return types;
}

SplitRoutingEditor::SplitRoutingEditor(QString modeKey, std::function<void()> onChanged, QWidget *parent)
    : QWidget(parent), m_modeKey(std::move(modeKey)), m_onChanged(std::move(onChanged))
{
    setObjectName(QStringLiteral("split_routing_editor"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(6);
    const auto boldLabel = [this]() {
        auto *label = new QLabel(this);
        QFont f = label->font();
        f.setPixelSize(15);
        f.setBold(true);
        label->setFont(f);
        return label;
    };

    m_rulesHeader = boldLabel();
    m_layout->addWidget(m_rulesHeader);
    m_ruleList = new QWidget(this);
    m_ruleListLayout = new QVBoxLayout(m_ruleList);
    m_ruleListLayout->setContentsMargins(0, 0, 0, 0);
    m_ruleListLayout->setSpacing(0);
    m_layout->addWidget(m_ruleList);

    m_addHeader = boldLabel();
    m_layout->addSpacing(6);
    m_layout->addWidget(m_addHeader);
    auto *addRow = new QHBoxLayout;
    addRow->setSpacing(8);
    m_matchType = new QComboBox(this);
    m_matchType->setObjectName(QStringLiteral("match_type"));
    for (const QString &type : matchTypes())
        m_matchType->addItem(type, type);
    m_matchType->setCurrentIndex(int(matchTypes().indexOf(QStringLiteral("contains"))));
    // Room for the typed domain and its hint: the box is as wide as the chosen type's name,
    // its list as wide as the longest.
    m_matchType->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(m_matchType, &QComboBox::currentIndexChanged, this, &SplitRoutingEditor::fitMatchTypeBox);
    addRow->addWidget(m_matchType);
    m_input = new QLineEdit(this);
    m_input->setObjectName(QStringLiteral("domain_input"));
    connect(m_input, &QLineEdit::returnPressed, this, &SplitRoutingEditor::addDomainRule);
    addRow->addWidget(m_input, 1);
    m_add = new QToolButton(this);
    m_add->setObjectName(QStringLiteral("add_rule_button"));
    m_add->setAutoRaise(true);
    m_add->setIcon(QIcon(editorSignPixmap(true, kEditorAddColor, kEditorButtonSize + 4)));
    m_add->setIconSize(QSize(kEditorButtonSize + 4, kEditorButtonSize + 4));
    m_add->setCursor(Qt::PointingHandCursor);
    connect(m_add, &QToolButton::clicked, this, &SplitRoutingEditor::addDomainRule);
    addRow->addWidget(m_add);
    m_layout->addLayout(addRow);

    // The error line keeps its height when empty: the small gap under the add row.
    m_errorRow = new QWidget(this);
    m_errorRow->setFixedHeight(20);
    auto *errorLayout = new QHBoxLayout(m_errorRow);
    errorLayout->setContentsMargins(2, 0, 0, 0);
    errorLayout->setSpacing(6);
    auto *errorIcon = new QLabel(m_errorRow);
    errorIcon->setPixmap(editorErrorPixmap(14));
    errorLayout->addWidget(errorIcon);
    m_errorText = new QLabel(m_errorRow);
    m_errorText->setObjectName(QStringLiteral("rule_error"));
    QFont small = m_errorText->font();
    small.setPixelSize(12);
    m_errorText->setFont(small);
    QPalette errorPalette = m_errorText->palette();
    errorPalette.setColor(QPalette::WindowText, kEditorRemoveColor);
    m_errorText->setPalette(errorPalette);
    errorLayout->addWidget(m_errorText, 1);
    for (QWidget *w : {static_cast<QWidget *>(errorIcon), static_cast<QWidget *>(m_errorText)})
        w->setVisible(false);
    m_layout->addWidget(m_errorRow);

    m_errorTimer = new QTimer(this);
    m_errorTimer->setSingleShot(true);
    connect(m_errorTimer, &QTimer::timeout, this, &SplitRoutingEditor::hideRuleError);

    m_sitesHeader = boldLabel();
    m_layout->addWidget(m_sitesHeader);
    m_siteListLayout = new QVBoxLayout;
    m_siteListLayout->setContentsMargins(0, 0, 0, 0);
    m_siteListLayout->setSpacing(0);
    m_layout->addLayout(m_siteListLayout);

    refreshTexts();
    syncRuleRows();
    syncSiteRows();
}

SplitRoutingEditor::~SplitRoutingEditor() = default;

QVariantList SplitRoutingEditor::modeRules() const
{
    const QVariant value = splitRouteRules().value(m_modeKey);
    if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList)
        return value.toList();
    return {};
}

QVariantList SplitRoutingEditor::rules() const
{
    return modeRules();
}

void SplitRoutingEditor::setModeRules(const QVariantList &rules)
{
    splitRouteRules().insert(m_modeKey, rules);
}

QString SplitRoutingEditor::selectedMatchType() const
{
    return m_matchType->currentData().toString();
}

QList<SplitRuleRow *> SplitRoutingEditor::visibleSiteRows() const
{
    QList<SplitRuleRow *> out;
    for (SplitRuleRow *row : m_siteRows)
        if (!row->isHidden())
            out << row;
    return out;
}

void SplitRoutingEditor::refreshTexts()
{
    m_rulesHeader->setText(translate(QStringLiteral("split_routing_selected_domain_rules")));
    m_addHeader->setText(translate(QStringLiteral("split_routing_add_rule_title")));
    m_add->setToolTip(translate(QStringLiteral("split_routing_add_rule_title")));
    m_sitesHeader->setText(translate(QStringLiteral("split_routing_popular_sites_title")));
    m_input->setPlaceholderText(translate(QStringLiteral("split_routing_add_domain_rule_hint")));
    m_input->setAccessibleName(m_addHeader->text());
    for (int i = 0; i < m_matchType->count(); ++i)
        m_matchType->setItemText(i, translate(QStringLiteral("regex_operator_") + matchTypes().at(i)));
    fitMatchTypeBox();
    // Beside a long type the hint may not fit the field: the whole of it on hover.
    m_input->setToolTip(m_input->placeholderText());
    if (m_errorShowing)
        m_errorText->setText(translate(m_errorKey));
    for (int i = 0; i < m_ruleRows.size(); ++i)
        updateRuleRow(i);
    syncSiteRows();
}

void SplitRoutingEditor::fitMatchTypeBox()
{
    const QFontMetrics metrics(m_matchType->font());
    QStyleOptionComboBox option;
    option.initFrom(m_matchType);
    option.editable = false;
    option.frame = m_matchType->hasFrame();
    const auto boxFor = [&](const QString &text) {
        const QSize content(metrics.horizontalAdvance(text), metrics.height());
        return m_matchType->style()->sizeFromContents(QStyle::CT_ComboBox, &option, content, m_matchType).width();
    };
    m_matchType->setFixedWidth(boxFor(m_matchType->currentText()));
    int widest = 0;
    for (int i = 0; i < m_matchType->count(); ++i)
        widest = std::max(widest, boxFor(m_matchType->itemText(i)));
    m_matchType->view()->setMinimumWidth(widest);
}

SplitRuleRow *SplitRoutingEditor::makeRuleRow(const QVariantMap &rule)
{
    auto *row = new SplitRuleRow(SplitRuleRow::Action::Remove, m_ruleList);
    row->setKey(editorText(rule.value(QStringLiteral("name"))));
    connect(row, &SplitRuleRow::buttonClicked, this, [this, row]() { removeRow(row); });
    connect(row, &SplitRuleRow::clicked, this, [this, row]() { describeRule(row); });
    return row;
}

void SplitRoutingEditor::updateRuleRow(int position)
{
    const QVariantList list = modeRules();
    if (position < 0 || position >= m_ruleRows.size() || position >= list.size())
        return;
    const QVariantMap rule = editorRecord(list.at(position));
    const QString name = editorText(rule.value(QStringLiteral("name")));
    QString subtitle;
    if (name != QLatin1String("default")) {
        const QString type = rule.contains(QStringLiteral("matchType"))
                                 ? rule.value(QStringLiteral("matchType")).toString()
                                 : QStringLiteral("contains");
        subtitle = translate(QStringLiteral("regex_operator")) + QStringLiteral(": ")
                   + translate(QStringLiteral("regex_operator_") + type);
    }
    SplitRuleRow *row = m_ruleRows.at(position);
    row->setKey(name);
    row->setContent(editorTitle(rule), subtitle, editorText(rule.value(QStringLiteral("logo"))));
    row->setLoading(m_ruleLogosLoading.contains(position));
}

void SplitRoutingEditor::updateRuleHeader()
{
    const bool any = !m_ruleRows.isEmpty();
    m_rulesHeader->setVisible(any);
    m_ruleList->setVisible(any);
}

void SplitRoutingEditor::syncRuleRows()
{
    const QVariantList list = modeRules();
    while (m_ruleRows.size() > list.size())
        retireEditorRow(m_ruleRows.takeLast());
    while (m_ruleRows.size() < list.size()) {
        SplitRuleRow *row = makeRuleRow(editorRecord(list.at(m_ruleRows.size())));
        m_ruleListLayout->addWidget(row);
        m_ruleRows.append(row);
    }
    for (int i = 0; i < m_ruleRows.size(); ++i)
        updateRuleRow(i);
    updateRuleHeader();
}

void SplitRoutingEditor::insertRuleRowAtTop()
{
    const QVariantList list = modeRules();
    if (list.isEmpty())
        return;
    SplitRuleRow *row = makeRuleRow(editorRecord(list.first()));
    m_ruleListLayout->insertWidget(0, row);
    m_ruleRows.prepend(row);
    updateRuleRow(0);
    updateRuleHeader();
}

void SplitRoutingEditor::removeRuleRowAt(int position)
{
    if (position < 0 || position >= m_ruleRows.size())
        return;
    retireEditorRow(m_ruleRows.takeAt(position));
    // The loading marks move with their rules.
    QSet<int> shifted;
    for (int p : std::as_const(m_ruleLogosLoading))
        if (p != position)
            shifted.insert(p > position ? p - 1 : p);
    m_ruleLogosLoading = shifted;
    for (int i = position; i < m_ruleRows.size(); ++i)
        m_ruleRows.at(i)->setLoading(m_ruleLogosLoading.contains(i));
    updateRuleHeader();
}

void SplitRoutingEditor::syncSiteRows()
{
    const QVariantList sites = popularSitesWithLogos();
    while (m_siteRows.size() > sites.size())
        retireEditorRow(m_siteRows.takeLast());
    while (m_siteRows.size() < sites.size()) {
        auto *row = new SplitRuleRow(SplitRuleRow::Action::Add, this);
        connect(row, &SplitRuleRow::buttonClicked, this, [this, row]() { addSiteOfRow(row); });
        connect(row, &SplitRuleRow::clicked, this, [this, row]() {
            const int i = int(m_siteRows.indexOf(row));
            const QVariantList all = popularSitesWithLogos();
            if (i >= 0 && i < all.size())
                showRuleDescription(editorDescription(editorRecord(all.at(i))));
        });
        m_siteListLayout->addWidget(row);
        m_siteRows.append(row);
    }
    QSet<QString> taken;
    for (const QVariant &rule : modeRules())
        taken.insert(editorText(editorRecord(rule).value(QStringLiteral("name"))));
    for (int i = 0; i < sites.size(); ++i) {
        const QVariantMap site = sites.at(i).toMap();
        const QString name = editorText(site.value(QStringLiteral("name")));
        SplitRuleRow *row = m_siteRows.at(i);
        row->setKey(name);
        row->setContent(editorTitle(site), QString(), editorText(site.value(QStringLiteral("logo"))));
        row->setLoading(m_siteLogosLoading.contains(i));
        row->setHidden(taken.contains(name));
    }
}

void SplitRoutingEditor::addDomainRule()
{
    QString name = m_input->text().trimmed();
    const QUrl url(name);
    if (url.isValid() && !url.host().isEmpty())
        name = url.host();
    if (name.isEmpty()) {
        showRuleError(QStringLiteral("required_field_empty"));
        return;
    }
    QVariantList list = modeRules();
    for (const QVariant &item : list) {
        if (editorText(editorRecord(item).value(QStringLiteral("name"))).compare(name, Qt::CaseInsensitive) == 0) {
            showRuleError(QStringLiteral("duplicate_entry_msg"));
            return;
        }
    }
    hideRuleError();
    list.prepend(QVariantMap{{QStringLiteral("name"), name},
                             {QStringLiteral("aliasURL"), QVariantList{name}},
                             {QStringLiteral("matchType"), selectedMatchType()}});
    setModeRules(list);
    // The marks belong to positions: everything that was loading moved one down.
    QSet<int> shifted;
    for (int p : std::as_const(m_ruleLogosLoading))
        shifted.insert(p + 1);
    m_ruleLogosLoading = shifted;
    m_ruleLogosLoading.insert(0);
    insertRuleRowAtTop();
    for (int i = 1; i < m_ruleRows.size(); ++i)
        m_ruleRows.at(i)->setLoading(m_ruleLogosLoading.contains(i));
    syncSiteRows();
    QPointer<SplitRoutingEditor> self(this);
    toolkit::spawn(fetchWebLogoWithTimeout(toolkit::readModel<LocaleModel>(this), 0, name,
                                           std::bind_front(&logoFetchedForRule, self, name)));
    m_input->clear();
    if (m_onChanged)
        m_onChanged();
}

void SplitRoutingEditor::ruleLogoArrived(const QString &logo, int position, const QString &name)
{
    QVariantList list = modeRules();
    int found = -1;
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i).typeId() == QMetaType::QVariantMap
            && editorText(list.at(i).toMap().value(QStringLiteral("name"))) == name) {
            found = i;
            break;
        }
    }
    // The mark moved with the rule when others were added or removed meanwhile.
    const int mark = found >= 0 ? found : position;
    m_ruleLogosLoading.remove(mark);
    if (logo.isEmpty()) {
        if (mark < m_ruleRows.size())
            m_ruleRows.at(mark)->setLoading(false);
        Q_EMIT rebuilt();
        return;
    }
    if (found >= 0) {
        QVariantMap rule = list.at(found).toMap();
        rule.insert(QStringLiteral("logo"), logo);
        list[found] = rule;
        setModeRules(list);
    }
    for (int i = 0; i < m_ruleRows.size(); ++i)
        updateRuleRow(i);
    Q_EMIT rebuilt();
    if (m_onChanged)
        m_onChanged();
}

void SplitRoutingEditor::addPopularSite(const QString &name)
{
    QVariantList list = modeRules();
    for (const QVariant &item : list)
        if (editorText(editorRecord(item).value(QStringLiteral("name"))).compare(name, Qt::CaseInsensitive) == 0)
            return;
    for (const QVariant &site : popularSitesWithLogos()) {
        if (editorText(site.toMap().value(QStringLiteral("name"))) != name)
            continue;
        list.prepend(site);
        setModeRules(list);
        QSet<int> shifted;
        for (int p : std::as_const(m_ruleLogosLoading))
            shifted.insert(p + 1);
        m_ruleLogosLoading = shifted;
        if (m_onChanged)
            m_onChanged();
        insertRuleRowAtTop();
        for (int i = 1; i < m_ruleRows.size(); ++i)
            m_ruleRows.at(i)->setLoading(m_ruleLogosLoading.contains(i));
        syncSiteRows();
        return;
    }
}

void SplitRoutingEditor::addSiteOfRow(SplitRuleRow *row)
{
    addPopularSite(row->key());
}

void SplitRoutingEditor::removeDomainRule(int position)
{
    QVariantList list = modeRules();
    if (position < 0 || position >= list.size())
        return;
    list.removeAt(position);
    setModeRules(list);
    if (m_onChanged)
        m_onChanged();
    removeRuleRowAt(position);
    syncSiteRows();
}

void SplitRoutingEditor::removeRow(SplitRuleRow *row)
{
    removeDomainRule(int(m_ruleRows.indexOf(row)));
}

void SplitRoutingEditor::describeRule(SplitRuleRow *row)
{
    const int i = int(m_ruleRows.indexOf(row));
    const QVariantList list = modeRules();
    if (i >= 0 && i < list.size())
        showRuleDescription(editorDescription(editorRecord(list.at(i))));
}

void SplitRoutingEditor::showRuleError(const QString &key)
{
    if (m_errorShowing && m_errorKey == key)
        return;
    m_errorTimer->stop();
    m_errorShowing = true;
    m_errorKey = key;
    m_errorText->setText(translate(key));
    for (QWidget *w : m_errorRow->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        w->setVisible(true);
    m_errorTimer->start(m_errorDuration);
}

void SplitRoutingEditor::hideRuleError()
{
    m_errorTimer->stop();
    m_errorShowing = false;
    m_errorKey.clear();
    m_errorText->clear();
    for (QWidget *w : m_errorRow->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        w->setVisible(false);
}

void SplitRoutingEditor::showRuleDescription(const QString &text)
{
    AlertDialogOptions options;
    options.message = text;
    options.hideButton = true;
    toolkit::spawn(showAlertDialog(this, std::move(options), true));
}

QCoro::Task<void> SplitRoutingEditor::fetchPopularSiteLogos()
{
    QPointer<SplitRoutingEditor> self(this);
    const QVariantList sites = popularSitesWithLogos();
    const LocaleModel *locale = toolkit::readModel<LocaleModel>(this);
    std::vector<QCoro::Task<void>> fetches;
    for (int i = 0; i < sites.size(); ++i) {
        const QVariantMap site = sites.at(i).toMap();
        const QStringList aliases = editorAliases(site);
        if (aliases.isEmpty() || !editorText(site.value(QStringLiteral("logo"))).isEmpty())
            continue;
        m_siteLogosLoading.insert(i);
        if (i < m_siteRows.size())
            m_siteRows.at(i)->setLoading(true);
        fetches.push_back(fetchWebLogoWithTimeout(
            locale, i, aliases.first(),
            std::bind_front(&logoFetchedForSite, self, m_modeKey, editorText(site.value(QStringLiteral("name"))))));
    }
    for (auto &fetch : fetches)
        co_await std::move(fetch);
    if (!self)
        co_return;
    syncSiteRows();
    for (int i = 0; i < m_ruleRows.size(); ++i)
        updateRuleRow(i);
    Q_EMIT rebuilt();
}

namespace {

// The site keeps its logo for the run of the app; a site already added as a rule of the
// mode shares its record, so the rule gets the logo too and keeps it with the next save.
void keepPopularSiteLogo(const QString &modeKey, const QString &name, const QString &logo)
{
    if (logo.isEmpty() || name.isEmpty())
        return;
    rememberPopularSiteLogo(name, logo);
    const QVariant value = splitRouteRules().value(modeKey);
    if (value.typeId() != QMetaType::QVariantList)
        return;
    QVariantList list = value.toList();
    bool changed = false;
    for (QVariant &item : list) {
        if (item.typeId() != QMetaType::QVariantMap)
            continue;
        QVariantMap rule = item.toMap();
        if (editorText(rule.value(QStringLiteral("name"))) == name && editorText(rule.value(QStringLiteral("logo"))).isEmpty()) {
            rule.insert(QStringLiteral("logo"), logo);
            item = rule;
            changed = true;
        }
    }
    if (changed)
        splitRouteRules().insert(modeKey, list);
}

} // namespace

void SplitRoutingEditor::storePopularSiteLogo(const QString &logo, int position)
{
    const QVariantList sites = popularSitesWithLogos();
    if (position >= 0 && position < sites.size())
        keepPopularSiteLogo(m_modeKey, editorText(sites.at(position).toMap().value(QStringLiteral("name"))), logo);
    m_siteLogosLoading.remove(position);
}

void SplitRoutingEditor::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_logosFetched)
        return;
    m_logosFetched = true;
    toolkit::spawn(fetchPopularSiteLogos());
}

void SplitRoutingEditor::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        refreshTexts();
}

namespace {

void logoFetchedForRule(QPointer<SplitRoutingEditor> editor, QString name, const QString &logo, int position)
{
    if (editor)
        editor->ruleLogoArrived(logo, position, name);
}

// A logo that arrives after the editor closed is kept all the same: later editors then
// need not fetch it again.
void logoFetchedForSite(QPointer<SplitRoutingEditor> editor, QString modeKey, QString name, const QString &logo,
                        int position)
{
    if (editor)
        editor->storePopularSiteLogo(logo, position);
    else
        keepPopularSiteLogo(modeKey, name, logo);
}

} // namespace

} // namespace corvalen::app
