#pragma once

#include <optional>

#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QString>

namespace corvalen::demo {

// The service's check of a request signature, with the salt and the substitution table
// of the settings file named by CORVALEN_SETTINGS ("signing_salt", "query_substitutions",
// the client's built-in values when absent):
// - a JSON body: MD5 of its members but "sign", sorted by key, written compactly, then
//   the salt; it must equal "sign";
// - a GET query: MD5 of the target up to "&sign=" with the substitutions applied.
// nullopt when the signature holds, else why not.
std::optional<QString> signatureProblem(const QHttpServerRequest &request);

// The error reply of a request whose signature does not hold, or nullopt.
std::optional<QHttpServerResponse> rejectUnsigned(const QHttpServerRequest &request);

} // namespace corvalen::demo

namespace corvalen::demo {

// A parameter of the request: a member of the JSON body, else a query value.
QString requestParameter(const QHttpServerRequest &request, const char *name);

} // namespace corvalen::demo
