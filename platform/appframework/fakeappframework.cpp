/*
 * Notes the request and answers at once with the scripted result, with no lock, socket or wait
 * involved.
 */
#include "platform/appframework/fakeappframework.h"

namespace corvalen::platform {

FakeAppFramework::FakeAppFramework(QObject *parent)
    : AppFramework(parent)
{}

FakeAppFramework::~FakeAppFramework() = default;

AppFramework::ClaimResult FakeAppFramework::claimInstance(const LaunchRequest &request)
{
    m_claims.append(request);
    return m_claimResult;
}

} // namespace corvalen::platform
