#pragma once

#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <nlohmann/json.hpp>

#include "app/service/requestfailure.h"

namespace corvalen::app {

class ApiClient;

// The text code of a transport failure: "7400"/"7408" (HTTP client, "timed out" in the
// text), "9408" (the request's time limit), "9502" (TLS), the custom-protocol code or
// "6000", else "9500".
QString requestErrorCode(const RequestFailure &failure);

// The analytics fields of a failure ("url", "host", "reason", "type", "code"), secrets of
// the address redacted.
QVariantMap requestErrorEvent(const RequestFailure &failure, const QUrl &address);

// Turns a transport failure into {"error": {"raw", "reason", "message", "error_code"}},
// logs "error_app_api" (or "invalid_domain" for "/light/link") and, unless
// `skipLogReport`, reports to the log service when its "api_error" switch is on. The first
// "9408" of the process prefers custom-protocol hosts from then on. Never fails.
nlohmann::ordered_json mapRequestError(ApiClient &client, const RequestFailure &failure,
                                       const QUrl &address, bool skipLogReport);

// Replaces, in `text`, the values of the address's query parameters that hold a password,
// a token or a code (in encoded and decoded form) by "***".
QString redactAddressSecrets(const QString &text, const QUrl &address);

// Tests: forget that a time-out has switched to custom-protocol hosts.
void resetRequestErrorStateForTesting();

} // namespace corvalen::app
