#pragma once

#include <QList>
#include <QUrl>

#include "platform/plugins/urllauncherplugin.h"

namespace corvalen::platform {

// A launcher for tests: records every address it is asked to open and answers `succeed`.
class FakeUrlLauncherSource final : public UrlLauncherSource {
public:
    bool launch(const QUrl &url) override
    {
        launched.append(url);
        return succeed;
    }

    QList<QUrl> launched;
    bool succeed = true;
};

} // namespace corvalen::platform
