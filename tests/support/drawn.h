#pragma once

// Reading what a grab shows: the text colour against the pixels actually behind it, whether
// a picture was drawn, whether a text fits its box. Tests judge screens by these, not by
// the widgets' properties, which a style sheet or a late layout can make lie.

#include <QAbstractScrollArea>
#include <QDir>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QString>
#include <QWidget>
#include <algorithm>

#include <gtest/gtest.h>

#include "tests/support/buildpaths.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/styledbutton.h"
#include "toolkit/ui/theme.h"

namespace corvalen::testing {

// The contrast text needs: 4.5:1, or 3:1 from 24 px (18.7 px bold).
inline qreal requiredContrast(const QFont &font)
{
    const qreal px = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * 4 / 3;
    const bool large = px >= 24 || (font.bold() && px >= 18.7);
    return large ? 3.0 : 4.5;
}

struct TextReading {
    QColor ink;
    QColor background;
    int inkPixels = 0;
    qreal ratio() const { return toolkit::contrastRatio(ink, background); }
};

// Fewer ink pixels than this and nothing legible was drawn.
constexpr int kMinInkPixels = 12;

// Reads the text in `area` of a grab: the background is the area's most common colour,
// the ink the colour farthest from it in contrast, counted with the pixels that reach
// nearly the same contrast (the cores of the glyphs; their anti-aliased edges do not).
inline TextReading readText(const QImage &image, const QRect &area)
{
    QHash<QRgb, int> counts;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            ++counts[image.pixel(x, y) | 0xFF000000];
    TextReading out;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            out.background = QColor::fromRgb(it.key());
        }
    qreal best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const qreal c = toolkit::contrastRatio(QColor::fromRgb(it.key()), out.background);
        if (c > best) {
            best = c;
            out.ink = QColor::fromRgb(it.key());
        }
    }
    if (best <= 1)
        return out;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (toolkit::contrastRatio(QColor::fromRgb(it.key()), out.background) >= 0.85 * best)
            out.inkPixels += it.value();
    return out;
}

// `local` (the widget's whole rectangle when empty) of `w` in `window`'s coordinates.
inline QRect areaIn(QWidget *window, QWidget *w, QRect local = {})
{
    if (local.isEmpty())
        local = w->rect();
    return QRect(w->mapTo(window, local.topLeft()), local.size());
}

// The box a label's text is drawn in: its contents, shrunk to the text's own lines so that
// the empty margin of a wide label does not count as background only.
inline QRect labelTextArea(QLabel *label)
{
    const QRect box = label->contentsRect();
    const QFontMetrics fm(label->font());
    const int flags = int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
    QRect text = fm.boundingRect(box, flags, label->text());
    return text.intersected(box);
}

// What `label` draws in the grab `shot` of `window`.
inline TextReading readLabel(const QImage &shot, QWidget *window, QLabel *label)
{
    return readText(shot, areaIn(window, label, labelTextArea(label)));
}

// Whether the text of `label` fits: one line within its width, wrapped lines within its
// height.
inline bool labelFits(QLabel *label)
{
    const QRect box = label->contentsRect();
    const QFontMetrics fm(label->font());
    if (!label->wordWrap())
        return fm.horizontalAdvance(label->text()) <= box.width() && fm.height() <= box.height();
    const QRect need =
        fm.boundingRect(QRect(0, 0, box.width(), 100000), Qt::TextWordWrap, label->text());
    return need.height() <= box.height() && need.width() <= box.width();
}

// Whether `w` is drawn whole: no ancestor up to `window` cuts any part of it away.
inline bool shownWhole(QWidget *window, QWidget *w)
{
    const QRect mine = areaIn(window, w);
    QRect seen = mine;
    for (QWidget *p = w->parentWidget(); p; p = p->parentWidget()) {
        seen &= areaIn(window, p);
        if (p == window)
            break;
    }
    return seen == mine;
}

// Every label with text under `root` that is shown: drawn readable and whole.
inline void expectLabelsReadable(QWidget *window, QWidget *root, const QImage &shot)
{
    for (QLabel *label : root->findChildren<QLabel *>()) {
        if (label->text().isEmpty() || !label->isVisibleTo(window) || label->textFormat() == Qt::RichText)
            continue;
        // A label scrolled partly out of its view is cut on purpose; one outside is not seen.
        if (!shownWhole(window, label)) {
            bool scrolled = false;
            for (QWidget *p = label->parentWidget(); p && p != window; p = p->parentWidget())
                scrolled = scrolled || qobject_cast<QAbstractScrollArea *>(p) != nullptr;
            if (scrolled)
                continue;
        }
        SCOPED_TRACE(label->text().toStdString() + " (" + label->objectName().toStdString() + ")");
        const TextReading r = readLabel(shot, window, label);
        // A glyph or two ("0") has fewer cores than a word.
        EXPECT_GE(r.inkPixels, std::min<int>(kMinInkPixels, 3 * int(label->text().size())));
        EXPECT_GE(r.ratio(), requiredContrast(label->font()))
            << r.ink.name().toStdString() << " on " << r.background.name().toStdString();
        EXPECT_TRUE(labelFits(label)) << label->width() << "x" << label->height();
        EXPECT_TRUE(shownWhole(window, label));
        EXPECT_GE(QFontInfo(label->font()).pixelSize(), 10) << "too small to read";
    }
}

// An icon button draws its glyph, not the empty ring of a code point the set lacks.
inline void expectGlyphDrawn(QWidget *window, toolkit::StyledButton *button)
{
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(toolkit::materialIconAvailable(button->iconCodePoint()))
        << std::hex << unsigned(button->iconCodePoint());
    const QImage shot = window->grab().toImage();
    // The same box with the ring drawn in the button's colour: a glyph looks different.
    const QRect area = areaIn(window, button);
    const TextReading r = readText(shot, area);
    EXPECT_GE(r.inkPixels, kMinInkPixels);
    QImage ring(area.size(), QImage::Format_ARGB32_Premultiplied);
    ring.fill(r.background);
    {
        QPainter p(&ring);
        const int side = 24;
        toolkit::paintMaterialIcon(p, QRectF((area.width() - side) / 2.0, (area.height() - side) / 2.0, side, side), 0,
                                             r.ink);
    }
    EXPECT_NE(shot.copy(area).convertToFormat(ring.format()), ring);
}

// Colours in `area` that cover at least `minPixels` pixels each: one for a blank box, more
// where a picture or text was drawn.
inline int distinctColours(const QImage &image, const QRect &area, int minPixels = 4)
{
    QHash<QRgb, int> counts;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            ++counts[image.pixel(x, y) | 0xFF000000];
    return int(std::count_if(counts.cbegin(), counts.cend(),
                             [minPixels](int n) { return n >= minPixels; }));
}

// Keeps a grab for a person to look at, in the build folder's artefacts of `area`.
inline void keepGrab(const QImage &image, const QString &area, const QString &name)
{
    const QString dir = artefactsDir(area);
    QDir().mkpath(dir);
    image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace corvalen::testing
