#pragma once

#include <QString>
#include <QStringList>
#include <Qt>

class QColor;
class QFont;
class QLabel;
class QWidget;

namespace corvalen::toolkit {

struct TextLabelOptions {
    bool wordWrap = true;
    Qt::Alignment alignment = {};
};

// Colours the label's text through its palette, whatever widget it sits in.
void setLabelTextColor(QLabel *label, const QColor &color);

// A label of `text` at `pixelSize` pixels, bold or not, in `color`, on the label's own font
// family.
QLabel *makeTextLabel(const QString &text, int pixelSize, bool bold, const QColor &color,
                      QWidget *parent, TextLabelOptions options = {});

// `text` broken at word boundaries into at most `maxLines` lines of `width` pixels, the
// way a tile's caption is painted. A word wider than `width` is elided rather than cut at
// both edges, and the last line ends elided when the text goes on.
QStringList wrappedLines(const QString &text, const QFont &font, int width, int maxLines);

} // namespace corvalen::toolkit
