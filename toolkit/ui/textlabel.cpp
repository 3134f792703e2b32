#include "toolkit/ui/textlabel.h"

#include <QColor>
#include <QFontMetrics>
#include <QLabel>
#include <QPalette>
#include <QTextLayout>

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

QStringList wrappedLines(const QString &text, const QFont &font, int width, int maxLines)
{
    QStringList lines;
    if (maxLines < 1 || width < 1 || text.trimmed().isEmpty())
        return lines;
    const QFontMetrics metrics(font);
    QTextLayout layout(text, font);
    QTextOption option;
    // Line-break opportunities: between words, and between the characters of Chinese.
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        const bool last = lines.size() == maxLines - 1;
        const QString shown = last ? text.mid(line.textStart()).simplified()
                                   : text.mid(line.textStart(), line.textLength()).trimmed();
        lines << metrics.elidedText(shown, Qt::ElideRight, width);
        if (last)
            break;
    }
    layout.endLayout();
    return lines;
}

} // namespace corvalen::toolkit
