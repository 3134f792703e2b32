/*
 * Shows HTML in a text browser without scroll bars that sizes itself to its content. Each content
 * change runs through rebuild(), which merges the styles, prepares the markup and hands it to the
 * document. The document then asks loadResource() for pictures; those not at hand get an indicator
 * while a coroutine fetches them, and the result replaces it, causes a new layout and is announced
 * by a signal. `m_images` holds finished pictures and `m_loading` the awaited URLs; a late answer
 * for a URL not in `m_loading` is ignored.
 */
#include "app/content/htmlview.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTextDocument>

#include "app/content/htmlprepass.h"
#include "app/content/imageloader.h"
#include "app/foundation/brandtheme.h"
#include "app/shell/apptheme.h"
#include "app/shell/linkopening.h"
#include "toolkit/async/spawn.h"

namespace corvalen::app {

namespace {

constexpr int kHtmlViewBasePx = 16;
// Browsers' default body margin, for a table whose "body" entry sets none.
constexpr int kHtmlViewDefaultMargin = 8;
constexpr int kHtmlViewIndicatorPx = 24;

// A picture that is not shown: Qt would draw a "missing file" icon for a null image.
QImage htmlViewBlank()
{
    QImage blank(1, 1, QImage::Format_ARGB32_Premultiplied);
    blank.fill(Qt::transparent);
    return blank;
}

// The loading indicator: an arc of the fraction received, or a fixed quarter while the
// total is unknown.
QImage htmlViewIndicator(QColor color, qint64 received, qint64 total)
{
    QImage image(kHtmlViewIndicatorPx, kHtmlViewIndicatorPx, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 3);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // Leaves room for the pen: half its width of 3 reaches outwards, so the stroke runs from 1 to
    // 23 within the 24 pixels.
    const QRectF box(2.5, 2.5, kHtmlViewIndicatorPx - 5, kHtmlViewIndicatorPx - 5);
    // More bytes than announced also count as unknown, which avoids an arc beyond the full circle.
    const bool known = total > 0 && received <= total;
    const int span = known ? int(360 * 16 * double(received) / double(total)) : 90 * 16;
    // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock. The arc starts
    // at the top and the negative span runs clockwise: 25 of 100 bytes give 1440, a quarter.
    p.drawArc(box, 90 * 16, -span);
    return image;
}

// Takes the link by value, so the coroutine owns it after the caller has returned.
QCoro::Task<void> htmlViewOpenLink(QString link)
{
    co_await launchUrlWithEvent(std::move(link));
}

} // namespace

HtmlView::HtmlView(QString html, HtmlStyleTable styleOverrides, bool shrinkToContent, QWidget *parent)
    : QTextBrowser(parent), m_html(std::move(html)), m_overrides(std::move(styleOverrides)), m_shrink(shrinkToContent)
{
    // Stops the browser from navigating by itself; clicks arrive through anchorClicked instead.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; }"));
    connect(this, &QTextBrowser::anchorClicked, this, &HtmlView::openTappedLink);
    rebuild();
}

HtmlView::~HtmlView() = default;

void HtmlView::setContent(QString html, HtmlStyleTable styleOverrides)
{
    m_html = std::move(html);
    m_overrides = std::move(styleOverrides);
    rebuild();
}

void HtmlView::rebuild()
{
    const HtmlThemeColors colors = htmlThemeColors(*brandTheme());
    const HtmlStyleTable table = mergedHtmlStyles(colors, m_overrides);
    QTextDocument *doc = document();
    QFont font;
    font.setFamilies(appFontFamilies());
    font.setPixelSize(kHtmlViewBasePx);
    doc->setDefaultFont(font);
    int margin = kHtmlViewDefaultMargin;
    // Just the top margin is read and used for all four sides, since the document has a single
    // margin. The last "body" entry that sets one wins.
    for (const auto &[selector, style] : table)
        if (selector == QLatin1String("body") && style.margin.top)
            margin = *style.margin.top;
    doc->setDocumentMargin(margin);
    // Must precede setHtml(): a default style sheet affects HTML inserted later, not what is
    // already there.
    doc->setDefaultStyleSheet(htmlStyleSheet(table));
    QPalette pal = palette();
    pal.setColor(QPalette::Link, colors.primary);
    pal.setColor(QPalette::LinkVisited, colors.primary);
    setPalette(pal);
    // Forgetting the awaited URLs makes loads begun for the old content end without effect, unless
    // the new content asks for the same URL.
    m_images.clear();
    m_loading.clear();
    doc->clear();
    setHtml(prepareHtmlForView(m_html, table, kHtmlViewBasePx));
    updateGeometry();
}

QVariant HtmlView::loadResource(int type, const QUrl &name)
{
    // Nothing but network pictures: a null answer would let the document read local files.
    if (type != QTextDocument::ImageResource)
        return type == QTextDocument::StyleSheetResource ? QVariant(QStringLiteral("")) : QVariant(QByteArray(""));
    // A null answer leaves data URLs to the document, which decodes them itself.
    if (name.scheme().compare(QLatin1String("data"), Qt::CaseInsensitive) == 0)
        return {};
    if (!isNetworkImageUrl(name))
        return htmlViewBlank();
    // Own pictures come first, then the shared cache, and a load starts if both miss. Failed
    // pictures are kept here as blanks, so they are not requested again before the next rebuild.
    if (const auto it = m_images.constFind(name); it != m_images.cend())
        return *it;
    const QImage hit = NetworkImageLoader::shared().cached(name);
    if (!hit.isNull()) {
        m_images.insert(name, hit);
        return hit;
    }
    startImageLoad(name);
    return htmlViewIndicator(palette().color(QPalette::Link), 0, -1);
}

void HtmlView::startImageLoad(const QUrl &url)
{
    // A picture used several times in the content is fetched once.
    if (m_loading.contains(url))
        return;
    m_loading.insert(url);
    toolkit::spawn(loadImage(url));
}

QCoro::Task<void> HtmlView::loadImage(QUrl url)
{
    // The widget may be destroyed while the load is suspended, so both the progress callback and
    // the code after the wait check this pointer before touching members.
    QPointer self(this);
    NetworkImageLoader::Progress progress = [self, url](qint64 received, qint64 total) {
        if (self)
            self->imageProgressed(url, received, total);
    };
    const QImage image = co_await NetworkImageLoader::shared().load(url, progress);
    if (self)
        imageLoaded(url, image);
}

void HtmlView::imageProgressed(const QUrl &url, qint64 received, qint64 total)
{
    if (!m_loading.contains(url))
        return;
    document()->addResource(QTextDocument::ImageResource, url, htmlViewIndicator(palette().color(QPalette::Link), received, total));
    // The indicator keeps its size while it fills, so a repaint is enough and no new layout is
    // needed.
    viewport()->update();
}

void HtmlView::imageLoaded(const QUrl &url, const QImage &image)
{
    if (!m_loading.remove(url))
        return;
    const QImage shown = image.isNull() ? htmlViewBlank() : image;
    m_images.insert(url, shown);
    document()->addResource(QTextDocument::ImageResource, url, shown);
    // The picture rarely has the indicator's size, so the whole text is laid out again before the
    // new size is reported.
    document()->markContentsDirty(0, document()->characterCount());
    updateGeometry();
    viewport()->update();
    Q_EMIT imagesChanged();
}

void HtmlView::openTappedLink(const QUrl &url)
{
    const QString link = url.toString();
    if (link.isEmpty())
        return;
    toolkit::spawn(htmlViewOpenLink(link));
}

// Lays the document out at the trial width and then restores the old one, so asking does not
// change what is shown. Rounding up keeps the last line from being cut.
int HtmlView::heightForWidth(int width) const
{
    QTextDocument *doc = document();
    const qreal saved = doc->textWidth();
    doc->setTextWidth(width);
    const int height = qCeil(doc->size().height());
    doc->setTextWidth(saved);
    return height;
}

QSize HtmlView::sizeHint() const
{
    QTextDocument *doc = document();
    // When shrinking, the width is what the text really needs; otherwise it is the base class's
    // hint.
    const int width = m_shrink ? qCeil(doc->idealWidth()) : QTextBrowser::sizeHint().width();
    return {width, heightForWidth(width)};
}

QSize HtmlView::minimumSizeHint() const
{
    // Lets a layout make the view smaller than its content.
    return {0, 0};
}

void HtmlView::resizeEvent(QResizeEvent *event)
{
    QTextBrowser::resizeEvent(event);
    // The height depends on the width, so the parent layout must ask again.
    updateGeometry();
}

} // namespace corvalen::app
