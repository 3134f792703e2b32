#include "toolkit/ui/materialicons.h"

#include <algorithm>
#include <array>

#include <QFontDatabase>
#include <QPainter>
#include <QRawFont>

namespace corvalen::toolkit {

namespace {

// Material code points as the app names them, the icon's name, and the glyph of the same
// (or the nearest) icon in the installed font.
constexpr std::array kIcons = {
    MaterialIcon{0xE092, "arrow_back", 0xF04D},
    MaterialIcon{0xE0F0, "event_available", 0xF0EF},
    MaterialIcon{0xE0F7, "bookmark_border", 0xF0C3},
    MaterialIcon{0xE159, "check_circle", 0xF5E0},
    MaterialIcon{0xE15F, "chevron_right", 0xF142},
    MaterialIcon{0xE16A, "close", 0xF156},
    MaterialIcon{0xE2D7, "language", 0xF1E7}, // earth
    MaterialIcon{0xE3DC, "menu", 0xF35C},
    MaterialIcon{0xE491, "person", 0xF004}, // account
    MaterialIcon{0xE496, "person_outline", 0xF013}, // account-outline
    MaterialIcon{0xE4E3, "power_settings_new", 0xF425}, // power
    MaterialIcon{0xE51B, "remove_moderator", 0xF499},                        // shield-outline
    MaterialIcon{0xE567, "search", 0xF349}, // magnify
    MaterialIcon{0xE593, "share", 0xF497}, // share-variant
    MaterialIcon{0xE5B5, "signal_wifi_statusbar_connected_no_internet_4", 0xF5AA}, // wifi-off
    MaterialIcon{0xEF5A, "close_outlined", 0xF156},
    MaterialIcon{0xF27D, "plan_regular", 0xF4CE},                          // star
    MaterialIcon{0xF0063, "plan_free", 0xF2A1},                            // gift
    MaterialIcon{0xF006E, "plan_vip", 0xF1A5},                             // crown
    MaterialIcon{0xF052F, "keyboard_double_arrow_down", 0xF13C},
    MaterialIcon{0xF0532, "keyboard_double_arrow_up", 0xF13F},
};

const QString kFamily = QStringLiteral("Material Design Icons");

// The installed icon font as fontconfig finds it; invalid when another family stands in.
const QRawFont &rawFont()
{
    static const QRawFont font = []() {
        QFont f(kFamily);
        f.setPixelSize(24);
        f.setStyleStrategy(QFont::NoFontMerging);
        QRawFont raw = QRawFont::fromFont(f);
        return raw.familyName() == kFamily ? raw : QRawFont();
    }();
    return font;
}

} // namespace

const MaterialIcon *findMaterialIcon(char32_t codePoint)
{
    for (const auto &icon : kIcons)
        if (icon.codePoint == codePoint)
            return &icon;
    return nullptr;
}

QString materialIconFontFamily()
{
    return kFamily;
}

bool materialIconAvailable(char32_t codePoint)
{
    const MaterialIcon *icon = findMaterialIcon(codePoint);
    return icon && rawFont().isValid() && rawFont().supportsCharacter(char32_t(icon->glyph));
}

void paintMaterialIcon(QPainter &painter, const QRectF &box, char32_t codePoint, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(box.width(), box.height());
    if (materialIconAvailable(codePoint)) {
        QFont f(kFamily);
        f.setPixelSize(std::max(1, int(side)));
        f.setStyleStrategy(QFont::NoFontMerging);
        painter.setFont(f);
        painter.setPen(color);
        painter.drawText(box, Qt::AlignCenter, QString(QChar(findMaterialIcon(codePoint)->glyph)));
    } else {
        painter.setPen(QPen(color, std::max<qreal>(1, side / 12)));
        painter.setBrush(Qt::NoBrush);
        const QRectF c(box.center().x() - side / 3, box.center().y() - side / 3, side * 2 / 3, side * 2 / 3);
        painter.drawEllipse(c);
    }
    painter.restore();
}

IconView::IconView(char32_t codePoint, int size, QColor color, QWidget *parent)
    : QWidget(parent), m_codePoint(codePoint), m_size(size), m_color(color)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
}

void IconView::setColor(QColor color)
{
    m_color = color;
    update();
}

void IconView::setCodePoint(char32_t codePoint)
{
    m_codePoint = codePoint;
    update();
}

void IconView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintMaterialIcon(p, rect(), m_codePoint, m_color);
}

} // namespace corvalen::toolkit
