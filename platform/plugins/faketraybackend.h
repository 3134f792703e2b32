#pragma once

#include <QList>
#include <QString>

#include "platform/plugins/trayplugin.h"

namespace corvalen::platform {

// For tests: keeps what the plugin set, counts pop-ups, and plays the desktop's presses and
// clicks through the callbacks. `trayAvailable` false plays a desktop without a tray.
class FakeTrayBackend final : public TrayBackend {
public:
    bool available() const override { return trayAvailable; }
    bool setIcon(const QString &file) override
    {
        icon = file;
        return true;
    }
    void setToolTip(const QString &text) override { toolTip = text; }
    void setMenu(const QList<TrayMenuEntry> &entries) override { menu = entries; }
    void popUpMenu() override { ++popUps; }

    // Plays a tray that comes after the app (a panel started later).
    void arrive()
    {
        trayAvailable = true;
        if (onAvailable)
            onAvailable();
    }

    bool trayAvailable = true;
    QString icon;
    QString toolTip;
    QList<TrayMenuEntry> menu;
    int popUps = 0;
};

} // namespace corvalen::platform
