#include "toolkit/ui/theme.h"

#include <algorithm>
#include <memory>

#include <QHash>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QWidget>

namespace corvalen::toolkit {

namespace {

constexpr char kThemeProperty[] = "_corvalen_theme";

// Themes live beside their widgets; the property holds the key into this table.
QHash<quintptr, std::shared_ptr<AppTheme>> &themes()
{
    static QHash<quintptr, std::shared_ptr<AppTheme>> t;
    return t;
}

QHash<QString, QImage> &imageCache()
{
    static QHash<QString, QImage> c;
    return c;
}

} // namespace

Background Background::ofColor(QColor c)
{
    Background b;
    b.kind = Kind::Color;
    b.color = c;
    return b;
}

Background Background::ofGradient(QGradientStops stops, QPointF start, QPointF end)
{
    Background b;
    b.kind = Kind::Gradient;
    b.stops = std::move(stops);
    b.start = start;
    b.end = end;
    return b;
}

Background Background::ofImage(QString path)
{
    Background b;
    b.kind = Kind::Image;
    b.imagePath = std::move(path);
    return b;
}

void Background::paint(QPainter &painter, const QRect &box) const
{
    switch (kind) {
    case Kind::None:
        return;
    case Kind::Color:
        painter.fillRect(box, color);
        return;
    case Kind::Gradient: {
        QLinearGradient g(box.left() + start.x() * box.width(), box.top() + start.y() * box.height(),
                          box.left() + end.x() * box.width(), box.top() + end.y() * box.height());
        g.setStops(stops);
        painter.fillRect(box, g);
        return;
    }
    case Kind::Image: {
        auto &cache = imageCache();
        auto it = cache.find(imagePath);
        if (it == cache.end())
            it = cache.insert(imagePath, QImage(imagePath));
        const QImage &img = *it;
        if (img.isNull())
            return;
        // Cover: scale to fill the box and crop the overflow, centred.
        const QSize scaled = img.size().scaled(box.size(), Qt::KeepAspectRatioByExpanding);
        const QRect target(box.left() + (box.width() - scaled.width()) / 2,
                           box.top() + (box.height() - scaled.height()) / 2, scaled.width(), scaled.height());
        painter.save();
        painter.setClipRect(box);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, img);
        painter.restore();
        return;
    }
    }
}

qreal BoxShape::radiusFor(const QRectF &box) const
{
    switch (kind) {
    case Kind::Stadium:
    case Kind::Circle:
        return std::min(box.width(), box.height()) / 2;
    case Kind::Rounded:
        return std::min({radius, box.width() / 2, box.height() / 2});
    }
    return 0;
}

QFont AppTheme::font(int pixelSize, QFont::Weight weight) const
{
    QFont f;
    f.setFamilies(fontFamilies);
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

const AppTheme &AppTheme::of(const QWidget *context)
{
    static const AppTheme fallback;
    for (const QWidget *w = context; w; w = w->parentWidget()) {
        const QVariant v = w->property(kThemeProperty);
        if (v.isValid())
            if (auto it = themes().constFind(v.value<quintptr>()); it != themes().constEnd())
                return **it;
    }
    return fallback;
}

void AppTheme::apply(QWidget *root, const AppTheme &theme)
{
    const auto key = quintptr(root);
    const bool fresh = !themes().contains(key);
    themes().insert(key, std::make_shared<AppTheme>(theme));
    root->setProperty(kThemeProperty, QVariant::fromValue(key));
    if (fresh)
        QObject::connect(root, &QObject::destroyed, root, [key]() { themes().remove(key); });
    root->setFont(theme.font(14));
    QPalette pal = root->palette();
    pal.setColor(QPalette::WindowText, theme.textColor);
    pal.setColor(QPalette::Text, theme.textColor);
    pal.setColor(QPalette::ButtonText, theme.textColor);
    pal.setColor(QPalette::Highlight, theme.accent);
    pal.setColor(QPalette::HighlightedText, theme.onAccent);
    root->setPalette(pal);
}

} // namespace corvalen::toolkit
