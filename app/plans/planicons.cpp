/*
 * Builds the icon widget for each kind of plan, with a default size that a caller can override; a
 * widget made without a parent belongs to the caller.
 */
#include "app/plans/planicons.h"

#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/theme.h"

namespace corvalen::app {

namespace {
constexpr char32_t kVipIcon = 0xF006E;
constexpr char32_t kRegularIcon = 0xF27D;
constexpr char32_t kFreeIcon = 0xF0063;
const QColor kVipColor = QColor::fromRgba(0xFFF6814C);
} // namespace

toolkit::IconView *vipPlanIcon(const toolkit::AppTheme &, std::optional<int> size, QWidget *parent)
{
    // The theme is not consulted: this orange stays the same in every theme, while the other two
    // icons follow the text colour.
    return new toolkit::IconView(kVipIcon, size.value_or(20), kVipColor, parent);
}

toolkit::IconView *regularPlanIcon(const toolkit::AppTheme &theme, std::optional<int> size,
                                   QWidget *parent)
{
    return new toolkit::IconView(kRegularIcon, size.value_or(20), theme.textColor, parent);
}

toolkit::IconView *freePlanIcon(const toolkit::AppTheme &theme, std::optional<int> size,
                                QWidget *parent)
{
    return new toolkit::IconView(kFreeIcon, size.value_or(28), theme.textColor, parent);
}

} // namespace corvalen::app
