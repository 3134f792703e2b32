#include "app/content/faqpage.h"

#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/content/faq.h"
#include "app/content/htmlview.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/localization.h"
#include "app/foundation/remoteconfig.h"
#include "app/shell/apptheme.h"
#include "app/shell/buttonstyles.h"
#include "app/shell/linkopening.h"
#include "app/shell/localemodel.h"
#include "app/shell/pagescaffold.h"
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
    return QColor::fromRgba(brandTheme()->accent());
}

QFont faqFont(int pixelSize)
{
    QFont f;
    f.setFamilies(appFontFamilies());
    f.setPixelSize(pixelSize);
    return f;
}

HtmlStyleTable faqCategoryStyle()
{
    HtmlStyle body;
    body.fontSizeEm = 1.25; // 20 px over the view's 16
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
    body.fontSizeEm = 1.0;
    body.lineHeight = 1.38;
    return {{QStringLiteral("body"), body}};
}

// The header of a tile: a button drawn by its children (title, chevron).
class FaqTileHeader final : public QAbstractButton {
public:
    using QAbstractButton::QAbstractButton;

protected:
    void paintEvent(QPaintEvent *) override {}
};

QWidget *faqGap(int height)
{
    auto *gap = new QWidget;
    gap->setFixedHeight(height);
    return gap;
}

} // namespace

// ---- one question

// A wrapped title measured once per width: the page's nested layouts ask every row's
// height for the same few widths many times, and each plain QLabel answer shapes the text
// anew.
class FaqTitleLabel final : public QLabel {
public:
    explicit FaqTitleLabel(const QString &text) : QLabel(text) { setWordWrap(true); }

    int heightForWidth(int width) const override
    {
        if (text() != m_text || font() != m_font) {
            m_heights.clear();
            m_text = text();
            m_font = font();
        }
        if (const auto it = m_heights.constFind(width); it != m_heights.cend())
            return *it;
        // A handful of widths at most (with and without the scroll bar, while resizing).
        if (m_heights.size() >= 8)
            m_heights.clear();
        const int height = QLabel::heightForWidth(width);
        m_heights.insert(width, height);
        return height;
    }

protected:
    void changeEvent(QEvent *event) override
    {
        // A style sheet can change the margins or the font without changing the text.
        if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange)
            m_heights.clear();
        QLabel::changeEvent(event);
    }

private:
    mutable QHash<int, int> m_heights;
    mutable QString m_text;
    mutable QFont m_font;
};

FaqQuestionTile::FaqQuestionTile(nlohmann::ordered_json record, QWidget *parent)
    : QWidget(parent)
    , m_record(std::move(record))
{
    setObjectName(QStringLiteral("faqQuestion"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    m_header = new FaqTileHeader;
    m_header->setObjectName(QStringLiteral("faqQuestionHeader"));
    m_header->setCursor(Qt::PointingHandCursor);
    m_header->setText(title());
    auto *row = new QHBoxLayout(m_header);
    row->setContentsMargins(16, 10, 12, 10);
    row->setSpacing(8);
    m_titleLabel = new FaqTitleLabel(title());
    m_titleLabel->setFont(faqFont(15));
    m_titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_chevron = new toolkit::IconView(kFaqChevronDown, 24, palette().color(QPalette::WindowText));
    m_chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_titleLabel, 1);
    row->addWidget(m_chevron, 0, Qt::AlignVCenter);
    outer->addWidget(m_header);
    connect(m_header, &QAbstractButton::clicked, this, [this]() { setOpen(!m_open); });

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
    if (m_content)
        m_content->setVisible(m_open);
    m_chevron->setCodePoint(m_open ? kFaqChevronUp : kFaqChevronDown);
    // The open fill is light under both brands: dark text on it, the page's colour elsewhere.
    const QColor text = m_open ? QColor(0x21, 0x21, 0x21) : palette().color(QPalette::WindowText);
    // The app's style sheet colours labels, so the open colour goes through a sheet too.
    m_titleLabel->setStyleSheet(m_open ? QStringLiteral("color: #212121") : QString());
    m_chevron->setColor(text);
    update();
    Q_EMIT openChanged(m_open);
}

void FaqQuestionTile::buildContent()
{
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("faqAnswerBox"));
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(16, 0, 16, 0);
    column->setSpacing(0);
    m_answer = new HtmlView(faqAnswerHtml(m_record), faqAnswerStyle());
    m_answer->setObjectName(QStringLiteral("faqAnswer"));
    column->addWidget(m_answer);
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
            column->addLayout(box);
            m_links.append(button);
            connect(button, &QAbstractButton::clicked, this, [this, uri]() {
                const QString type = QStringLiteral("launch_url_faq");
                toolkit::spawn(openLink(uri, false, {}, type, this));
            });
        }
    }
    layout()->addWidget(m_content);
}

void FaqQuestionTile::paintEvent(QPaintEvent *)
{
    if (!m_open)
        return;
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(brandTheme()->isSecondBrand() ? kFaqOpenSecondBrand : kFaqOpenProduct));
}

// ---- page

FaqPage::FaqPage(const QVariantMap &arguments, QWidget *parent)
    : toolkit::Page(parent)
{
    setObjectName(QStringLiteral("faq"));
    if (arguments.contains(QStringLiteral("title")))
        m_title = arguments.value(QStringLiteral("title")).toString();
    m_contain = arguments.value(QStringLiteral("contain")).toBool();

    auto *content = new QWidget;
    auto *outer = new QVBoxLayout(content);
    outer->setContentsMargins(5, 10, 5, 10);
    outer->setSpacing(0);

    m_progress = new QProgressBar;
    m_progress->setObjectName(QStringLiteral("faqProgress"));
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
    m_emptyLabel->setFont(faqFont(14));
    m_refresh = new toolkit::StyledButton;
    m_refresh->setObjectName(QStringLiteral("faqRefresh"));
    m_refresh->setButtonStyle(textButtonStyle(*brandTheme(), faqAccent()));
    m_refresh->setMinimumHeight(35);
    empty->addWidget(m_emptyLabel);
    empty->addWidget(faqGap(20));
    empty->addWidget(m_refresh, 0, Qt::AlignHCenter);
    outer->addWidget(m_empty);
    connect(m_refresh, &QAbstractButton::clicked, this, [this]() { toolkit::spawn(runFaqLoad(true)); });

    m_list = new QWidget;
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(0);
    outer->addWidget(m_list);
    outer->addStretch(1);

    PageScaffoldOptions o;
    o.title = translate(QStringLiteral("faq_title"));
    m_scaffold = PageScaffold::fill(this, scrollingPageBody(content), std::move(o));
}

void FaqPage::setUp()
{
    toolkit::spawn(runFaqLoad(false));
    toolkit::spawn(askFaqLink());
}

void FaqPage::dependenciesChanged()
{
    watch<LocaleModel>();
}

QCoro::Task<void> FaqPage::runFaqLoad(bool force)
{
    QPointer<FaqPage> self(this);
    LocaleModel *locale = read<LocaleModel>();
    const int serial = ++m_loadSerial;
    m_loading = true;
    markNeedsRefresh();
    if (locale)
        co_await locale->loadFaq(force);
    if (!self || serial != self->m_loadSerial)
        co_return;
    self->m_loading = false;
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
    if (!address.isEmpty())
        can = co_await canOpenLink(address);
    if (!self)
        co_return;
    self->m_faqLinkUsable = can;
    self->markNeedsRefresh();
}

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
    m_shownSignature.clear();
}

void FaqPage::refresh()
{
    m_scaffold->setTitle(translate(QStringLiteral("faq_title")));
    m_progress->setVisible(m_loading);
    TranslateOptions optional;
    optional.defaultText = QString();
    const QString more = translate(QStringLiteral("faq_more"), optional);
    m_more->setText(more);
    m_moreRow->setVisible(!m_loading && m_faqLinkUsable && !more.isEmpty());
    LocaleModel *locale = read<LocaleModel>();
    const bool none = !locale || locale->faq(locale->currentLanguage()).isEmpty();
    m_emptyLabel->setText(translate(QStringLiteral("empty_content")));
    m_refresh->setText(translate(QStringLiteral("refresh")));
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
    for (const FaqCategory &category : categories) {
        signature += QLatin1Char('\n') + category.name;
        for (const Json &record : category.records)
            signature += QLatin1Char('\t') + faqText(record, "nid") + faqText(record, "title");
    }
    if (signature == m_shownSignature)
        return;
    m_shownSignature = signature;

    for (QWidget *old : m_list->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        old->deleteLater();
    while (QLayoutItem *item = m_listLayout->takeAt(0))
        delete item;
    m_categoryViews.clear();
    m_questions.clear();
    for (int c = 0; c < categories.size(); ++c) {
        auto *name = new HtmlView(categories[c].name.toHtmlEscaped(), faqCategoryStyle());
        name->setObjectName(QStringLiteral("faqCategory"));
        m_listLayout->addWidget(name);
        m_categoryViews.append(name);
        m_listLayout->addWidget(faqGap(10));
        for (int i = 0; i < categories[c].records.size(); ++i) {
            auto *divider = new QWidget;
            divider->setFixedHeight(1);
            divider->setAutoFillBackground(true);
            QPalette line = divider->palette();
            line.setColor(QPalette::Window, QColor(0xE0, 0xE0, 0xE0));
            divider->setPalette(line);
            m_listLayout->addWidget(divider);
            auto *tile = new FaqQuestionTile(categories[c].records[i]);
            connect(tile, &FaqQuestionTile::openChanged, this,
                    [this, c, i](bool open) { questionToggled(c, i, open); });
            m_listLayout->addWidget(tile);
            m_questions.append(tile);
        }
        m_listLayout->addWidget(faqGap(20));
    }
}

void FaqPage::questionToggled(int category, int index, bool open)
{
    LocaleModel *locale = read<LocaleModel>();
    if (!locale)
        return;
    FaqCategories &categories = locale->faq(locale->currentLanguage());
    if (category >= categories.size() || index >= categories[category].records.size())
        return;
    Json &record = categories[category].records[index];
    if (open)
        record["expanded"] = true;
    else
        record.erase("expanded");
}

} // namespace corvalen::app
