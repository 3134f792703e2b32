/*
 * Turns a theme's values into what Qt paints with: backgrounds and shapes for custom painting, and
 * a font, palette and style sheet for standard widgets. AppTheme::apply() puts the last three on a
 * root widget, whose children inherit them, and keeps the application's font and palette in step.
 * It also installs one application-wide event filter that recolours the placeholder text of edit
 * fields after style and palette changes. The filter works from the colours each field ends up
 * with, using the contrast helpers here to keep hints readable.
 */
#include "toolkit/ui/theme.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStyle>
#include <QTextEdit>
#include <QWidget>

#include "toolkit/image/imagefile.h"
#include "toolkit/ui/materialicons.h"

namespace corvalen::toolkit {

Background Background::ofColor(QColor c)
{
    Background b;
    b.kind = Kind::Color;
    b.color = c;
    return b;
}

// Start and end are fractions of the painted box, not pixels, so one gradient fits any size.
Background Background::ofGradient(QGradientStops stops, QPointF start, QPointF end)
{
    Background b;
    b.kind = Kind::Gradient;
    b.stops = std::move(stops);
    b.start = start;
    b.end = end;
    return b;
}

// Only stores the path; the picture is fetched at the first paint.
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
        // Maps the fractions to the box: with a left edge of 10 and a width of 200, a start x of
        // 0.5 becomes 110.
        QLinearGradient g(box.left() + start.x() * box.width(),
                          box.top() + start.y() * box.height(), box.left() + end.x() * box.width(),
                          box.top() + end.y() * box.height());
        g.setStops(stops);
        painter.fillRect(box, g);
        return;
    }
    case Kind::Image: {
        // The picture is kept between paints and fetched again only when the path differs from the
        // one it was fetched for.
        if (!m_image || m_imageOf != imagePath) {
            m_image = sharedImage(imagePath);
            m_imageOf = imagePath;
        }
        const QImage &img = *m_image;
        if (img.isNull())
            return;
        // Cover: scale to fill the box and crop the overflow, centred.
        const QSize scaled = img.size().scaled(box.size(), Qt::KeepAspectRatioByExpanding);
        // A 400 by 200 picture in a 100 by 100 box scales to 200 by 100 and starts 50 left of the
        // box, so the same amount is cropped on both sides.
        const QRect target(box.left() + (box.width() - scaled.width()) / 2,
                           box.top() + (box.height() - scaled.height()) / 2, scaled.width(),
                           scaled.height());
        // The clip and the smoothing hint must not leak into what the caller paints next, hence
        // the save and restore.
        painter.save();
        painter.setClipRect(box);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, img);
        painter.restore();
        return;
    }
    }
}

// True only when the whole box is sure to be covered, so that nothing behind it shows. A gradient
// without stops does not count, and a single translucent stop is enough to fail.
bool Background::isOpaque() const
{
    switch (kind) {
    case Kind::None:
        return false;
    case Kind::Color:
        return color.alpha() == 255;
    case Kind::Gradient:
        return !stops.isEmpty() &&
               std::all_of(stops.begin(), stops.end(),
                           [](const QGradientStop &s) { return s.second.alpha() == 255; });
    case Kind::Image:
        return imageFileIsOpaque(imagePath);
    }
    return false;
}

// The corner radius that fits this box. Stadium and circle take half the shorter side, so 100 by
// 40 gives 20. A fixed radius is capped at half of each side, so that opposite corners cannot
// overlap: 4 in a box 6 high becomes 3.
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

namespace {

// Alpha is written on the same 0 to 255 scale as the colours, as Qt's style sheets read it, not as
// the fraction web CSS uses.
QString css(const QColor &c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(c.alpha());
}

// Quoted, so that a path with spaces stays one value in the sheet.
QString url(const QString &file)
{
    return QStringLiteral("url(\"%1\")").arg(file);
}

// Undoes the sRGB curve for one channel from 0 to 1, since luminance adds up linear light. A
// channel of 0.5 is only about 0.214 in linear light; very dark values lie on the curve's straight
// part.
qreal channel(qreal c)
{
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

qreal luminance(const QColor &c)
{
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

} // namespace

// The WCAG contrast ratio, from 1 for equal colours to 1.05 / 0.05 = 21 for black and white. The
// order of the arguments does not matter. Alpha is ignored, so a translucent colour has to be
// blended with over() first for its true contrast.
qreal contrastRatio(const QColor &a, const QColor &b)
{
    const qreal la = luminance(a);
    const qreal lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QPalette AppTheme::palette() const
{
    QPalette pal;
    // Every role is set for all three groups, so none is left at the default palette's colour in
    // one state. Active and inactive windows look the same; only the disabled group departs, in
    // its text and selection colours.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool off = group == QPalette::Disabled;
        const QColor text = off ? disabledText : textColor;
        pal.setColor(group, QPalette::Window, surface);
        pal.setColor(group, QPalette::WindowText, text);
        pal.setColor(group, QPalette::Base, inputFill);
        pal.setColor(group, QPalette::AlternateBase, alternateFill);
        pal.setColor(group, QPalette::Text, text);
        // For line and text edits this is only a starting value: HintShade replaces it with one
        // worked out from the field's own colours.
        pal.setColor(group, QPalette::PlaceholderText, mutedText);
        pal.setColor(group, QPalette::Button, inputFill);
        pal.setColor(group, QPalette::ButtonText, text);
        pal.setColor(group, QPalette::BrightText, onAccent);
        pal.setColor(group, QPalette::Highlight, off ? selectionOutline : accent);
        pal.setColor(group, QPalette::HighlightedText, off ? disabledText : onAccent);
        pal.setColor(group, QPalette::ToolTipBase, dialogBackground);
        pal.setColor(group, QPalette::ToolTipText, dialogText);
        pal.setColor(group, QPalette::Link, accentText);
        pal.setColor(group, QPalette::LinkVisited, accentText);
        pal.setColor(group, QPalette::Light, inputFill.lighter(130));
        pal.setColor(group, QPalette::Midlight, inputFill.lighter(115));
        pal.setColor(group, QPalette::Mid, inputBorder);
        pal.setColor(group, QPalette::Dark, inputBorder.darker(130));
        pal.setColor(group, QPalette::Shadow, QColor::fromRgba(0x66000000));
    }
    return pal;
}

// Builds the sheet from the theme's values alone, so equal themes give equal strings; apply()
// relies on that to skip a needless re-polish. Where rules weigh the same, the later one wins, so
// the order of the blocks matters.
QString AppTheme::styleSheet() const
{
    const QString text = css(textColor);
    const QString fill = css(inputFill);
    const QString border = css(inputBorder);
    const QString acc = css(accent);
    const QString on = css(onAccent);
    const QString off = css(disabledText);
    const QString outline = css(selectionOutline);
    QString s;
    // The focus border grows from 1 to 2 pixels while the padding shrinks by 1, so the edge plus
    // padding stays 7 by 9 and the text does not jump when the field gains focus.
    s += QStringLiteral("QLineEdit, QTextEdit, QPlainTextEdit, QAbstractSpinBox, QComboBox {"
                        " background-color: %1; color: %2; border: 1px solid %3; border-radius: "
                        "4px; padding: 6px 8px;"
                        " selection-background-color: %4; selection-color: %5; }"
                        "QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus, "
                        "QAbstractSpinBox:focus, QComboBox:focus {"
                        " border: 2px solid %4; padding: 5px 7px; }"
                        "QLineEdit:disabled, QTextEdit:disabled, QPlainTextEdit:disabled, "
                        "QAbstractSpinBox:disabled,"
                        " QComboBox:disabled { color: %6; border-color: %7; }"
                        "QComboBox QAbstractItemView { background-color: %1; color: %2; border: "
                        "1px solid %3; }")
             .arg(fill, text, border, acc, on, off, outline);
    // The missing border here does not undo the one given to a combo box's list above, because
    // that selector names both widgets and so weighs more.
    s += QStringLiteral(
             "QAbstractItemView { background-color: %1; alternate-background-color: %2; color: %3;"
             " border: none; outline: 0; selection-background-color: %4; selection-color: %5; }"
             "QAbstractItemView::item { padding: 8px 10px; }"
             "QAbstractItemView::item:selected { background-color: %4; color: %5; }"
             "QAbstractItemView:disabled { color: %6; }"
             "QAbstractItemView:focus { border: 1px solid %4; }")
             .arg(fill, css(alternateFill), text, acc, on, off);
    // Text colour on check boxes comes from the palette, so a row that sets its own still
    // wins; only the indicator is drawn here.
    s += QStringLiteral(
             "QCheckBox, QRadioButton { spacing: 8px; }"
             "QCheckBox::indicator { width: 16px; height: 16px; border: 2px solid %1; "
             "border-radius: 3px;"
             " background-color: transparent; }"
             "QCheckBox::indicator:focus { border-color: %2; }"
             "QCheckBox::indicator:checked { border-color: %2; background-color: %2; %3 }"
             "QCheckBox::indicator:disabled { border-color: %4; }"
             "QCheckBox::indicator:checked:disabled { background-color: %4; border-color: %4; }"
             "QRadioButton::indicator { width: 14px; height: 14px; border: 2px solid %1; "
             "border-radius: 9px; }"
             "QRadioButton::indicator:checked { border: 5px solid %2; width: 8px; height: 8px; }")
             .arg(outline, acc,
                  checkMarkImage.isEmpty() ? QString()
                                           : QStringLiteral("image: %1;").arg(url(checkMarkImage)),
                  off);
    // Needs both pictures; without them a switch looks like a plain check box. The block must
    // follow the plain rules: an attribute and a pseudo-class weigh the same, so for an enabled,
    // checked switch it is the later transparent background and missing border that win.
    if (!switchOffImage.isEmpty() && !switchOnImage.isEmpty())
        s += QStringLiteral(
                 "QCheckBox[switch=\"true\"]::indicator { width: 40px; height: 24px; border: none;"
                 " background-color: transparent; image: %1; }"
                 "QCheckBox[switch=\"true\"]::indicator:checked { image: %2; }"
                 "QCheckBox[switch=\"true\"]::indicator:disabled { image: %1; }")
                 .arg(url(switchOffImage), url(switchOnImage));
    // Scrolling bodies never fill: the page or dialog behind them shows through. (Item
    // views are scroll areas too, but not QScrollAreas; they keep their fill.)
    s += QStringLiteral(
        "QScrollArea { background: transparent; border: none; }"
        "QScrollArea > QWidget#qt_scrollarea_viewport { background: transparent; }"
        "QScrollArea > QWidget#qt_scrollarea_viewport > QWidget { background: transparent; }");
    // The unselected tab carries a transparent line as thick as the selected one's, so labels stay
    // put when the selection moves. Each arg() call fills the lowest markers still open, so the
    // calls have to follow the numbering.
    s += QStringLiteral("QTabWidget::pane { border: none; }"
                        "QTabBar::tab { background: transparent; color: %1; font-size: %2px; "
                        "padding: 10px 16px;"
                        " border: none; border-bottom: %3px solid transparent; }"
                        "QTabBar::tab:selected { color: %4; border-bottom: %3px solid %5; }"
                        "QTabBar::tab:disabled { color: %6; }"
                        "QTabBar::tab:focus { text-decoration: underline; }")
             .arg(css(tabUnselected))
             .arg(tabLabelSize)
             .arg(tabIndicatorWidth)
             .arg(css(accentText), acc, off);
    // The radius of 4 is half the bar's 8 pixels, which rounds the handle's ends fully, and the
    // minimum of 24 keeps it large enough to grab in long content. The arrow buttons are shrunk to
    // nothing.
    s += QStringLiteral(
             "QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
             "QScrollBar:horizontal { background: transparent; height: 8px; margin: 0; }"
             "QScrollBar::handle { background: %1; border-radius: 4px; }"
             "QScrollBar::handle:vertical { min-height: 24px; }"
             "QScrollBar::handle:horizontal { min-width: 24px; }"
             "QScrollBar::handle:hover, QScrollBar::handle:pressed { background: %2; }"
             "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; }"
             "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }")
             .arg(css(scrollHandle), acc);
    s += QStringLiteral(
             "QToolTip { background-color: %1; color: %2; border: 1px solid %3; padding: 4px; }"
             "QMenu { background-color: %1; color: %2; border: 1px solid %3; }"
             "QMenu::item { padding: 6px 18px; }"
             "QMenu::item:selected { background-color: %4; color: %5; }"
             "QMenu::item:disabled { color: %6; }")
             .arg(css(dialogBackground), css(dialogText), border, acc, on, off);
    return s;
}

namespace {

// Blends by the top colour's alpha and returns an opaque colour. The alpha of the lower colour is
// not looked at, so it has to be opaque itself. Black at half alpha over white gives mid grey.
QColor over(const QColor &top, const QColor &under)
{
    const qreal a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + under.redF() * (1 - a),
                            top.greenF() * a + under.greenF() * (1 - a),
                            top.blueF() * a + under.blueF() * (1 - a));
}

// What a field's text is drawn on: its own fill, or where that is see-through, the first
// ancestor fill its text reads on (a transparent field sits in a box of its own); dark
// text without one sits on white, light text on black.
QColor fieldBackground(const QWidget *field, QPalette::ColorGroup group, const QColor &text)
{
    const QColor base = field->palette().color(group, QPalette::Base);
    if (base.alpha() == 255)
        return base;
    // A palette has a Window colour whether or not the widget fills itself with it, so a colour
    // the text could not be read on is passed over and the climb goes on.
    for (const QWidget *w = field->parentWidget(); w; w = w->parentWidget()) {
        const QColor window = w->palette().color(group, QPalette::Window);
        if (window.alpha() == 255 && contrastRatio(text, window) >= 4.5)
            return over(base, window);
    }
    // No ancestor fitted, so whichever of white and black contrasts more with the text stands in;
    // a tie goes to white.
    const QColor extreme =
        contrastRatio(text, Qt::white) >= contrastRatio(text, Qt::black) ? Qt::white : Qt::black;
    return over(base, extreme);
}

// A hint in the field's text colour, faded toward its background only as far as it still
// reads (4.5:1, with room for the grab's rounding).
QColor readableHint(const QColor &text, const QColor &background)
{
    const QColor ink = over(text, background);
    QColor hint = ink;
    // Tries strengths from half upwards and takes the first that reads. Black on white gives about
    // 3.98 at 50 percent and 4.59 at 54, both too low; 56 percent reaches about 4.94 and is
    // returned. When even full strength falls short, the hint is as strong as the text itself.
    for (int percent = 50; percent <= 100; percent += 2) {
        QColor c = text;
        c.setAlphaF(text.alphaF() * percent / 100.0);
        hint = over(c, background);
        if (contrastRatio(hint, background) >= 4.6)
            return hint;
    }
    return ink;
}

// Qt 6.4's style sheets draw a field's hint in the sheet's text colour at half strength
// (4:1 for black on white) and drop a hint colour set in the palette before the sheet
// polishes the field. So every field gets its hint colour after each polish and palette
// change, from the colours the sheet left it.
class HintShade final : public QObject {
public:
    using QObject::QObject;

    // Sits on the application, so it sees the events of every object, including fields created
    // later. The cheap test of the event type therefore comes first, and the result is false
    // throughout so that the event still reaches its receiver.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::Polish && type != QEvent::StyleChange && type != QEvent::PaletteChange)
            return false;
        if (!qobject_cast<QLineEdit *>(watched) && !qobject_cast<QTextEdit *>(watched) &&
            !qobject_cast<QPlainTextEdit *>(watched))
            return false;
        auto *field = static_cast<QWidget *>(watched);
        QPalette pal = field->palette();
        bool changed = false;
        // Each group is worked out apart, as disabled text may differ from enabled text. The hint
        // comes from the text and fill colours and not from the old hint, so repeated runs give
        // the same colour instead of fading it further.
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            const QColor text = pal.color(group, QPalette::Text);
            const QColor hint = readableHint(text, fieldBackground(field, group, text));
            if (pal.color(group, QPalette::PlaceholderText) != hint) {
                pal.setColor(group, QPalette::PlaceholderText, hint);
                changed = true;
            }
        }
        // The palette change this sends comes back here and finds nothing to change.
        if (changed)
            field->setPalette(pal);
        return false;
    }
};

} // namespace

// Can be called again with another theme on the same root. The root must not be null, and the
// QApplication has to exist already.
void AppTheme::apply(QWidget *root, const AppTheme &theme)
{
    preferUncompressedIconFont();
    // One for the application (a test may make a new one after the last).
    static QPointer<HintShade> hints;
    // The filter is a child of the application and dies with it. The QPointer then turns null, so
    // the next application gets a new filter, while further calls under the same one add no
    // second. It is in place before the palette and sheet change below, so their events already
    // pass through it.
    if (!hints) {
        hints = new HintShade(qApp);
        qApp->installEventFilter(hints);
    }
    const QFont font = theme.font(14);
    const QPalette palette = theme.palette();
    root->setFont(font);
    root->setPalette(palette);
    // Under a style sheet, a widget polished before it has a parent takes the
    // application's font and palette rather than its parent's; the app shows one theme at
    // a time, so the application carries it too.
    if (QApplication::font() != font)
        QApplication::setFont(font);
    // Compared first, because setting an application palette sends change events to its widgets
    // even when they have nothing to do.
    if (QApplication::palette() != palette)
        QApplication::setPalette(palette);
    // A new sheet re-polishes the whole tree: only when it changed.
    const QString sheet = theme.styleSheet();
    if (root->styleSheet() != sheet)
        root->setStyleSheet(sheet);
}

void makeSwitch(QWidget *checkBox)
{
    // This is the property that the switch rules in styleSheet() select on; they are there only
    // when the theme has both switch pictures.
    checkBox->setProperty("switch", true);
    // The sheet matches on the property only when the widget is polished again.
    checkBox->style()->unpolish(checkBox);
    // Polishing has to follow unpolish(), which first drops what the style set up for the plain
    // check box.
    checkBox->style()->polish(checkBox);
}

} // namespace corvalen::toolkit
