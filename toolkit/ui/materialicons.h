#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QWidget>

namespace corvalen::toolkit {

// The icons the app names by their material code points, drawn from the Debian font
// "Material Design Icons" (package fonts-materialdesignicons-webfont). One table maps
// each code point to a name and the font's glyph; add a row to use a new icon.
struct MaterialIcon {
    char32_t codePoint;
    const char *name;
    char16_t glyph;
};

// An icon as data names it: a material code point, and whether the glyph is mirrored in
// right-to-left layouts (arrows and lists that follow the reading direction).
struct Icon {
    char32_t codePoint = 0;
    bool mirrored = false;

    friend bool operator==(const Icon &, const Icon &) = default;
};

// The table row of a code point; nullptr when the table lacks it.
const MaterialIcon *findMaterialIcon(char32_t codePoint);
QString materialIconFontFamily();
// Has Qt draw the icon font from its plain TrueType file. The font's package installs the same
// font compressed as well (woff), and Qt, left to itself, takes the compressed copy and unpacks
// all of it into memory on first use. Once per process, on the main thread, before the first
// text is laid out: adding a font empties Qt's font cache.
void preferUncompressedIconFont();
// Whether the icon font is installed and has the glyph of the code point.
bool materialIconAvailable(char32_t codePoint);
// Draws the icon centred in `box`. A code point missing from the table or the font is drawn
// as an outlined circle, so that a layout never loses its place.
void paintMaterialIcon(QPainter &painter, const QRectF &box, char32_t codePoint,
                       const QColor &color);

// A square view of one icon.
class IconView final : public QWidget {
    Q_OBJECT
public:
    IconView(char32_t codePoint, int size, QColor color, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(IconView)

    char32_t codePoint() const { return m_codePoint; }
    QColor color() const { return m_color; }
    void setColor(QColor color);
    void setCodePoint(char32_t codePoint);
    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    char32_t m_codePoint;
    int m_size;
    QColor m_color;
};

} // namespace corvalen::toolkit

Q_DECLARE_METATYPE(corvalen::toolkit::Icon)
