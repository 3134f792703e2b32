/*
 * Answers package information from a script shared with the test, which can change the answers and
 * read the load count while sources exist.
 */
#include "platform/packageinfo/fakepackageinfosource.h"

namespace corvalen::platform {

PackageInfoSourceFactory FakePackageInfoSource::factory(std::shared_ptr<Script> script)
{
    return [script]() -> std::shared_ptr<PackageInfoSource> {
        return std::make_shared<FakePackageInfoSource>(script);
    };
}

QCoro::Task<PackageInfoResult> FakePackageInfoSource::load()
{
    ++m_script->loads;
    // Checked before denyTimes, so these failures use up no denials. With denyTimes 2 and
    // cannotOpen false, two loads fail and the third returns info.
    if (m_script->cannotOpen)
        co_return PackageInfoResult{std::nullopt,
                                    QStringLiteral("package information cannot be opened (fake)")};
    if (m_script->denyTimes > 0) {
        --m_script->denyTimes;
        co_return PackageInfoResult{std::nullopt, QStringLiteral("access denied (fake)")};
    }
    co_return PackageInfoResult{m_script->info, QString()};
}

} // namespace corvalen::platform
