#include "toolkit/ui/textlabel.h"

#include <QColor>
#include <QLabel>
#include <QPalette>

namespace corvalen::toolkit {

void setLabelTextColor(QLabel *label, const QColor &color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    // A label inherits its parent's background role, and with it the text role: inside a
    // button it would draw in ButtonText, the theme's colour, whatever was set here.
    label->setForegroundRole(QPalette::WindowText);
}

QLabel *makeTextLabel(const QString &text, int pixelSize, bool bold, const QColor &color,
                      QWidget *parent, TextLabelOptions options)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    label->setFont(font);
    setLabelTextColor(label, color);
    label->setWordWrap(options.wordWrap);
    if (options.alignment)
        label->setAlignment(options.alignment);
    return label;
}

} // namespace corvalen::toolkit
