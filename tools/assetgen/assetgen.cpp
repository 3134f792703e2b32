// Draws the delivered images: the app and tray icons, the brand logos and word marks of
// both brands, the theme pictures (backgrounds, badges, loading, error, connection and the
// share buttons). Brand names are set in URW Gothic (fonts-urw-base35), Chinese names in
// Droid Sans Fallback (fonts-droid-fallback), glyphs from Material Design Icons
// (fonts-materialdesignicons-webfont). Country flags are not drawn here: the app shows the
// system's ISO flag set (iso-flags-svg).

#include <cmath>
#include <cstdio>
#include <functional>

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRawFont>

namespace {

const QColor kGreen(0x0E, 0xBA, 0x6C);
const QColor kAmber(0xF8, 0xB5, 0x00);
const QColor kNavy(0x12, 0x24, 0x39);
const QColor kNavyLight(0x1F, 0x30, 0x44);
const QColor kInk(0x1C, 0x1C, 0x1E);
const QColor kRed(0xF4, 0x43, 0x36);

// Glyphs of the installed Material Design Icons font.
constexpr char32_t kShare = 0xF497;
constexpr char32_t kCopy = 0xF18F;
constexpr char32_t kQr = 0xF432;
constexpr char32_t kDownload = 0xF1DA;
constexpr char32_t kLink = 0xF339;
constexpr char32_t kCheck = 0xF12C;
constexpr char32_t kCrown = 0xF1A5;
constexpr char32_t kStar = 0xF4CE;
constexpr char32_t kPower = 0xF425;
constexpr char32_t kEarth = 0xF1E7;
constexpr char32_t kClose = 0xF156;
constexpr char32_t kCreditCard = 0xF19B;

using Draw = std::function<void(QPainter &, const QRectF &)>;

// What the drawing functions need to know of one brand. `folder` becomes the subfolder under both
// themes/ and alias/ in brandSet().
struct Brand {
    QString folder;
    QString name;
    QString chineseName;
    QColor accent;
    QColor onAccent;
    // The name's colour: the product's green reads on its dark pages and, where a second
    // brand's page shows the product's logo, on light ones too.
    QColor ink;
    // A fraction of the mark's width, not pixels: 0.24 on a 128 px icon rounds the tile's corners
    // by about 31 px.
    qreal tileRadius;
};

// Filled by position: accent, onAccent and ink are all colours, so swapping two of them still
// compiles and only shows in the pictures.
const Brand kProduct{QStringLiteral("corvalen"),
                     QStringLiteral("Corvalen"),
                     QString::fromUtf8("科瓦伦"),
                     kGreen,
                     Qt::white,
                     kGreen,
                     0.24};
const Brand kSecond{QStringLiteral("ruvo"),
                    QStringLiteral("Ruvo"),
                    QString::fromUtf8("如沃"),
                    kAmber,
                    Qt::black,
                    kInk,
                    0.12};

// Cleared by save(), exactFont() and glyph() and not set back, so one failure lets the remaining
// images be drawn but still makes main() return 1.
bool g_ok = true;

// Paints one image through `draw` on a transparent canvas and writes it to `name` below `root`.
// The callback gets a rectangle that starts at (0, 0), which several of the drawing functions rely
// on when they use widths and heights as coordinates.
void save(const QString &root, const QString &name, QSize size, const Draw &draw)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The painter lives in its own block so that it has finished with the image before the
        // image is converted and written.
        QPainter p(&image);
        p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                         QPainter::SmoothPixmapTransform);
        draw(p, QRectF(QPointF(0, 0), QSizeF(size)));
    }
    const QString path = root + QLatin1Char('/') + name;
    // `name` may hold folders, as in themes/x/y.png; the missing ones are created first because
    // QImage::save() does not create them.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The extension picks the format. JPEG has no alpha channel, so the picture is converted to
    // RGB32, where anything left transparent comes out black; a .jpg drawing therefore has to
    // cover its whole rectangle. Quality is 90 for JPEG, and -1 keeps Qt's default for PNG.
    const bool jpeg = name.endsWith(QLatin1String(".jpg"));
    const QImage out = jpeg ? image.convertToFormat(QImage::Format_RGB32) : image;
    if (!out.save(path, jpeg ? "JPG" : "PNG", jpeg ? 90 : -1)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        g_ok = false;
        return;
    }
    std::printf("%s\n", qPrintable(path));
}

// Qt silently substitutes another family when the one asked for is missing. The family really
// chosen is read back through QRawFont and compared, so a substitution is reported and fails the
// run, although the font is still returned and used.
QFont exactFont(const QString &family, qreal pixelSize, QFont::Weight weight = QFont::Normal)
{
    QFont f(family);
    // Pixel sizes are whole numbers in QFont, so fractions are rounded: 18.4 becomes 18.
    f.setPixelSize(int(std::lround(pixelSize)));
    f.setWeight(weight);
    f.setStyleStrategy(QFont::PreferAntialias);
    const QString found = QRawFont::fromFont(f).familyName();
    if (found != family) {
        std::fprintf(stderr, "font %s is not installed (got %s)\n", qPrintable(family),
                     qPrintable(found));
        g_ok = false;
    }
    return f;
}

// Picks the font by the first character alone: U+79D1 is above 0x2E80 and gets the Chinese font,
// while a Latin capital such as U+0043 gets the semi-bold Latin one, as does an empty text. A name
// mixing both scripts would be set wholly in the font of its first character.
QFont nameFont(const QString &text, qreal pixelSize)
{
    const bool cjk = !text.isEmpty() && text.at(0).unicode() > 0x2E80;
    return cjk ? exactFont(QStringLiteral("Droid Sans Fallback"), pixelSize)
               : exactFont(QStringLiteral("URW Gothic"), pixelSize, QFont::DemiBold);
}

// Draws one icon centred in `box`, with the font's pixel size taken from the box's height. Callers
// pass square boxes, so the box sets the icon's size in both directions.
void glyph(QPainter &p, const QRectF &box, char32_t codePoint, QColor color)
{
    QFont f = exactFont(QStringLiteral("Material Design Icons"), box.height());
    // Without this Qt may borrow a missing glyph from another installed font, and a wrong sign
    // would be drawn instead of none.
    f.setStyleStrategy(QFont::NoFontMerging);
    // A code point that the font lacks is reported and fails the run; drawing goes on so that
    // further missing glyphs show up in the same run.
    if (!QFontMetricsF(f).inFontUcs4(codePoint)) {
        std::fprintf(stderr, "no glyph %x\n", unsigned(codePoint));
        g_ok = false;
    }
    p.setFont(f);
    p.setPen(color);
    p.drawText(box, Qt::AlignCenter, QString::fromUcs4(&codePoint, 1));
}

// The text at the largest size up to `maxSize` that fits `box`, centred or left-aligned.
void fittedText(QPainter &p, const QRectF &box, const QString &text, QColor color, qreal maxSize,
                Qt::Alignment align = Qt::AlignCenter)
{
    qreal size = maxSize;
    QFont f = nameFont(text, size);
    // Only the width is tested; the caller limits the height through `maxSize`. The first size is
    // rounded and later ones are cut to whole pixels: 59.52 starts as 60 px, then 58.52 gives 58
    // px. The loop ends once the size is 6 or less, even if the text is still too wide.
    while (size > 6 && QFontMetricsF(f).horizontalAdvance(text) > box.width()) {
        size -= 1;
        f.setPixelSize(int(size));
    }
    p.setFont(f);
    p.setPen(color);
    // Vertical centring is added here so that a caller can pass just a horizontal alignment, as
    // wordMark() does with AlignLeft.
    p.drawText(box, align | Qt::AlignVCenter, text);
}

// The brand mark: a rounded tile holding a shield with a check through it.
void mark(QPainter &p, const QRectF &r, const Brand &b)
{
    // Positions, radii and the pen are fractions of the width, so the mark scales to any size but
    // needs a square rectangle to look right.
    const qreal w = r.width();
    QLinearGradient tile(r.topLeft(), r.bottomRight());
    tile.setColorAt(0, b.accent.lighter(112));
    tile.setColorAt(1, b.accent.darker(112));
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(r.adjusted(w * 0.02, w * 0.02, -w * 0.02, -w * 0.02), w * b.tileRadius,
                      w * b.tileRadius);
    QPainterPath shield;
    const QPointF o = r.topLeft();
    // Four curves run clockwise from the top centre: to the right shoulder, down to the tip at
    // 0.84, up to the left shoulder and back. The left half mirrors the right about x = 0.5 (0.78
    // against 0.22, 0.7 against 0.3), so a change to one side needs its counterpart on the other.
    shield.moveTo(o + QPointF(w * 0.5, w * 0.18));
    shield.cubicTo(o + QPointF(w * 0.62, w * 0.26), o + QPointF(w * 0.72, w * 0.27),
                   o + QPointF(w * 0.78, w * 0.27));
    shield.cubicTo(o + QPointF(w * 0.79, w * 0.56), o + QPointF(w * 0.7, w * 0.72),
                   o + QPointF(w * 0.5, w * 0.84));
    shield.cubicTo(o + QPointF(w * 0.3, w * 0.72), o + QPointF(w * 0.21, w * 0.56),
                   o + QPointF(w * 0.22, w * 0.27));
    shield.cubicTo(o + QPointF(w * 0.28, w * 0.27), o + QPointF(w * 0.38, w * 0.26),
                   o + QPointF(w * 0.5, w * 0.18));
    p.setBrush(b.onAccent);
    p.drawPath(shield);
    QPainterPath tick;
    tick.moveTo(o + QPointF(w * 0.37, w * 0.51));
    tick.lineTo(o + QPointF(w * 0.47, w * 0.61));
    tick.lineTo(o + QPointF(w * 0.64, w * 0.42));
    // With the shield's brush still set, drawPath() would also fill the triangle between the
    // tick's ends.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(b.accent.darker(115), w * 0.065, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(tick);
}

Draw icon(const Brand &b)
{
    // The brand is captured by value, so the returned function does not depend on the argument's
    // lifetime.
    return [b](QPainter &p, const QRectF &r) { mark(p, r, b); };
}

// The tray icon; the "check" variant carries a round badge with a tick.
Draw trayIcon(const Brand &b, bool check)
{
    return [b, check](QPainter &p, const QRectF &r) {
        mark(p, r, b);
        if (!check)
            return;
        // Placed in the lower right corner so that it just fits with its outline: 0.52 + 0.46 plus
        // half the 0.04 pen is exactly 1. At 64 px the circle ends at 62.72 and the outline adds
        // 1.28.
        const QRectF badge(r.width() * 0.52, r.height() * 0.52, r.width() * 0.46,
                           r.height() * 0.46);
        p.setPen(QPen(Qt::white, r.width() * 0.04));
        p.setBrush(QColor(0x2E, 0x7D, 0x32));
        p.drawEllipse(badge);
        glyph(p,
              badge.adjusted(badge.width() * 0.15, badge.width() * 0.15, -badge.width() * 0.15,
                             -badge.width() * 0.15),
              kCheck, Qt::white);
    };
}

// The stacked logo of the start-up screen: the mark over the name.
Draw stackedLogo(const Brand &b, const QString &name)
{
    return [b, name](QPainter &p, const QRectF &r) {
        // At 480 x 230 the mark is 142.6 px square and centred at x = 168.7. After a gap of 9.2 px
        // the name has the remaining 78.2 px of height and starts at no more than 69 px.
        const qreal side = r.height() * 0.62;
        mark(p, QRectF((r.width() - side) / 2, 0, side, side), b);
        fittedText(
            p,
            QRectF(0, side + r.height() * 0.04, r.width(), r.height() - side - r.height() * 0.04),
            name, b.ink, r.height() * 0.3);
    };
}

// The word mark: the mark beside the name.
Draw wordMark(const Brand &b, const QString &name)
{
    return [b, name](QPainter &p, const QRectF &r) {
        // At 360 x 96 the mark takes the left 96 px and the name starts at 113.28, which leaves it
        // 246.72 px of width; fittedText() shrinks it from 59.52 px if that is too little.
        const qreal side = r.height();
        mark(p, QRectF(0, 0, side, side), b);
        fittedText(p, QRectF(side * 1.18, 0, r.width() - side * 1.18, r.height()), name, b.ink,
                   r.height() * 0.62, Qt::AlignLeft);
    };
}

// A vertical navy gradient fills the whole rectangle with opaque colour, as the JPEG output needs;
// `glow` lays two faint green halos over it.
void background(QPainter &p, const QRectF &r, bool glow)
{
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, QColor(0x17, 0x2F, 0x4A));
    g.setColorAt(0.55, kNavy);
    g.setColorAt(1, QColor(0x0B, 0x17, 0x26));
    p.fillRect(r, g);
    if (!glow)
        return;
    // Centre and radius of each halo, near the top right and bottom left corners. At 420 x 720 the
    // first is centred at (378, 57.6) with a radius of 294 px.
    for (const auto &[centre, radius] :
         {std::pair{QPointF(r.width() * 0.9, r.height() * 0.08), r.width() * 0.7},
          std::pair{QPointF(r.width() * 0.05, r.height() * 0.95), r.width() * 0.6}}) {
        // Both stops share the same green and only the alpha falls, from 46 to 0, so the fade does
        // not drift towards another colour. Beyond the radius the gradient repeats its last,
        // transparent stop, which is why the whole rectangle can be filled.
        QRadialGradient halo(centre, radius);
        QColor c = kGreen;
        c.setAlpha(46);
        halo.setColorAt(0, c);
        c.setAlpha(0);
        halo.setColorAt(1, c);
        p.fillRect(r, halo);
    }
}

// A pill badge: a glyph and a short word on a fill.
Draw badge(QColor fill, QColor ink, char32_t symbol, const QString &word, bool pill)
{
    return [=](QPainter &p, const QRectF &r) {
        // Half the height gives fully round ends, 20 px on a 40 px badge; otherwise the corners
        // are rounded by 8.8 px.
        const qreal radius = pill ? r.height() / 2 : r.height() * 0.22;
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(r, radius, radius);
        const qreal h = r.height();
        // Everything is laid out from the height. On a 112 x 40 badge the glyph takes a 25.6 px
        // square from x = 11.2, and the word is centred between 39.2 and 104. Unlike fittedText(),
        // the word's size is fixed at 0.46 of the height, so a longer word needs a wider badge.
        glyph(p, QRectF(h * 0.28, h * 0.18, h * 0.64, h * 0.64), symbol, ink);
        QFont f = exactFont(QStringLiteral("URW Gothic"), h * 0.46, QFont::DemiBold);
        p.setFont(f);
        p.setPen(ink);
        p.drawText(QRectF(h * 0.98, 0, r.width() - h * 1.18, h), Qt::AlignCenter, word);
    };
}

// A round button picture: a glyph on the brand's fill.
Draw roundGlyph(QColor fill, QColor ink, char32_t symbol)
{
    return [=](QPainter &p, const QRectF &r) {
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        // One pixel is left free on each side so that the smoothed edge is not cut off by the
        // image's border.
        p.drawEllipse(r.adjusted(1, 1, -1, -1));
        const qreal inset = r.width() * 0.24;
        glyph(p, r.adjusted(inset, inset, -inset, -inset), symbol, ink);
    };
}

// The loading picture: a ring of dots fading round, the accent at its head.
Draw loading(QColor accent)
{
    return [accent](QPainter &p, const QRectF &r) {
        const QPointF c = r.center();
        const qreal ring = r.width() * 0.38;
        const int dots = 12;
        p.setPen(Qt::NoPen);
        for (int i = 0; i < dots; ++i) {
            // Starts at the top, and as y grows downwards the dots advance clockwise. The last
            // one, i = 11, sits at 330 degrees, just before the top.
            const qreal a = -M_PI / 2 + 2 * M_PI * i / dots;
            QColor col = accent;
            // The product with 0.85 comes first, so the division by `dots` is not an integer one.
            // Opacity rises from about 0.22 for the first dot to 1 for the last.
            col.setAlphaF(0.15 + 0.85 * (i + 1) / dots);
            p.setBrush(col);
            // Radius of the dot, growing along with the opacity: at 96 px from 5.16 to 9.12. With
            // the ring's 36.48 the largest dot reaches 45.6 from the centre, inside the 48
            // available.
            const qreal d = r.width() * (0.05 + 0.045 * (i + 1) / dots);
            p.drawEllipse(QPointF(c.x() + ring * std::cos(a), c.y() + ring * std::sin(a)), d, d);
        }
    };
}

// The error header: a cross in a ring, white so that the dialog can tint it.
void errorImage(QPainter &p, const QRectF &r)
{
    const qreal w = r.width();
    // The pen straddles the circle, so the inset must exceed half its width: at 120 px the inset
    // of 7.2 less 4.2 leaves 3 px to the border.
    p.setPen(QPen(Qt::white, w * 0.07));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(r.adjusted(w * 0.06, w * 0.06, -w * 0.06, -w * 0.06));
    glyph(p, r.adjusted(w * 0.22, w * 0.22, -w * 0.22, -w * 0.22), kClose, Qt::white);
}

// The home page's connection picture: a disc with the power sign (or the globe for the
// global scope) in a soft halo of the scope's state colour, as the ring around it.
Draw connection(QColor state, bool global, bool dark)
{
    return [=](QPainter &p, const QRectF &r) {
        const QPointF c = r.center();
        QRadialGradient halo(c, r.width() / 2);
        QColor a = state;
        a.setAlpha(70);
        // Inside 0.6 of the radius the halo stays at its full alpha of 70. At 300 px that flat
        // part ends 90 px from the centre, under the opaque disc of 108 px, so only the fading
        // part shows around it.
        halo.setColorAt(0.6, a);
        a.setAlpha(0);
        halo.setColorAt(1, a);
        p.setPen(Qt::NoPen);
        p.setBrush(halo);
        p.drawEllipse(r);
        const qreal disc = r.width() * 0.36;
        QLinearGradient fill(c - QPointF(disc, disc), c + QPointF(disc, disc));
        fill.setColorAt(0, dark ? kNavyLight.lighter(125) : QColor(Qt::white));
        fill.setColorAt(1, dark ? kNavy : QColor(0xEC, 0xEC, 0xF1));
        p.setBrush(fill);
        // The ring is the disc's own outline: 6 px wide at 300 px, from 105 to 111 px off the
        // centre.
        p.setPen(QPen(state, r.width() * 0.02));
        p.drawEllipse(c, disc, disc);
        const qreal g = disc * 1.1;
        glyph(p, QRectF(c.x() - g / 2, c.y() - g / 2, g, g), global ? kEarth : kPower, state);
    };
}

// A payment method's tile picture: a rounded square of the method's own colour with its
// sign in white. One set serves both brands: the tiles are white in both.
Draw methodPicture(QColor fill, const std::function<void(QPainter &, const QRectF &)> &sign)
{
    // The capture copies `sign` although it is a reference parameter; the temporary functions
    // passed by methodPictures() may be gone when the picture is drawn.
    return [=](QPainter &p, const QRectF &r) {
        const QRectF tile = r.adjusted(2, 2, -2, -2);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(tile, tile.width() * 0.22, tile.width() * 0.22);
        // `sign` gets the inner square only: a 96 px image has a 92 px tile, and 16.56 px off each
        // side leaves a box of 58.88 px.
        const qreal inset = tile.width() * 0.18;
        sign(p, tile.adjusted(inset, inset, -inset, -inset));
    };
}

void methodPictures(const QString &root)
{
    // Spelled out rather than taken from kProduct.folder, as are the background paths in main();
    // renaming the folder means changing all of them.
    const QString theme = QStringLiteral("themes/corvalen/");
    save(root, theme + QStringLiteral("card.png"), {96, 96},
         methodPicture(QColor(0x1E, 0x5A, 0xC8), [](QPainter &p, const QRectF &box) {
             glyph(p, box, kCreditCard, Qt::white);
         }));
    save(root, theme + QStringLiteral("alipay.png"), {96, 96},
         methodPicture(QColor(0x16, 0x77, 0xFF), [](QPainter &p, const QRectF &box) {
             p.setFont(exactFont(QStringLiteral("Droid Sans Fallback"), box.height() * 0.8));
             p.setPen(Qt::white);
             p.drawText(box, Qt::AlignCenter, QString::fromUtf8("支"));
         }));
    save(root, theme + QStringLiteral("usdt.png"), {96, 96},
         methodPicture(QColor(0x26, 0xA1, 0x7B), [](QPainter &p, const QRectF &box) {
             // The tether sign: a T whose bar is crossed by a flat ring.
             const qreal w = box.width();
             p.setPen(Qt::NoPen);
             p.setBrush(Qt::white);
             // Bar and stem start at the same height and overlap, which leaves no seam between
             // them as both are plain white.
             p.drawRect(QRectF(box.left() + w * 0.12, box.top() + w * 0.12, w * 0.76, w * 0.16));
             p.drawRect(
                 QRectF(box.center().x() - w * 0.09, box.top() + w * 0.12, w * 0.18, w * 0.76));
             p.setBrush(Qt::NoBrush);
             p.setPen(QPen(Qt::white, w * 0.07));
             // The ring is wider than the bar, 0.88 against 0.76, and with half its pen still
             // stays within the box.
             p.drawEllipse(QRectF(box.left() + w * 0.06, box.top() + w * 0.36, w * 0.88, w * 0.2));
         }));
}

// The placeholder flag of a masked region: the mark on the brand's panel.
Draw maskedFlag(const Brand &b, QColor panel)
{
    return [b, panel](QPainter &p, const QRectF &r) {
        p.fillRect(r, panel);
        // The mark is sized from the height and centred both ways: on 60 x 45 it is 36 px square
        // at (12, 4.5).
        const qreal side = r.height() * 0.8;
        mark(p, QRectF((r.width() - side) / 2, (r.height() - side) / 2, side, side), b);
    };
}

// Writes one brand's files into its theme and alias folders. `dark` picks the colours for dark or
// light pages, but also stands for which brand it is: it decides on the extra logo, the extra icon
// and the badges' shape, so a second dark brand would need these separated.
void brandSet(const QString &root, const Brand &b, bool dark)
{
    const QString theme = QStringLiteral("themes/") + b.folder + QLatin1Char('/');
    const QString alias = QStringLiteral("alias/") + b.folder + QLatin1Char('/');
    const QColor panel = dark ? kNavyLight : QColor(0xF2, 0xF2, 0xF7);
    const QColor buttonInk = dark ? QColor(Qt::white) : QColor(Qt::black);
    const QColor buttonFill = dark ? kNavyLight : QColor(Qt::white);

    save(root, alias + QStringLiteral("icon.png"), {128, 128}, icon(b));
    save(root, alias + QStringLiteral("app_icon.png"), {64, 64}, trayIcon(b, false));
    save(root, alias + QStringLiteral("app_icon_check.png"), {64, 64}, trayIcon(b, true));
    save(root, alias + QStringLiteral("logo.png"), {480, 230}, stackedLogo(b, b.name));
    // The product's English logo is its own file; the second brand's falls back to logo.png.
    if (dark)
        save(root, alias + QStringLiteral("logo_en.png"), {480, 230}, stackedLogo(b, b.name));
    save(root, alias + QStringLiteral("logo_zh_hans.png"), {480, 230},
         stackedLogo(b, b.chineseName));
    save(root, alias + QStringLiteral("brand.png"), {360, 96}, wordMark(b, b.name));
    save(root, alias + QStringLiteral("brand_zh_hans.png"), {360, 96}, wordMark(b, b.chineseName));
    save(root, alias + QStringLiteral("flag.png"), {60, 45}, maskedFlag(b, panel));
    // This icon lies beside the brand's alias folder, not in it. For the dark brand main() writes
    // the same drawing as icon.png in the root folder instead.
    if (!dark)
        save(root, QStringLiteral("alias/") + b.folder + QStringLiteral(".png"), {128, 128},
             icon(b));

    // The last argument of badge() is `pill`, so the dark brand gets round ends and the light one
    // slightly rounded corners.
    save(root, theme + QStringLiteral("vip_badge.png"), {112, 40},
         badge(b.accent, b.onAccent, kCrown, QStringLiteral("VIP"), dark));
    save(root, theme + QStringLiteral("regular_badge.png"), {112, 40},
         badge(dark ? QColor(0x3A, 0x6E, 0xC8) : QColor(0x1C, 0x5D, 0xB8), Qt::white, kStar,
               QStringLiteral("PRO"), dark));
    save(root, theme + QStringLiteral("free_badge.png"), {112, 40},
         badge(dark ? QColor(0x5B, 0x6B, 0x7F) : QColor(0x63, 0x63, 0x66), Qt::white, kCheck,
               QStringLiteral("FREE"), dark));
    save(root, theme + QStringLiteral("loading.png"), {96, 96}, loading(b.accent));
    save(root, theme + QStringLiteral("error.png"), {120, 120}, errorImage);
    // The home page's state colours: split and global scope, per brand.
    const QColor splitColour = dark ? QColor(0x0E, 0xBA, 0x6C) : QColor(0xEB, 0x36, 0x3A);
    const QColor globalColour = dark ? QColor(0xF7, 0x65, 0x25) : QColor(0xF8, 0xB5, 0x00);
    save(root, theme + QStringLiteral("connection.png"), {300, 300},
         connection(splitColour, false, dark));
    save(root, theme + QStringLiteral("connection_global.png"), {300, 300},
         connection(globalColour, true, dark));
    // The two sharing buttons are filled with the accent; the copy and save buttons below use the
    // neutral fill.
    save(root, theme + QStringLiteral("referral_link_share.png"), {96, 96},
         roundGlyph(b.accent, b.onAccent, kShare));
    save(root, theme + QStringLiteral("referral_link_copy.png"), {96, 96},
         roundGlyph(buttonFill, buttonInk, kLink));
    save(root, theme + QStringLiteral("referral_code_copy.png"), {96, 96},
         roundGlyph(buttonFill, buttonInk, kCopy));
    save(root, theme + QStringLiteral("qr_code_share.png"), {96, 96},
         roundGlyph(b.accent, b.onAccent, kQr));
    save(root, theme + QStringLiteral("qr_code_save.png"), {96, 96},
         roundGlyph(buttonFill, buttonInk, kDownload));
}

} // namespace

int main(int argc, char **argv)
{
    // Has to be set before the application object is built, which is when Qt chooses its platform
    // plugin. Offscreen lets the tool run without a display; a value already in the environment
    // wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Needed for the fonts, and built before the arguments are counted because Qt removes the
    // options it recognises from argc and argv.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: corvalen-assetgen <assets/images folder>\n");
        return 2;
    }
    // Everything is written below this folder; existing files of the same names are overwritten.
    const QString root = QString::fromLocal8Bit(argv[1]);
    brandSet(root, kProduct, true);
    brandSet(root, kSecond, false);
    methodPictures(root);
    // The root folder repeats the product's icon and logos from its alias folder, drawn by the
    // same functions, so both places stay alike.
    save(root, QStringLiteral("icon.png"), {128, 128}, icon(kProduct));
    save(root, QStringLiteral("logo.png"), {480, 230}, stackedLogo(kProduct, kProduct.name));
    save(root, QStringLiteral("logo_en.png"), {480, 230}, stackedLogo(kProduct, kProduct.name));
    save(root, QStringLiteral("themes/corvalen/background.jpg"), {420, 720},
         [](QPainter &p, const QRectF &r) { background(p, r, true); });
    save(root, QStringLiteral("themes/corvalen/background_plain.jpg"), {420, 720},
         [](QPainter &p, const QRectF &r) { background(p, r, false); });
    // 0 when everything was drawn and written, 1 when a font, a glyph or a file failed along the
    // way; 2 above is kept for wrong usage.
    return g_ok ? 0 : 1;
}
