#pragma once

// A fresh "installation" for start-up tests: every platform layer replaced by its fake,
// the app's process-wide state reset, a messenger whose VPN channel records the calls.

#include <memory>

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/account/state/deviceidentity.h"
#include "app/connection/state/vpnservice.h"
#include "app/content/state/adselection.h"
#include "app/foundation/analyticsservice.h"
#include "app/foundation/applog.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/localization.h"
#include "app/foundation/logservice.h"
#include "app/shell/registry.h"
#include "app/shell/routes.h"
#include "app/shell/startup.h"
#include "app/shell/tray.h"
#include "platform/analytics/fakeanalyticsrecorder.h"
#include "platform/deviceinfo/fakedeviceinfosource.h"
#include "platform/logservice/fakeoutsidelogservice.h"
#include "platform/packageinfo/fakepackageinfosource.h"
#include "platform/preferences/fakepreferencesstore.h"
#include "platform/securekeystore/fakesecurekeystore.h"
#include "platform/settings/settings.h"
#include "toolkit/async/spawn.h"
#include "toolkit/channel/binarymessenger.h"
#include "toolkit/channel/methodchannel.h"
#include "toolkit/locator/servicelocator.h"

namespace corvalen::testing {

// The VPN channel as the host would answer it, recording each call.
struct VpnCall {
    QString method;
    QVariantMap arguments;
};

class FakeVpnHost {
public:
    explicit FakeVpnHost(toolkit::BinaryMessenger *messenger)
        : m_channel(messenger, QString::fromLatin1(app::kVpnChannelName))
    {
        m_channel.setMethodCallHandler(
            [this](const toolkit::MethodCall &call, toolkit::MethodResultPtr result) {
                calls.push_back({call.method, call.arguments.toMap()});
                if (held.contains(call.method))
                    heldResults.push_back(std::move(result));
                else if (failing.contains(call.method))
                    result->error(QStringLiteral("BROKEN"), QStringLiteral("the tunnel is broken"));
                else if (call.method == QLatin1String("get_status"))
                    result->success(connected);
                else if (call.method == QLatin1String("tunnel_property"))
                    result->success(QStringLiteral("guarded"));
                else
                    result->success();
            });
    }

    QStringList methods() const
    {
        QStringList out;
        for (const auto &c : calls)
            out.append(c.method);
        return out;
    }

    // Answers the held calls (with no value), as a host that finally got to them.
    void releaseHeld()
    {
        for (const auto &result : heldResults)
            result->success();
        heldResults.clear();
    }

    std::vector<VpnCall> calls;
    QStringList failing;
    // Methods left unanswered until releaseHeld.
    QStringList held;
    std::vector<toolkit::MethodResultPtr> heldResults;
    bool connected = false;

private:
    toolkit::MethodChannel m_channel;
};

class AppInstallation {
public:
    AppInstallation()
    {
        EXPECT_TRUE(m_dir.isValid());
        supportDirPath() = m_dir.path();
        app::setAppSupportDirLookupForTesting(&supportDirLookup);
        platform::setPreferencesOpener(platform::FakePreferencesStore::opener(prefs));
        platform::setSecureKeyStoreFactory(platform::FakeSecureKeyStore::factory(secure));
        package->info = {QStringLiteral("Corvalen"), QStringLiteral("com.corvalen.macos"),
                         QStringLiteral("2.4.0"), QStringLiteral("240")};
        platform::setPackageInfoSourceFactory(platform::FakePackageInfoSource::factory(package));
        device->info.machineId = QStringLiteral("0123456789abcdef");
        device->info.computerName = QStringLiteral("Desk-01");
        device->info.model = QStringLiteral("ThinkPad X1");
        device->info.osVersion = QStringLiteral("12");
        platform::setDeviceInfoSourceFactory(platform::FakeDeviceInfoSource::factory(device));
        platform::setAnalyticsRecorderFactory([this](const QString &) { return analytics; });
        platform::setOutsideLogServiceFactory([this]() { return outsideLog; });
        resetProcessState();
        app::setAppMessenger(&messenger);
    }

    ~AppInstallation()
    {
        resetProcessState();
        app::setAppMessenger(nullptr);
        app::setAppSupportDirLookupForTesting(nullptr);
        platform::setPreferencesOpener({});
        platform::setSecureKeyStoreFactory({});
        platform::setPackageInfoSourceFactory({});
        platform::setDeviceInfoSourceFactory({});
        platform::setAnalyticsRecorderFactory({});
        platform::setOutsideLogServiceFactory({});
    }

    static void resetProcessState()
    {
        toolkit::ServiceLocator::instance().reset();
        app::resetKeyValueStoreInstanceForTesting();
        app::resetAppLoggersForTesting();
        app::setAppSupportDir(std::nullopt);
        app::resetAnalyticsSdkForTesting();
        app::resetBuildValuesForTesting();
        app::clearLogContextForTesting();
        app::resetStartupProgressForTesting();
        // A start-up (or an app root of another test) that finished lets every navigation
        // past "/init": this test's root would open home instead of its splash.
        app::resetStartupDoneForTesting();
        app::setHelperModeForTesting(std::nullopt);
        app::setServicesReadyLimitForTesting(app::kServicesReadyLimit);
        platform::Settings::instance().clearForTesting();
        // Texts (and the brand's name in them) loaded by an earlier test are not this one's.
        app::TranslationStore::shared().resetForTesting();
        // A start-up sets the tray up: its watch of the texts would otherwise go on asking a
        // later test's window whether it is shown.
        app::tray::resetTrayForTesting();
        // Ads an earlier test's configuration refresh filed would be shown (and logged) by
        // this test's home page.
        app::resetAdsForTesting();
    }

    QString logPath() const { return m_dir.path() + QStringLiteral("/logs.txt"); }

    // The message lines of the log file, frames stripped.
    QStringList logMessages() const
    {
        QFile file(logPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList out;
        const QString prefix = QStringLiteral("│ 🐛 ");
        for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n'))
            if (line.startsWith(prefix))
                out.append(line.mid(prefix.size()));
        return out;
    }

    std::shared_ptr<platform::FakePreferencesStore::Backing> prefs =
        std::make_shared<platform::FakePreferencesStore::Backing>();
    std::shared_ptr<platform::FakeSecureKeyStore::Backing> secure =
        std::make_shared<platform::FakeSecureKeyStore::Backing>();
    std::shared_ptr<platform::FakePackageInfoSource::Script> package =
        std::make_shared<platform::FakePackageInfoSource::Script>();
    std::shared_ptr<platform::FakeDeviceInfoSource::Script> device =
        std::make_shared<platform::FakeDeviceInfoSource::Script>();
    std::shared_ptr<platform::FakeAnalyticsRecorder> analytics =
        std::make_shared<platform::FakeAnalyticsRecorder>();
    std::shared_ptr<platform::FakeOutsideLogService> outsideLog =
        std::make_shared<platform::FakeOutsideLogService>();
    toolkit::LocalBinaryMessenger messenger;

private:
    static QString &supportDirPath()
    {
        static QString path;
        return path;
    }
    static std::optional<QString> supportDirLookup() { return supportDirPath(); }

    QTemporaryDir m_dir;
};

} // namespace corvalen::testing
