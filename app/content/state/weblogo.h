#pragma once

#include <chrono>
#include <functional>

#include <QCoro/QCoroTask>
#include <QString>

namespace corvalen::app {

class ApiClient;
class LocaleModel;

// The whole web-logo fetch of fetchWebLogoWithTimeout, the service's answer included.
inline constexpr std::chrono::milliseconds kWebLogoLimit{3000};

// Posts {"url": address} to "/api/v3/web-logo"; the reply's "data"."base64_logo" when its
// "status" is "ok" (the empty text when that member is missing). Raises ApiException for an
// error reply and a plain error carrying "data"."reason" for any other status.
QCoro::Task<QString> requestWebLogo(ApiClient &api, QString address);

// requestWebLogo through the registered ApiClient: a non-empty logo goes to `onLogo`, an
// empty one is dropped; every failure goes through handleLocaleModelError to `onError`.
// Never raises.
QCoro::Task<void> fetchWebLogo(QString address, std::function<void(const QString &)> onLogo,
                               std::function<void(const QString &)> onError = {});

using WebLogoHandler = std::function<void(const QString &logo, int position)>;
// fetchWebLogo under kWebLogoLimit (or `limit`): `handler` is called exactly once, with
// the logo (empty after a failure, an empty reply or the time running out) and `position`.
// The returned task completes right after the handler has run. `locale` is the caller's
// translations model (may be null). Main thread only.
QCoro::Task<void> fetchWebLogoWithTimeout(const LocaleModel *locale, int position, QString address,
                                          WebLogoHandler handler,
                                          std::chrono::milliseconds limit = kWebLogoLimit);

} // namespace corvalen::app
