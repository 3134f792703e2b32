// The readiness lines name the service that became ready: with the package information
// held back until the log service is ready, the five lines come in one order only.
#include <QCoro/QCoroTimer>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "platform/packageinfo/packageinfo.h"
#include "tests/app/shell/startup_fixture.h"
#include "tests/support/runtask.h"

using namespace corvalen::app;
using namespace std::chrono_literals;
using corvalen::testing::AppInstallation;
using corvalen::testing::runTask;

namespace {

constexpr auto kHoldLimit = 10s;

// Answers only once the log holds "ir NRA" (or after kHoldLimit, which fails the test).
class HeldPackageInfo final : public corvalen::platform::PackageInfoSource {
public:
    explicit HeldPackageInfo(const AppInstallation &app)
        : m_app(app)
    {}

    QCoro::Task<corvalen::platform::PackageInfoResult> load() override
    {
        const auto start = std::chrono::steady_clock::now();
        while (!m_app.logMessages().contains(QStringLiteral("ir NRA")) &&
               std::chrono::steady_clock::now() - start < kHoldLimit)
            co_await QCoro::sleepFor(2ms);
        co_return corvalen::platform::PackageInfoResult{
            corvalen::platform::PackageInfo{QStringLiteral("Corvalen"),
                                            QStringLiteral("com.corvalen.macos"),
                                            QStringLiteral("2.4.0"), QStringLiteral("240")},
            {}};
    }

private:
    const AppInstallation &m_app;
};

TEST(RegistryMarkers, NameTheServiceThatBecameReady)
{
    AppInstallation app;
    corvalen::platform::setPackageInfoSourceFactory(
        [&app]() { return std::make_shared<HeldPackageInfo>(app); });
    ASSERT_TRUE(runTask(registerServices(), 30s));
    corvalen::platform::setPackageInfoSourceFactory({});

    const QStringList ready = app.logMessages().filter(QRegularExpression(QStringLiteral("^ir ")));
    // The store, the secure store behind it and the log service behind that; then the
    // package information and the analytics service that waited for it.
    EXPECT_EQ(ready, (QStringList{QStringLiteral("ir PS"), QStringLiteral("ir FSS"),
                                  QStringLiteral("ir NRA"), QStringLiteral("ir PI"),
                                  QStringLiteral("ir A")}));
}

} // namespace
