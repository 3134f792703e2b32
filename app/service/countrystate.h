#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

namespace corvalen::app {

class ApiClient;

// The default addresses of the outside IP services (settings "ip_info_service",
// "public_ip_url", "ip_country_url").
inline constexpr auto kDefaultIpInfoService = "https://ipinfo.io";
inline constexpr auto kDefaultPublicIpService = "https://api.ipify.org";
inline constexpr auto kDefaultIpCountryService = "https://api.country.is";
// A detected country taken again within this time of the last one is not stamped again.
inline constexpr std::chrono::milliseconds kCountryRestampGap{3000};

// The country the app asks nodes for (chosen), the one the network shows (detected) and
// whether the app may choose (automatic), kept together as the preference "countryCode"
// ("<chosen>_auto" or "<chosen>_<detected>"). Read from the preferences at first use. One
// per process. Main thread only.
class CountryState final : public QObject {
    Q_OBJECT
public:
    CountryState() = default;
    Q_DISABLE_COPY_MOVE(CountryState)

    bool isAutomatic() const;
    QString chosenCode() const;
    QString detectedCode() const;
    bool ipInfoFailed() const { return m_ipInfoFailed; }

    // Stores "countryCode" from the three values.
    void saveCountryCode();
    // Turns automatic choice on or off: when it changes, stored, "country_manual" cleared
    // and changed() emitted; no detection here.
    void setAutomatic(bool automatic);
    // Makes `code` the chosen country: stored, "country_manual", the node list due again
    // in every language, changed() emitted.
    void setCountry(const QString &code);
    // Records a detected country ("country"; "lastCCC" stamped unless the same code came
    // within kCountryRestampGap).
    void setDetectedCountry(const QString &code);
    // While the tunnel is down: asks the IP services for the country; a result becomes the
    // detected country, and the chosen one too in automatic mode. Never fails.
    QCoro::Task<void>
    detectCountry(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    // The lookups behind detectCountry; the empty text on any failure.
    QCoro::Task<QString>
    lookupIpInfo(ApiClient &api, std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    QCoro::Task<QString>
    lookupCountryByIp(ApiClient &api,
                      std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    QCoro::Task<QString>
    lookupPublicIp(ApiClient &api, std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    // Tests: read the preferences again at the next use (and use the real clock again).
    void resetForTesting();
    // Tests: the clock of the detection stamps, in milliseconds since the epoch.
    void setClockForTesting(std::function<qint64()> clock) { m_clock = std::move(clock); }

Q_SIGNALS:
    // The chosen country or the automatic choice changed (the pages that show the country
    // follow the locale model, which passes this on).
    void changed();

private:
    void load() const;
    qint64 nowMs() const;

    mutable bool m_loaded = false;
    mutable bool m_automatic = true;
    mutable QString m_chosen;
    mutable QString m_detected;
    bool m_ipInfoFailed = false;
    std::function<qint64()> m_clock;
};

CountryState &countryState();

} // namespace corvalen::app
