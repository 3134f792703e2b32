/*
 * Builds the start page from a search box and a row of bookmark tiles, and turns typed text into
 * an address to open. Text from the box and links from the tiles meet in openAddress(), where
 * startPageAddress() chooses between the text itself, the text with a scheme added, and a web
 * search. The section's m_state is the working copy of the bookmarks: they are loaded once, and
 * each change updates the state, then refresh() for the tiles and saveBookmarks() for the store. A
 * new bookmark appears and is saved first, and its logo follows from a fetch with a time limit.
 * The remote configuration supplies the pattern that recognises addresses and the switches that
 * show or hide both parts.
 */
#include "app/content/startpage.h"

#include <functional>
#include <memory>

#include <QApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRegularExpression>
#include <QUrl>
#include <QVBoxLayout>

#include "app/account/state/inputrules.h"
#include "app/content/state/weblogo.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/featureswitch.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/localization.h"
#include "app/foundation/remoteconfig.h"
#include "app/ui/apptheme.h"
#include "app/ui/buttonstyles.h"
#include "app/ui/confirmdialog.h"
#include "app/ui/largescreen.h"
#include "app/ui/linkopening.h"
#include "platform/settings/settings.h"
#include "toolkit/async/spawn.h"
#include "toolkit/async/timeout.h"
#include "toolkit/json/boundedjson.h"
#include "toolkit/locator/servicelocator.h"
#include "toolkit/ui/accessibility.h"
#include "toolkit/ui/dialogs.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/progressindicator.h"
#include "toolkit/ui/styledbutton.h"
#include "toolkit/ui/textlabel.h"

Q_LOGGING_CATEGORY(lcStartPage, "corvalen.content.startpage")

namespace corvalen::app {

namespace {

// Patterns change rarely; a handful of distinct texts at most.
constexpr qsizetype kStartPagePatternCacheLimit = 16;

constexpr char32_t kStartPageSiteIcon = 0xE2D7;   // language
constexpr char32_t kStartPageSearchIcon = 0xE567; // search
constexpr char32_t kStartPageAddIcon = 0xE04B;    // add_circle_outline
constexpr char32_t kStartPageEditIcon = 0xE21A;   // edit
constexpr QRgb kStartPageBadgeRed = 0xFFF44336;
constexpr QRgb kStartPageDisabledGrey = 0xFF9E9E9E;
// The logo row takes 6 + 25 + 6 = 37 of these pixels, which leaves 23 for a label of up to two
// lines in the 9 pixel font.
constexpr int kStartPageTileHeight = 60;
constexpr int kStartPageLogoSize = 25;
constexpr int kStartPageLabelWidth = 50;
constexpr int kStartPageBadgeSize = 15;
constexpr int kStartPageDialogMaxHeight = 400;
constexpr int kStartPageSearchBarHeight = 44;

// The encoded query is appended directly to this text, so it has to end where the value begins; a
// configured "web_search_url" follows the same rule.
constexpr char kStartPageDefaultSearch[] = "https://www.google.com/search?q=";
// Stored as the title but used as a translation key: refresh() passes titles through translate()
// and falls back to the stored text.
constexpr char kStartPageDefaultTitle[] = "google_search";
constexpr char kStartPageDefaultLink[] = "https://www.google.com/";
// 48 x 48 PNG with alpha: a four-coloured "G" ring.
constexpr char kStartPageDefaultLogo[] =
    "iVBORw0KGgoAAAANSUhEUgAAADAAAAAwCAYAAABXAvmHAAACLklEQVR42u2XMUvDQBSAuwi6xUkXQXQSRILYRRCDDoKDFP"
    "QH"
    "nIO45hdoFhcHM6qDZHBRQSJSEMTF0el+gdyu0hMpgjg8X+"
    "QK4WibXHp3bSEPvint5Xv3Xl4ulUoZZZRRRhJv61UX8ZEYoQhI"
    "UHEt+Y07KNKOEGJthLNg4r9Ov+"
    "QDhBcQl0nWCGy3CtUg3q7FXNPyRNOud6sGMSkPlpgeZnlioue5wmQJES89XcS08sQ1Zk1e"
    "3JzmFCeKFWXG5b8Op4L3zcUs+ajILBdViYzJ/z6NOAj/qY/Cpz/"
    "bUV5DhT0jUwflfQRafF+MQ2N3Tqu80UBplk6gRfNkAj52"
    "FpitI8DaUdNBiKq8204+BbEgXkMihCOAuIXbR4IZlHaREGFCOo2vkkDcJYFQUQo0EaskQLsk4PUpAaqSQLf+d/"
    "qUAGhJoEBf"
    "lwloTWBYWmjoH+KhH6N9eZEtXW0zBFpUL/"
    "dh+ewcVsJn8I5flV5k1o8SKEzS8m1Q++DvdJi7q89A7WYj2SlHo7wj776EetXl"
    "Nnp5mIS929X0opHGBKKM3feLJPD/"
    "QdN4HIODuNpp4ciCPC9c7dP7+cC73oKMG0RFbiDaJks+Ieh1h2iOmyT9SxQfWJZjXaqj"
    "P11RRsiZSIh46aqI3fbENZZzLa48eXoYcSYgtuf04MpLSXCD4tyYvPRMUAPyVFvP50wk0FQN3vOo7PEI4CtMFnli+"
    "TqPJDpa"
    "KxGKO7QYFdd8q61SRhllDHb8AZkAZui1bt0wAAAAAElFTkSuQmCC";

// Shared by the whole process and read when a fetch starts, so a new limit does not reach a fetch
// that is already waiting.
std::chrono::milliseconds g_bookmarkLogoLimit = kWebLogoLimit;

// Compiled patterns are kept under their original text. A pattern that does not compile is kept as
// well, so its warning is logged once and not at each lookup while it stays cached. The cache has
// no lock and so belongs to one thread.
QRegularExpression startPagePattern(const QString &pattern)
{
    static QHash<QString, QRegularExpression> cache;
    if (const auto it = cache.constFind(pattern); it != cache.cend())
        return *it;
    QRegularExpression re(javaScriptPatternDialect(pattern));
    re.optimize();
    if (!re.isValid())
        qCWarning(lcStartPage,
                  "configured url_regex does not compile (%s); the built-in pattern is used",
                  qPrintable(re.errorString()));
    // The cache is emptied as a whole instead of evicting single entries: with 16 patterns held, a
    // 17th clears them and is then the only one.
    if (cache.size() >= kStartPagePatternCacheLimit)
        cache.clear();
    cache.insert(pattern, re);
    // Returned by value, because a reference into the cache would not survive a later clear().
    return re;
}

// A scheme as RFC 3986 writes it, then ":"; "localhost:8080" counts, "1.2.3.4:80" does not.
bool startPageHasScheme(const QString &text)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    // Both tests are needed: the expression looks at the start of the text alone, and QUrl rejects
    // texts that begin like an address but cannot be parsed.
    return scheme.match(text).hasMatch() && QUrl(text).isValid();
}

// An absent (or none) switch counts as on.
bool startPageSwitch(const char *key)
{
    const QString name = QString::fromLatin1(key);
    const RemoteConfig &config = RemoteConfig::shared();
    if (!config.contains(name))
        return true;
    const QString value = config.value(name);
    return value.isNull() || isSwitchOn(value);
}

std::shared_ptr<KeyValueStore> startPageStore()
{
    // Null when no store is registered. loadBookmarks() then gives the defaults and
    // saveBookmarks() does nothing.
    return toolkit::ServiceLocator::instance().maybeGet<KeyValueStore>();
}

QFont startPageFont(int pixelSize, bool bold)
{
    QFont f;
    f.setFamilies(appFontFamilies());
    // Sizes are in pixels, like the fixed measures of the tiles, so the text keeps its proportion
    // to them whatever the screen's dots per inch.
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

QColor startPageAccent()
{
    // The accent on the start page's white and light grey (#F2F2F7) tiles: the product's
    // green and the second brand's amber read on neither, a darker shade of each does.
    return readableOn(QColor::fromRgba(brandTheme()->accent()), QColor::fromRgba(0xFFF2F2F7));
}

QColor startPageTextColor()
{
    return brandTheme()->isSecondBrand() ? QColor(Qt::black) : QColor(Qt::white);
}

// The tile frame of the brand: a white card for the second brand, an accent outline for
// the product.
void paintStartPageTileFrame(QPainter &p, const QRectF &box, bool pressed)
{
    p.setRenderHint(QPainter::Antialiasing);
    if (brandTheme()->isSecondBrand()) {
        p.setPen(Qt::NoPen);
        // darker(108) divides the brightness by 1.08, so a pressed white card goes from 255 to
        // 236.
        p.setBrush(pressed ? QColor(Qt::white).darker(108) : QColor(Qt::white));
        p.drawRoundedRect(box, 8, 8);
    } else {
        p.setPen(QPen(startPageAccent(), 1));
        p.setBrush(pressed ? QColor::fromRgba(0x1FFFFFFF) : QColor(Qt::transparent));
        // A 1 pixel pen is drawn centred on the outline. Half a pixel of inset keeps the whole
        // line inside the tile; without it the outer half would be clipped.
        p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
}

void paintStartPageLabel(QPainter &p, const QRect &tile, int top, const QString &text)
{
    const QFont font = startPageFont(9, false);
    p.setFont(font);
    p.setPen(startPageTextColor());
    const QFontMetrics metrics(font);
    // The text column is 50 wide and centred: on a tile 70 wide it starts 10 from the left edge.
    // wrappedLines() is asked for two lines at most, so a long title cannot run out of the tile.
    const int left = tile.left() + (tile.width() - kStartPageLabelWidth) / 2;
    int y = top;
    for (const QString &line : toolkit::wrappedLines(text, font, kStartPageLabelWidth, 2)) {
        p.drawText(QRect(left, y, kStartPageLabelWidth, metrics.height()),
                   Qt::AlignHCenter | Qt::AlignTop, line);
        y += metrics.height();
    }
}

// The add tile: the add icon above "bookmark_popup_add".
class StartPageAddTile final : public QAbstractButton {
public:
    explicit StartPageAddTile(QWidget *parent)
        : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("bookmark_add_tile"));
        setCursor(Qt::PointingHandCursor);
        toolkit::setAccessibleText(this, QAccessible::Button, []() {
            return translate(QStringLiteral("bookmark_popup_add"));
        });
        setMinimumHeight(kStartPageTileHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return {60, kStartPageTileHeight}; }
    QSize minimumSizeHint() const override { return {kStartPageLabelWidth, kStartPageTileHeight}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        paintStartPageTileFrame(p, QRectF(rect()), isDown());
        // The same measures as in BookmarkTile::paintEvent(), so the icon and label of the add
        // tile line up with those of the bookmarks beside it.
        const QRectF icon((width() - kStartPageLogoSize) / 2.0, 6, kStartPageLogoSize,
                          kStartPageLogoSize);
        toolkit::paintMaterialIcon(p, icon, kStartPageAddIcon, startPageAccent());
        paintStartPageLabel(p, rect(), 6 + kStartPageLogoSize + 6,
                            translate(QStringLiteral("bookmark_popup_add")));
    }
};

// The remove badge: a red disc with a white bar.
class StartPageRemoveBadge final : public QAbstractButton {
public:
    explicit StartPageRemoveBadge(QWidget *parent)
        : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("bookmark_remove_badge"));
        toolkit::setAccessibleText(this, QAccessible::Button,
                                   []() { return translate(QStringLiteral("delete")); });
        setCursor(Qt::PointingHandCursor);
        setFixedSize(kStartPageBadgeSize, kStartPageBadgeSize);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(kStartPageBadgeRed));
        p.drawEllipse(QRectF(0, 0, kStartPageBadgeSize, kStartPageBadgeSize));
        p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
        // The bar runs from x 4 to 11 at y 7.5, which centres it on the 15 pixel disc.
        p.drawLine(QPointF(4, 7.5), QPointF(11, 7.5));
    }
};

// One slot of the row: the tile 3 below its top and 5 short of its right edge, so that the
// badge in the corner reaches beyond the tile.
class StartPageSlot final : public QWidget {
public:
    // The bookmark tile and the add tile share one layout, and refresh() shows at most one of
    // them; a hidden widget takes no room there. The slot itself stays visible when both are
    // hidden, so the columns keep equal widths. The badge is a child outside the layout and is
    // placed by resizeEvent().
    StartPageSlot(BookmarkTile *tile, QAbstractButton *add, QAbstractButton *badge, QWidget *parent)
        : QWidget(parent)
        , m_badge(badge)
    {
        auto *box = new QVBoxLayout(this);
        box->setContentsMargins(0, 3, 5, 0);
        box->setSpacing(0);
        box->addWidget(tile);
        box->addWidget(add);
        setFixedHeight(kStartPageTileHeight + 3);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        badge->setParent(this);
        badge->raise();
    }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        // In a slot 75 wide the tile covers x 0 to 70 and begins at y 3, while the badge covers x
        // 60 to 75 from y 0. It therefore stands out 5 to the right and 3 above.
        m_badge->move(width() - kStartPageBadgeSize, 0);
        // Raised again so that the badge stays above the tile, both for drawing and for taking the
        // click.
        m_badge->raise();
    }

private:
    QAbstractButton *m_badge;
};

// Shared by a logo fetch and its waiter, which may give up first.
struct StartPageLogoSlot {
    QString logo;
};

void keepStartPageLogo(const std::shared_ptr<StartPageLogoSlot> &slot, const QString &logo)
{
    slot->logo = logo;
}

QCoro::Task<void> fetchStartPageLogoInto(QString address, std::shared_ptr<StartPageLogoSlot> slot)
{
    // The callback holds its own share of the slot. A logo that arrives after the waiter has given
    // up is written to memory that still exists, and nobody reads it.
    std::function<void(const QString &)> onLogo = std::bind_front(&keepStartPageLogo, slot);
    co_await fetchWebLogo(std::move(address), std::move(onLogo));
}

void setStartPageButtonColor(QWidget *button, const QColor &color)
{
    // A null pointer or another kind of button fails the cast and is left as it is.
    if (auto *styled = qobject_cast<toolkit::StyledButton *>(button))
        styled->setButtonStyle(textButtonStyle(*brandTheme(), color));
}

} // namespace

// The configured pattern decides, with the built-in one as the default and as the replacement for
// one that does not compile. An empty configured pattern switches the recognition off, so text
// without a scheme then goes to the search.
bool looksLikeUrl(const QString &text)
{
    if (text.isEmpty())
        return false;
    const QString builtIn = QString::fromLatin1(kDefaultUrlPattern);
    const QString configured = RemoteConfig::shared().value(QStringLiteral("url_regex"), builtIn);
    if (configured.isEmpty())
        return false;
    QRegularExpression re = startPagePattern(configured);
    if (!re.isValid())
        re = startPagePattern(builtIn);
    // match() finds the pattern anywhere in the text, so a pattern meant for the whole text has to
    // carry its own anchors.
    return re.match(text).hasMatch();
}

QString webSearchAddress()
{
    return platform::Settings::instance().string("web_search_url",
                                                 QString::fromLatin1(kStartPageDefaultSearch));
}

// Tried in order: text with a scheme is returned unchanged, so "localhost:8080" stays as typed;
// text that looks like an address gets a scheme in front; the rest becomes a search. A search for
// "a&b c" ends in "a%26b%20c", so the ampersand cannot begin a new parameter.
QString startPageAddress(const QString &text)
{
    if (startPageHasScheme(text))
        return text;
    if (looksLikeUrl(text)) {
        const QString withScheme = QStringLiteral("https://") + text;
        // The pattern may accept a text that QUrl cannot parse even with the scheme added; such a
        // text falls through to the search.
        if (startPageHasScheme(withScheme))
            return withScheme;
    }
    // Only the configured part may hold placeholders; the query is the user's own text.
    return fillPlaceholders(webSearchAddress()) +
           QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// Starts the opening and returns without waiting. Both the search box and the bookmark tiles come
// through here, so a bookmark stored without a scheme is completed, or searched for, in the same
// way as typed text.
void openAddress(const QString &text, QWidget *context)
{
    toolkit::spawn(openLink(startPageAddress(text), true, {}, std::nullopt, context));
}

Bookmark makeBookmark(const QString &title, const QString &link, const QString &logo)
{
    Bookmark b = Bookmark::object();
    b["title"] = title.toStdString();
    b["link"] = link.toStdString();
    b["logo"] = logo.toStdString();
    return b;
}

// Reads a member without throwing on unexpected types: a missing or null member, or a bookmark
// that is no object, gives an empty text, and a value that is no string gives its JSON form, so
// the number 5 reads as "5".
QString bookmarkText(const Bookmark &bookmark, const char *member)
{
    if (!bookmark.is_object())
        return {};
    const auto it = bookmark.find(member);
    if (it == bookmark.end() || it->is_null())
        return {};
    // get<std::string>() throws for other types, hence the test before it.
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
}

QList<Bookmark> defaultBookmarks()
{
    QString title = QString::fromLatin1(kStartPageDefaultTitle);
    QString link = QString::fromLatin1(kStartPageDefaultLink);
    QString logo = QString::fromLatin1(kStartPageDefaultLogo);
    if (const auto configured = platform::Settings::instance().value("default_bookmark");
        configured && configured->is_object()) {
        if (const QString t = bookmarkText(*configured, "title"); !t.isEmpty())
            title = t;
        if (const QString l = bookmarkText(*configured, "link"); !l.isEmpty())
            link = l;
        // The title and link replace the defaults when they are not empty, but the logo does so as
        // soon as the member exists. A configured null therefore removes the built-in logo, and
        // the tile draws the site icon.
        if (configured->contains("logo"))
            logo = bookmarkText(*configured, "logo");
    }
    return {makeBookmark(title, link, logo)};
}

QList<Bookmark> loadBookmarks()
{
    const auto store = startPageStore();
    const QString key = QStringLiteral("bookmarks");
    // A missing key gives the defaults, whereas a stored empty list is respected: a user who
    // removed the last bookmark does not get the default one back.
    if (!store || !store->containsKey(key))
        return defaultBookmarks();
    QList<Bookmark> out;
    for (const QString &text : store->getStringList(key).value_or(QStringList())) {
        // Named because the string_view below points into it; a temporary would be gone before the
        // parser reads it.
        const QByteArray utf8 = text.toUtf8();
        auto parsed =
            toolkit::parseBoundedJson(std::string_view(utf8.constData(), size_t(utf8.size())));
        // Entries that do not parse, or are no objects, are skipped and the rest keep their order.
        // The next saveBookmarks() writes the list without them.
        if (parsed && parsed.value->is_object())
            out.append(std::move(*parsed.value));
    }
    return out;
}

// Writes the whole list, one JSON text per bookmark in display order, and does not wait for the
// store to finish.
void saveBookmarks(const QList<Bookmark> &bookmarks)
{
    const auto store = startPageStore();
    if (!store)
        return;
    QStringList texts;
    texts.reserve(bookmarks.size());
    for (const Bookmark &b : bookmarks)
        texts << QString::fromStdString(b.dump());
    toolkit::spawn(store->setStringList(QStringLiteral("bookmarks"), texts));
}

QPixmap bookmarkLogoPixmap(const QString &logo)
{
    if (logo.isEmpty())
        return {};
    // Accepts plain base64 as well as a data address: for "data:image/png;base64,AAAA" the part
    // after the last comma is "AAAA", and without a comma lastIndexOf() gives -1, so mid(0) keeps
    // the whole text.
    const QString data = logo.mid(logo.lastIndexOf(QLatin1Char(',')) + 1).trimmed();
    const auto decoded =
        QByteArray::fromBase64Encoding(data.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    QPixmap pixmap;
    if (!decoded || !pixmap.loadFromData(*decoded))
        return {};
    return pixmap;
}

std::chrono::milliseconds bookmarkLogoLimit()
{
    return g_bookmarkLogoLimit;
}

void setBookmarkLogoLimitForTesting(std::chrono::milliseconds limit)
{
    g_bookmarkLogoLimit = limit;
}

// --- WebSearchBar ---

WebSearchBar::WebSearchBar(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("web_search_bar"));
    setFixedHeight(kStartPageSearchBarHeight);
    auto *row = new QHBoxLayout(this);
    // Room for the frame's shadow around the box.
    row->setContentsMargins(24, 2, 16, 6);
    row->setSpacing(8);
    row->addWidget(
        new toolkit::IconView(kStartPageSiteIcon, 24, QColor::fromRgba(0xFF8E8E93), this));
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("web_search_field"));
    m_field->setFrame(false);
    m_field->setFont(startPageFont(14, false));
    m_field->setStyleSheet(
        QStringLiteral("QLineEdit { background: transparent; color: black; border: none; }"));
    row->addWidget(m_field, 1);
    auto *search = new toolkit::StyledButton(QString(), this);
    toolkit::setAccessibleText(search, QAccessible::NoRole,
                               []() { return translate(QStringLiteral("accessible_search")); });
    search->setObjectName(QStringLiteral("web_search_button"));
    search->setIconCodePoint(kStartPageSearchIcon, 30);
    search->setFixedSize(36, 36);
    // The bar is white: the second brand's amber is 1.8:1 there.
    search->setButtonStyle(
        textButtonStyle(*brandTheme(), readableOn(startPageAccent(), Qt::white, 3.0)));
    search->setCursor(Qt::PointingHandCursor);
    m_search = search;
    row->addWidget(search);

    connect(m_field, &QLineEdit::returnPressed, this,
            [this]() { openAddress(m_field->text(), this); });
    connect(m_search, &QAbstractButton::clicked, this,
            [this]() { openAddress(m_field->text(), this); });
    // The signal reports focus changes in the whole application; updateFocusWatch() picks out
    // those that concern this box.
    connect(qApp, &QApplication::focusChanged, this, [this]() { updateFocusWatch(); });
    retranslate();
}

WebSearchBar::~WebSearchBar()
{
    // m_watching tells whether the filter is on the application, so it is removed here when the
    // bar is destroyed while its box still has the focus.
    if (m_watching)
        qApp->removeEventFilter(this);
}

void WebSearchBar::retranslate()
{
    m_field->setPlaceholderText(
        translateFirst({QStringLiteral("web_search_label"), QStringLiteral("search_label")}));
    // Read back from the placeholder so that the visible hint and the accessible name stay the
    // same after a language change.
    m_field->setAccessibleName(m_field->placeholderText());
}

// Presses are watched only while the box has the focus.
void WebSearchBar::updateFocusWatch()
{
    const bool focused = m_field->hasFocus();
    // m_watching mirrors the installed filter. Focus moving between two other widgets leaves both
    // values equal and ends here, so the filter is neither installed twice nor removed without
    // need.
    if (focused == m_watching)
        return;
    m_watching = focused;
    if (focused)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

// Drops the focus of the box when the user presses elsewhere, including on widgets that do not
// take the focus themselves. The press is not consumed, so the widget under it still reacts.
bool WebSearchBar::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress && m_field->hasFocus()) {
        // An application-wide filter also sees presses delivered to windows, which are no widgets;
        // the cast leaves them out. Presses on the box or its children keep the focus.
        auto *widget = qobject_cast<QWidget *>(watched);
        // Losing the focus emits focusChanged(), whose handler then takes this filter off again.
        if (widget && widget != m_field && !m_field->isAncestorOf(widget))
            m_field->clearFocus();
    }
    return QWidget::eventFilter(watched, event);
}

void WebSearchBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal radius = brandTheme()->isSecondBrand() ? 8 : 30;
    // The bar is 44 high, so the box is 44 - 2 - 4 = 38. A radius of 30 is more than half of that
    // and is limited to 19 vertically, which curves the ends over the full height.
    const QRectF box = QRectF(rect()).adjusted(12, 2, -12, -4);
    // A soft shadow below the raised box.
    for (int i = 3; i >= 1; --i) {
        p.setPen(Qt::NoPen);
        // Drawn from the outermost layer inwards: offsets 3, 2 and 1 get the alphas 12, 24 and 36,
        // and the overlap makes the shadow densest next to the box. The lowest layer ends at 40 +
        // 3 = 43, still inside the bar.
        p.setBrush(QColor(0, 0, 0, 12 * (4 - i)));
        p.drawRoundedRect(box.translated(0, i).adjusted(-i / 2.0, 0, i / 2.0, 0), radius, radius);
    }
    p.setBrush(Qt::white);
    p.drawRoundedRect(box, radius, radius);
}

// --- BookmarkTile ---

BookmarkTile::BookmarkTile(QWidget *parent)
    : QAbstractButton(parent)
    , m_spinner(new toolkit::CircularProgress(3, startPageAccent(), this))
{
    setObjectName(QStringLiteral("bookmark_tile"));
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(kStartPageTileHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_spinner->setObjectName(QStringLiteral("bookmark_logo_spinner"));
    m_spinner->resize(20, 20);
    m_spinner->hide();
}

void BookmarkTile::setBookmark(const QString &title, const QString &logo, bool loading)
{
    m_title = title;
    m_loading = loading;
    // Decoded here and kept, so that painting does not have to decode the logo again.
    m_logo = bookmarkLogoPixmap(logo);
    m_spinner->setVisible(loading);
    setAccessibleName(title);
    update();
}

QSize BookmarkTile::sizeHint() const
{
    return {60, kStartPageTileHeight};
}

QSize BookmarkTile::minimumSizeHint() const
{
    return {kStartPageLabelWidth, kStartPageTileHeight};
}

void BookmarkTile::resizeEvent(QResizeEvent *)
{
    // The spinner covers y 8 to 28, within the icon's area from 6 to 31. paintEvent() leaves that
    // area empty while loading.
    m_spinner->move((width() - m_spinner->width()) / 2, 8);
}

void BookmarkTile::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintStartPageTileFrame(p, QRectF(rect()), isDown());
    const QRectF icon((width() - kStartPageLogoSize) / 2.0, 6, kStartPageLogoSize,
                      kStartPageLogoSize);
    if (!m_loading) {
        if (!m_logo.isNull()) {
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            // The logo is scaled to fit and keeps its shape: one of 50 x 25 becomes 25 x 12.5 and
            // is centred in the square.
            const QSizeF fitted = QSizeF(m_logo.size()).scaled(icon.size(), Qt::KeepAspectRatio);
            p.drawPixmap(
                QRectF(icon.center() - QPointF(fitted.width(), fitted.height()) / 2, fitted),
                m_logo, QRectF(m_logo.rect()));
        } else {
            toolkit::paintMaterialIcon(p, icon, kStartPageSiteIcon, Qt::black);
        }
    }
    paintStartPageLabel(p, rect(), 6 + kStartPageLogoSize + 6, m_title);
}

// --- BookmarksSection ---

BookmarksSection::BookmarksSection(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("bookmarks_section"));
    // Loaded once; from here on this list is the truth and the store follows it.
    m_state.bookmarks = loadBookmarks();

    auto *column = new QVBoxLayout(this);
    // The right margin is 10 smaller than the left one because the header adds a margin of 10 and
    // the row ends with a spacing of 10, which brings both sides to 16.
    column->setContentsMargins(16, 2, 6, 0);
    column->setSpacing(2);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 10, 0);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("bookmarks_title"));
    m_title->setFont(startPageFont(14, true));
    QPalette pal = m_title->palette();
    pal.setColor(QPalette::WindowText, startPageTextColor());
    m_title->setPalette(pal);
    header->addWidget(m_title);
    header->addStretch();
    auto *toggle = new toolkit::StyledButton(QString(), this);
    toggle->setObjectName(QStringLiteral("bookmarks_edit_toggle"));
    toolkit::ButtonStyle toggleStyle = textButtonStyle(*brandTheme(), startPageTextColor());
    toggleStyle.padding = QMargins(4, 2, 4, 2);
    toggle->setButtonStyle(std::move(toggleStyle));
    toggle->setLabelFont(14);
    toggle->setCursor(Qt::PointingHandCursor);
    connect(toggle, &QAbstractButton::clicked, this, [this]() { setEditing(!m_state.editing); });
    m_toggle = toggle;
    header->addWidget(toggle);
    column->addLayout(header);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The slots are created once and reused: refresh() shows, hides and fills them. The index
    // captured by the click handlers therefore stands for a position, and the bookmark is looked
    // up at the time of the click.
    for (int i = 0; i < kBookmarkSlots; ++i) {
        auto *tile = new BookmarkTile;
        auto *add = new StartPageAddTile(nullptr);
        auto *badge = new StartPageRemoveBadge(nullptr);
        auto *slot = new StartPageSlot(tile, add, badge, this);
        connect(tile, &QAbstractButton::clicked, this, [this, i]() { tapTile(i); });
        connect(add, &QAbstractButton::clicked, this, [this]() {
            // While editing, the add tile stays visible but does nothing, in line with tapTile().
            if (!m_state.editing)
                toolkit::spawn(addBookmarkDialog(this));
        });
        connect(badge, &QAbstractButton::clicked, this, [this, i]() { removeBookmark(i); });
        m_slots << slot;
        m_tiles << tile;
        m_addTiles << add;
        m_badges << badge;
        row->addWidget(slot, 1);
        row->addSpacing(10);
    }
    column->addLayout(row);
    connect(&TranslationStore::shared(), &TranslationStore::changed, this,
            [this]() { retranslate(); });
    retranslate();
}

BookmarkTile *BookmarksSection::tileAt(int slot) const
{
    // isHidden() reports whether the tile itself was hidden, not whether it is on screen, so the
    // answer is also right before the section is first shown.
    if (slot < 0 || slot >= kBookmarkSlots || m_tiles[slot]->isHidden())
        return nullptr;
    return m_tiles[slot];
}

QAbstractButton *BookmarksSection::addTile() const
{
    const int slot = addTileSlot();
    return slot < 0 ? nullptr : m_addTiles[slot];
}

// The add tile takes the first free slot: with two bookmarks and room for more it is slot 2. When
// the slots are full the result is -1, which matches no index in refresh(), so no add tile is
// shown.
int BookmarksSection::addTileSlot() const
{
    const qsizetype count = m_state.bookmarks.size();
    return count < kBookmarkSlots ? int(count) : -1;
}

QAbstractButton *BookmarksSection::removeBadgeAt(int slot) const
{
    if (slot < 0 || slot >= kBookmarkSlots || m_badges[slot]->isHidden())
        return nullptr;
    return m_badges[slot];
}

void BookmarksSection::retranslate()
{
    m_title->setText(translate(QStringLiteral("bookmark_title")));
    refresh();
}

// Brings the widgets in line with m_state, which callers change first. Bookmarks beyond the last
// slot have no tile but stay in the list and are saved with it; they move into view when an
// earlier one is removed.
void BookmarksSection::refresh()
{
    const qsizetype count = m_state.bookmarks.size();
    for (int i = 0; i < kBookmarkSlots; ++i) {
        const bool hasBookmark = i < count;
        if (hasBookmark) {
            const Bookmark &b = m_state.bookmarks[i];
            // A title that is no key shows as stored: placeholders in what a user typed stay.
            const QString stored = bookmarkText(b, "title");
            m_tiles[i]->setBookmark(translate(stored, {.defaultText = stored}),
                                    bookmarkText(b, "logo"), m_state.loadingLogos.contains(i));
        }
        m_tiles[i]->setVisible(hasBookmark);
        m_addTiles[i]->setVisible(i == addTileSlot());
        // The add tile translates its label while painting, so it needs a repaint after a language
        // change even if its visibility stays the same.
        m_addTiles[i]->update();
        m_badges[i]->setVisible(hasBookmark && m_state.editing);
    }
    auto *toggle = static_cast<toolkit::StyledButton *>(m_toggle);
    toggle->setText(translate(m_state.editing ? QStringLiteral("save") : QStringLiteral("edit")));
    toggle->setIconCodePoint(m_state.editing ? 0 : kStartPageEditIcon, 15);
}

// In edit mode a tap opens nothing, so a press that misses the badge does not leave the page.
void BookmarksSection::tapTile(int slot)
{
    if (m_state.editing || slot >= m_state.bookmarks.size())
        return;
    openAddress(bookmarkText(m_state.bookmarks[slot], "link"), this);
}

// Changes the view alone. Leaving edit mode has nothing to write, although the button then reads
// "save", because removeBookmark() stores each removal at once.
void BookmarksSection::setEditing(bool editing)
{
    m_state.editing = editing;
    refresh();
}

// The bookmarks behind the removed one move up by one position, and refresh() refills the tiles to
// match. A position outside the list is ignored.
void BookmarksSection::removeBookmark(int position)
{
    if (position < 0 || position >= m_state.bookmarks.size())
        return;
    m_state.bookmarks.removeAt(position);
    m_state.loadingLogos.remove(position);
    refresh();
    saveBookmarks(m_state.bookmarks);
}

// Without a name the address serves as the title. The bookmark is saved before its logo is
// fetched, so it is kept even if the application ends during the fetch.
void BookmarksSection::addBookmark(const QString &name, const QString &address)
{
    // Taken before the append, when the size equals the index that the new entry will get.
    const int position = int(m_state.bookmarks.size());
    m_state.bookmarks.append(makeBookmark(name.isEmpty() ? address : name, address));
    m_state.loadingLogos.insert(position);
    refresh();
    saveBookmarks(m_state.bookmarks);
    toolkit::spawn(fetchBookmarkLogo(position, address));
}

// Ends in one of three ways. In time, the logo goes into the bookmark and the list is saved. After
// a timeout the spinner goes and nothing is saved, since nothing changed. If the section has been
// deleted meanwhile, no member is touched.
QCoro::Task<void> BookmarksSection::fetchBookmarkLogo(int position, QString address)
{
    QPointer<BookmarksSection> self(this);
    auto slot = std::make_shared<StartPageLogoSlot>();
    // Stays true when the fetch throws, so a failure takes the path of a finished fetch with
    // whatever the slot holds, and the tile stops loading.
    bool inTime = true;
    try {
        QCoro::Task<void> fetch = fetchStartPageLogoInto(address, slot);
        QCoro::Task<bool> waiting = toolkit::withTimeout(std::move(fetch), bookmarkLogoLimit());
        inTime = co_await std::move(waiting);
    } catch (const std::exception &e) {
        qCDebug(lcStartPage, "bookmark logo fetch failed: %s", e.what());
    }
    if (!self)
        co_return;
    if (!inTime) {
        qCDebug(lcStartPage, "web logo fetch timed out");
        m_state.loadingLogos.remove(position);
        refresh();
        co_return;
    }
    // The list may have changed during the wait. The logo is stored only if the position still
    // exists and still holds the address it was fetched for; otherwise it is dropped.
    if (position < m_state.bookmarks.size() &&
        bookmarkText(m_state.bookmarks[position], "link") == address)
        m_state.bookmarks[position]["logo"] = slot->logo.toStdString();
    m_state.loadingLogos.remove(position);
    refresh();
    saveBookmarks(m_state.bookmarks);
}

// --- the add dialog ---

QCoro::Task<void> addBookmarkDialog(BookmarksSection *section)
{
    QPointer<BookmarksSection> self(section);
    if (!self)
        co_return;
    // Kept outside the field, because the dialog and its fields may be gone when the name is read
    // after the wait.
    auto name = std::make_shared<QString>();

    auto *form = new QWidget;
    form->setObjectName(QStringLiteral("bookmark_form"));
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    // The dialog is white under both brands: its texts and fields are drawn dark on light.
    const auto label = [](const QString &key) {
        auto *l = new QLabel(translate(key));
        l->setFont(startPageFont(14, true));
        QPalette dark = l->palette();
        dark.setColor(QPalette::WindowText, Qt::black);
        l->setPalette(dark);
        return l;
    };
    const QString fieldStyle = QStringLiteral("QLineEdit { background: white; color: black; "
                                              "border: 1px solid #BDBDBD; border-radius: 4px;"
                                              " padding: 6px 8px; }");
    auto *nameLabel = label(QStringLiteral("bookmark_popup_name"));
    column->addWidget(nameLabel);
    auto *nameField = new QLineEdit;
    nameField->setAccessibleName(nameLabel->text());
    nameField->setObjectName(QStringLiteral("bookmark_name_field"));
    nameField->setPlaceholderText(translate(QStringLiteral("placeholder_bookmark_name")));
    nameField->setFont(startPageFont(14, false));
    nameField->setStyleSheet(fieldStyle);
    column->addWidget(nameField);
    column->addSpacing(10);
    auto *urlRow = new QHBoxLayout;
    urlRow->setSpacing(6);
    auto *urlLabel = label(QStringLiteral("bookmark_popup_url"));
    urlRow->addWidget(urlLabel);
    auto *required = new QLabel(translate(QStringLiteral("required")));
    required->setObjectName(QStringLiteral("bookmark_url_required"));
    required->setFont(startPageFont(10, false));
    QPalette pal = required->palette();
    pal.setColor(QPalette::WindowText, QColor::fromRgba(kStartPageBadgeRed));
    required->setPalette(pal);
    urlRow->addWidget(required);
    urlRow->addStretch();
    column->addLayout(urlRow);
    auto *urlField = new QLineEdit;
    urlField->setObjectName(QStringLiteral("bookmark_url_field"));
    urlField->setAccessibleName(urlLabel->text());
    urlField->setFont(startPageFont(14, false));
    urlField->setStyleSheet(fieldStyle);
    column->addWidget(urlField);

    ConfirmDialogOptions o;
    o.title = translate(QStringLiteral("bookmark_popup_title"));
    o.content = {form};
    o.confirmText = translate(QStringLiteral("bookmark_popup_add"));
    // Grey to begin with, because the address field starts empty; the handler below changes the
    // colour with the text.
    o.confirmColor = QColor::fromRgba(kStartPageDisabledGrey);
    o.showCancel = true;
    // The colour alone blocks nothing: this check is what refuses the confirmation while the
    // address is blank or the section has gone.
    o.confirmCheck = [self]() { return self && !self->state().newBookmarkUrlEmpty; };
    auto *dialog = new ConfirmDialog(std::move(o));
    dialog->setObjectName(QStringLiteral("add_bookmark_dialog"));

    QObject::connect(nameField, &QLineEdit::textChanged, dialog,
                     [name](const QString &text) { *name = text.trimmed(); });
    QPointer<ConfirmDialog> shown(dialog);
    QObject::connect(urlField, &QLineEdit::textChanged, dialog,
                     [self, shown, required](const QString &text) {
                         if (!self || !shown)
                             return;
                         // Trimmed before the test, so an address made of spaces counts as empty
                         // and keeps the "required" mark visible.
                         self->state().newBookmarkUrl = text.trimmed();
                         self->state().newBookmarkUrlEmpty = self->state().newBookmarkUrl.isEmpty();
                         required->setVisible(self->state().newBookmarkUrlEmpty);
                         setStartPageButtonColor(shown->confirmButton(),
                                                 self->state().newBookmarkUrlEmpty
                                                     ? QColor::fromRgba(kStartPageDisabledGrey)
                                                     : startPageAccent());
                     });

    toolkit::DialogOptions d;
    d.name = QStringLiteral("addBookmark");
    if (isLargeScreen()) {
        d.maxWidth = kLargeScreenDialogWidth;
        dialog->setMaximumHeight(kStartPageDialogMaxHeight);
    }
    const QVariant result = co_await toolkit::showDialog(section, dialog, d);
    if (!self)
        co_return;
    // Reset for the next dialog, which opens with an empty field and gets no textChanged() until
    // something is typed. With a leftover false the check would let it be confirmed at once.
    self->state().newBookmarkUrlEmpty = true;
    // A cancelled or dismissed dialog does not yield a true bool and adds nothing. A true result
    // implies that the check has passed, so the address was entered in this dialog.
    if (result.typeId() == QMetaType::Bool && result.toBool())
        self->addBookmark(*name, self->state().newBookmarkUrl);
}

// --- StartPageSections ---

StartPageSections::StartPageSections(QWidget *parent)
    : QWidget(parent)
    , m_searchBar(new WebSearchBar(this))
    , m_bookmarks(new BookmarksSection(this))
    , m_gap(new QWidget(this))
{
    setObjectName(QStringLiteral("start_page_sections"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_searchBar);
    column->addWidget(m_bookmarks);
    m_gap->setObjectName(QStringLiteral("start_page_gap"));
    m_gap->setFixedHeight(10);
    column->addWidget(m_gap);
    rebuild();
}

// Reads the switches anew, so it can be called again after the configuration has changed. The
// parts are shown or hidden, not recreated, and the bookmarks keep their state.
void StartPageSections::rebuild()
{
    const bool search = startPageSwitch("search_bar_status");
    const bool marks = startPageSwitch("bookmark_section_status");
    // The search bar does not listen for language changes itself, unlike the bookmarks section, so
    // its texts are renewed here.
    m_searchBar->retranslate();
    m_searchBar->setVisible(search);
    m_bookmarks->setVisible(marks);
    // The 10 pixel gap takes the place of the bookmarks below the search bar when their section is
    // switched off.
    m_gap->setVisible(!marks);
}

QWidget *startPageSections(QWidget *parent)
{
    return new StartPageSections(parent);
}

} // namespace corvalen::app
