/*
 * Describes buttons as ButtonStyle values whose colours are functions of the button's state. The
 * danger, primary and both secondary styles start from buildButtonStyle and share its focus look;
 * the filled and text styles set up their own. The functions capture colours by value, so a style
 * may outlive the brand object it came from, but it must be built again when the brand changes.
 */
#include "app/ui/buttonstyles.h"

#include "app/foundation/brandtheme.h"
#include "app/ui/apptheme.h"

namespace corvalen::app {

using toolkit::BorderSide;
using toolkit::BoxShape;
using toolkit::ButtonState;
using toolkit::ButtonStates;
using toolkit::ButtonStyle;

namespace {
const QColor kWhite = QColor::fromRgba(0xFFFFFFFF);
const QColor kBlack = QColor::fromRgba(0xFF000000);
const QColor kGrey = QColor::fromRgba(0xFF9E9E9E);
const QColor kProductAccent = QColor::fromRgba(0xFF0EBA6C);
const QColor kDarkPanel = QColor::fromRgba(0xFF1F3044);
} // namespace

ButtonStyle buildButtonStyle(const BrandTheme &brand, QColor background, QColor foreground,
                             BorderSide focusSide, QSize minimumSize, bool fullWidth,
                             BoxShape shape, std::optional<QMargins> padding)
{
    ButtonStyle s;
    const ButtonStyle defaults;
    s.fill = [background](ButtonStates st) {
        return st.testFlag(ButtonState::Focused) ? kWhite : background;
    };
    s.foreground = [foreground](ButtonStates st) {
        return st.testFlag(ButtonState::Focused) ? kBlack : foreground;
    };
    // Outside focus the default overlay still answers. It is copied into the lambda because
    // `defaults` is gone once this method returns. In focus it is dropped, so that nothing tints
    // the white fill.
    s.overlay = [def = defaults.overlay](ButtonStates st) {
        return st.testFlag(ButtonState::Focused) ? QColor(Qt::transparent) : def(st);
    };
    const bool second = brand.isSecondBrand();
    s.side = [focusSide, second](ButtonStates st) {
        // Focus is tested before Disabled, so a button in both states gets the focus outline.
        if (st.testFlag(ButtonState::Focused))
            return focusSide;
        if (st.testFlag(ButtonState::Disabled))
            return BorderSide{kGrey, 1};
        // The second brand's outline is transparent but still 1 wide, like the product's.
        return second ? BorderSide{Qt::transparent, 1} : BorderSide{kProductAccent, 1};
    };
    s.padding = padding;
    s.minimumSize = minimumSize;
    s.fullWidth = fullWidth;
    s.shape = shape;
    s.shadowColor = Qt::transparent;
    s.elevation = 0;
    return s;
}

// buildAppTheme makes the same choice for filledButtonShape; change both together.
BoxShape brandButtonShape(const BrandTheme &brand)
{
    return brand.isSecondBrand() ? BoxShape::rounded(8) : BoxShape::stadium();
}

BorderSide brandFocusSide(const BrandTheme &brand)
{
    return BorderSide{QColor::fromRgba(brand.accent()), 1.7};
}

ButtonStyle dangerButtonStyle(const BrandTheme &brand)
{
    const bool second = brand.isSecondBrand();
    ButtonStyle s = buildButtonStyle(
        brand, second ? QColor::fromRgba(0xFFEB363A) : QColor::fromRgba(0xFFF76525),
        second ? kBlack : kWhite, brandFocusSide(brand), QSize(0, 50), true,
        brandButtonShape(brand));
    // Replaces the whole side function, focus outline included. Focus still shows, through the
    // white fill and black text set by buildButtonStyle.
    s.side = [](ButtonStates) { return BorderSide{Qt::transparent, 1}; };
    return s;
}

ButtonStyle secondaryButtonStyle(const BrandTheme &brand)
{
    const bool second = brand.isSecondBrand();
    return buildButtonStyle(brand, second ? kWhite : kDarkPanel, second ? kBlack : kWhite,
                            brandFocusSide(brand), QSize(0, 42), false, brandButtonShape(brand),
                            second ? QMargins(5, 5, 5, 5) : QMargins(10, 5, 10, 5));
}

ButtonStyle primaryButtonStyle(const BrandTheme &brand)
{
    // The label comes from textOnAccent, so it may be a shade of the panel colour instead of the
    // brand's own text colour.
    return buildButtonStyle(brand, QColor::fromRgba(brand.accent()), textOnAccent(brand),
                            brandFocusSide(brand), QSize(0, 42), false, brandButtonShape(brand),
                            QMargins(10, 5, 10, 5));
}

ButtonStyle compactSecondaryButtonStyle(const BrandTheme &brand)
{
    // The same colours as secondaryButtonStyle, but with a minimum height of 20 instead of 42 and
    // equal padding for both brands.
    const bool second = brand.isSecondBrand();
    return buildButtonStyle(brand, second ? kWhite : kDarkPanel, second ? kBlack : kWhite,
                            brandFocusSide(brand), QSize(0, 20), false, brandButtonShape(brand),
                            QMargins(10, 10, 10, 10));
}

ButtonStyle filledButtonStyle(const BrandTheme &brand, bool fullWidth)
{
    ButtonStyle s;
    const QColor accent = QColor::fromRgba(brand.accent());
    const QColor on = textOnAccent(brand);
    // Fill, label and border ignore the state, so unlike the styles above this one does not turn
    // white in focus.
    s.fill = [accent](ButtonStates) { return accent; };
    s.foreground = [on](ButtonStates) { return on; };
    s.side = [accent](ButtonStates) { return BorderSide{accent, 1.7}; };
    s.minimumSize = QSize(0, 50);
    s.fullWidth = fullWidth;
    s.shape = brandButtonShape(brand);
    // No vertical padding: the minimum height of 50 gives the label its room.
    s.padding = QMargins(20, 0, 20, 0);
    return s;
}

ButtonStyle textButtonStyle(const BrandTheme &brand, QColor label)
{
    ButtonStyle s;
    // The same two values as textButtonPressedOverlay in buildAppTheme; keep them equal. The first
    // byte is the alpha: 0x12 is 18 of 255, about 7% black, and 0x33 is 51 of 255, 20% white.
    const QColor overlay =
        brand.isSecondBrand() ? QColor::fromRgba(0x12000000) : QColor::fromRgba(0x33FFFFFF);
    s.foreground = [label](ButtonStates) { return label; };
    // Only a press tints the button; hover and focus leave the overlay transparent.
    s.overlay = [overlay](ButtonStates st) {
        return st.testFlag(ButtonState::Pressed) ? overlay : QColor(Qt::transparent);
    };
    s.shape = BoxShape::rounded(4);
    s.padding = QMargins(8, 4, 8, 4);
    return s;
}

} // namespace corvalen::app
