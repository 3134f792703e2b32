#pragma once

#include <functional>

#include <QString>
#include <QWidget>

#include "app/content/adselection.h"

namespace corvalen::app {

// The view of one ad pick as a banner. `onRebuild` asks the page that shows it to rebuild.
class AdView final : public QWidget {
    Q_OBJECT
public:
    AdView(AdPick pick, std::function<void()> onRebuild, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(AdView)

    const AdPick &pick() const { return m_pick; }
    // The host's next pick for this view.
    void setPick(AdPick pick);
    // Called by the ad itself when its page should rebuild.
    void requestRebuild();

private:
    AdPick m_pick;
    std::function<void()> m_onRebuild;
};

} // namespace corvalen::app
