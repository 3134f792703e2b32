#include "toolkit/ui/materialicons.h"

#include <algorithm>
#include <array>

#include <QFileInfo>
#include <QFontDatabase>
#include <QPainter>
#include <QRawFont>

namespace corvalen::toolkit {

namespace {

// Material code points as the app names them, the icon's name, and the glyph of the same
// (or the nearest) icon in the installed font.
constexpr std::array kIcons = {
    MaterialIcon{0xE04B, "add_circle_outline", 0xF419}, // plus-circle-outline
    MaterialIcon{0xE092, "arrow_back", 0xF04D},
    MaterialIcon{0xE0F0, "event_available", 0xF0EF},
    MaterialIcon{0xE0F7, "bookmark_border", 0xF0C3},
    MaterialIcon{0xE159, "check_circle", 0xF5E0},
    MaterialIcon{0xE15F, "chevron_right", 0xF142},
    MaterialIcon{0xE16A, "close", 0xF156},
    MaterialIcon{0xE21A, "edit", 0xF3EB},     // pencil
    MaterialIcon{0xE2D7, "language", 0xF1E7}, // earth
    MaterialIcon{0xE3DC, "menu", 0xF35C},
    MaterialIcon{0xE491, "person", 0xF004},                // account
    MaterialIcon{0xE496, "person_outline", 0xF013},        // account-outline
    MaterialIcon{0xE4E3, "power_settings_new", 0xF425},    // power
    MaterialIcon{0xE516, "remove_circle_outline", 0xF377}, // minus-circle-outline
    MaterialIcon{0xE51B, "remove_moderator", 0xF499},      // shield-outline
    MaterialIcon{0xE567, "search", 0xF349},                // magnify
    MaterialIcon{0xE593, "share", 0xF497},                 // share-variant
    MaterialIcon{0xE5B5, "signal_wifi_statusbar_connected_no_internet_4", 0xF5AA}, // wifi-off
    MaterialIcon{0xEF5A, "close_outlined", 0xF156},
    MaterialIcon{0xF27D, "plan_regular", 0xF4CE}, // star
    MaterialIcon{0xF0063, "plan_free", 0xF2A1},   // gift
    MaterialIcon{0xF006E, "plan_vip", 0xF1A5},    // crown
    MaterialIcon{0xF052F, "keyboard_double_arrow_down", 0xF13C},
    MaterialIcon{0xF0532, "keyboard_double_arrow_up", 0xF13F},
    // The menus from the remote configuration.
    MaterialIcon{0xE042, "account_box", 0xF006},    // account-box
    MaterialIcon{0xE043, "account_circle", 0xF009}, // account-circle
    MaterialIcon{0xE080, "alt_route", 0xF0FB},      // call-split
    MaterialIcon{0xE08F, "apps", 0xF03B},
    MaterialIcon{0xE0A5, "assignment", 0xF14E},    // clipboard-text
    MaterialIcon{0xE115, "bug_report", 0xF0E4},    // bug
    MaterialIcon{0xE13E, "card_giftcard", 0xF2A1}, // gift
    MaterialIcon{0xE172, "cloud_queue", 0xF163},   // cloud-outline
    MaterialIcon{0xE1B9, "delete_forever", 0xF5E8},
    MaterialIcon{0xE2F2, "handyman", 0xF5B7}, // wrench
    MaterialIcon{0xE318, "home", 0xF2DC},
    MaterialIcon{0xE33C, "info", 0xF2FC},         // information
    MaterialIcon{0xE33D, "info_outline", 0xF2FD}, // information-outline
    MaterialIcon{0xE366, "translate", 0xF5CA},
    MaterialIcon{0xE37B, "lightbulb", 0xF336},     // lightbulb-outline
    MaterialIcon{0xE3AC, "location_pin", 0xF34E},  // map-marker
    MaterialIcon{0xE450, "notifications", 0xF09A}, // bell
    MaterialIcon{0xE45C, "open_in_new", 0xF3CC},
    MaterialIcon{0xE4A3, "phone_android", 0xF11C}, // cellphone
    MaterialIcon{0xE4A9, "phone_in_talk", 0xF3F6},
    MaterialIcon{0xE51B, "remove_moderator", 0xF499}, // shield-outline
    MaterialIcon{0xE57F, "settings", 0xF493},
    MaterialIcon{0xE581, "settings_applications", 0xF494}, // settings-box
    MaterialIcon{0xE59C, "shopping_cart", 0xF110},         // cart
    MaterialIcon{0xE5C6, "smartphone", 0xF11D},            // cellphone-android
    MaterialIcon{0xE5F9, "stars", 0xF4CF},                 // star-circle
    MaterialIcon{0xE60C, "storefront", 0xF4DC},            // store
    MaterialIcon{0xE620, "support", 0xF186},               // comment-question-outline
    MaterialIcon{0xE621, "support_agent", 0xF2CE},         // headset
    MaterialIcon{0xE669, "toc", 0xF262},                   // format-align-left
    MaterialIcon{0xE670, "tour", 0xF06F},                  // backup-restore
    MaterialIcon{0xE694, "upgrade", 0xF060},               // arrow-up-bold-circle-outline
    MaterialIcon{0xE6BD, "visibility", 0xF208},            // eye
    MaterialIcon{0xE6BE, "visibility_off", 0xF209},        // eye-off
    MaterialIcon{0xE6DD, "web", 0xF59F},
    MaterialIcon{0xEAAB, "login", 0xF342},
    MaterialIcon{0xEAAC, "logout", 0xF343},
    MaterialIcon{0xEF7A, "history_outlined", 0xF2DA},       // history
    MaterialIcon{0xF0B0, "help_rounded", 0xF2D7},           // help-circle
    MaterialIcon{0xF27D, "plan_regular", 0xF4CE},           // star
    MaterialIcon{0xF37D, "shopping_cart_outlined", 0xF111}, // cart-outline
    MaterialIcon{0xF6A8, "phonelink_erase", 0xF122},        // cellphone-link-off
    MaterialIcon{0xF6DF, "dns_outlined", 0xF1D6},           // dns
    MaterialIcon{0xF85A, "link_rounded", 0xF339},           // link-variant
    MaterialIcon{0xF88A, "login_rounded", 0xF5FC},          // login-variant
    MaterialIcon{0xF88B, "logout_rounded", 0xF5FD},         // logout-variant
    MaterialIcon{0xF0063, "plan_free", 0xF2A1},             // gift
    MaterialIcon{0xF006E, "plan_vip", 0xF1A5},              // crown
    MaterialIcon{0xF00CF, "quiz_outlined", 0xF625},         // help-circle-outline
    MaterialIcon{0xF020B, "system_update_alt", 0xF162},     // cloud-download
    MaterialIcon{0xF0586, "telegram", 0xF501},
    MaterialIcon{0xF085E, "manage_accounts_outlined", 0xF630}, // account-settings
    // The check-in card.
    MaterialIcon{0xE158, "check_box_outline_blank", 0xF131}, // checkbox-blank-outline
    MaterialIcon{0xEF46, "check_box_outlined", 0xF135},      // checkbox-marked-outline
    // The diagnostics panel.
    MaterialIcon{0xE139, "cancel", 0xF159},     // close-circle
    MaterialIcon{0xE190, "copy", 0xF18F},       // content-copy
    MaterialIcon{0xE4CB, "play_arrow", 0xF40A}, // play
    // The plan cards and the plan list.
    MaterialIcon{0xE038, "access_time", 0xF150},             // clock
    MaterialIcon{0xE1A1, "control_point_duplicate", 0xF178}, // coin
    MaterialIcon{0xE237, "error", 0xF028},                   // alert-circle
    MaterialIcon{0xE389, "loyalty", 0xF4CF},                 // star-circle
    MaterialIcon{0xE660, "data_usage", 0xF126},              // chart-arc
    MaterialIcon{0xE662, "timer", 0xF51B},
    MaterialIcon{0xF691, "data_saver_off", 0xF12B}, // chart-pie
    // The in-app web page and the FAQ.
    MaterialIcon{0xE09F, "arrow_forward", 0xF054}, // arrow-right
    MaterialIcon{0xE245, "expand_less", 0xF143},   // chevron-up
    MaterialIcon{0xE246, "expand_more", 0xF140},   // chevron-down
    MaterialIcon{0xE514, "refresh", 0xF450},
};

const QString kFamily = QStringLiteral("Material Design Icons");
// Where the Debian package fonts-materialdesignicons-webfont puts the uncompressed copy.
const QString kUncompressedFile = QStringLiteral(
    "/usr/share/fonts/truetype/materialdesignicons-webfont/materialdesignicons-webfont.ttf");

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

void preferUncompressedIconFont()
{
    static bool done = false;
    if (done || !QFileInfo::exists(kUncompressedFile))
        return;
    done = true;
    // Of a family's files with the same style Qt takes the last one it registered: once the
    // installed fonts are read (hasFamily reads them), an application font comes last.
    if (QFontDatabase::hasFamily(kFamily))
        QFontDatabase::addApplicationFont(kUncompressedFile);
}

bool materialIconAvailable(char32_t codePoint)
{
    const MaterialIcon *icon = findMaterialIcon(codePoint);
    return icon && rawFont().isValid() && rawFont().supportsCharacter(char32_t(icon->glyph));
}

void paintMaterialIcon(QPainter &painter, const QRectF &box, char32_t codePoint,
                       const QColor &color)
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
        const QRectF c(box.center().x() - side / 3, box.center().y() - side / 3, side * 2 / 3,
                       side * 2 / 3);
        painter.drawEllipse(c);
    }
    painter.restore();
}

IconView::IconView(char32_t codePoint, int size, QColor color, QWidget *parent)
    : QWidget(parent)
    , m_codePoint(codePoint)
    , m_size(size)
    , m_color(color)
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
