// Draws the delivered images: the app icon, the brand logos and badges of both brands,
// the product theme's page background and a few country flags. Shapes only (no fonts),
// so the output is the same on every machine.

#include <cmath>
#include <cstdio>
#include <functional>

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

const QColor kGreen(0x0E, 0xBA, 0x6C);
const QColor kAmber(0xF8, 0xB5, 0x00);
const QColor kNavy(0x12, 0x24, 0x39);

using Draw = std::function<void(QPainter &, const QRectF &)>;

bool save(const QString &root, const QString &name, QSize size, const Draw &draw)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        draw(p, QRectF(QPointF(0, 0), QSizeF(size)));
    }
    const QString path = root + QLatin1Char('/') + name;
    QDir().mkpath(QFileInfo(path).absolutePath());
    const bool jpeg = name.endsWith(QLatin1String(".jpg"));
    const QImage out = jpeg ? image.convertToFormat(QImage::Format_RGB32) : image;
    if (!out.save(path, jpeg ? "JPG" : "PNG", jpeg ? 85 : -1)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

QPainterPath star(QPointF centre, qreal outer, qreal inner)
{
    QPainterPath path;
    for (int i = 0; i < 10; ++i) {
        const qreal r = (i % 2 == 0) ? outer : inner;
        const qreal a = -M_PI / 2 + i * M_PI / 5;
        const QPointF pt(centre.x() + r * std::cos(a), centre.y() + r * std::sin(a));
        if (i == 0)
            path.moveTo(pt);
        else
            path.lineTo(pt);
    }
    path.closeSubpath();
    return path;
}

// The brand mark: a rounded tile with a shield-like arc.
Draw mark(QColor tile, QColor sign, qreal radiusFactor)
{
    return [=](QPainter &p, const QRectF &r) {
        p.setPen(Qt::NoPen);
        p.setBrush(tile);
        p.drawRoundedRect(r.adjusted(2, 2, -2, -2), r.width() * radiusFactor,
                          r.height() * radiusFactor);
        QPainterPath shield;
        const qreal w = r.width();
        shield.moveTo(w * 0.5, w * 0.2);
        shield.lineTo(w * 0.76, w * 0.3);
        shield.quadTo(w * 0.76, w * 0.68, w * 0.5, w * 0.82);
        shield.quadTo(w * 0.24, w * 0.68, w * 0.24, w * 0.3);
        shield.closeSubpath();
        p.setBrush(sign);
        p.drawPath(shield);
    };
}

// A wide logo: the mark followed by bars standing in for the word mark; `bars` varies
// between language variants so they can be told apart.
Draw logo(QColor tile, QColor sign, QColor bar, int bars)
{
    return [=](QPainter &p, const QRectF &r) {
        const qreal h = r.height();
        mark(tile, sign, 0.22)(p, QRectF(0, 0, h, h));
        p.setPen(Qt::NoPen);
        p.setBrush(bar);
        const qreal step = (r.width() - h * 1.2) / bars;
        for (int i = 0; i < bars; ++i)
            p.drawRoundedRect(QRectF(h * 1.2 + i * step, h * 0.35, step * 0.8, h * 0.3), 4, 4);
    };
}

Draw badge(QColor fill, QColor sign, bool pill)
{
    return [=](QPainter &p, const QRectF &r) {
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        const qreal radius = pill ? r.height() / 2 : 8;
        p.drawRoundedRect(r, radius, radius);
        p.setBrush(sign);
        p.drawPath(star(QPointF(r.height() / 2 + 4, r.height() / 2), r.height() * 0.32,
                        r.height() * 0.14));
        p.drawRoundedRect(
            QRectF(r.height() + 4, r.height() * 0.4, r.width() - r.height() - 14, r.height() * 0.2),
            3, 3);
    };
}

void background(QPainter &p, const QRectF &r)
{
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, kNavy.lighter(130));
    g.setColorAt(1, kNavy.darker(160));
    p.fillRect(r, g);
    p.setPen(Qt::NoPen);
    QColor glow = kGreen;
    glow.setAlpha(40);
    p.setBrush(glow);
    p.drawEllipse(QPointF(r.width() * 0.85, r.height() * 0.12), r.width() * 0.45, r.width() * 0.45);
    p.drawEllipse(QPointF(r.width() * 0.1, r.height() * 0.9), r.width() * 0.35, r.width() * 0.35);
}

void stripes(QPainter &p, const QRectF &r, const QList<QColor> &colours, bool vertical)
{
    const int n = static_cast<int>(colours.size());
    for (int i = 0; i < n; ++i) {
        const QRectF band = vertical ? QRectF(r.width() * i / n, 0, r.width() / n + 1, r.height())
                                     : QRectF(0, r.height() * i / n, r.width(), r.height() / n + 1);
        p.fillRect(band, colours[i]);
    }
}

struct Flag {
    const char *code;
    Draw draw;
};

QList<Flag> flags()
{
    const QColor red(0xDE, 0x29, 0x10);
    const QColor white(Qt::white);
    const QColor blue(0x00, 0x2B, 0x7F);
    return {
        {"cn",
         [=](QPainter &p, const QRectF &r) {
             p.fillRect(r, red);
             p.setPen(Qt::NoPen);
             p.setBrush(QColor(0xFF, 0xDE, 0x00));
             p.drawPath(star(QPointF(r.width() * 0.2, r.height() * 0.3), r.height() * 0.18,
                             r.height() * 0.07));
         }},
        {"us",
         [=](QPainter &p, const QRectF &r) {
             QList<QColor> s;
             for (int i = 0; i < 13; ++i)
                 s << (i % 2 == 0 ? QColor(0xB2, 0x22, 0x34) : white);
             stripes(p, r, s, false);
             p.fillRect(QRectF(0, 0, r.width() * 0.4, r.height() * 7 / 13),
                        QColor(0x3C, 0x3B, 0x6E));
         }},
        {"jp",
         [=](QPainter &p, const QRectF &r) {
             p.fillRect(r, white);
             p.setPen(Qt::NoPen);
             p.setBrush(QColor(0xBC, 0x00, 0x2D));
             p.drawEllipse(r.center(), r.height() * 0.3, r.height() * 0.3);
         }},
        {"de",
         [=](QPainter &p, const QRectF &r) {
             stripes(p, r, {QColor(Qt::black), QColor(0xDD, 0x00, 0x00), QColor(0xFF, 0xCE, 0x00)},
                     false);
         }},
        {"fr",
         [=](QPainter &p, const QRectF &r) {
             stripes(p, r, {blue, white, red}, true);
         }},
        {"gb",
         [=](QPainter &p, const QRectF &r) {
             p.fillRect(r, QColor(0x01, 0x21, 0x69));
             p.setPen(QPen(white, r.height() * 0.2));
             p.drawLine(r.topLeft(), r.bottomRight());
             p.drawLine(r.bottomLeft(), r.topRight());
             p.fillRect(QRectF(r.width() * 0.4, 0, r.width() * 0.2, r.height()), white);
             p.fillRect(QRectF(0, r.height() * 0.35, r.width(), r.height() * 0.3), white);
             p.fillRect(QRectF(r.width() * 0.44, 0, r.width() * 0.12, r.height()),
                        QColor(0xC8, 0x10, 0x2E));
             p.fillRect(QRectF(0, r.height() * 0.41, r.width(), r.height() * 0.18),
                        QColor(0xC8, 0x10, 0x2E));
         }},
        {"sg",
         [=](QPainter &p, const QRectF &r) {
             stripes(p, r, {QColor(0xEF, 0x33, 0x40), white}, false);
             p.setPen(Qt::NoPen);
             p.setBrush(white);
             p.drawEllipse(QPointF(r.width() * 0.2, r.height() * 0.25), r.height() * 0.15,
                           r.height() * 0.15);
         }},
        {"hk",
         [=](QPainter &p, const QRectF &r) {
             p.fillRect(r, red);
             p.setPen(Qt::NoPen);
             p.setBrush(white);
             p.drawPath(star(r.center(), r.height() * 0.3, r.height() * 0.12));
         }},
        {"kr",
         [=](QPainter &p, const QRectF &r) {
             p.fillRect(r, white);
             p.setPen(Qt::NoPen);
             const qreal d = r.height() * 0.5;
             const QRectF c(r.center().x() - d / 2, r.center().y() - d / 2, d, d);
             p.setBrush(QColor(0xCD, 0x2E, 0x3A));
             p.drawPie(c, 0, 180 * 16);
             p.setBrush(QColor(0x00, 0x47, 0xA0));
             p.drawPie(c, 180 * 16, 180 * 16);
         }},
        {"ca",
         [=](QPainter &p, const QRectF &r) {
             stripes(p, r, {red, white, white, red}, true);
             p.setPen(Qt::NoPen);
             p.setBrush(red);
             p.drawPath(star(r.center(), r.height() * 0.28, r.height() * 0.12));
         }},
    };
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: corvalen-assetgen <assets/images folder>\n");
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    const QSize icon(128, 128);
    const QSize wide(240, 64);
    const QSize badgeSize(96, 36);
    const QSize flagSize(60, 40);
    bool ok = true;
    ok &= save(root, QStringLiteral("icon.png"), icon, mark(kGreen, Qt::white, 0.22));
    ok &= save(root, QStringLiteral("logo.png"), wide, logo(kGreen, Qt::white, kNavy, 3));
    ok &= save(root, QStringLiteral("themes/corvalen/background.jpg"), QSize(420, 720), background);
    ok &= save(root, QStringLiteral("themes/corvalen/vip_badge.png"), badgeSize,
               badge(kGreen, Qt::white, true));
    ok &= save(root, QStringLiteral("themes/ruvo/vip_badge.png"), badgeSize,
               badge(kAmber, Qt::black, false));
    ok &=
        save(root, QStringLiteral("alias/corvalen/icon.png"), icon, mark(kGreen, Qt::white, 0.22));
    ok &= save(root, QStringLiteral("alias/corvalen/logo.png"), wide,
               logo(kGreen, Qt::white, kNavy, 3));
    ok &= save(root, QStringLiteral("alias/corvalen/logo_en.png"), wide,
               logo(kGreen, Qt::white, kNavy, 4));
    ok &= save(root, QStringLiteral("alias/corvalen/flag.png"), flagSize,
               mark(kGreen, Qt::white, 0.1));
    ok &= save(root, QStringLiteral("alias/ruvo/icon.png"), icon, mark(kAmber, Qt::black, 0.06));
    ok &= save(root, QStringLiteral("alias/ruvo/logo.png"), wide,
               logo(kAmber, Qt::black, QColor(0x33, 0x33, 0x33), 2));
    ok &=
        save(root, QStringLiteral("alias/ruvo/flag.png"), flagSize, mark(kAmber, Qt::black, 0.06));
    ok &= save(root, QStringLiteral("alias/ruvo.png"), icon, mark(kAmber, Qt::black, 0.06));
    for (const Flag &flag : flags())
        ok &= save(root, QStringLiteral("flag/%1.png").arg(QLatin1String(flag.code)), flagSize,
                   flag.draw);
    return ok ? 0 : 1;
}
