/*
 * Guards one in-memory profile with a mutex: getters return copies made under the lock, and
 * setters replace one field. Each call locks by itself, so reading and then setting is not one
 * atomic step. The connection pointer is const and needs no lock.
 */
#include "platform/tunnel/tunnelmanager.h"

namespace corvalen::platform {

TunnelManager::TunnelManager(TunnelProfile profile, std::shared_ptr<TunnelConnection> connection)
    : m_profile(std::move(profile))
    , m_connection(std::move(connection))
{}

TunnelProfile TunnelManager::profile() const
{
    // One lock covers the whole copy, so its fields belong together, which separate getter calls
    // cannot promise.
    std::lock_guard guard(m_lock);
    return m_profile;
}

QString TunnelManager::identifier() const
{
    std::lock_guard guard(m_lock);
    return m_profile.identifier;
}

bool TunnelManager::isEnabled() const
{
    std::lock_guard guard(m_lock);
    return m_profile.enabled;
}

void TunnelManager::setEnabled(bool enabled)
{
    std::lock_guard guard(m_lock);
    m_profile.enabled = enabled;
}

std::optional<TunnelProtocol> TunnelManager::protocolConfiguration() const
{
    std::lock_guard guard(m_lock);
    return m_profile.protocol;
}

void TunnelManager::setProtocolConfiguration(std::optional<TunnelProtocol> protocol)
{
    std::lock_guard guard(m_lock);
    m_profile.protocol = std::move(protocol);
}

void TunnelManager::setLocalizedDescription(const QString &description)
{
    std::lock_guard guard(m_lock);
    m_profile.localizedDescription = description;
}

} // namespace corvalen::platform
