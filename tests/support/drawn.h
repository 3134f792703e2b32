#pragma once

// Reading what a grab shows: the text colour against the pixels actually behind it, whether
// a picture was drawn, whether a text fits its box. Tests judge screens by these, not by
// the widgets' properties, which a style sheet or a late layout can make lie.

#include <algorithm>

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

#include <gtest/gtest.h>

#include "tests/support/buildpaths.h"
#include "tests/support/drawnpixels.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/styledbutton.h"
#include "toolkit/ui/theme.h"

namespace corvalen::testing {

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
        if (label->text().isEmpty() || !label->isVisibleTo(window) ||
            label->textFormat() == Qt::RichText)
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
        toolkit::paintMaterialIcon(
            p, QRectF((area.width() - side) / 2.0, (area.height() - side) / 2.0, side, side), 0,
            r.ink);
    }
    EXPECT_NE(shot.copy(area).convertToFormat(ring.format()), ring);
}

// Keeps a grab for a person to look at, in the build folder's artefacts of `area`.
inline void keepGrab(const QImage &image, const QString &area, const QString &name)
{
    const QString dir = artefactsDir(area);
    QDir().mkpath(dir);
    image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace corvalen::testing
