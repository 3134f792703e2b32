#pragma once

#include <functional>

#include <QString>

#include "toolkit/ui/navigatorobserver.h"

namespace corvalen::toolkit {

// A navigator observer that reports a screen view whenever a page route becomes the
// current one of its navigator: pushed, put in place of another, or uncovered when the
// page route above it is popped. The screen's name is the route's name; unnamed routes and
// routes that are not pages (dialogs, sheets, overlays) report nothing, and a page left
// when a dialog above it closes is not a new view. Main thread only.
class ScreenViewObserver final : public NavigatorObserver {
public:
    using Report = std::function<void(const QString &screenName)>;
    explicit ScreenViewObserver(Report report)
        : m_report(std::move(report))
    {}
    ~ScreenViewObserver() override = default;
    Q_DISABLE_COPY_MOVE(ScreenViewObserver)

    void didPush(Route *route, Route *previous) override;
    void didPop(Route *route, Route *previous) override;
    void didReplace(Route *newRoute, Route *oldRoute) override;

private:
    void report(const Route *route) const;

    Report m_report;
};

} // namespace corvalen::toolkit
