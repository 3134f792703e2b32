#pragma once

#include <QString>
#include <Qt>

class QColor;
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

} // namespace corvalen::toolkit
