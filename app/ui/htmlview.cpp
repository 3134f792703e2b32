#include "app/ui/htmlview.h"

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include <QAbstractTextDocumentLayout>
#include <QFontInfo>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>

#include "app/content/state/htmlprepass.h"
#include "app/content/state/imageloader.h"
#include "app/foundation/brandtheme.h"
#include "app/ui/apptheme.h"
#include "app/ui/externallinks.h"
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
    const QRectF box(2.5, 2.5, kHtmlViewIndicatorPx - 5, kHtmlViewIndicatorPx - 5);
    const bool known = total > 0 && received <= total;
    const int span = known ? int(360 * 16 * double(received) / double(total)) : 90 * 16;
    p.drawArc(box, 90 * 16, -span);
    return image;
}

bool hasLinks(const QTextDocument *doc)
{
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isAnchor())
                return true;
    return false;
}

QCoro::Task<void> htmlViewOpenLink(QString link)
{
    co_await launchUrlWithEvent(std::move(link));
}

} // namespace

HtmlView::HtmlView(QString html, HtmlStyleTable styleOverrides, bool shrinkToContent,
                   QWidget *parent)
    : QTextBrowser(parent)
    , m_html(std::move(html))
    , m_overrides(std::move(styleOverrides))
    , m_shrink(shrinkToContent)
{
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The page behind shows through.
    viewport()->setAutoFillBackground(false);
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
    const HtmlStyle body = htmlBodyStyle(table);
    // Browsers' margin where the body sets none; padding inside it. Qt draws neither on a
    // document's first and last blocks, so both go on the document's own frame.
    auto side = [](std::optional<int> margin, std::optional<int> padding) {
        return qreal(margin.value_or(kHtmlViewDefaultMargin) + padding.value_or(0));
    };
    m_bodyBox = QMarginsF(
        side(body.margin.left, body.padding.left), side(body.margin.top, body.padding.top),
        side(body.margin.right, body.padding.right), side(body.margin.bottom, body.padding.bottom));
    // Lists: Qt indents by levels, so the lists' inline-start padding is the level's width.
    m_indent = 40;
    for (const auto &[selector, style] : table)
        if (selector == QLatin1String("ul, ol") && style.paddingInlineStart)
            m_indent = *style.paddingInlineStart;
    m_bodyLineHeight = body.lineHeight;
    const QColor ink = body.color.value_or(QColor(Qt::black));
    // The app's sheet styles text fields; this is text on the page, not a field. Its colour
    // is also what list bullets are drawn in.
    setStyleSheet(
        QStringLiteral("QTextEdit, QTextEdit:focus { background: %1; border: none; padding: 0px;"
                       " margin: 0px; color: %2; }")
            .arg(body.background ? body.background->name() : QStringLiteral("transparent"),
                 ink.name()));
    QPalette pal = palette();
    pal.setColor(QPalette::Link, colors.primary);
    pal.setColor(QPalette::LinkVisited, colors.primary);
    setPalette(pal);
    m_sheet = htmlStyleSheet(htmlStylesLeftToRenderer(table));
    m_prepared = prepareHtmlForView(m_html, table, kHtmlViewBasePx);
    m_images.clear();
    m_loading.clear();
    m_backgrounds.clear();
    m_heights.clear();
    // A fresh document, laid out only when measured or shown: attached to the editor at
    // once it would be laid out at whatever width the editor has now.
    auto *doc = new QTextDocument(this);
    fill(doc);
    // A text is read, not used: only one with links takes the focus (Tab goes from link to
    // link), named by what it says.
    const bool links = hasLinks(doc);
    setFocusPolicy(links ? Qt::StrongFocus : Qt::NoFocus);
    setAccessibleName(links ? doc->toPlainText().simplified() : QString());
    delete m_staged;
    m_staged = doc;
    if (isVisible())
        attachStaged();
    updateGeometry();
}

void HtmlView::fill(QTextDocument *doc)
{
    QFont font;
    font.setFamilies(appFontFamilies());
    font.setPixelSize(kHtmlViewBasePx);
    doc->setDefaultFont(font);
    doc->setIndentWidth(m_indent);
    doc->setDefaultStyleSheet(m_sheet);
    // Nobody edits the view: the line heights below would only fill an undo stack.
    doc->setUndoRedoEnabled(false);
    m_parsing = true;
    doc->setHtml(m_prepared);
    m_parsing = false;
    QTextFrameFormat frame = doc->rootFrame()->frameFormat();
    frame.setLeftMargin(m_bodyBox.left());
    frame.setTopMargin(m_bodyBox.top());
    frame.setRightMargin(m_bodyBox.right());
    frame.setBottomMargin(m_bodyBox.bottom());
    doc->rootFrame()->setFrameFormat(frame);
    // A few fonts recur in hundreds of fragments; each QFontInfo asks the font database.
    std::vector<std::pair<QFont, int>> pixelSizes;
    auto pixelSize = [&](const QFont &chars) {
        const QFont resolved = chars.resolve(font);
        for (const auto &[known, px] : pixelSizes)
            if (known == resolved)
                return px;
        return pixelSizes.emplace_back(resolved, QFontInfo(resolved).pixelSize()).second;
    };
    // Qt scales a proportional line height by the font's own line spacing (1.5 em for the
    // app's font), CSS by the font size: a block of text in one size gets its height (its
    // own, else the body's) in pixels. Qt puts a fixed line's baseline at four fifths of its
    // height, which would lift a picture or a larger size out of its line: such blocks keep the
    // font's own spacing.
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        QTextBlockFormat format = block.blockFormat();
        double factor = 0;
        if (format.lineHeightType() == QTextBlockFormat::ProportionalHeight)
            factor = format.lineHeight() / 100.0;
        else if (format.lineHeightType() == QTextBlockFormat::SingleHeight && m_bodyLineHeight)
            factor = *m_bodyLineHeight;
        if (factor <= 0)
            continue;
        int px = 0;
        int smallest = std::numeric_limits<int>::max();
        bool picture = false;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat chars = it.fragment().charFormat();
            if (chars.isImageFormat()) {
                picture = true;
                continue;
            }
            const int size = pixelSize(chars.font());
            px = std::max(px, size);
            smallest = std::min(smallest, size);
        }
        if (px == 0)
            px = pixelSize(block.charFormat().font());
        const bool mixed =
            picture || (smallest != std::numeric_limits<int>::max() && smallest != px);
        if (mixed)
            format.setLineHeight(0, QTextBlockFormat::SingleHeight);
        else
            format.setLineHeight(std::round(px * factor), QTextBlockFormat::FixedHeight);
        cursor.setPosition(block.position());
        cursor.setBlockFormat(format);
    }
    cursor.endEditBlock();
}

void HtmlView::refill()
{
    m_refillQueued = false;
    QTextDocument *doc = content();
    const qreal width = doc->textWidth();
    fill(doc);
    doc->setTextWidth(width);
    m_heights.clear();
    updateGeometry();
    viewport()->update();
    Q_EMIT imagesChanged();
}

void HtmlView::attachStaged()
{
    if (!m_staged)
        return;
    QTextDocument *doc = std::exchange(m_staged, nullptr);
    doc->setTextWidth(viewport()->width());
    // Deletes the document it replaces when that one is this view's child.
    setDocument(doc);
}

QTextDocument *HtmlView::content() const
{
    return m_staged ? m_staged.data() : document();
}

void HtmlView::showEvent(QShowEvent *event)
{
    attachStaged();
    QTextBrowser::showEvent(event);
}

QVariant HtmlView::loadResource(int type, const QUrl &name)
{
    // Nothing but network pictures: a null answer would let the document read local files.
    if (type != QTextDocument::ImageResource)
        return type == QTextDocument::StyleSheetResource ? QVariant(QStringLiteral(""))
                                                         : QVariant(QByteArray(""));
    if (name.scheme().compare(QLatin1String("data"), Qt::CaseInsensitive) == 0)
        return {};
    if (!isNetworkImageUrl(name))
        return htmlViewBlank();
    if (const auto it = m_images.constFind(name); it != m_images.cend())
        return *it;
    const QImage hit = NetworkImageLoader::shared().cached(name);
    if (!hit.isNull()) {
        m_images.insert(name, hit);
        return hit;
    }
    startImageLoad(name);
    // Qt asks for backgrounds only while it parses, and tiles whatever it gets: nothing
    // until the picture is in.
    if (m_parsing) {
        m_backgrounds.insert(name);
        return htmlViewBlank();
    }
    return htmlViewIndicator(palette().color(QPalette::Link), 0, -1);
}

void HtmlView::startImageLoad(const QUrl &url)
{
    if (m_loading.contains(url))
        return;
    m_loading.insert(url);
    toolkit::spawn(loadImage(url));
}

QCoro::Task<void> HtmlView::loadImage(QUrl url)
{
    QPointer self(this);
    NetworkImageLoader::Progress progress = [self, url](qint64 received, qint64 total) {
        if (self)
            self->imageProgressed(url, received, total);
    };
    const QImage image = co_await NetworkImageLoader::shared().load(url, progress);
    // A load may end before the layout that asked for it has; the picture goes in after.
    if (self)
        QMetaObject::invokeMethod(
            this, [this, url, image]() { imageLoaded(url, image); }, Qt::QueuedConnection);
}

void HtmlView::imageProgressed(const QUrl &url, qint64 received, qint64 total)
{
    if (!m_loading.contains(url) || m_backgrounds.contains(url))
        return;
    content()->addResource(QTextDocument::ImageResource, url,
                           htmlViewIndicator(palette().color(QPalette::Link), received, total));
    viewport()->update();
}

void HtmlView::imageLoaded(const QUrl &url, const QImage &image)
{
    if (!m_loading.remove(url))
        return;
    const QImage shown = image.isNull() ? htmlViewBlank() : image;
    m_images.insert(url, shown);
    QTextDocument *doc = content();
    doc->addResource(QTextDocument::ImageResource, url, shown);
    if (m_backgrounds.contains(url) && !image.isNull() && !m_refillQueued) {
        // Several may arrive together: one parse for all.
        m_refillQueued = true;
        QMetaObject::invokeMethod(this, &HtmlView::refill, Qt::QueuedConnection);
    }
    doc->markContentsDirty(0, doc->characterCount());
    m_heights.clear();
    updateGeometry();
    viewport()->update();
    Q_EMIT imagesChanged();
}

void HtmlView::openTappedLink(const QUrl &url)
{
    // The address as written: its placeholders are filled before it opens.
    QString link = url.toString();
    link.replace(QLatin1String("%7B%7B"), QLatin1String("{{"), Qt::CaseInsensitive)
        .replace(QLatin1String("%7D%7D"), QLatin1String("}}"), Qt::CaseInsensitive);
    if (link.isEmpty())
        return;
    toolkit::spawn(htmlViewOpenLink(link));
}

int HtmlView::heightForWidth(int width) const
{
    if (const auto it = m_heights.constFind(width); it != m_heights.cend())
        return *it;
    QTextDocument *doc = content();
    const int frame = 2 * frameWidth();
    const qreal saved = doc->textWidth();
    const qreal wanted = qMax(0, width - frame);
    // Each width change lays the whole document out again.
    if (!qFuzzyCompare(saved, wanted))
        doc->setTextWidth(wanted);
    const int height = qCeil(doc->size().height()) + frame;
    // A shown editor keeps its own width; a document not yet shown keeps the measured one.
    if (!qFuzzyCompare(saved, wanted) && saved >= 0 && !m_staged)
        doc->setTextWidth(saved);
    m_heights.insert(width, height);
    return height;
}

QSize HtmlView::sizeHint() const
{
    QTextDocument *doc = content();
    const int width = m_shrink ? qCeil(doc->idealWidth()) : QTextBrowser::sizeHint().width();
    return {width, heightForWidth(width)};
}

QSize HtmlView::minimumSizeHint() const
{
    return {0, 0};
}

void HtmlView::resizeEvent(QResizeEvent *event)
{
    QTextBrowser::resizeEvent(event);
    updateGeometry();
}

} // namespace corvalen::app
