#pragma once

// Reading pixels of a grab without a test framework: the contrast a text needs, the text
// colour against the pixels actually behind it, the colours a box holds. The drawn tests
// (drawn.h) and the screen check share these, so that both judge a screen the same way.

#include <algorithm>

#include <QColor>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QRect>
#include <QWidget>

#include "toolkit/ui/theme.h"

namespace corvalen::testing {

// The contrast text needs: 4.5:1, or 3:1 from 24 px (18.7 px bold).
inline qreal requiredContrast(const QFont &font)
{
    const qreal px = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * 4 / 3;
    const bool large = px >= 24 || (font.bold() && px >= 18.7);
    return large ? 3.0 : 4.5;
}

// Where nothing stands out from the background the ink stays invalid (and its ratio reads
// as black's): inkPixels tells.
struct TextReading {
    QColor ink;
    QColor background;
    int inkPixels = 0;
    qreal ratio() const { return toolkit::contrastRatio(ink, background); }
};

// Fewer ink pixels than this and nothing legible was drawn.
constexpr int kMinInkPixels = 12;

namespace detail {

// Every colour of `area` (alpha dropped) with how often it occurs, read by scan line.
inline QHash<QRgb, int> colourCounts(const QImage &image, const QRect &area)
{
    QHash<QRgb, int> counts;
    const QRect r = area.intersected(image.rect());
    if (r.isEmpty())
        return counts;
    const bool direct = image.format() == QImage::Format_RGB32 ||
                        image.format() == QImage::Format_ARGB32 ||
                        image.format() == QImage::Format_ARGB32_Premultiplied;
    const QImage converted =
        direct ? QImage() : image.copy(r).convertToFormat(QImage::Format_RGB32);
    const QImage &src = direct ? image : converted;
    const QRect at = direct ? r : QRect(QPoint(0, 0), r.size());
    counts.reserve(256);
    for (int y = at.top(); y <= at.bottom(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(src.constScanLine(y));
        QRgb last = 0;
        int run = 0;
        // Runs of one colour are the rule (background, glyph stems); count them at once.
        for (int x = at.left(); x <= at.right(); ++x) {
            const QRgb c = line[x] | 0xFF000000;
            if (c == last) {
                ++run;
                continue;
            }
            if (run)
                counts[last] += run;
            last = c;
            run = 1;
        }
        if (run)
            counts[last] += run;
    }
    return counts;
}

} // namespace detail

// Reads the text in `area` of a grab: the background is the area's most common colour,
// the ink the colour farthest from it in contrast, counted with the pixels that reach
// nearly the same contrast (the cores of the glyphs; their anti-aliased edges do not).
inline TextReading readText(const QImage &image, const QRect &area)
{
    const QHash<QRgb, int> counts = detail::colourCounts(image, area);
    TextReading out;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            out.background = QColor::fromRgb(it.key());
        }
    if (!most)
        return out;
    qreal best = 1;
    QList<QPair<qreal, int>> ratios;
    ratios.reserve(counts.size());
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const qreal c = toolkit::contrastRatio(QColor::fromRgb(it.key()), out.background);
        ratios.append({c, it.value()});
        if (c > best) {
            best = c;
            out.ink = QColor::fromRgb(it.key());
        }
    }
    if (best <= 1)
        return out;
    for (const auto &[c, n] : ratios)
        if (c >= 0.85 * best)
            out.inkPixels += n;
    return out;
}

// `local` (the widget's whole rectangle when empty) of `w` in `window`'s coordinates.
inline QRect areaIn(QWidget *window, QWidget *w, QRect local = {})
{
    if (local.isEmpty())
        local = w->rect();
    return QRect(w->mapTo(window, local.topLeft()), local.size());
}

// Colours in `area` that cover at least `minPixels` pixels each: one for a blank box, more
// where a picture or text was drawn.
inline int distinctColours(const QImage &image, const QRect &area, int minPixels = 4)
{
    const QHash<QRgb, int> counts = detail::colourCounts(image, area);
    return int(std::count_if(counts.cbegin(), counts.cend(),
                             [minPixels](int n) { return n >= minPixels; }));
}

} // namespace corvalen::testing
