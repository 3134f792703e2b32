#pragma once

// The settings, language, country and about pages in an app root, with the demo service
// as the API host (its requests recorded) and a VPN service without a channel whose
// tunnel flag and routing settings the tests set.

#include <memory>

#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QUrlQuery>

#include "app/connection/state/vpnservice.h"
#include "app/service/countrystate.h"
#include "app/shell/homehooks.h"
#include "tests/app/shell/launcherfixture.h"
#include "tools/demo-service/signature.h"

namespace corvalen::testing {

inline void settingsNoStartupChecks(const QWidget *) {}

struct SeenRequest {
    QString path;
    QString lang;
};

class SettingsPagesFixture : public LauncherFixture {
protected:
    void SetUp() override
    {
        LauncherFixture::SetUp();
        app::setHomeStartupChecks(&settingsNoStartupChecks);
        app::setHelperModeForTesting(true);
        app::splitModeFlags() = {};
        app::countryState().resetForTesting();
        m_vpn = std::make_shared<app::VpnService>(nullptr);
        app::registerVpnService(m_vpn);
        auto seen = m_seen;
        m_demo.http().afterRequest(
            [seen](QHttpServerResponse &&response, const QHttpServerRequest &request) {
                seen->push_back({request.url().path(), demo::requestParameter(request, "lang")});
                return std::move(response);
            });
    }

    void TearDown() override
    {
        LauncherFixture::TearDown();
        m_vpn.reset();
        app::setHomeStartupChecks({});
        app::setTrayHooks({}, {});
        app::setHelperModeForTesting(std::nullopt);
        app::splitModeFlags() = {};
        app::countryState().resetForTesting();
    }

    // Opens `location` and returns the top page as a T (failing the test when it is not).
    template <typename T> T *open(const QString &location)
    {
        app().router().go(location);
        for (int i = 0; i < 4; ++i)
            processEvents();
        auto *page = qobject_cast<T *>(app().topPage());
        EXPECT_NE(page, nullptr) << "no page of the wanted kind at " << location.toStdString();
        return page;
    }

    // Requests for `path` so far.
    std::vector<SeenRequest> seenAt(const QString &path) const
    {
        std::vector<SeenRequest> out;
        for (const SeenRequest &r : *m_seen)
            if (r.path == path)
                out.push_back(r);
        return out;
    }

    void brand(const QString &appKey) { m_appKey = appKey; }

    std::shared_ptr<app::VpnService> m_vpn;
    std::shared_ptr<std::vector<SeenRequest>> m_seen = std::make_shared<std::vector<SeenRequest>>();
};

} // namespace corvalen::testing
