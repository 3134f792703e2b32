#pragma once

#include <functional>

#include <QPointer>

#include "toolkit/ui/page.h"

namespace corvalen::toolkit {
class Navigator;
class Router;
} // namespace corvalen::toolkit

namespace corvalen::app {

// The selected entry of the second brand's navigation bar, one value for the whole app.
int selectedNavigationIndex();
void setSelectedNavigationIndex(int index);

// The frame of the shell route around the shell's navigator. After its first frame, and
// on every location change, it logs "screen_view" with the location (its leading "/"
// dropped; "home" for "/"). For the second brand the navigation bar goes under the page
// (the menu feature installs it with setSideNavigationFactory) and its selection follows
// the location. Main thread only.
class ShellFrame final : public toolkit::Page {
    Q_OBJECT
public:
    explicit ShellFrame(toolkit::Navigator *shellNavigator, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(ShellFrame)

    toolkit::Navigator *shellNavigator() const { return m_navigator; }
    QWidget *sideNavigation() const { return m_side; }

    // The navigation bar's builder and its entry lookup (location -> index, -1: none).
    using SideNavigationFactory = std::function<QWidget *()>;
    using EntryForLocation = std::function<int(const QString &location)>;
    static void setSideNavigationFactory(SideNavigationFactory factory, EntryForLocation entryFor);

protected:
    void setUp() override;
    void afterFirstFrame() override;

private:
    void logScreenView();
    void updateSelection();

    toolkit::Navigator *m_navigator;
    QPointer<toolkit::Router> m_router;
    QWidget *m_side = nullptr;
};

// The screen name "screen_view" carries for a location.
QString screenNameForLocation(const QString &location);

} // namespace corvalen::app
