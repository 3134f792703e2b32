#include "app/shell/homepage.h"

namespace corvalen::app {

ConnectLook connectLookFor(const QString &statusKey, bool tunneled, bool globalScope, bool secondBrand)
{
    ConnectLook look;
    if (globalScope)
        look.stateColor = QColor::fromRgba(secondBrand ? 0xFFF8B500 : 0xFFF76525);
    else
        look.stateColor = QColor::fromRgba(secondBrand ? 0xFFEB363A : 0xFF0EBA6C);
    const bool connected = statusKey == QLatin1String("connected");
    look.opacity = connected || (tunneled && statusKey == QLatin1String("connecting")) ? 1.0 : 0.5;
    look.glowColor = connected ? look.stateColor : QColor(Qt::transparent);
    look.glowBlur = connected ? 20 : 0;
    look.dashCount = connected ? 30 : 12;
    look.spinning = statusKey == QLatin1String("connecting") || statusKey == QLatin1String("disconnecting");
    look.reverse = statusKey == QLatin1String("disconnecting");
    return look;
}

QStringList statusTextKeys(const QString &statusKey, const QString &routingModeKey, const QString &routingScope)
{
    return {statusKey + QLatin1Char('_') + routingModeKey, statusKey + QLatin1Char('_') + routingScope, statusKey};
}

HomePage::HomePage(QWidget *parent) : toolkit::Page(parent)
{
    setObjectName(QStringLiteral("home_page"));
}

HomePage::~HomePage() = default;

void HomePage::setUp() {}
void HomePage::dependenciesChanged() {}
void HomePage::refresh() {}
void HomePage::afterFirstFrame() {}
void HomePage::removed() {}

} // namespace corvalen::app
