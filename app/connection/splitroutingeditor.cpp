/*
 * Edits the domain rules of one mode in the shared map behind splitRouteRules(), and offers
 * popular sites that can be added as rules. An edit takes a copy of the mode's list, changes it,
 * writes it back and then brings the rows into line, because a row and its rule are matched by
 * position. Saving is left to the owner, which is told through the onChanged callback. New rules
 * go on top, so the set of positions whose logo is loading is shifted with each insertion and
 * removal. Logos arrive asynchronously: a rule's is matched by name, and a site's goes into a
 * cache that outlives the editor.
 */
#include "app/connection/splitroutingeditor.h"

#include <algorithm>
#include <vector>

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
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
#include "app/foundation/localization.h"
#include "app/foundation/remoteconfig.h"
#include "app/ui/alertdialogbox.h"
#include "platform/analytics/variantjson.h"
#include "toolkit/async/spawn.h"
#include "toolkit/ui/modelscope.h"

namespace corvalen::app {

namespace {

constexpr int kEditorButtonSize = kSplitRuleButtonSize;

// Logos by site name, shared by all editors for the life of the process. popularSitesWithLogos()
// merges them into the configured records.
QHash<QString, QString> &popularSiteLogos()
{
    static QHash<QString, QString> logos;
    return logos;
}

QString editorText(const QVariant &value)
{
    // Accepts real strings only. toString() alone would turn a number such as 5 into "5" and let
    // malformed data pass as a name or a logo.
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

QStringList editorAliases(const QVariantMap &record)
{
    QStringList out;
    const QVariant aliases = record.value(QStringLiteral("aliasURL"));
    // Anything but a list gives no aliases, even a single string. Within a list, elements that are
    // not strings are dropped: ["a.com", 3] gives ["a.com"].
    if (aliases.typeId() != QMetaType::QVariantList && aliases.typeId() != QMetaType::QStringList)
        return out;
    for (const QVariant &alias : aliases.toList())
        if (alias.typeId() == QMetaType::QString)
            out << alias.toString();
    return out;
}

// A stored rule is either a map or a bare string. The string "a.com" becomes a record with only
// that name, so callers can treat both forms alike.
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
    // A description that is a string wins, even when it is empty. Otherwise the aliases stand in
    // for it, as in "a.com, b.com".
    const QVariant desc = record.value(QStringLiteral("desc"));
    if (desc.typeId() == QMetaType::QString)
        return desc.toString();
    return editorAliases(record).join(QStringLiteral(", "));
}

QString editorTitle(const QVariantMap &record)
{
    // The rule named "default" is an internal name, so the user sees a translated label in its
    // place. Code that compares names must use the record, not this title.
    const QString name = editorText(record.value(QStringLiteral("name")));
    return name == QLatin1String("default") ? translate(QStringLiteral("split_routing_rules_label"))
                                            : name;
}

QPixmap editorErrorPixmap(int size)
{
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(splitRuleRemoveColor());
    p.drawEllipse(QRectF(0.5, 0.5, size - 1, size - 1));
    p.setBrush(Qt::white);
    // For size 14 the bar covers y 3.1 to 8.4 and the dot is centred at about 10.4, which together
    // form an exclamation mark centred on x = 7.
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

// Declared early because members above the definitions bind them as callbacks. They are free
// functions that hold a QPointer, so a fetch which ends after the editor is gone does not touch
// it.
void logoFetchedForRule(QPointer<SplitRoutingEditor> editor, QString name, const QString &logo,
                        int position);
void logoFetchedForSite(QPointer<SplitRoutingEditor> editor, QString modeKey, QString name,
                        const QString &logo, int position);

} // namespace

// Builds a new list on each call, in the order of the configuration. The site rows and the loading
// marks use indexes into this order.
QVariantList popularSitesWithLogos()
{
    QVariantList sites;
    for (const auto &site : RemoteConfig::shared().popularSites()) {
        QVariantMap record = platform::jsonToVariant(site).toMap();
        const QString name = editorText(record.value(QStringLiteral("name")));
        // A logo fetched during this run replaces the one in the configured record, if it has one.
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

// ---- SplitRoutingEditor ----

const QStringList &SplitRoutingEditor::matchTypes()
{
    // The order is also that of the combo box, and refreshTexts() relies on it to name item i. The
    // strings themselves are stored in the rules and end the translation keys, so "equals" is
    // shown through "regex_operator_equals".
    static const QStringList types{QStringLiteral("wildcard"), QStringLiteral("contains"),
                                   QStringLiteral("equals"), QStringLiteral("startswith"),
                                   QStringLiteral("endswith")};
    return types;
}

SplitRoutingEditor::SplitRoutingEditor(QString modeKey, std::function<void()> onChanged,
                                       QWidget *parent)
    : QWidget(parent)
    , m_modeKey(std::move(modeKey))
    , m_onChanged(std::move(onChanged))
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
    m_ruleList = new SplitRuleList(this);
    connect(m_ruleList, &SplitRuleList::removeClicked, this, &SplitRoutingEditor::removeDomainRule);
    connect(m_ruleList, &SplitRuleList::describeClicked, this, &SplitRoutingEditor::describeRule);
    m_layout->addWidget(m_ruleList);

    m_addHeader = boldLabel();
    m_layout->addSpacing(6);
    m_layout->addWidget(m_addHeader);
    auto *addRow = new QHBoxLayout;
    addRow->setSpacing(8);
    m_matchType = new QComboBox(this);
    m_matchType->setObjectName(QStringLiteral("match_type"));
    // The type is stored as item data beside the visible text. The text is later replaced by a
    // translation, while selectedMatchType() goes on returning the untranslated word.
    for (const QString &type : matchTypes())
        m_matchType->addItem(type, type);
    m_matchType->setCurrentIndex(int(matchTypes().indexOf(QStringLiteral("contains"))));
    // Room for the typed domain and its hint: the box is as wide as the chosen type's name,
    // its list as wide as the longest.
    m_matchType->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(m_matchType, &QComboBox::currentIndexChanged, this,
            &SplitRoutingEditor::fitMatchTypeBox);
    addRow->addWidget(m_matchType);
    m_input = new QLineEdit(this);
    m_input->setObjectName(QStringLiteral("domain_input"));
    connect(m_input, &QLineEdit::returnPressed, this, &SplitRoutingEditor::addDomainRule);
    addRow->addWidget(m_input, 1);
    m_add = new QToolButton(this);
    m_add->setObjectName(QStringLiteral("add_rule_button"));
    m_add->setAutoRaise(true);
    m_add->setIcon(QIcon(splitRuleSignPixmap(true, kEditorButtonSize + 4)));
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
    errorPalette.setColor(QPalette::WindowText, splitRuleRemoveColor());
    m_errorText->setPalette(errorPalette);
    errorLayout->addWidget(m_errorText, 1);
    // Hides the icon and the text but not the row that holds them, so the layout below does not
    // jump when an error appears or goes.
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

    // The rules' rows and the sites' with their texts.
    refreshTexts();
}

SplitRoutingEditor::~SplitRoutingEditor() = default;

// Returns a copy, so changing it has no effect until setModeRules() writes it back. A mode without
// an entry, or with a value that is not a list, counts as having no rules.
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

// Replaces the whole list in memory and nothing else. The caller still has to update the rows and
// report the change.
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
    // isHidden() tells whether the row itself was hidden. isVisible() would be false for all rows
    // while the editor is not on screen.
    for (SplitRuleRow *row : m_siteRows)
        if (!row->isHidden())
            out << row;
    return out;
}

// Sets the translated texts, both at the end of construction and after a language change. It also
// fills the rows, as their titles and subtitles are translated too.
void SplitRoutingEditor::refreshTexts()
{
    m_rulesHeader->setText(translate(QStringLiteral("split_routing_selected_domain_rules")));
    m_addHeader->setText(translate(QStringLiteral("split_routing_add_rule_title")));
    m_add->setToolTip(translate(QStringLiteral("split_routing_add_rule_title")));
    m_sitesHeader->setText(translate(QStringLiteral("split_routing_popular_sites_title")));
    m_input->setPlaceholderText(translate(QStringLiteral("split_routing_add_domain_rule_hint")));
    m_input->setAccessibleName(m_addHeader->text());
    for (int i = 0; i < m_matchType->count(); ++i)
        m_matchType->setItemText(i,
                                 translate(QStringLiteral("regex_operator_") + matchTypes().at(i)));
    // Measures the item texts, so it has to follow the loop that translates them.
    fitMatchTypeBox();
    // Beside a long type the hint may not fit the field: the whole of it on hover.
    m_input->setToolTip(m_input->placeholderText());
    // The error is remembered by its key, which allows a message on screen to be translated again.
    if (m_errorShowing)
        m_errorText->setText(translate(m_errorKey));
    syncRuleRows();
    syncSiteRows();
}

void SplitRoutingEditor::fitMatchTypeBox()
{
    const QFontMetrics metrics(m_matchType->font());
    QStyleOptionComboBox option;
    option.initFrom(m_matchType);
    option.editable = false;
    option.frame = m_matchType->hasFrame();
    // Asks the style for the full width of a box around the text, including the frame and the
    // arrow, which differ between styles.
    const auto boxFor = [&](const QString &text) {
        const QSize content(metrics.horizontalAdvance(text), metrics.height());
        return m_matchType->style()
            ->sizeFromContents(QStyle::CT_ComboBox, &option, content, m_matchType)
            .width();
    };
    m_matchType->setFixedWidth(boxFor(m_matchType->currentText()));
    int widest = 0;
    for (int i = 0; i < m_matchType->count(); ++i)
        widest = std::max(widest, boxFor(m_matchType->itemText(i)));
    m_matchType->view()->setMinimumWidth(widest);
}

// Turns a rule into what its row shows. The subtitles hash is shared by the calls of one pass, so
// a hundred rules of type "contains" translate that subtitle once. A rule without a match type is
// shown as "contains", and the default rule gets no subtitle.
SplitRuleItem SplitRoutingEditor::ruleItem(const QVariantMap &rule, int position,
                                           QHash<QString, QString> &subtitles) const
{
    SplitRuleItem item;
    item.key = editorText(rule.value(QStringLiteral("name")));
    if (item.key != QLatin1String("default")) {
        const QString type = rule.contains(QStringLiteral("matchType"))
                                 ? rule.value(QStringLiteral("matchType")).toString()
                                 : QStringLiteral("contains");
        auto subtitle = subtitles.find(type);
        if (subtitle == subtitles.end())
            subtitle = subtitles.insert(
                type, translate(QStringLiteral("regex_operator")) + QStringLiteral(": ") +
                          translate(QStringLiteral("regex_operator_") + type));
        item.subtitle = *subtitle;
    }
    item.title = editorTitle(rule);
    item.logo = editorText(rule.value(QStringLiteral("logo")));
    // The mark is looked up by position, so m_ruleLogosLoading must already be shifted when this
    // runs.
    item.loading = m_ruleLogosLoading.contains(position);
    return item;
}

void SplitRoutingEditor::updateRuleRow(int position)
{
    const QVariantList list = modeRules();
    // Checks the rows as well as the stored list, since the two can differ in length between a
    // change of the list and the update of the rows.
    if (position < 0 || position >= m_ruleList->count() || position >= list.size())
        return;
    QHash<QString, QString> subtitles;
    m_ruleList->rules()->setItem(position,
                                 ruleItem(editorRecord(list.at(position)), position, subtitles));
}

void SplitRoutingEditor::updateRuleHeader()
{
    // Without rules the header and the list both go, so no title stands over an empty space.
    const bool any = m_ruleList->count() > 0;
    m_rulesHeader->setVisible(any);
    m_ruleList->setVisible(any);
}

void SplitRoutingEditor::syncRuleRows()
{
    const QVariantList list = modeRules();
    std::vector<SplitRuleItem> items;
    items.reserve(std::size_t(list.size()));
    QHash<QString, QString> subtitles;
    for (int i = 0; i < int(list.size()); ++i)
        items.push_back(ruleItem(editorRecord(list.at(i)), i, subtitles));
    // The same rules: each row takes its own texts (a row that stays the same is not redrawn).
    if (int(items.size()) == m_ruleList->count()) {
        for (int i = 0; i < int(items.size()); ++i)
            m_ruleList->rules()->setItem(i, std::move(items[std::size_t(i)]));
    } else {
        // With another number of rules, old rows cannot be paired with the new ones by position,
        // so the whole set is replaced.
        m_ruleList->rules()->setItems(std::move(items));
    }
    updateRuleHeader();
}

// Adds the row for the first stored rule and leaves the others in place. Call it after the rule
// has been written and the loading marks shifted, because it reads both at position 0.
void SplitRoutingEditor::insertRuleRowAtTop()
{
    const QVariantList list = modeRules();
    if (list.isEmpty())
        return;
    QHash<QString, QString> subtitles;
    m_ruleList->rules()->insertItem(0, ruleItem(editorRecord(list.first()), 0, subtitles));
    updateRuleHeader();
}

// Drops the row and its loading mark; the rule itself must already be gone from the stored list.
void SplitRoutingEditor::removeRuleRowAt(int position)
{
    if (position < 0 || position >= m_ruleList->count())
        return;
    m_ruleList->rules()->removeItem(position);
    // The loading marks move with their rules.
    QSet<int> shifted;
    // The mark of the removed rule is dropped and those behind it move up by one: removing 2 from
    // {1, 2, 4} leaves {1, 3}.
    for (int p : std::as_const(m_ruleLogosLoading))
        if (p != position)
            shifted.insert(p > position ? p - 1 : p);
    m_ruleLogosLoading = shifted;
    for (int p : std::as_const(m_ruleLogosLoading))
        m_ruleList->rules()->setLoading(p, true);
    updateRuleHeader();
}

// Matches the number of rows to the number of sites by adding or retiring at the end, then refills
// each row. Existing widgets are reused, so a row may show another site after a configuration
// change.
void SplitRoutingEditor::syncSiteRows()
{
    const QVariantList sites = popularSitesWithLogos();
    while (m_siteRows.size() > sites.size())
        retireEditorRow(m_siteRows.takeLast());
    while (m_siteRows.size() < sites.size()) {
        auto *row = new SplitRuleRow(SplitRuleRow::Action::Add, this);
        connect(row, &SplitRuleRow::buttonClicked, this, [this, row]() { addSiteOfRow(row); });
        connect(row, &SplitRuleRow::clicked, this, [this, row]() {
            // The index is looked up at the click instead of being captured, and the bounds check
            // covers a row that was retired or a list that has become shorter.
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
    // Sites that are already rules have their row hidden, not removed. Row i therefore stays the
    // row of site i, which the loading marks and the fetch depend on.
    for (int i = 0; i < sites.size(); ++i) {
        const QVariantMap site = sites.at(i).toMap();
        const QString name = editorText(site.value(QStringLiteral("name")));
        SplitRuleRow *row = m_siteRows.at(i);
        row->setKey(name);
        row->setContent(editorTitle(site), QString(),
                        editorText(site.value(QStringLiteral("logo"))));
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
        // Names are compared without regard to case, so "Example.COM" is refused when
        // "example.com" is there. The typed text stays in the field for correction.
        if (editorText(editorRecord(item).value(QStringLiteral("name")))
                .compare(name, Qt::CaseInsensitive) == 0) {
            showRuleError(QStringLiteral("duplicate_entry_msg"));
            return;
        }
    }
    // Clears a message from an earlier attempt, which could otherwise stand beside the new rule
    // until its timer ran out.
    hideRuleError();
    list.prepend(QVariantMap{{QStringLiteral("name"), name},
                             {QStringLiteral("aliasURL"), QVariantList{name}},
                             {QStringLiteral("matchType"), selectedMatchType()}});
    setModeRules(list);
    // The marks belong to positions: everything that was loading moved one down.
    QSet<int> shifted;
    // For example {0, 2} becomes {1, 3}; position 0 is then marked for the new rule. This precedes
    // the insertion of the row so that it appears in its loading state.
    for (int p : std::as_const(m_ruleLogosLoading))
        shifted.insert(p + 1);
    m_ruleLogosLoading = shifted;
    m_ruleLogosLoading.insert(0);
    insertRuleRowAtTop();
    // Hides the popular site of the same name, if there is one.
    syncSiteRows();
    QPointer<SplitRoutingEditor> self(this);
    // The name is bound to the callback because the position 0 passed here is out of date as soon
    // as another rule goes on top.
    toolkit::spawn(fetchWebLogoWithTimeout(toolkit::readModel<LocaleModel>(this), 0, name,
                                           std::bind_front(&logoFetchedForRule, self, name)));
    m_input->clear();
    // Reports the rule at once, so it is saved without waiting for its logo. When a logo comes,
    // ruleLogoArrived() reports a second change.
    if (m_onChanged)
        m_onChanged();
}

// Finds the rule by name, since its position may have changed during the fetch: a rule added at 0
// and followed by another is found at 1. The list is read anew here, so edits made in the meantime
// are kept.
void SplitRoutingEditor::ruleLogoArrived(const QString &logo, int position, const QString &name)
{
    QVariantList list = modeRules();
    int found = -1;
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i).typeId() == QMetaType::QVariantMap &&
            editorText(list.at(i).toMap().value(QStringLiteral("name"))) == name) {
            found = i;
            break;
        }
    }
    // The mark moved with the rule when others were added or removed meanwhile.
    const int mark = found >= 0 ? found : position;
    // Removed before the row is updated, because ruleItem() takes the loading state from this set.
    m_ruleLogosLoading.remove(mark);
    // No logo means the rule itself is unchanged, so the loading state ends and no save is
    // requested.
    if (logo.isEmpty()) {
        m_ruleList->rules()->setLoading(mark, false);
        Q_EMIT rebuilt();
        return;
    }
    if (found >= 0) {
        QVariantMap rule = list.at(found).toMap();
        rule.insert(QStringLiteral("logo"), logo);
        list[found] = rule;
        setModeRules(list);
        updateRuleRow(found);
    }
    m_ruleList->rules()->setLoading(mark, false);
    Q_EMIT rebuilt();
    if (m_onChanged)
        m_onChanged();
}

// Adds the site's whole record, including aliases and a logo already known. A name that is already
// a rule, or is no configured site, changes nothing and shows no error.
void SplitRoutingEditor::addPopularSite(const QString &name)
{
    QVariantList list = modeRules();
    for (const QVariant &item : list)
        if (editorText(editorRecord(item).value(QStringLiteral("name")))
                .compare(name, Qt::CaseInsensitive) == 0)
            return;
    for (const QVariant &site : popularSitesWithLogos()) {
        if (editorText(site.toMap().value(QStringLiteral("name"))) != name)
            continue;
        list.prepend(site);
        setModeRules(list);
        // The marks move down as in addDomainRule(), but position 0 gets none: no fetch starts
        // here. If the site's logo is still on its way, keepPopularSiteLogo() puts it into the
        // rule on arrival.
        QSet<int> shifted;
        for (int p : std::as_const(m_ruleLogosLoading))
            shifted.insert(p + 1);
        m_ruleLogosLoading = shifted;
        if (m_onChanged)
            m_onChanged();
        insertRuleRowAtTop();
        syncSiteRows();
        return;
    }
}

void SplitRoutingEditor::addSiteOfRow(SplitRuleRow *row)
{
    // The key is the site's untranslated name, set by syncSiteRows(), and not the title on show.
    addPopularSite(row->key());
}

void SplitRoutingEditor::removeDomainRule(int position)
{
    QVariantList list = modeRules();
    if (position < 0 || position >= list.size())
        return;
    list.removeAt(position);
    // The list is written before the rows change, because syncSiteRows() reads it to decide which
    // sites are free. A popular site whose rule is removed becomes visible again there.
    setModeRules(list);
    if (m_onChanged)
        m_onChanged();
    removeRuleRowAt(position);
    syncSiteRows();
}

void SplitRoutingEditor::describeRule(int position)
{
    const QVariantList list = modeRules();
    if (position >= 0 && position < list.size())
        showRuleDescription(editorDescription(editorRecord(list.at(position))));
}

void SplitRoutingEditor::showRuleError(const QString &key)
{
    // Repeating the same mistake neither restarts the timer nor redraws the message. A different
    // error replaces the text and gets the full duration.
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
    // Stopping the timer matters when the error is cleared early: a leftover timeout could
    // otherwise cut short the next message.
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

// Fetches the missing logos of all popular sites at the same time. QCoro tasks start when they are
// called, so the first loop launches them and the second only waits for them to end. The rows are
// refreshed once after the last one.
QCoro::Task<void> SplitRoutingEditor::fetchPopularSiteLogos()
{
    QPointer<SplitRoutingEditor> self(this);
    const QVariantList sites = popularSitesWithLogos();
    const LocaleModel *locale = toolkit::readModel<LocaleModel>(this);
    std::vector<QCoro::Task<void>> fetches;
    for (int i = 0; i < sites.size(); ++i) {
        const QVariantMap site = sites.at(i).toMap();
        const QStringList aliases = editorAliases(site);
        // A site without aliases has no address to ask for, and one with a logo needs no request.
        if (aliases.isEmpty() || !editorText(site.value(QStringLiteral("logo"))).isEmpty())
            continue;
        m_siteLogosLoading.insert(i);
        if (i < m_siteRows.size())
            m_siteRows.at(i)->setLoading(true);
        fetches.push_back(fetchWebLogoWithTimeout(
            locale, i, aliases.first(),
            std::bind_front(&logoFetchedForSite, self, m_modeKey,
                            editorText(site.value(QStringLiteral("name"))))));
    }
    for (auto &fetch : fetches)
        co_await std::move(fetch);
    // The editor may have been deleted during the waits, so no member may be used before this
    // check.
    if (!self)
        co_return;
    syncSiteRows();
    // A site's logo is its rule's too.
    syncRuleRows();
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
    // Works on the shared rules and not on an editor, as it also runs after the editor has closed.
    const QVariant value = splitRouteRules().value(modeKey);
    if (value.typeId() != QMetaType::QVariantList)
        return;
    QVariantList list = value.toList();
    bool changed = false;
    for (QVariant &item : list) {
        if (item.typeId() != QMetaType::QVariantMap)
            continue;
        QVariantMap rule = item.toMap();
        // Only a rule without a logo takes the new one, so a logo it already has is not
        // overwritten.
        if (editorText(rule.value(QStringLiteral("name"))) == name &&
            editorText(rule.value(QStringLiteral("logo"))).isEmpty()) {
            rule.insert(QStringLiteral("logo"), logo);
            item = rule;
            changed = true;
        }
    }
    // The list is a copy, so it is written back, and only if a rule has really changed.
    if (changed)
        splitRouteRules().insert(modeKey, list);
}

} // namespace

// Stores the logo and clears the loading mark, but leaves the rows to fetchPopularSiteLogos(). An
// empty logo is not cached, so a later editor tries that site again.
void SplitRoutingEditor::storePopularSiteLogo(const QString &logo, int position)
{
    const QVariantList sites = popularSitesWithLogos();
    if (position >= 0 && position < sites.size())
        keepPopularSiteLogo(
            m_modeKey, editorText(sites.at(position).toMap().value(QStringLiteral("name"))), logo);
    m_siteLogosLoading.remove(position);
}

void SplitRoutingEditor::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The fetch waits for the first time the editor is shown and runs once per editor; hiding and
    // showing it again starts nothing.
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

// The bound editor and name come first, and the fetch supplies the logo and the position. If the
// editor is gone, the logo is dropped and the rule stays without one.
void logoFetchedForRule(QPointer<SplitRoutingEditor> editor, QString name, const QString &logo,
                        int position)
{
    if (editor)
        editor->ruleLogoArrived(logo, position, name);
}

// A logo that arrives after the editor closed is kept all the same: later editors then
// need not fetch it again.
void logoFetchedForSite(QPointer<SplitRoutingEditor> editor, QString modeKey, QString name,
                        const QString &logo, int position)
{
    if (editor)
        editor->storePopularSiteLogo(logo, position);
    else
        keepPopularSiteLogo(modeKey, name, logo);
}

} // namespace

} // namespace corvalen::app
