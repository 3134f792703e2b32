/*
 * Holds one country choice for the whole process, in memory: the setters write plain members, and
 * the getters set the loaded flag before they return them. Detection and the lookups finish
 * without suspending and use neither the client nor the time limit; each lookup yields an empty
 * string.
 */
#include "app/connection/countrystate.h"

namespace corvalen::app {

CountryState &countryState()
{
    static CountryState state;
    return state;
}

bool CountryState::isAutomatic() const { load(); return m_automatic; }
QString CountryState::chosenCode() const { load(); return m_chosen; }
QString CountryState::detectedCode() const { load(); return m_detected; }
void CountryState::load() const { m_loaded = true; }
void CountryState::saveCountryCode() {}
void CountryState::setAutomatic(bool automatic) { m_automatic = automatic; }
void CountryState::setCountry(const QString &code) { m_chosen = code; }
void CountryState::setDetectedCountry(const QString &code) { m_detected = code; }
QCoro::Task<void> CountryState::detectCountry(std::optional<std::chrono::milliseconds>) { co_return; }
QCoro::Task<QString> CountryState::lookupIpInfo(ApiClient &, std::optional<std::chrono::milliseconds>) { co_return QString(); }
QCoro::Task<QString> CountryState::lookupCountryByIp(ApiClient &, std::optional<std::chrono::milliseconds>) { co_return QString(); }
QCoro::Task<QString> CountryState::lookupPublicIp(ApiClient &, std::optional<std::chrono::milliseconds>) { co_return QString(); }
// Clears just these two flags; the automatic flag and the chosen and detected codes keep their
// values.
void CountryState::resetForTesting()
{
    m_loaded = false;
    m_ipInfoFailed = false;
}

} // namespace corvalen::app
