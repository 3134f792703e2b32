#pragma once

#include <memory>

#include <QPointer>
#include <QWidget>

#include "toolkit/ui/theme.h"

namespace corvalen::toolkit {
class KeyboardNavigation;
class ModelScope;
class Navigator;
class NavigatorObserver;
class Router;
} // namespace corvalen::toolkit

namespace corvalen::app {

class KeyValueStore;
class LocaleModel;

// The fixed window size every screen is drawn in.
inline constexpr int kWindowWidth = 420;
inline constexpr int kWindowHeight = 720;

// The root view of the app, built once for the life of the process. It paints the brand's
// background, provides the five app-wide models to the screen tree in the order
// LocaleModel, UserModel, NodeModel, StoreModel, AccessModel (each created at its first
// lookup; its composition, app/shell/composition.h, owns them and wires the subsystems),
// and holds the router with the brand's theme. It watches LocaleModel: a
// notification sets the window's title (the app's display name, through the window
// manager), re-applies the theme and redraws every page, so a
// language change needs no restart. When first shown
// it stores "lastInterstitialAdOpened" = false. Main thread only.
class AppRoot final : public QWidget {
    Q_OBJECT
public:
    explicit AppRoot(QList<toolkit::NavigatorObserver *> extraObservers = {},
                     QWidget *parent = nullptr);
    ~AppRoot() override;
    Q_DISABLE_COPY_MOVE(AppRoot)

    toolkit::ModelScope *models() const { return m_scope; }
    toolkit::Router *router() const { return m_router.get(); }
    toolkit::Navigator *rootNavigator() const;
    // The keyboard conventions over the whole screen tree.
    toolkit::KeyboardNavigation *keyboard() const { return m_keyboard; }
    const toolkit::AppTheme &theme() const { return m_theme; }
    QString title() const { return m_title; }

    // The root of the process, while it exists.
    static AppRoot *instance();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void applyLocale();
    void start();

    toolkit::ModelScope *m_scope;
    std::unique_ptr<toolkit::Router> m_router;
    toolkit::Navigator *m_navigator = nullptr;
    toolkit::KeyboardNavigation *m_keyboard = nullptr;
    toolkit::AppTheme m_theme;
    toolkit::Background m_background;
    QString m_title;
    bool m_started = false;
    // The brand the pages were built for: a switch at run time builds them again.
    bool m_secondBrand = false;
};

} // namespace corvalen::app
