/*
 * Loads the top sites of a language, files them by category and shows them on a page that can
 * close itself. loadTopSites gets raw records from the throttled fetch, fileTopSites normalises
 * them into the store behind topSitesByLanguage, and the model's listeners are then notified;
 * TopSitesPage reads that store again on each refresh. The page's handlers change members and call
 * markNeedsRefresh, leaving refresh to bring the widgets in line. The featured category appears as
 * a grid of small tiles, any other as a column of cards. Coroutines that touch a widget after a
 * suspension check a QPointer first.
 */
#include "app/content/topsites.h"

#include <algorithm>
#include <cmath>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "app/content/adview.h"
#include "app/content/state/adselection.h"
#include "app/content/state/imageloader.h"
#include "app/content/state/localemodel.h"
#include "app/content/state/webcontents.h"
#include "app/foundation/analyticsservice.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/localization.h"
#include "app/foundation/navigation.h"
#include "app/foundation/remoteconfig.h"
#include "app/service/apiclient.h"
#include "app/ui/apptheme.h"
#include "app/ui/buttonstyles.h"
#include "app/ui/htmlview.h"
#include "app/ui/linkopening.h"
#include "app/ui/pagescaffold.h"
#include "toolkit/async/spawn.h"
#include "toolkit/locator/servicelocator.h"
#include "toolkit/ui/accessibility.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/progressindicator.h"
#include "toolkit/ui/styledbutton.h"
#include "toolkit/ui/textlabel.h"

namespace corvalen::app {

namespace {

using Json = nlohmann::ordered_json;

// The in-progress check, the due check and the fetch in loadTopSites share this key; they must
// agree for the throttling to work.
const QString kTopSitesThrottleKey = QStringLiteral("top_sites");
const QString kShowSitesOnConnectKey = QStringLiteral("showSitesOnConnect");
const QString kSitesStayOpenKey = QStringLiteral("sitesStayOpen");
const QString kTopSitesAdRegion = QStringLiteral("top_sites_header");
constexpr int kTopSitesGridGap = 8;
constexpr int kTopSitesLineGap = 16;
constexpr int kTopSitesLogoHeight = 40;
constexpr int kTopSitesCardLogoWidth = 50;
constexpr int kTopSitesColumnMin = 105;
constexpr std::chrono::milliseconds kTopSitesAdRetry{500};

// Empty outside tests, which makes topSitesTick fall back to one second.
std::optional<std::chrono::milliseconds> &topSitesTickOverride()
{
    static std::optional<std::chrono::milliseconds> tick;
    return tick;
}

// One flag for all languages, raised only around the fetch itself in loadTopSites; a load that is
// skipped leaves it untouched.
bool &topSitesLoadRunning()
{
    static bool running = false;
    return running;
}

// A missing member, null, an array or an object gives empty text. Other values keep their JSON
// spelling, so 7 gives "7" and true gives "true".
QString topSiteText(const Json &record, const char *key)
{
    const auto it = record.find(key);
    if (it == record.end() || it->is_null())
        return {};
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    if (it->is_array() || it->is_object())
        return {};
    return QString::fromStdString(it->dump());
}

// On for the boolean true, the number 1 and the texts "true", "1" and "on" in any letter case.
// Spaces are not trimmed, so " on" counts as off.
bool topSiteSwitchOn(const Json &record, const char *key)
{
    const QString t = topSiteText(record, key).toLower();
    return t == QLatin1String("true") || t == QLatin1String("1") || t == QLatin1String("on");
}

QColor topSitesAccent()
{
    return QColor::fromRgba(brandTheme()->accent());
}

QFont topSitesFont(int pixelSize, bool bold = false)
{
    QFont f;
    f.setFamilies(appFontFamilies());
    // Qt refuses a pixel size of zero, which a grid tile of width 2 would ask for: 0.18 * 2 rounds
    // to 0.
    f.setPixelSize(std::max(1, pixelSize));
    f.setBold(bold);
    return f;
}

// The empty default leaves a missing translation as empty text, which updateTexts takes as the
// sign to hide the "more" button.
QString topSitesOptionalText(const QString &key)
{
    TranslateOptions t;
    t.defaultText = QString();
    return translate(key, t);
}

// One category tab: the name in size 12, the selected one in the accent with a 2-wide bar
// on its right side.
class TopSitesTab final : public QAbstractButton {
public:
    TopSitesTab(const QString &name, QWidget *parent)
        : QAbstractButton(parent)
    {
        TranslateOptions t;
        // A category without a translation shows its own name.
        t.defaultText = name;
        setText(translate(QStringLiteral("category_") + name, t));
        // Built from the untranslated name, so that rebuildContent can match a new tab with the
        // one that had the focus.
        setObjectName(QStringLiteral("topSitesTab_") + name);
        setCheckable(true);
        // One category of several: tabs to assistive tools, the arrow keys move the choice.
        setAutoExclusive(true);
        toolkit::setAccessibleRole(this, QAccessible::PageTab);
        setCursor(Qt::PointingHandCursor);
        setFont(topSitesFont(12));
    }
    Qt::Alignment alignment = Qt::AlignRight;

    QSize sizeHint() const override
    {
        // The extra 24 cover the 8 on the left and 12 on the right that paintEvent leaves free,
        // with 4 to spare.
        return {QFontMetrics(font()).horizontalAdvance(text()) + 24, 40};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const QColor color =
            isChecked() ? accentText(*brandTheme()) : palette().color(QPalette::WindowText);
        p.setPen(color);
        p.setFont(font());
        p.drawText(rect().adjusted(8, 0, -12, 0), int(alignment | Qt::AlignVCenter), text());
        // A child paints after its parent, so this bar lies over the column's grey line.
        if (isChecked())
            p.fillRect(QRect(width() - 2, 0, 2, height()), color);
    }
};

// The category column: tabs stacked, a grey line along its right edge.
class TopSitesColumn final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(QRect(width() - 1, 0, 1, height()), QColor(0xBD, 0xBD, 0xBD));
    }
};

// A configured value that is not recognised ends as right-aligned, the same as the default.
Qt::Alignment topSitesCategoryAlignment()
{
    const QString a = RemoteConfig::shared().value(QStringLiteral("top_sites_categories_align"),
                                                   QStringLiteral("right"));
    if (a == QLatin1String("left") || a == QLatin1String("start"))
        return Qt::AlignLeft;
    if (a == QLatin1String("center"))
        return Qt::AlignHCenter;
    if (a == QLatin1String("justify"))
        return Qt::AlignJustify;
    return Qt::AlignRight;
}

// Starts loading the first n logos of each category, so n = 3 with four categories means up to
// twelve loads. A setting that is not a number, or is zero or less, turns this off.
void precacheTopSiteLogos(const TopSiteCategories &sites)
{
    bool ok = false;
    const int n = RemoteConfig::shared()
                      .value(QStringLiteral("top_sites_precache_images"))
                      .trimmed()
                      .toInt(&ok);
    if (!ok || n <= 0)
        return;
    // The widget is only tested for presence: without a current navigator context no load is
    // started.
    const QWidget *context = navigatorKey().currentContext();
    if (!context)
        return;
    for (const QString &category : sites.order) {
        const QList<Json> &entries = sites.lists[category];
        for (int i = 0; i < std::min<int>(n, entries.size()); ++i) {
            const QString logo = topSiteText(entries[i], "field_logo");
            if (!logo.isEmpty())
                toolkit::spawn(NetworkImageLoader::shared().precache(QUrl(logo)));
        }
    }
}

} // namespace

// Lives as long as the process. The page reads it through value(), which hands out a copy, so a
// later insert does not disturb a rebuild that is under way.
QHash<QString, TopSiteCategories> &topSitesByLanguage()
{
    static QHash<QString, TopSiteCategories> store;
    return store;
}

// Builds the entry the tiles read from a copy of the raw record; members not named below pass
// through unchanged. A record that is not an object, or that the content filters reject, gives no
// entry.
std::optional<nlohmann::ordered_json> normaliseTopSite(const nlohmann::ordered_json &raw)
{
    if (!raw.is_object())
        return std::nullopt;
    ContentRecord record{raw};
    ContentFilters filters;
    // Top sites skip the version-range filter; the other filter settings keep their defaults.
    filters.versionRange = false;
    if (!passesContentFilters(record, filters))
        return std::nullopt;
    Json out = raw;
    out["title"] = htmlToPlainText(record.text("title")).toStdString();
    const auto links = raw.find("field_links");
    if (links != raw.end() && links->is_string()) {
        // Several links may be joined by bars and the first one wins: "A|B" gives "A", and text
        // without a bar is used whole.
        const QString first =
            QString::fromStdString(links->get<std::string>()).section(QLatin1Char('|'), 0, 0);
        out["field_links"] = rewriteWebContentLinks(first, false, true).toStdString();
    } else {
        // topSiteText reads null as empty text, so the entry becomes a tile that opens nothing.
        out["field_links"] = nullptr;
    }
    for (const auto &[key, html, official] :
         {std::tuple{"field_logo", false, false}, std::tuple{"body", true, true}}) {
        // A member the record lacks stays absent, while one that cannot be rewritten becomes null.
        // The logo is rewritten with both flags off, the body with both on.
        if (const auto it = raw.find(key); it != raw.end()) {
            const std::optional<QString> v = rewriteWebContentLinks(*it, html, official);
            out[key] = v ? Json(v->toStdString()) : Json(nullptr);
        }
    }
    return out;
}

// Works on the raw record. With "promote" on and a "field_category" of "News| Sport |", the result
// is the featured category, "News" and "Sport": parts are trimmed and empty ones dropped. A name
// listed twice is returned twice.
QStringList topSiteCategoriesOf(const nlohmann::ordered_json &raw)
{
    QStringList out;
    if (topSiteSwitchOn(raw, "promote"))
        out << kFeaturedCategory;
    for (const QString &part :
         htmlToPlainText(topSiteText(raw, "field_category")).split(QLatin1Char('|'))) {
        const QString name = part.trimmed();
        if (!name.isEmpty())
            out << name;
    }
    return out;
}

// Replaces the language's whole entry, so an empty record list also clears the sites filed before.
void fileTopSites(const QString &language, const std::vector<nlohmann::ordered_json> &records)
{
    TopSiteCategories sites;
    for (const Json &raw : records) {
        const std::optional<Json> entry = normaliseTopSite(raw);
        if (!entry)
            continue;
        for (const QString &category : topSiteCategoriesOf(raw)) {
            // Categories keep the order in which they first appear. A name enters `order` together
            // with its list, so each name there has at least one entry.
            if (!sites.lists.contains(category))
                sites.order << category;
            QList<Json> &list = sites.lists[category];
            // Only the featured list drops duplicates, compared by normalised title plus link. Two
            // promoted "News" records with the same title and link show once under featured but
            // twice under "News".
            if (category == kFeaturedCategory) {
                const QString key =
                    topSiteText(*entry, "title") + topSiteText(*entry, "field_links");
                const bool duplicate = std::any_of(list.begin(), list.end(), [&key](const Json &e) {
                    return topSiteText(e, "title") + topSiteText(e, "field_links") == key;
                });
                if (duplicate)
                    continue;
            }
            list.append(*entry);
        }
    }
    topSitesByLanguage().insert(language, std::move(sites));
}

// Without `force` the load runs only when the throttle says one is due. With it the due check is
// skipped, and only a fetch already in progress holds the load back.
QCoro::Task<void> loadTopSites(LocaleModel *locale, bool force)
{
    // The model may be destroyed while the fetch is suspended, so each later use tests this
    // pointer.
    QPointer<LocaleModel> model(locale);
    const std::shared_ptr<ApiClient> client = ApiClient::shared();
    if (!client)
        co_return;
    // Fixed before the suspension: the records are filed under the language they were fetched for,
    // even if the user switches meanwhile.
    const QString language = model ? model->currentLanguage() : currentLanguage();
    FetchDueOptions due;
    due.language = language;
    if (force) {
        if (client->isFetchInProgress(kTopSitesThrottleKey))
            co_return;
    } else if (!client->isFetchDue(kTopSitesThrottleKey, due)) {
        co_return;
    }
    topSitesLoadRunning() = true;
    std::vector<Json> raw;
    QString error;
    try {
        WebContentsFetchOptions options;
        // A plain pointer; the shared `client` above keeps the object alive until the fetch has
        // ended.
        options.api = client.get();
        const QString type = QString::fromLatin1(kContentTypeTopSites);
        raw = co_await fetchThrottledWebContents(kTopSitesThrottleKey, type, language, options);
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
        // An empty text means success below, so an exception without a message needs a substitute.
        if (error.isEmpty())
            error = QStringLiteral("unexpected_error");
    }
    topSitesLoadRunning() = false;
    if (!error.isEmpty()) {
        // The store is not touched on failure, so sites loaded earlier stay visible.
        handleLocaleModelError(error);
        if (model)
            model->notifyListeners();
        co_return;
    }
    // Filing comes before the notification, so that listeners refreshing from it find the new
    // sites.
    fileTopSites(language, raw);
    if (model)
        model->notifyListeners();
    precacheTopSiteLogos(topSitesByLanguage().value(language));
}

bool topSitesLoading()
{
    return topSitesLoadRunning();
}

// One tile fewer than the number of whole 50-pixel steps, but at least five: a width of 300 gives
// 6 - 1 = 5 and 500 gives 10 - 1 = 9.
int topSiteTilesPerLine(qreal width)
{
    return std::max(int(std::floor(width / 50)) - 1, 5);
}

// Shares out what the gaps between the tiles leave: at 300 there are five tiles and four gaps of
// 8, so each is (300 - 32) / 5 = 53.6 wide.
qreal topSiteTileWidth(qreal width)
{
    const int n = topSiteTilesPerLine(width);
    return (width - kTopSitesGridGap * (n - 1)) / n;
}

std::chrono::milliseconds topSitesTick()
{
    return topSitesTickOverride().value_or(std::chrono::milliseconds(1000));
}

// The tick is read when a countdown starts, so it must be set before that; a timer already running
// keeps its interval.
void setTopSitesTickForTesting(std::optional<std::chrono::milliseconds> tick)
{
    topSitesTickOverride() = tick;
}

// ---- tiles

TopSiteTile::TopSiteTile(nlohmann::ordered_json entry, QWidget *parent)
    : QAbstractButton(parent)
    , m_entry(std::move(entry))
{
    setText(title());
    // The painted caption may be elided.
    setToolTip(title());
    // Without a link the cursor stays plain, in step with openSite, which then does nothing.
    if (!link().isEmpty())
        setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, &TopSiteTile::openSite);
    const QUrl logo(topSiteText(m_entry, "field_logo"));
    if (isNetworkImageUrl(logo)) {
        m_logo = NetworkImageLoader::shared().cached(logo);
        // A cached logo is painted at once. Otherwise m_loading makes paintLogo draw a ring until
        // loadLogo finishes.
        if (m_logo.isNull()) {
            m_loading = true;
            toolkit::spawn(loadLogo(logo));
        }
    }
}

QString TopSiteTile::title() const
{
    return topSiteText(m_entry, "title");
}

QString TopSiteTile::link() const
{
    return topSiteText(m_entry, "field_links");
}

QCoro::Task<void> TopSiteTile::loadLogo(QUrl url)
{
    // The tile may go during the download, for example when another category replaces the content.
    QPointer<TopSiteTile> self(this);
    QImage image = co_await NetworkImageLoader::shared().load(url);
    if (!self)
        co_return;
    // A null image also ends the ring; paintLogo then leaves the area blank.
    self->m_loading = false;
    self->m_logo = std::move(image);
    self->update();
}

void TopSiteTile::openSite()
{
    const QString url = link();
    if (url.isEmpty())
        return;
    QVariantMap params{{QStringLiteral("title"), title()}};
    const QString type = QStringLiteral("launch_url_top_site");
    toolkit::spawn(openLink(url, false, params, type, this));
}

void TopSiteTile::paintLogo(QPainter &p, const QRect &box) const
{
    if (m_loading) {
        // The ring stays 6 pixels inside the shorter side: a box of 50 by 40 gives a diameter of
        // 28.
        const int d = std::min(box.width(), box.height()) - 12;
        QPen pen(topSitesAccent(), 2);
        p.setPen(pen);
        // Qt counts arc angles in sixteenths of a degree; this one starts at the top and covers
        // three quarters of the circle.
        p.drawArc(QRect(box.center() - QPoint(d / 2, d / 2), QSize(d, d)), 90 * 16, 270 * 16);
        return;
    }
    if (m_logo.isNull())
        return;
    // Fits the logo inside the box without distortion, enlarging small images too: 100 by 50 in a
    // box of 50 by 40 becomes 50 by 25.
    QSizeF size = QSizeF(m_logo.size()).scaled(box.size(), Qt::KeepAspectRatio);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(QPointF(box.center()) - QPointF(size.width() / 2, size.height() / 2), size),
                m_logo);
}

TopSiteGridTile::TopSiteGridTile(nlohmann::ordered_json entry, QWidget *parent)
    : TopSiteTile(std::move(entry), parent)
{
    setObjectName(QStringLiteral("topSiteGridTile"));
}

QSize TopSiteGridTile::sizeHint() const
{
    // 53 is the whole-pixel tile width in a grid 300 wide, the width TopSitesGrid::sizeHint
    // assumes.
    return {53, heightForWidth(53)};
}

// Room for two caption lines is reserved even for a short title, so tiles of one width share one
// height. At width 53 the font is round(9.54) = 10 pixels.
int TopSiteGridTile::heightForWidth(int width) const
{
    const QFontMetrics fm(topSitesFont(int(std::round(0.18 * width))));
    return kTopSitesLogoHeight + 5 + fm.height() * 2;
}

void TopSiteGridTile::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintLogo(p, QRect(0, 0, width(), kTopSitesLogoHeight));
    p.setPen(palette().color(QPalette::WindowText));
    // Has to be the same size as in heightForWidth, or the two lines would no longer fit the
    // reserved height.
    const QFont font = topSitesFont(int(std::round(0.18 * width())));
    p.setFont(font);
    const QFontMetrics metrics(font);
    int y = kTopSitesLogoHeight + 5;
    for (const QString &line : toolkit::wrappedLines(title(), font, width(), 2)) {
        p.drawText(QRect(0, y, width(), metrics.height()), Qt::AlignHCenter | Qt::AlignTop, line);
        y += metrics.height();
    }
}

TopSiteCard::TopSiteCard(nlohmann::ordered_json entry, QWidget *parent)
    : TopSiteTile(std::move(entry), parent)
{
    setObjectName(QStringLiteral("topSiteCard"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Makes the list layout ask heightForWidth for the real width and not settle for the size
    // hint, which is taken at 200.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    auto *text = new QVBoxLayout;
    text->setContentsMargins(0, 0, 0, 0);
    text->setSpacing(2);
    m_title = new QLabel(title());
    m_title->setFont(topSitesFont(12, true));
    m_title->setWordWrap(true);
    // Mouse events pass through to the card, which is the button.
    m_title->setAttribute(Qt::WA_TransparentForMouseEvents);
    text->addWidget(m_title);
    HtmlStyle body;
    QColor bodyColor = brandTheme()->isSecondBrand() ? QColor(Qt::black) : QColor(Qt::white);
    bodyColor.setAlphaF(0.75);
    body.color = bodyColor;
    body.fontSizePx = 10;
    body.margin = HtmlBox{0, 0, 0, 0};
    HtmlStyle para;
    para.margin = HtmlBox{0, 0, 0, 0};
    auto *html = new HtmlView(
        topSiteText(m_entry, "body"),
        HtmlStyleTable{{QStringLiteral("body"), body}, {QStringLiteral("p"), para}}, false);
    html->setStyleSheet(QStringLiteral(
        "QTextBrowser { background: transparent; border: none; padding: 0; margin: 0; }"));
    QSizePolicy bodyPolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    bodyPolicy.setHeightForWidth(true);
    html->setSizePolicy(bodyPolicy);
    // The whole card is the tap target.
    html->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The text browser receives its mouse events on the viewport, so that needs the attribute as
    // well.
    html->viewport()->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_body = html;
    text->addWidget(html);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 8, 0, 10);
    row->setSpacing(5);
    // Keeps the logo's place free; no widget stands there, because paintEvent draws the logo
    // itself.
    row->addSpacing(kTopSitesCardLogoWidth);
    row->addLayout(text, 1);
}

QSize TopSiteCard::sizeHint() const
{
    return QSize(200, heightForWidth(200));
}

// Measures both texts at the width left beside the logo, 145 for a card of 200, and adds the 2
// between them. The logo's 40 is the least, and 18 covers the margins of 8 and 10, so no card is
// lower than 58.
int TopSiteCard::heightForWidth(int width) const
{
    const int textWidth = std::max(1, width - kTopSitesCardLogoWidth - 5);
    const int text = m_title->heightForWidth(textWidth) + 2 + m_body->heightForWidth(textWidth);
    return std::max(text, kTopSitesLogoHeight) + 18;
}

void TopSiteCard::resizeEvent(QResizeEvent *event)
{
    const int textWidth = std::max(1, width() - kTopSitesCardLogoWidth - 5);
    // Gives the body just the height that heightForWidth counted for it; both must use the same
    // text width.
    m_body->setFixedHeight(m_body->heightForWidth(textWidth));
    TopSiteTile::resizeEvent(event);
}

void TopSiteCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The 8 matches the layout's top margin, so the logo starts level with the title.
    paintLogo(p, QRect(0, 8, kTopSitesCardLogoWidth, kTopSitesLogoHeight));
    p.fillRect(QRect(58, height() - 2, width() - 58, 2), QColor(0xBD, 0xBD, 0xBD));
}

// The grid has no layout: the tiles are its children, and resizeEvent places them by hand.
TopSitesGrid::TopSitesGrid(const QList<nlohmann::ordered_json> &entries, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("topSitesGrid"));
    for (const Json &e : entries)
        m_tiles.append(new TopSiteGridTile(e, this));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    QSizePolicy sp = sizePolicy();
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
}

// Rounds the number of lines up: twelve tiles at width 300 stand five to a line, so (12 + 4) / 5 =
// 3 lines with two gaps of 16. The empty case returns early because the height is taken from the
// first tile.
int TopSitesGrid::heightForWidth(int width) const
{
    if (m_tiles.isEmpty())
        return 0;
    const int n = topSiteTilesPerLine(width);
    const int lines = (int(m_tiles.size()) + n - 1) / n;
    const int tileHeight = m_tiles.first()->heightForWidth(int(topSiteTileWidth(width)));
    return lines * tileHeight + (lines - 1) * kTopSitesLineGap;
}

QSize TopSitesGrid::sizeHint() const
{
    return {300, heightForWidth(300)};
}

void TopSitesGrid::resizeEvent(QResizeEvent *)
{
    const int n = topSiteTilesPerLine(width());
    const qreal w = topSiteTileWidth(width());
    for (int i = 0; i < m_tiles.size(); ++i) {
        const int line = i / n;
        const int col = i % n;
        const int h = m_tiles[i]->heightForWidth(int(w));
        m_tiles[i]->setGeometry(
            QRectF(col * (w + kTopSitesGridGap), line * (h + kTopSitesLineGap), w, h).toRect());
    }
}

// ---- page

TopSitesPage::TopSitesPage(bool openedOnConnect, QWidget *parent)
    : toolkit::Page(parent)
    , m_openedOnConnect(openedOnConnect)
{
    setObjectName(QStringLiteral("topSites"));
    auto *body = new QWidget;
    auto *outer = new QVBoxLayout(body);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    m_progress = new QProgressBar;
    // Equal limits make the bar show activity without a percentage.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(3);
    outer->addWidget(m_progress);

    auto *showRow = new QHBoxLayout;
    showRow->setContentsMargins(12, 6, 12, 0);
    showRow->setSpacing(8);
    m_showBox = new QCheckBox;
    m_showBox->setObjectName(QStringLiteral("showOnConnect"));
    m_showLabel = new QLabel;
    m_showLabel->setFont(topSitesFont(13));
    m_showLabel->setCursor(Qt::PointingHandCursor);
    // The label takes part in the click: eventFilter turns a release on it into a toggle of the
    // box beside it.
    m_showLabel->installEventFilter(this);
    m_more = new toolkit::StyledButton;
    m_more->setObjectName(QStringLiteral("topSitesMore"));
    m_more->setButtonStyle(textButtonStyle(*brandTheme(), topSitesAccent()));
    m_more->setVisible(false);
    showRow->addWidget(m_showBox);
    showRow->addWidget(m_showLabel, 1);
    showRow->addWidget(m_more);
    outer->addLayout(showRow);
    // Listens to clicked and not toggled, since updateTexts calls setChecked on each refresh and
    // that must not save or log anything.
    connect(m_showBox, &QCheckBox::clicked, this,
            [this](bool checked) { setShowSitesOnConnect(checked); });
    connect(m_more, &QAbstractButton::clicked, this, [this]() {
        const QString type = QStringLiteral("launch_url_top_site_more");
        toolkit::spawn(openLink(RemoteConfig::shared().value(QStringLiteral("top_sites")), false,
                                {}, type, this));
    });

    m_stayRow = new QWidget;
    auto *stayRow = new QHBoxLayout(m_stayRow);
    stayRow->setContentsMargins(12, 0, 12, 0);
    stayRow->setSpacing(8);
    m_stayBox = new QCheckBox;
    m_stayBox->setObjectName(QStringLiteral("stayOpen"));
    m_stayLabel = new QLabel;
    m_stayLabel->setFont(topSitesFont(13));
    m_stayLabel->setCursor(Qt::PointingHandCursor);
    m_stayLabel->installEventFilter(this);
    m_countdown = new QLabel;
    m_countdown->setObjectName(QStringLiteral("topSitesCountdown"));
    m_countdown->setFont(topSitesFont(13));
    stayRow->addWidget(m_stayBox);
    stayRow->addWidget(m_stayLabel, 1);
    stayRow->addWidget(m_countdown);
    // The row governs the automatic closing, which only a page opened on connect has.
    m_stayRow->setVisible(m_openedOnConnect);
    outer->addWidget(m_stayRow);
    connect(m_stayBox, &QCheckBox::clicked, this,
            [this](bool checked) { setSitesStayOpen(checked); });

    m_empty = new QWidget;
    auto *empty = new QVBoxLayout(m_empty);
    m_emptyLabel = new QLabel;
    m_emptyLabel->setAlignment(Qt::AlignCenter);
    m_emptyLabel->setFont(topSitesFont(14));
    m_refresh = new toolkit::StyledButton;
    m_refresh->setObjectName(QStringLiteral("topSitesRefresh"));
    m_refresh->setButtonStyle(textButtonStyle(*brandTheme(), topSitesAccent()));
    empty->addStretch(1);
    empty->addWidget(m_emptyLabel);
    empty->addWidget(m_refresh, 0, Qt::AlignHCenter);
    empty->addStretch(1);
    m_empty->setVisible(false);
    outer->addWidget(m_empty, 1);
    connect(m_refresh, &QAbstractButton::clicked, this,
            [this]() { toolkit::spawn(runLoad(true)); });

    m_sites = new QWidget;
    auto *sites = new QHBoxLayout(m_sites);
    sites->setContentsMargins(0, 8, 0, 0);
    sites->setSpacing(8);
    auto *columnScroll = new QScrollArea;
    // The controls inside take the focus; the arrow and page keys they leave scroll them.
    columnScroll->setFocusPolicy(Qt::NoFocus);
    columnScroll->setFrameShape(QFrame::NoFrame);
    columnScroll->setWidgetResizable(true);
    columnScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    columnScroll->setStyleSheet(QStringLiteral("background: transparent"));
    m_column = new TopSitesColumn;
    m_column->setObjectName(QStringLiteral("topSitesCategories"));
    m_columnLayout = new QVBoxLayout(m_column);
    m_columnLayout->setContentsMargins(0, 0, 0, 0);
    m_columnLayout->setSpacing(0);
    columnScroll->setWidget(m_column);
    // rebuildContent fetches the scroll area back through this property to set the column's width.
    m_column->setProperty("scroll", QVariant::fromValue<QObject *>(columnScroll));
    m_contentScroll = new QScrollArea;
    m_contentScroll->setFocusPolicy(Qt::NoFocus);
    m_contentScroll->setFrameShape(QFrame::NoFrame);
    m_contentScroll->setWidgetResizable(true);
    m_contentScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_contentScroll->setStyleSheet(QStringLiteral("background: transparent"));
    sites->addWidget(columnScroll);
    sites->addWidget(m_contentScroll, 1);
    m_sites->setVisible(false);
    outer->addWidget(m_sites, 1);

    m_adBox = new QWidget;
    auto *adLayout = new QHBoxLayout(m_adBox);
    adLayout->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_adBox);

    PageScaffoldOptions o;
    o.title = translate(QStringLiteral("top_sites"));
    m_scaffold = PageScaffold::fill(this, body, std::move(o));

    m_timer = ownTimer();
    // A coarse timer may fire 5% early: thirty-one of them would close the page a second
    // and a half before its time.
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &TopSitesPage::tick);
}

bool TopSitesPage::countdownRunning() const
{
    return m_timer && m_timer->isActive();
}

QStringList TopSitesPage::categoryNames() const
{
    return topSitesByLanguage().value(currentLanguage()).order;
}

// Starts the load and the link check, then reads the saved choices. Without a store or a saved
// value, sites are shown on connect and the page does not stay open.
void TopSitesPage::setUp()
{
    toolkit::spawn(runLoad(false));
    toolkit::spawn(askMoreLink());
    const auto store = toolkit::ServiceLocator::instance().maybeGet<KeyValueStore>();
    m_showOnConnect = store ? store->getBool(kShowSitesOnConnectKey).value_or(true) : true;
    if (m_openedOnConnect) {
        m_stayOpen = store ? store->getBool(kSitesStayOpenKey).value_or(false) : false;
        m_showKey = QStringLiteral("not_show_sites_again");
        // Only a page opened on connect without the saved "stay open" choice starts to count down.
        if (!m_stayOpen)
            startStayOpenCountdown();
    }
}

bool TopSitesPage::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        if (watched == m_showLabel) {
            // The box shows the opposite of m_showOnConnect, so passing the member itself gives
            // the state the box would have after a click: true here means it becomes ticked.
            setShowSitesOnConnect(m_showOnConnect);
            return true;
        }
        if (watched == m_stayLabel) {
            setSitesStayOpen();
            return true;
        }
    }
    return toolkit::Page::eventFilter(watched, event);
}

void TopSitesPage::dependenciesChanged()
{
    // loadTopSites notifies this model when it has filed sites or failed, which is how the page
    // learns of both.
    watch<LocaleModel>();
}

// Wraps loadTopSites with the page's own state, so the progress bar covers the time from here to
// the end of the load.
QCoro::Task<void> TopSitesPage::runLoad(bool force)
{
    QPointer<TopSitesPage> self(this);
    LocaleModel *locale = read<LocaleModel>();
    m_loading = true;
    markNeedsRefresh();
    co_await loadTopSites(locale, force);
    if (!self)
        co_return;
    self->m_loading = false;
    // Set after a skipped or failed load as well, so that refresh can then offer the empty message
    // and its button.
    self->m_loadedOnce = true;
    self->markNeedsRefresh();
}

QCoro::Task<void> TopSitesPage::askMoreLink()
{
    QPointer<TopSitesPage> self(this);
    const QString address = RemoteConfig::shared().value(QStringLiteral("top_sites"));
    // An empty setting leaves this false and the "more" button hidden.
    bool can = false;
    if (!address.isEmpty())
        can = co_await canOpenLink(address);
    if (!self)
        co_return;
    self->m_canOpenMore = can;
    self->markNeedsRefresh();
}

// Runs on each refresh, so a change of language or of the remaining seconds reaches the labels
// from here.
void TopSitesPage::updateTexts()
{
    // The box means "do not show", the inverse of the stored choice.
    m_showBox->setChecked(!m_showOnConnect);
    m_showLabel->setText(translate(m_showKey));
    const QString more = topSitesOptionalText(QStringLiteral("top_sites_more"));
    m_more->setText(more);
    // The button needs both a link that can be opened and a translated caption.
    m_more->setVisible(m_canOpenMore && !more.isEmpty());
    m_stayBox->setChecked(m_stayOpen);
    m_stayLabel->setText(translate(QStringLiteral("stay_open")));
    if (countdownRunning()) {
        TranslateOptions t;
        t.params = {{QStringLiteral("seconds"), QString::number(m_secondsLeft)},
                    {QStringLiteral("second_unit"), translate(QStringLiteral("second_unit"))}};
        m_countdown->setText(translate(QStringLiteral("seconds_till_dismiss"), t));
        m_countdown->setVisible(true);
    } else {
        m_countdown->clear();
        m_countdown->setVisible(false);
    }
    m_emptyLabel->setText(translate(QStringLiteral("empty_content")));
    m_refresh->setText(translate(QStringLiteral("refresh")));
}

void TopSitesPage::refresh()
{
    m_progress->setVisible(m_loading);
    updateTexts();
    const TopSiteCategories sites = topSitesByLanguage().value(currentLanguage());
    // The message waits for the first load to end, so an empty store does not show it while the
    // first sites are still on their way.
    m_empty->setVisible(m_loadedOnce && !m_loading && sites.isEmpty());
    m_sites->setVisible(!sites.isEmpty());
    // Tabs and content are rebuilt only when the category names or their order differ from the
    // last build, which spares the widgets on each tick of the countdown.
    if (sites.order != m_shownCategories)
        rebuildContent();
    rebuildHeaderAd();
}

void TopSitesPage::rebuildContent()
{
    const TopSiteCategories sites = topSitesByLanguage().value(currentLanguage());
    m_shownCategories = sites.order;
    // The tabs are made anew: the keyboard stays on the category it was on.
    QString focusedTab;
    for (QAbstractButton *tab : m_tabs) {
        if (tab->hasFocus())
            focusedTab = tab->objectName();
        // Deletion waits for the event loop, as a tab may still be in the middle of delivering its
        // own click.
        tab->deleteLater();
    }
    m_tabs.clear();
    // Deletes the layout items, including the old stretch, but not the tabs they refer to.
    while (QLayoutItem *item = m_columnLayout->takeAt(0))
        delete item;
    const Qt::Alignment align = topSitesCategoryAlignment();
    int widest = 0;
    for (const QString &name : sites.order) {
        auto *tab = new TopSitesTab(name, m_column);
        tab->alignment = align;
        tab->setChecked(name == m_selected);
        connect(tab, &QAbstractButton::clicked, this, [this, name]() { selectCategory(name); });
        widest = std::max(widest, tab->sizeHint().width());
        m_columnLayout->addWidget(tab);
        m_tabs.append(tab);
        if (tab->objectName() == focusedTab)
            tab->setFocus(Qt::OtherFocusReason);
    }
    m_columnLayout->addStretch(1);
    // The column is as wide as its widest tab, up to a quarter of the window or 105, whichever is
    // larger: a window of 1000 allows 250, one of 320 allows 105.
    const int limit = std::max(window()->width() / 4, kTopSitesColumnMin);
    const int columnWidth = std::min(widest, limit);
    if (auto *scroll = qobject_cast<QScrollArea *>(m_column->property("scroll").value<QObject *>()))
        scroll->setFixedWidth(columnWidth);

    // Cleared before setWidget below, which deletes the previous content and with it the grid and
    // cards these members point to.
    m_grid = nullptr;
    m_cards.clear();
    auto *content = new QWidget;
    auto *list = new QVBoxLayout(content);
    list->setContentsMargins(0, 0, 12, 12);
    list->setSpacing(0);
    // If the language has no such category, the content is just the stretch.
    if (sites.lists.contains(m_selected)) {
        const QList<Json> &entries = sites.lists[m_selected];
        if (m_selected == kFeaturedCategory) {
            m_grid = new TopSitesGrid(entries);
            list->addWidget(m_grid);
        } else {
            for (const Json &e : entries) {
                auto *card = new TopSiteCard(e);
                m_cards.append(card);
                list->addWidget(card);
            }
        }
    }
    list->addStretch(1);
    m_contentScroll->setWidget(content);
}

// Runs on each refresh. A new pick replaces the current view; without one, the view is removed if
// the region is no longer showing and kept if it is.
void TopSitesPage::rebuildHeaderAd()
{
    std::optional<AdPick> pick = pickAdForRegion(kTopSitesAdRegion);
    if (pick) {
        if (m_adView)
            m_adView->deleteLater();
        QPointer<TopSitesPage> self(this);
        // The callback may outlive the page, hence the QPointer and not a plain `this`.
        m_adView = new AdView(*pick, [self]() {
            if (self)
                self->markNeedsRefresh();
        });
        m_adBox->layout()->addWidget(m_adView);
        m_adBox->layout()->setAlignment(m_adView, Qt::AlignHCenter);
        return;
    }
    if (!isRegionShowing(kTopSitesAdRegion)) {
        if (m_adView)
            m_adView->deleteLater();
        m_adView = nullptr;
    } else if (!m_adView) {
        // The region counts as showing although this page has no view for it, so a refresh is
        // tried again in half a second. Being bound to the page, the timer is dropped if the page
        // is destroyed first.
        QTimer::singleShot(kTopSitesAdRetry, this, [this]() {
            if (mounted())
                markNeedsRefresh();
        });
    }
}

void TopSitesPage::selectCategory(const QString &name)
{
    if (name == m_selected)
        return;
    m_selected = name;
    // Forgetting the shown names makes refresh see a difference and rebuild, although the
    // categories themselves are unchanged.
    m_shownCategories.clear();
    markNeedsRefresh();
}

// Takes the state of the box, not the choice itself: ticked stores false. No value counts as
// unticked and stores true.
void TopSitesPage::setShowSitesOnConnect(std::optional<bool> checked)
{
    m_showOnConnect = !checked.value_or(false);
    if (const auto store = toolkit::ServiceLocator::instance().maybeGet<KeyValueStore>())
        toolkit::spawn(store->setBool(kShowSitesOnConnectKey, m_showOnConnect));
    logEvent(QStringLiteral("show_sites_on_connect"), {{QStringLiteral("value"), m_showOnConnect}});
    markNeedsRefresh();
}

void TopSitesPage::setSitesStayOpen(std::optional<bool> value)
{
    // The box passes its new state; a click on the label passes nothing and flips the current one.
    m_stayOpen = value.value_or(!m_stayOpen);
    // Staying open stops the timer. Taking that back starts again from the full count, not from
    // where it stopped.
    if (m_stayOpen)
        m_timer->stop();
    else
        startStayOpenCountdown();
    if (const auto store = toolkit::ServiceLocator::instance().maybeGet<KeyValueStore>())
        toolkit::spawn(store->setBool(kSitesStayOpenKey, m_stayOpen));
    logEvent(QStringLiteral("sites_stay_open"), {{QStringLiteral("value"), m_stayOpen}});
    markNeedsRefresh();
}

void TopSitesPage::startStayOpenCountdown()
{
    m_secondsLeft = kTopSitesCountdownSeconds;
    // Stopping and starting gives the first second its full length, even if a countdown was
    // running.
    m_timer->stop();
    m_timer->start(topSitesTick());
    markNeedsRefresh();
}

void TopSitesPage::tick()
{
    // A stopped timer means the user chose to stay or the page is gone, so neither the count nor
    // the route may change.
    if (!mounted() || !m_timer->isActive())
        return;
    // Zero is shown for one tick before the page closes, so a count of 3 would close it on the
    // fourth tick.
    if (m_secondsLeft > 0) {
        --m_secondsLeft;
        markNeedsRefresh();
        return;
    }
    // Stopped before the route closes, so that no further tick can ask for it a second time.
    m_timer->stop();
    closeRoute();
}

void TopSitesPage::removed()
{
    // A page taken off the screen must not reach closeRoute through a later tick.
    m_timer->stop();
}

} // namespace corvalen::app
