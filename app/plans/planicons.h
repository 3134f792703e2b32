#pragma once

#include <optional>

class QWidget;

namespace corvalen::toolkit {
class IconView;
struct AppTheme;
} // namespace corvalen::toolkit

namespace corvalen::app {

// The plan kinds' icons, drawn from the icon font: VIP in orange (size 20 unless given),
// regular and free in the theme's text colour (20 and 28 unless given).
toolkit::IconView *vipPlanIcon(const toolkit::AppTheme &theme, std::optional<int> size = {},
                               QWidget *parent = nullptr);
toolkit::IconView *regularPlanIcon(const toolkit::AppTheme &theme, std::optional<int> size = {},
                                   QWidget *parent = nullptr);
toolkit::IconView *freePlanIcon(const toolkit::AppTheme &theme, std::optional<int> size = {},
                                QWidget *parent = nullptr);

} // namespace corvalen::app
