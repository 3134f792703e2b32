/*
 * Shows the questions of LocaleModel's store as folding tiles under their categories, with states
 * for loading, empty and failed. A load or link check ends by asking for a refresh, which sets the
 * texts and visibility and rebuilds the rows only when their signature has changed. A toggled tile
 * reports back through openChanged, and the page writes the flag into the store, so rows built
 * later start in the same state. Header and tile work out their own height for a width, and the
 * tile lays out its children without a layout object.
 */
#include "app/content/faqpage.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include "app/content/state/faq.h"
#include "app/content/state/localemodel.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/localization.h"
#include "app/foundation/remoteconfig.h"
#include "app/ui/apptheme.h"
#include "app/ui/buttonstyles.h"
#include "app/ui/htmlview.h"
#include "app/ui/linkopening.h"
#include "app/ui/pagescaffold.h"
#include "toolkit/async/spawn.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/styledbutton.h"

namespace corvalen::app {

namespace {

using Json = nlohmann::ordered_json;

constexpr char32_t kFaqChevronDown = 0xE246;
constexpr char32_t kFaqChevronUp = 0xE245;
const QString kFaqLinkKey = QStringLiteral("faq_link");

QColor faqAccent()
{
    return accentText(*brandTheme());
}

HtmlStyleTable faqCategoryStyle()
{
    HtmlStyle body;
    body.fontSizePx = 20;
    body.color = faqAccent();
    body.textAlign = Qt::AlignHCenter;
    return {{QStringLiteral("body"), body}};
}

HtmlStyleTable faqAnswerStyle()
{
    HtmlStyle body;
    body.margin = HtmlBox{0, 0, 0, 0};
    body.padding.top = 25;
    body.padding.bottom = 25;
    body.fontSizePx = 16;
    body.lineHeight = 1.38;
    return {{QStringLiteral("body"), body}};
}

// Marks the height as depending on the width, in step with the hasHeightForWidth overrides of the
// header and the tile.
QSizePolicy faqHeightForWidthPolicy()
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    return policy;
}

constexpr int kFaqDivider = 1;
constexpr int kFaqTitlePx = 15;
constexpr int kFaqHeaderLeft = 16;
constexpr int kFaqHeaderRight = 12;
constexpr int kFaqHeaderVertical = 10;
constexpr int kFaqHeaderSpacing = 8;
constexpr int kFaqChevron = 24;
// The width the title cannot use: 16 + 8 + 24 + 12 = 60, so a header 300 wide leaves 240 for text.
constexpr int kFaqHeaderChrome = kFaqHeaderLeft + kFaqHeaderSpacing + kFaqChevron + kFaqHeaderRight;
// Text drawn on the open fill, which is light under both brands.
constexpr QRgb kFaqOpenText = 0xFF212121;

} // namespace

// ---- one question

FaqQuestionHeader::FaqQuestionHeader(const QString &title, QWidget *parent)
    : QAbstractButton(parent)
{
    setText(title);
    setFont(appFont(kFaqTitlePx));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(faqHeightForWidthPolicy());
}

void FaqQuestionHeader::setOpen(bool open)
{
    if (open == m_open)
        return;
    m_open = open;
    // Only the ink and the chevron depend on the state, so a repaint is enough and the cached
    // layout stays valid.
    update();
}

int FaqQuestionHeader::textWidthFor(int width) const
{
    // At least 1, so a header narrower than its 60 pixels of chrome still gives the lines a
    // positive width.
    return qMax(1, width - kFaqHeaderChrome);
}

// Keeps a single layout and breaks it anew when the width differs from the last one asked for. The
// returned reference and m_layoutHeight both follow that last width, so use them before asking for
// another.
const QTextLayout &FaqQuestionHeader::layoutAt(int textWidth) const
{
    if (textWidth == m_layoutWidth)
        return m_layout;
    // Text, font and options reset the shaped glyphs; a new width only breaks the lines anew.
    if (!m_layoutPrepared) {
        // The left alignment is mirrored to the right under a right-to-left direction. The wrap
        // mode breaks inside a word that is wider than the line instead of letting it run out of
        // the header.
        QTextOption option(QStyle::visualAlignment(layoutDirection(), Qt::AlignLeft));
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        option.setTextDirection(layoutDirection());
        m_layout.setText(text());
        m_layout.setFont(font());
        m_layout.setTextOption(option);
        m_leading = QFontMetricsF(font()).leading();
        m_layoutPrepared = true;
    }
    // Lines apart by the font's leading, as a word-wrapped label sets them.
    qreal height = -m_leading;
    m_layout.beginLayout();
    for (QTextLine line = m_layout.createLine(); line.isValid(); line = m_layout.createLine()) {
        line.setLineWidth(textWidth);
        // Starting from minus the leading puts the first line at 0 and leaves gaps only between
        // lines: with a leading of 2 and two lines of 18, the tops are 0 and 20 and the height is
        // 38.
        height += m_leading;
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    m_layout.endLayout();
    m_layoutWidth = textWidth;
    m_layoutHeight = qMax(0, qCeil(height));
    return m_layout;
}

// Takes the taller of the wrapped title and the 24 pixel chevron and adds 10 above and below: a
// title of 38 gives 58, and a one-line title of 18 gives 44.
int FaqQuestionHeader::heightForWidth(int width) const
{
    // The page's layouts ask the same few widths (with and without the scroll bar) often.
    if (const auto it = m_heights.constFind(width); it != m_heights.cend())
        return *it;
    // Dragging a window edge asks for many widths in turn; emptying the cache at eight entries
    // keeps it small.
    if (m_heights.size() >= 8)
        m_heights.clear();
    // Called for its side effect, which is to bring m_layoutHeight to this width.
    layoutAt(textWidthFor(width));
    const int height = qMax(m_layoutHeight, kFaqChevron) + 2 * kFaqHeaderVertical;
    m_heights.insert(width, height);
    return height;
}

QSize FaqQuestionHeader::sizeHint() const
{
    // Wide enough for some eighty characters a line, as a wrapped label would ask.
    const int width = kFaqHeaderChrome + 80 * QFontMetrics(font()).averageCharWidth();
    return {width, heightForWidth(width)};
}

QSize FaqQuestionHeader::minimumSizeHint() const
{
    // Room for one average character, so a narrow page can still shrink the header and let the
    // title wrap.
    return {kFaqHeaderChrome + QFontMetrics(font()).averageCharWidth(),
            kFaqChevron + 2 * kFaqHeaderVertical};
}

void FaqQuestionHeader::changeEvent(QEvent *event)
{
    // Font and direction are built into the layout and the heights, so all three caches go
    // together. A width of -1 never equals a text width, which is at least 1, so the next request
    // lays out again.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::LayoutDirectionChange) {
        m_layoutPrepared = false;
        m_layoutWidth = -1;
        m_heights.clear();
        updateGeometry();
    }
    QAbstractButton::changeEvent(event);
}

// Paints no background, so the tile's open fill shows through behind the title.
void FaqQuestionHeader::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QColor ink =
        m_open ? QColor::fromRgba(kFaqOpenText) : palette().color(QPalette::WindowText);
    const int textWidth = textWidthFor(width());
    // Asked for again before drawing, because a height query for another width may have rebroken
    // the layout and changed m_layoutHeight.
    const QTextLayout &title = layoutAt(textWidth);
    const int rowHeight = height() - 2 * kFaqHeaderVertical;
    // Both rectangles are computed left to right and then mirrored if needed. At a width of 300
    // the text starts at 16 and the chevron at 264; right to left they start at 44 and 12.
    const QRect text = QStyle::visualRect(
        layoutDirection(), rect(), QRect(kFaqHeaderLeft, kFaqHeaderVertical, textWidth, rowHeight));
    const QRect chevron = QStyle::visualRect(
        layoutDirection(), rect(),
        QRect(width() - kFaqHeaderRight - kFaqChevron,
              kFaqHeaderVertical + (rowHeight - kFaqChevron) / 2, kFaqChevron, kFaqChevron));
    p.setPen(ink);
    title.draw(&p, QPointF(text.left(), text.top() + (rowHeight - m_layoutHeight) / 2));
    toolkit::paintMaterialIcon(p, chevron, m_open ? kFaqChevronUp : kFaqChevronDown, ink);
}

// Works on its own copy of the record, so a toggle reaches the page's store only through
// openChanged.
FaqQuestionTile::FaqQuestionTile(nlohmann::ordered_json record, QWidget *parent)
    : QWidget(parent)
    , m_record(std::move(record))
{
    setObjectName(QStringLiteral("faqQuestion"));
    setSizePolicy(faqHeightForWidthPolicy());
    m_header = new FaqQuestionHeader(title(), this);
    m_header->setObjectName(QStringLiteral("faqQuestionHeader"));
    connect(m_header, &QAbstractButton::clicked, this, [this]() { setOpen(!m_open); });

    // Nothing can be connected to openChanged yet, so restoring an open question does not write
    // back to the store.
    if (faqExpanded(m_record))
        setOpen(true);
}

QString FaqQuestionTile::title() const
{
    return faqText(m_record, "title");
}

void FaqQuestionTile::setOpen(bool open)
{
    if (open == m_open)
        return;
    m_open = open;
    if (m_open && !m_content)
        buildContent();
    // A child created under a parent that is already visible stays hidden until it is shown
    // explicitly.
    if (m_content)
        m_content->setVisible(m_open);
    m_header->setOpen(m_open);
    updateGeometry();
    // Qt lays out the shown ancestors at once when a child is shown into a layout; the tile
    // has none to start that walk, so it does it, and the next frame has the new height.
    for (QWidget *w = parentWidget(); w && w->isVisible() && w->layout(); w = w->parentWidget()) {
        w->layout()->activate();
        // Stops after the window's own layout, since a parent beyond it belongs to another window.
        if (w->isWindow())
            break;
    }
    // Needed when the walk left the tile's size as it was: no resizeEvent comes then, and a newly
    // built answer would have no place.
    placeChildren();
    update();
    // Emitted last, so listeners find the state, the children and the geometry already settled.
    Q_EMIT openChanged(m_open);
}

// Adds the divider, the header and, while open, the answer: with a header of 44 and an answer of
// 200, the tile is 45 closed and 245 open.
int FaqQuestionTile::heightForWidth(int width) const
{
    int height = kFaqDivider + m_header->heightForWidth(width);
    if (m_open && m_content) {
        const int content = m_content->heightForWidth(width);
        // A negative result means the content's height does not depend on its width, so its size
        // hint is used.
        height += content >= 0 ? content : m_content->sizeHint().height();
    }
    return height;
}

QSize FaqQuestionTile::sizeHint() const
{
    const int width = m_header->sizeHint().width();
    return {width, heightForWidth(width)};
}

QSize FaqQuestionTile::minimumSizeHint() const
{
    QSize size = m_header->minimumSizeHint() + QSize(0, kFaqDivider);
    if (m_open && m_content)
        size.rheight() += m_content->minimumSizeHint().height();
    return size;
}

bool FaqQuestionTile::event(QEvent *event)
{
    // The answer's layout changed (a picture arrived): the tile has no layout of its own to
    // pass that on, so it asks its parent for a new height and places its children again.
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        placeChildren();
    }
    return QWidget::event(event);
}

void FaqQuestionTile::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeChildren();
}

// Leaves the top pixel row free for the divider, gives the header its full height and the answer
// what remains, never less than 0. At a height of 245 with a header of 44, the answer gets 200.
void FaqQuestionTile::placeChildren()
{
    const int headerHeight = m_header->heightForWidth(width());
    m_header->setGeometry(0, kFaqDivider, width(), headerHeight);
    if (m_content)
        m_content->setGeometry(0, kFaqDivider + headerHeight, width(),
                               qMax(0, height() - kFaqDivider - headerHeight));
}

// Runs at most once per tile, since setOpen calls it only while m_content is null; later toggles
// just show or hide the result.
void FaqQuestionTile::buildContent()
{
    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("faqAnswerBox"));
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(16, 0, 16, 0);
    column->setSpacing(0);
    m_answer = new HtmlView(faqAnswerHtml(m_record), faqAnswerStyle());
    m_answer->setObjectName(QStringLiteral("faqAnswer"));
    column->addWidget(m_answer);
    // The links are optional: a missing or non-array field adds no buttons, and an entry that is
    // no object or has no title is passed over.
    const auto links = m_record.find("field_links");
    if (links != m_record.end() && links->is_array()) {
        for (const Json &link : *links) {
            if (!link.is_object())
                continue;
            const QString text = faqText(link, "title");
            if (text.isEmpty())
                continue;
            const QString uri = faqText(link, "uri");
            auto *button = new toolkit::StyledButton(text);
            button->setObjectName(QStringLiteral("faqLink"));
            button->setButtonStyle(secondaryButtonStyle(*brandTheme()));
            button->setMinimumSize(50, 50);
            auto *box = new QHBoxLayout;
            box->setContentsMargins(8, 8, 8, 8);
            box->addWidget(button);
            // Joining the column makes m_content the parent of the button, which was created
            // without one.
            column->addLayout(box);
            m_links.append(button);
            // The address is captured by value, because the loop's variables are gone when the
            // button is clicked.
            connect(button, &QAbstractButton::clicked, this, [this, uri]() {
                const QString type = QStringLiteral("launch_url_faq");
                toolkit::spawn(openLink(uri, false, {}, type, this));
            });
        }
    }
}

void FaqQuestionTile::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(QRect(0, 0, width(), kFaqDivider), QColor(0xE0, 0xE0, 0xE0));
    if (!m_open)
        return;
    // Starts one pixel down, so the fill does not cover the divider drawn above.
    p.fillRect(
        rect().adjusted(0, kFaqDivider, 0, 0),
        QColor::fromRgba(brandTheme()->isSecondBrand() ? kFaqOpenSecondBrand : kFaqOpenProduct));
}

// ---- page

FaqPage::FaqPage(const QVariantMap &arguments, QWidget *parent)
    : toolkit::Page(parent)
{
    setObjectName(QStringLiteral("faq"));
    // An absent title leaves m_title unset and opens nothing. An empty title is set, and together
    // with "contain" it matches every question.
    if (arguments.contains(QStringLiteral("title")))
        m_title = arguments.value(QStringLiteral("title")).toString();
    m_contain = arguments.value(QStringLiteral("contain")).toBool();

    auto *content = new QWidget;
    auto *outer = new QVBoxLayout(content);
    outer->setContentsMargins(5, 10, 5, 10);
    outer->setSpacing(0);

    m_progress = new QProgressBar;
    m_progress->setObjectName(QStringLiteral("faqProgress"));
    // An empty range makes the bar a busy indicator without a percentage.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(3);
    outer->addWidget(m_progress);

    m_moreRow = new QWidget;
    auto *moreRow = new QHBoxLayout(m_moreRow);
    moreRow->setContentsMargins(0, 0, 0, 0);
    m_more = new toolkit::StyledButton;
    m_more->setObjectName(QStringLiteral("faqMore"));
    m_more->setButtonStyle(textButtonStyle(*brandTheme(), faqAccent()));
    m_more->setMinimumHeight(35);
    moreRow->addStretch(1);
    moreRow->addWidget(m_more);
    outer->addWidget(m_moreRow);
    // The address is read at the click and not kept from askFaqLink, so the current configuration
    // value is opened.
    connect(m_more, &QAbstractButton::clicked, this, [this]() {
        const QString type = QStringLiteral("launch_url_faq_more");
        toolkit::spawn(openLink(RemoteConfig::shared().value(kFaqLinkKey), false, {}, type, this));
    });

    m_empty = new QWidget;
    auto *empty = new QVBoxLayout(m_empty);
    empty->setContentsMargins(0, 0, 0, 0);
    empty->setSpacing(0);
    m_emptyLabel = new QLabel;
    m_emptyLabel->setObjectName(QStringLiteral("faqEmpty"));
    m_emptyLabel->setAlignment(Qt::AlignCenter);
    m_emptyLabel->setFont(appFont(14));
    m_emptyLabel->setWordWrap(true);
    m_refresh = new toolkit::StyledButton;
    m_refresh->setObjectName(QStringLiteral("faqRefresh"));
    m_refresh->setButtonStyle(textButtonStyle(*brandTheme(), faqAccent()));
    m_refresh->setMinimumHeight(35);
    empty->addWidget(m_emptyLabel);
    empty->addSpacing(20);
    empty->addWidget(m_refresh, 0, Qt::AlignHCenter);
    outer->addWidget(m_empty);
    // One button serves as both refresh and retry; only its text differs, and either way the load
    // is forced.
    connect(m_refresh, &QAbstractButton::clicked, this,
            [this]() { toolkit::spawn(runFaqLoad(true)); });

    m_list = new QWidget;
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(0);
    outer->addWidget(m_list);
    // Takes the spare height, so a short list stays at the top of the page.
    outer->addStretch(1);

    PageScaffoldOptions o;
    o.title = translate(QStringLiteral("faq_title"));
    m_scaffold = PageScaffold::fill(this, scrollingPageBody(content), std::move(o));
}

// The two tasks run independently and may end in either order; each asks for its own refresh.
void FaqPage::setUp()
{
    toolkit::spawn(runFaqLoad(false));
    toolkit::spawn(askFaqLink());
}

// No pointer to the model is kept: the methods below read it anew and handle null.
void FaqPage::dependenciesChanged()
{
    watch<LocaleModel>();
}

QCoro::Task<void> FaqPage::runFaqLoad(bool force)
{
    QPointer<FaqPage> self(this);
    LocaleModel *locale = read<LocaleModel>();
    // Numbers the loads so that only the newest one ends the loading state. If load 1 returns
    // after a click has started load 2, it finds 2 here and leaves, and the bar runs on.
    const int serial = ++m_loadSerial;
    m_loading = true;
    markNeedsRefresh();
    if (locale)
        co_await locale->loadFaq(force);
    // The page may have been destroyed during the wait, so self is tested before any member is
    // touched.
    if (!self || serial != self->m_loadSerial)
        co_return;
    self->m_loading = false;
    // Done once, so a later refresh does not undo the questions the user has opened or closed. It
    // comes before the refresh request, so the rows are built with the new flags.
    if (!self->m_loadedOnce) {
        self->m_loadedOnce = true;
        self->applyOpenArguments();
    }
    self->markNeedsRefresh();
}

QCoro::Task<void> FaqPage::askFaqLink()
{
    QPointer<FaqPage> self(this);
    const QString address = RemoteConfig::shared().value(kFaqLinkKey);
    bool can = false;
    // Without an address the answer stays false, which keeps the "more" row hidden.
    if (!address.isEmpty())
        can = co_await canOpenLink(address);
    if (!self)
        co_return;
    self->m_faqLinkUsable = can;
    self->markNeedsRefresh();
}

// Rewrites the open flag of each question in the current language, so flags left from an earlier
// visit are dropped too. The title "Sign in" opens "sign in" but not "How to sign in"; with
// "contain" it opens both.
void FaqPage::applyOpenArguments()
{
    LocaleModel *locale = read<LocaleModel>();
    if (!locale)
        return;
    const QString wanted = m_title.value_or(QString()).toLower();
    for (FaqCategory &category : locale->faq(locale->currentLanguage())) {
        for (Json &record : category.records) {
            const QString title = faqText(record, "title").toLower();
            const bool open = m_title && (m_contain ? title.contains(wanted) : title == wanted);
            if (open)
                record["expanded"] = true;
            else
                record.erase("expanded");
        }
    }
    // The flags are not part of the signature, so it is cleared to force a rebuild; a real
    // signature is never empty, as it holds at least a line break and the accent.
    m_shownSignature.clear();
}

void FaqPage::refresh()
{
    m_scaffold->setTitle(translate(QStringLiteral("faq_title")));
    m_progress->setVisible(m_loading);
    // The empty default pairs with the isEmpty test below: without a wording the whole row is
    // hidden.
    TranslateOptions optional;
    optional.defaultText = QString();
    const QString more = translate(QStringLiteral("faq_more"), optional);
    m_more->setText(more);
    m_moreRow->setVisible(!m_loading && m_faqLinkUsable && !more.isEmpty());
    LocaleModel *locale = read<LocaleModel>();
    const bool none = !locale || locale->faq(locale->currentLanguage()).isEmpty();
    // Nothing to show because the load failed: what failed and why, and the button tries again.
    const std::optional<QString> failure =
        locale ? locale->faqLoadError(locale->currentLanguage()) : std::nullopt;
    // The failure is told only when there is nothing to show; a failed reload that still has
    // questions leaves them standing without a message.
    if (none && failure) {
        m_emptyLabel->setText(translate(QStringLiteral("faq_load_failed")) + QLatin1Char('\n') +
                              *failure);
        m_refresh->setText(translate(QStringLiteral("load_retry")));
    } else {
        m_emptyLabel->setText(translate(QStringLiteral("empty_content")));
        m_refresh->setText(translate(QStringLiteral("refresh")));
    }
    // Hidden during a load, so the page does not claim to be empty before the answer is in.
    m_empty->setVisible(!m_loading && none);
    rebuildQuestions();
}

void FaqPage::rebuildQuestions()
{
    LocaleModel *locale = read<LocaleModel>();
    const QString language = locale ? locale->currentLanguage() : QString();
    const FaqCategories categories = locale ? locale->faq(language) : FaqCategories();
    // What the list shows; the open flags are the tiles' own once built.
    QString signature = language + QLatin1Char('\n') + QString::number(brandTheme()->accent());
    // Language "en" with a category "Billing" holding question 12, "How to pay", gives "en", the
    // accent, "Billing", a tab and "12How to pay". The accent counts because the rows take their
    // colours when built. Anything else the rows must follow has to be added here.
    for (const FaqCategory &category : categories) {
        signature += QLatin1Char('\n') + category.name;
        for (const Json &record : category.records)
            signature += QLatin1Char('\t') + faqText(record, "nid") + faqText(record, "title");
    }
    // Keeping the rows preserves the built answers and spares a layout on refreshes that change
    // only the texts around the list.
    if (signature == m_shownSignature)
        return;
    m_shownSignature = signature;

    // The rows go into a column out of the tree, which is shown once with all of them: a
    // row added to a shown list is shown on its own, and each such show lays out the whole
    // list again.
    auto *column = new QWidget;
    auto *rows = new QVBoxLayout(column);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    m_categoryViews.clear();
    m_questions.clear();
    for (int c = 0; c < categories.size(); ++c) {
        // The view takes HTML, so the plain name is escaped; an ampersand or angle bracket in it
        // then shows as typed.
        auto *name = new HtmlView(categories[c].name.toHtmlEscaped(), faqCategoryStyle());
        name->setObjectName(QStringLiteral("faqCategory"));
        rows->addWidget(name);
        m_categoryViews.append(name);
        rows->addSpacing(10);
        for (int i = 0; i < categories[c].records.size(); ++i) {
            auto *tile = new FaqQuestionTile(categories[c].records[i]);
            // Captures positions, not references into the local copy of the categories, which ends
            // with this method.
            connect(tile, &FaqQuestionTile::openChanged, this,
                    [this, c, i](bool open) { questionToggled(c, i, open); });
            rows->addWidget(tile);
            m_questions.append(tile);
        }
        rows->addSpacing(20);
    }
    if (m_column) {
        m_listLayout->removeWidget(m_column);
        // Hidden at once so it cannot show beside the new column, and deleted later so a row still
        // handling an event can finish.
        m_column->hide();
        m_column->deleteLater();
    }
    m_column = column;
    m_listLayout->addWidget(m_column);
}

void FaqPage::questionToggled(int category, int index, bool open)
{
    LocaleModel *locale = read<LocaleModel>();
    if (!locale)
        return;
    // Must be a reference, since the flag has to land in the store itself and not in a copy.
    FaqCategories &categories = locale->faq(locale->currentLanguage());
    // The store may have changed since the rows were built, so positions beyond its present size
    // are ignored.
    if (category >= categories.size() || index >= categories[category].records.size())
        return;
    Json &record = categories[category].records[index];
    // A closed question has no "expanded" key at all, the same form applyOpenArguments leaves.
    if (open)
        record["expanded"] = true;
    else
        record.erase("expanded");
}

} // namespace corvalen::app
