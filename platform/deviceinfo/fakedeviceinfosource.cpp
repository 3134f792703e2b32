/*
 * Plays back a script shared between the test and the sources made by factory(), so the test can
 * change answers and check the read counter later.
 */
#include "platform/deviceinfo/fakedeviceinfosource.h"

namespace corvalen::platform {

DeviceInfoSourceFactory FakeDeviceInfoSource::factory(std::shared_ptr<Script> script)
{
    return [script]() -> std::shared_ptr<DeviceInfoSource> {
        return std::make_shared<FakeDeviceInfoSource>(script);
    };
}

DeviceInfoResult FakeDeviceInfoSource::read()
{
    ++m_script->reads;
    if (m_script->cannotOpen)
        return {std::nullopt, QStringLiteral("device information cannot be opened (fake)")};
    // With denyTimes at 2, two reads fail and the third gets the values; cannotOpen is tested
    // first and uses up none.
    if (m_script->denyTimes > 0) {
        --m_script->denyTimes;
        return {std::nullopt, QStringLiteral("access denied (fake)")};
    }
    return {m_script->info, QString()};
}

} // namespace corvalen::platform
